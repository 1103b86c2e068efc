// What the window manager of the window system does for the program's windows, where Qt does not
// say: whether it maximises them.
#include "ui/Widgets.h"

#include <QGuiApplication>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace vindral {

namespace {

// Replies of the X protocol are allocated by libxcb and freed with free().
template <class Reply> using TReply = std::unique_ptr<Reply, decltype(&std::free)>;
template <class Reply> TReply<Reply> Take(Reply* reply) {
  return TReply<Reply>(reply, &std::free);
}

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
  const auto reply = Take(xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr));
  return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// A property of 32-bit values (windows, atoms) of a window; empty where it has none.
std::vector<uint32_t> Values(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                             xcb_atom_t type) {
  const auto reply = Take(xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, window, property, type, 0, 4096), nullptr));
  if (!reply || reply->format != 32 || reply->type != type) return {};
  const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
  return std::vector<uint32_t>(values, values + xcb_get_property_value_length(reply.get()) / 4);
}

} // namespace

bool WindowManagerMaximises(const QWidget& window) {
  // Other window systems (Wayland, Qt's offscreen platform, which may speak to an X server for
  // its own ends) maximise windows themselves.
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return true;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  if (!connection) return true;
  const auto tree = Take(xcb_query_tree_reply(
      connection, xcb_query_tree(connection, xcb_window_t(window.winId())), nullptr));
  if (!tree) return true;
  // A window manager that follows the desktop's conventions names a window of its own on the
  // root window, which names itself again (a manager that has gone leaves the first name
  // behind), and lists the states it gives windows, the two maximised ones among them.
  const xcb_atom_t check = Atom(connection, "_NET_SUPPORTING_WM_CHECK");
  const std::vector<uint32_t> manager = Values(connection, tree->root, check, XCB_ATOM_WINDOW);
  if (manager.size() != 1 || Values(connection, manager[0], check, XCB_ATOM_WINDOW) != manager)
    return false;
  const std::vector<uint32_t> supported =
      Values(connection, tree->root, Atom(connection, "_NET_SUPPORTED"), XCB_ATOM_ATOM);
  auto lists = [&](const char* name) {
    const xcb_atom_t atom = Atom(connection, name);
    return std::find(supported.begin(), supported.end(), atom) != supported.end();
  };
  return lists("_NET_WM_STATE_MAXIMIZED_VERT") && lists("_NET_WM_STATE_MAXIMIZED_HORZ");
}

} // namespace vindral
