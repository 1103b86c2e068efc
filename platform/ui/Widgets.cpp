// The Qt widgets under the controls: every event goes to the control through the dispatch, and
// no exception reaches Qt.
#include "ui/Widgets.h"

#include "ui/Forms.h"
#include "ui/ShellApi.h"

#include <QCloseEvent>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QMimeData>
#include <QPainter>
#include <QToolTip>
#include <QUrl>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace vindral {

// Reaches the protected steps of controls for the widgets.
class TControlBridge {
public:
  static void Paint(TControl& control, QPainter& painter) {
    control.MapPainter(painter);
    control.PaintWidget(painter);
  }
  static TPoint Point(const TControl& control, const QMouseEvent* event) {
    return control.PointFromWidget(event->position().x(), event->position().y());
  }
  static void Timer(TWinControl& control, int qtTimerId) { control.RunWindowTimer(qtTimerId); }
  static void Bounds(TControl& control, int left, int top, int width, int height) {
    control.NoteBounds(left, top, width, height);
  }
};

// Builds a drop record from the local files of a drop (defined in ShellApi.cpp).
HDROP NewDropRecord(std::vector<std::string> names);

namespace {

TShiftState MouseShift(const QMouseEvent* event, bool doubleClick) {
  TShiftState shift = ShiftFromQt(event->modifiers(), event->buttons());
  return doubleClick ? TShiftState(shift.Flags() | ssDouble) : shift;
}

bool ButtonFromQt(Qt::MouseButton qtButton, TMouseButton& button) {
  switch (qtButton) {
  case Qt::LeftButton: button = mbLeft; return true;
  case Qt::RightButton: button = mbRight; return true;
  case Qt::MiddleButton: button = mbMiddle; return true;
  default: return false;
  }
}

// Shows the control's hint as a tooltip when its show-hint setting holds.
bool ShowToolTip(TControl* control, QWidget* widget, QEvent* event) {
  if (!control || event->type() != QEvent::ToolTip) return false;
  auto* help = static_cast<QHelpEvent*>(event);
  if (control->EffectiveShowHint() && !control->Hint().empty()) {
    QToolTip::showText(help->globalPos(), QString::fromStdString(control->Hint()), widget);
  } else {
    QToolTip::hideText();
    event->ignore();
  }
  return true;
}

// Hands a key to the control; a key that the control leaves unconsumed goes on to the parent.
void ForwardKey(TControl* control, QKeyEvent* event, bool down) {
  auto* win = dynamic_cast<TWinControl*>(control);
  uint16_t key = KeyFromQt(event->key());
  if (!win || key == 0) {
    event->ignore();
    return;
  }
  const TShiftState shift = ShiftFromQt(event->modifiers(), Qt::NoButton);
  Dispatch([&] {
    if (down)
      win->KeyDown(key, shift);
    else
      win->KeyUp(key, shift);
  });
  if (key == 0)
    event->accept();
  else
    event->ignore();
}

void ForwardFocus(TControl* control, bool in) {
  if (auto* win = dynamic_cast<TWinControl*>(control)) {
    Dispatch([&] {
      if (in)
        win->DoEnter();
      else
        win->DoExit();
    });
  }
}

// The local file names of a drop, as the bytes of the file system's encoding.
std::vector<std::string> LocalFiles(const QMimeData* mime) {
  std::vector<std::string> names;
  if (!mime || !mime->hasUrls()) return names;
  for (const QUrl& url : mime->urls()) {
    if (url.isLocalFile()) names.push_back(QFile::encodeName(url.toLocalFile()).toStdString());
  }
  return names;
}

TWinControl* FileTarget(TControl* control) {
  auto* win = dynamic_cast<TWinControl*>(control);
  return win && win->AcceptsFiles() ? win : nullptr;
}

} // namespace

TControlWidget::TControlWidget(TControl* owner) {
  control = owner;
  setMouseTracking(true);
  setAttribute(Qt::WA_OpaquePaintEvent, false);
}

bool TControlWidget::event(QEvent* event) {
  if (ShowToolTip(control, this, event)) return true;
  return QWidget::event(event);
}

void TControlWidget::paintEvent(QPaintEvent*) {
  if (!control) return;
  QPainter painter(this);
  Dispatch([&] { TControlBridge::Paint(*control, painter); });
}

void TControlWidget::mousePressEvent(QMouseEvent* event) {
  TMouseButton button;
  event->accept();
  if (!control || !ButtonFromQt(event->button(), button)) return;
  const TPoint at = TControlBridge::Point(*control, event);
  const TShiftState shift = MouseShift(event, false);
  Dispatch([&] { control->MouseDown(button, shift, at.X, at.Y); });
}

void TControlWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  TMouseButton button;
  event->accept();
  if (!control || !ButtonFromQt(event->button(), button)) return;
  const TPoint at = TControlBridge::Point(*control, event);
  const TShiftState shift = MouseShift(event, true);
  Dispatch([&] {
    if (button == mbLeft) control->DblClick();
  });
  if (control) Dispatch([&] { control->MouseDown(button, shift, at.X, at.Y); });
}

void TControlWidget::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  if (!control) return;
  const TPoint at = TControlBridge::Point(*control, event);
  const TShiftState shift = MouseShift(event, false);
  Dispatch([&] { control->MouseMove(shift, at.X, at.Y); });
}

void TControlWidget::mouseReleaseEvent(QMouseEvent* event) {
  TMouseButton button;
  event->accept();
  if (!control || !ButtonFromQt(event->button(), button)) return;
  const TPoint at = TControlBridge::Point(*control, event);
  const TShiftState shift = MouseShift(event, false);
  const bool inside = rect().contains(int(event->position().x()), int(event->position().y()));
  Dispatch([&] { control->MouseUp(button, shift, at.X, at.Y); });
  // A click is a left press and release on the same control.
  if (control && button == mbLeft && inside) Dispatch([&] { control->Click(); });
}

void TControlWidget::keyPressEvent(QKeyEvent* event) {
  ForwardKey(control, event, true);
}
void TControlWidget::keyReleaseEvent(QKeyEvent* event) {
  ForwardKey(control, event, false);
}

void TControlWidget::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  ForwardFocus(control, true);
}

void TControlWidget::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  ForwardFocus(control, false);
}

void TControlWidget::timerEvent(QTimerEvent* event) {
  if (auto* win = dynamic_cast<TWinControl*>(control))
    TControlBridge::Timer(*win, event->timerId());
}

void TControlWidget::dragEnterEvent(QDragEnterEvent* event) {
  // Only drops that carry local files are taken, as from the desktop shell.
  if (FileTarget(control) && !LocalFiles(event->mimeData()).empty()) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void TControlWidget::dragMoveEvent(QDragMoveEvent* event) {
  if (FileTarget(control) && !LocalFiles(event->mimeData()).empty()) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void TControlWidget::dropEvent(QDropEvent* event) {
  TWinControl* target = FileTarget(control);
  std::vector<std::string> names = LocalFiles(event->mimeData());
  if (!target || names.empty()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  TWMDropFiles message;
  message.Drop = NewDropRecord(std::move(names));
  Dispatch([&] { target->FilesDropped(message); });
}

namespace {

// X11 event codes (the first byte of an event, less the bit that marks a sent one) after which a
// window manager may have framed a window anew: it maps, reparents and moves the window, and
// publishes the frame's size as a window property.
constexpr uint8_t X11MapNotify = 19;
constexpr uint8_t X11ReparentNotify = 21;
constexpr uint8_t X11ConfigureNotify = 22;
constexpr uint8_t X11PropertyNotify = 28;

bool MayChangeFrame(uint8_t x11Code) {
  return x11Code == X11MapNotify || x11Code == X11ReparentNotify || x11Code == X11ConfigureNotify ||
         x11Code == X11PropertyNotify;
}

// The window an event of those codes is about: a property's window, else the window that was
// mapped, reparented or configured (the X11 protocol's event layouts).
uint32_t WindowOfEvent(const uint8_t* event, uint8_t x11Code) {
  const size_t offset = x11Code == X11PropertyNotify ? 4 : 8;
  uint32_t window;
  std::memcpy(&window, event + offset, sizeof window);
  return window;
}

} // namespace

bool TFrameWatcher::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (message && eventType == "xcb_generic_event_t") {
    const auto* event = static_cast<const uint8_t*>(message);
    const uint8_t code = event[0] & 0x7F;
    // Only a form's own window can have a new frame: the events of every other window (the
    // message boxes', the tooltips', the screen's) leave the forms alone.
    if (MayChangeFrame(code) && IsFormWindow(WindowOfEvent(event, code))) ScheduleFrameCheck();
  }
  return false; // Qt handles every event as usual
}

TFormWidget::TFormWidget(TForm* owner) : TControlWidget(owner) {}

bool TFormWidget::event(QEvent* event) {
  // Qt's only notice to a widget that its window is now on another screen, whose pixel ratio
  // may differ.
  if (event->type() == QEvent::ScreenChangeInternal) {
    if (auto* form = static_cast<TForm*>(control)) Dispatch([&] { form->ScreenChanged(); });
  }
  return TControlWidget::event(event);
}

void TFormWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (auto* form = static_cast<TForm*>(control)) Dispatch([&] { form->WindowResized(); });
}

void TFormWidget::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  if (auto* form = static_cast<TForm*>(control)) Dispatch([&] { form->WindowMoved(); });
}

void TFormWidget::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The frame is known once the window exists: put the outer size right.
  if (auto* form = static_cast<TForm*>(control)) Dispatch([&] { form->WindowShown(); });
}

void TFormWidget::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  if (auto* form = static_cast<TForm*>(control)) Dispatch([&] { form->WindowClosed(); });
}

void TFormWidget::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange) {
    if (auto* form = static_cast<TForm*>(control)) Dispatch([&] { form->WindowResized(); });
  }
}

TButtonWidget::TButtonWidget(TControl* owner) {
  control = owner;
  setAutoDefault(false);
}

bool TButtonWidget::event(QEvent* event) {
  if (ShowToolTip(control, this, event)) return true;
  return QPushButton::event(event);
}

void TButtonWidget::keyPressEvent(QKeyEvent* event) {
  // Space still presses the button as usual; other keys go to the control.
  if (event->key() == Qt::Key_Space) {
    QPushButton::keyPressEvent(event);
    return;
  }
  ForwardKey(control, event, true);
}

void TButtonWidget::focusInEvent(QFocusEvent* event) {
  QPushButton::focusInEvent(event);
  ForwardFocus(control, true);
}

void TButtonWidget::focusOutEvent(QFocusEvent* event) {
  QPushButton::focusOutEvent(event);
  ForwardFocus(control, false);
}

QColor ToQColor(TColor color) {
  return QColor(GetRValue(color), GetGValue(color), GetBValue(color));
}

TTextCell TextCellOf(const QFont& font) {
  const QFontMetrics metrics(font);
  // The tallest letters without accents, and the deepest.
  const int inkAbove = -metrics.tightBoundingRect(QStringLiteral("AHMbdfhklt")).top();
  const int inkBelow = metrics.tightBoundingRect(QStringLiteral("gjpqy")).bottom() + 1;
  TTextCell cell;
  cell.Ascent = std::min(metrics.ascent(), inkAbove + 2);
  cell.Descent = std::min(metrics.descent(), std::max(inkBelow, 0));
  return cell;
}

QFont ToQFont(const TFont& font) {
  QFont result(QString::fromStdString(font.Name));
  result.setPointSize(font.Size > 0 ? font.Size : 8);
  result.setBold(font.Bold);
  return result;
}

TShiftState ShiftFromQt(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons) {
  unsigned flags = 0;
  if (modifiers & Qt::ShiftModifier) flags |= ssShift;
  if (modifiers & Qt::ControlModifier) flags |= ssCtrl;
  if (modifiers & Qt::AltModifier) flags |= ssAlt;
  if (buttons & Qt::LeftButton) flags |= ssLeft;
  if (buttons & Qt::RightButton) flags |= ssRight;
  if (buttons & Qt::MiddleButton) flags |= ssMiddle;
  return flags;
}

uint16_t KeyFromQt(int qtKey) {
  if ((qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) || (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z)) {
    return uint16_t(qtKey); // the same numbers as the key codes
  }
  if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) return uint16_t(VK_F1 + (qtKey - Qt::Key_F1));
  switch (qtKey) {
  case Qt::Key_Backspace: return VK_BACK;
  case Qt::Key_Tab: return VK_TAB;
  case Qt::Key_Return:
  case Qt::Key_Enter: return VK_RETURN;
  case Qt::Key_Shift: return VK_SHIFT;
  case Qt::Key_Control: return VK_CONTROL;
  case Qt::Key_Alt: return VK_MENU;
  case Qt::Key_Escape: return VK_ESCAPE;
  case Qt::Key_Space: return VK_SPACE;
  case Qt::Key_PageUp: return VK_PRIOR;
  case Qt::Key_PageDown: return VK_NEXT;
  case Qt::Key_End: return VK_END;
  case Qt::Key_Home: return VK_HOME;
  case Qt::Key_Left: return VK_LEFT;
  case Qt::Key_Up: return VK_UP;
  case Qt::Key_Right: return VK_RIGHT;
  case Qt::Key_Down: return VK_DOWN;
  case Qt::Key_Insert: return VK_INSERT;
  case Qt::Key_Delete: return VK_DELETE;
  default: return 0;
  }
}

} // namespace vindral
