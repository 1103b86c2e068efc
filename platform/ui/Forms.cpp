// Forms: top-level windows whose geometry is their outer size, frame included.
#include "ui/Forms.h"

#include "ui/Layout.h"
#include "ui/Widgets.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <vector>

namespace vindral {

namespace {

// Every form that exists, for the frame checks.
std::vector<TForm*>& LiveForms() {
  static std::vector<TForm*> forms;
  return forms;
}

bool frameCheckPending = false; // a frame check is posted and has not run yet

} // namespace

bool IsFormWindow(uint32_t nativeWindow) {
  for (const TForm* form : LiveForms()) {
    // A form whose native window has not been made yet (or was replaced) has another id.
    const QWidget* widget = form->Widget();
    if (widget->testAttribute(Qt::WA_WState_Created) && uint32_t(widget->winId()) == nativeWindow)
      return true;
  }
  return false;
}

void ScheduleFrameCheck() {
  QCoreApplication* application = QCoreApplication::instance();
  if (frameCheckPending || !application) return;
  frameCheckPending = true;
  QMetaObject::invokeMethod(
      application,
      [] {
        frameCheckPending = false;
        TForm::CheckFrames();
      },
      Qt::QueuedConnection);
}

TForm::TForm(TComponent* owner) : TWinControl(owner, new TFormWidget(this)) {
  LiveForms().push_back(this);
  TControl::SetVisible(false);
  // The native window exists from the start, so that its frame is known before the first showing
  // where the window system knows it that early.
  Widget()->winId();
  pixelRatio_ = PixelRatio();
  SetBounds(0, 0, 320, 240);
}

TForm::~TForm() {
  std::vector<TForm*>& forms = LiveForms();
  forms.erase(std::remove(forms.begin(), forms.end(), this), forms.end());
  if (auto* link = dynamic_cast<THostLink*>(Widget())) link->control = nullptr;
}

void TForm::SetCaption(std::string caption) {
  caption_ = std::move(caption);
  Widget()->setWindowTitle(QString::fromStdString(caption_));
}

TFrameMargins TForm::WindowFrame() const {
  const QWindow* window = Widget()->windowHandle();
  if (!window) return {};
  const QMargins margins = window->frameMargins();
  return {margins.left(), margins.top(), margins.right(), margins.bottom()};
}

TFrameMargins TForm::Margins() const {
  if (borderStyle_ == bsNone) return {};
  return WindowFrame();
}

int TForm::FrameLeft() const {
  return Margins().Left;
}
int TForm::FrameTop() const {
  return Margins().Top;
}
int TForm::FrameRight() const {
  return Margins().Right;
}
int TForm::FrameBottom() const {
  return Margins().Bottom;
}

int TForm::DeviceWidth() const {
  return int(std::lround(Width() * PixelRatio()));
}
int TForm::DeviceHeight() const {
  return int(std::lround(Height() * PixelRatio()));
}

int TForm::ClientWidth() const {
  return Widget()->width();
}
int TForm::ClientHeight() const {
  return Widget()->height();
}

void TForm::SetBounds(int left, int top, int width, int height) {
  // What the program sets is also what a return to the normal state brings back. A maximised
  // window's own position is no position to come back to: it is kept unless the program moves it.
  if (windowState_ != wsMaximized || left != Left() || top != Top()) {
    normalBounds_.Left = left;
    normalBounds_.Top = top;
  }
  normalBounds_.Width = std::max(width, 0);
  normalBounds_.Height = std::max(height, 0);
  TControl::SetBounds(left, top, width, height);
}

// Puts the outer geometry onto the window: the client area is the outer rectangle less the frame.
// A maximised window keeps the size the window system gives it.
void TForm::ApplyGeometry() {
  if (applying_ || windowState_ == wsMaximized) return;
  applying_ = true;
  const TFrameMargins frame = Margins();
  appliedFrame_ = frame;
  Widget()->setGeometry(Left() + frame.Left, Top() + frame.Top,
                        std::max(Width() - frame.Left - frame.Right, 0),
                        std::max(Height() - frame.Top - frame.Bottom, 0));
  applying_ = false;
}

TForm::TOuterBounds TForm::WindowBounds() const {
  const QRect client = Widget()->geometry();
  const TFrameMargins frame = Margins();
  return {client.x() - frame.Left, client.y() - frame.Top,
          client.width() + frame.Left + frame.Right, client.height() + frame.Top + frame.Bottom};
}

void TForm::TakeWindowBounds(const TOuterBounds& outer) {
  if (windowState_ != wsMaximized) normalBounds_ = outer;
  NoteBounds(outer.Left, outer.Top, outer.Width, outer.Height);
  ResizeIfClientChanged();
}

void TForm::ResizeIfClientChanged() {
  if (ClientWidth() != resizedClient_[0] || ClientHeight() != resizedClient_[1]) Resize();
}

// The window system gave the window another frame. A normal window keeps the outer rectangle the
// program or the user gave it, and its client area is fitted into it; a maximised one keeps the
// client area the window system gave, and its outer size grows or shrinks with the frame.
void TForm::FrameChanged() {
  if (applying_ || Margins() == appliedFrame_) return;
  if (windowState_ == wsMaximized) {
    appliedFrame_ = Margins();
    TakeWindowBounds(WindowBounds());
    return;
  }
  ApplyGeometry();
  ResizeIfClientChanged();
}

void TForm::CheckFrames() {
  // A handler that runs may destroy forms: each one is looked up again before it is checked.
  const std::vector<TForm*> forms = LiveForms();
  for (TForm* form : forms) {
    const std::vector<TForm*>& live = LiveForms();
    if (std::find(live.begin(), live.end(), form) == live.end()) continue;
    Dispatch([form] { form->FrameChanged(); });
  }
}

// The window system changed the size (maximising, the user's frame): take it over.
void TForm::WindowResized() {
  if (applying_) return;
  if (Margins() != appliedFrame_) {
    FrameChanged();
    return;
  }
  const TOuterBounds outer = WindowBounds();
  if (windowState_ != wsMaximized && outer.Width == Width() && outer.Height == Height()) {
    ResizeIfClientChanged();
    return;
  }
  TakeWindowBounds(outer);
}

void TForm::WindowMoved() {
  if (applying_) return;
  if (Margins() != appliedFrame_) {
    // The frame moved round the client area: the outer position stays.
    FrameChanged();
    return;
  }
  const TOuterBounds outer = WindowBounds();
  if (windowState_ != wsMaximized) {
    normalBounds_.Left = outer.Left;
    normalBounds_.Top = outer.Top;
  }
  NoteBounds(outer.Left, outer.Top, Width(), Height());
}

void TForm::WindowShown() {
  // The frame may be known now: fit the client area to it, then take what the window has.
  FrameChanged();
  WindowResized();
}

void TForm::ScreenChanged() {
  const double ratio = PixelRatio();
  if (ratio == pixelRatio_) return;
  pixelRatio_ = ratio;
  ApplyDeviceGeometryInside();
  Resize();
}

void TForm::WindowClosed() {
  TControl::SetVisible(false);
  if (Application && Application->MainForm() == this) Application->Terminate();
}

TForm::TOuterBounds TForm::OnScreen(TOuterBounds outer) const {
  const QScreen* screen = Widget()->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return outer;
  const QRect area = screen->availableGeometry();
  // Past the right or bottom edge first, so that a window larger than the area keeps its left
  // and top edges on it.
  outer.Left = std::max(std::min(outer.Left, area.x() + area.width() - outer.Width), area.x());
  outer.Top = std::max(std::min(outer.Top, area.y() + area.height() - outer.Height), area.y());
  return outer;
}

void TForm::ApplyFrame() {
  QWidget* widget = Widget();
  Qt::WindowFlags flags = widget->windowFlags();
  flags.setFlag(Qt::FramelessWindowHint, borderStyle_ == bsNone);
  if (QWindow* window = widget->windowHandle(); window && widget->isVisible()) {
    // The window on the screen is given its new frame where it stands. Taken down and shown
    // again instead, it would be a new window to the window manager, which need not make it
    // maximised again: while a message box is up, openbox shows it in the normal state.
    widget->overrideWindowFlags(flags);
    window->setFlags(flags);
  } else {
    widget->setWindowFlags(flags);
  }
  ApplyGeometry();
  ResizeIfClientChanged();
}

void TForm::SetBorderStyle(TFormBorderStyle style) {
  if (style == borderStyle_) return;
  borderStyle_ = style;
  ApplyFrame();
}

void TForm::SetWindowState(TWindowState state) {
  if (state == windowState_) return;
  // Back from the maximised state: to the outer rectangle the window had, or was given, in the
  // normal state, on the screen.
  const TOuterBounds restore = OnScreen(normalBounds_);
  windowState_ = state;
  QWidget* widget = Widget();
  if (state == wsNormal) {
    // Qt's own idea of the normal geometry is replaced right after.
    applying_ = true;
    if (widget->isVisible())
      widget->showNormal();
    else
      widget->setWindowState(Qt::WindowNoState);
    applying_ = false;
    SetBounds(restore.Left, restore.Top, restore.Width, restore.Height);
    ApplyGeometry();
    ResizeIfClientChanged();
    return;
  }
  if (widget->isVisible())
    ShowMaximised();
  else
    widget->setWindowState(Qt::WindowMaximized);
}

void TForm::ShowMaximised() {
  QWidget* widget = Widget();
  widget->showMaximized();
  // Where no window manager maximises the window, it is set to the screen itself: full screen
  // looks the same with a window manager or without one.
  if (WindowManagerMaximises(*widget)) return;
  if (const QScreen* screen = widget->screen()) widget->setGeometry(screen->geometry());
}

void TForm::SetVisible(bool visible) {
  if (visible == Visible()) return;
  TControl::SetVisible(visible);
  QWidget* widget = Widget();
  if (!visible) {
    widget->hide();
    return;
  }
  if (!shownOnce_ && position_ == poScreenCenter) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect area = screen->availableGeometry();
      SetBounds(area.x() + (area.width() - Width()) / 2, area.y() + (area.height() - Height()) / 2,
                Width(), Height());
    }
  }
  shownOnce_ = true;
  if (windowState_ == wsMaximized)
    ShowMaximised();
  else
    widget->show();
}

void TForm::PaintWidget(QPainter& painter) {
  painter.fillRect(0, 0, ClientWidth(), ClientHeight(), ToQColor(Color()));
}

void TForm::Close() {
  Widget()->close();
}

void TForm::Resize() {
  resizedClient_[0] = ClientWidth();
  resizedClient_[1] = ClientHeight();
  if (OnResize) OnResize(this);
}

void TForm::LoadLayout(std::string_view text) {
  ReadLayout(*this, text);
  if (OnCreate) Dispatch([this] { OnCreate(this); });
}

bool TForm::ReadProperty(const std::string& name, const TLayoutValue& value,
                         TLayoutReader& reader) {
  if (name == "Caption")
    SetCaption(value.AsString());
  else if (name == "BorderStyle") {
    const std::string& style = value.AsIdent();
    if (style == "bsNone")
      SetBorderStyle(bsNone);
    else if (style == "bsSizeable")
      SetBorderStyle(bsSizeable);
    else
      throw Exception("Invalid property value " + style);
  } else if (name == "WindowState") {
    const std::string& state = value.AsIdent();
    if (state == "wsNormal")
      SetWindowState(wsNormal);
    else if (state == "wsMaximized")
      SetWindowState(wsMaximized);
    else
      throw Exception("Invalid property value " + state);
  } else if (name == "Position") {
    const std::string& position = value.AsIdent();
    if (position == "poDesigned")
      SetPosition(poDesigned);
    else if (position == "poScreenCenter")
      SetPosition(poScreenCenter);
    else
      throw Exception("Invalid property value " + position);
  } else if (name == "OnCreate")
    OnCreate = reader.Handler<TNotifyEvent>(*this, name, value);
  else if (name == "OnResize")
    OnResize = reader.Handler<TNotifyEvent>(*this, name, value);
  else
    return TWinControl::ReadProperty(name, value, reader);
  return true;
}

void TForm::WriteProperties(TLayoutWriter& writer) const {
  TWinControl::WriteProperties(writer);
  if (!caption_.empty()) writer.WriteString("Caption", caption_);
  if (borderStyle_ != bsSizeable) writer.WriteIdent("BorderStyle", "bsNone");
  if (windowState_ != wsNormal) writer.WriteIdent("WindowState", "wsMaximized");
  if (position_ != poDesigned) writer.WriteIdent("Position", "poScreenCenter");
}

} // namespace vindral
