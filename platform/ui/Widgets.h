#pragma once
// The Qt widgets under the controls: they hand every event to their control through the
// dispatch. Private to the layer.

#include "ui/Controls.h"

#include <QAbstractNativeEventFilter>
#include <QColor>
#include <QFont>
#include <QPushButton>
#include <QWidget>

class QImage;

namespace vindral {

class TForm;

// The link from a widget back to its control; cleared before the control is destroyed.
struct THostLink {
  TControl* control = nullptr; // the control the widget stands for, or nullptr
};

// The widget of most controls: forwards paint, mouse, key, focus, timer, hint and drop events.
class TControlWidget : public QWidget, public THostLink {
public:
  explicit TControlWidget(TControl* owner);

protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
};

// The widget of a form: also reports size, position, state, a change of screen and closing.
class TFormWidget : public TControlWidget {
public:
  explicit TFormWidget(TForm* owner);

protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
};

// Watches the window system's own events for those after which a window manager may have given
// a window another frame (it may say so in no other way), and has the forms check their frames
// once such an event is handled.
class TFrameWatcher : public QAbstractNativeEventFilter {
public:
  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;
};

// True when a native window is the window of a form that exists.
bool IsFormWindow(uint32_t nativeWindow);

// Whether the window system maximises the top-level window when asked: false on an X server
// without a window manager that does (a program then sets the window to the screen itself).
bool WindowManagerMaximises(const QWidget& window);

// Runs TForm::CheckFrames once the events waiting now are handled; requests made before it runs
// make one check.
void ScheduleFrameCheck();

// The widget of a push button: Qt's button, with hints, keys and focus forwarded.
class TButtonWidget : public QPushButton, public THostLink {
public:
  explicit TButtonWidget(TControl* owner);

protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
};

// The cell of a line of text: how far it reaches above its baseline and below it. A face may
// report far more room than its letters take (some report their whole bounding box); the cell
// gives at most two rows above its tallest letters and none below its deepest, as the faces the
// control sizes were made for do, so that a caption fits a control of one text line's height.
struct TTextCell {
  int Ascent = 0;  // rows from the cell's top to the baseline
  int Descent = 0; // rows from the baseline to the cell's bottom
  int Height() const { return Ascent + Descent; }
};
TTextCell TextCellOf(const QFont& font);

// Conversions between the layer's types and Qt's.
QColor ToQColor(TColor color);
QFont ToQFont(const TFont& font);
TShiftState ShiftFromQt(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons);
// The key code of a Qt key, 0 for keys without one.
uint16_t KeyFromQt(int qtKey);
// The Qt cursor for a cursor index.
QCursor CursorFor(TCursor cursor);

// Converts part of a bitmap (clipped to it) into a Qt image, ARGB32 premultiplied when
// `useTransparent` (pixels of colour `transparent` then become see-through), else RGB32.
QImage ImageFromBitmap(const TBitmap& bitmap, const TRect& part, bool useTransparent,
                       TColor transparent);

} // namespace vindral
