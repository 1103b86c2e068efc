// Forms: top-level windows whose geometry is their outer size, frame included.
#include "ui/Forms.h"

#include "ui/Layout.h"
#include "ui/Widgets.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include <algorithm>

TForm::TForm(TComponent* owner) : TWinControl(owner, new TFormWidget(this)) {
  TControl::SetVisible(false);
  // The native window exists from the start, so that its frame is known before the first showing.
  Widget()->winId();
  SetBounds(0, 0, 320, 240);
}

TForm::~TForm() {
  if (auto* link = dynamic_cast<THostLink*>(Widget())) link->control = nullptr;
}

void TForm::SetCaption(std::string caption) {
  caption_ = std::move(caption);
  Widget()->setWindowTitle(QString::fromStdString(caption_));
}

void TForm::Margins(int& left, int& top, int& right, int& bottom) const {
  left = top = right = bottom = 0;
  const QWindow* window = Widget()->windowHandle();
  if (!window || borderStyle_ == bsNone) return;
  const QMargins margins = window->frameMargins();
  left = margins.left();
  top = margins.top();
  right = margins.right();
  bottom = margins.bottom();
}

int TForm::FrameLeft() const {
  int l, t, r, b;
  Margins(l, t, r, b);
  return l;
}
int TForm::FrameTop() const {
  int l, t, r, b;
  Margins(l, t, r, b);
  return t;
}
int TForm::FrameRight() const {
  int l, t, r, b;
  Margins(l, t, r, b);
  return r;
}
int TForm::FrameBottom() const {
  int l, t, r, b;
  Margins(l, t, r, b);
  return b;
}

int TForm::ClientWidth() const {
  return Widget()->width();
}
int TForm::ClientHeight() const {
  return Widget()->height();
}

void TForm::SetBounds(int left, int top, int width, int height) {
  // What the program sets is also the size that a return to the normal state brings back.
  normalBounds_[0] = left;
  normalBounds_[1] = top;
  normalBounds_[2] = std::max(width, 0);
  normalBounds_[3] = std::max(height, 0);
  TControl::SetBounds(left, top, width, height);
}

// Puts the outer geometry onto the window: the client area is the outer size less the frame.
// A maximised window keeps the size the window system gives it.
void TForm::ApplyGeometry() {
  if (applying_ || windowState_ == wsMaximized) return;
  applying_ = true;
  int l, t, r, b;
  Margins(l, t, r, b);
  appliedFrame_[0] = l;
  appliedFrame_[1] = t;
  appliedFrame_[2] = r;
  appliedFrame_[3] = b;
  QWidget* widget = Widget();
  widget->move(Left(), Top());
  widget->resize(std::max(Width() - l - r, 0), std::max(Height() - t - b, 0));
  applying_ = false;
}

// The window system changed the size (maximising, the user's frame): take it over.
void TForm::WindowResized() {
  if (applying_) return;
  QWidget* widget = Widget();
  if (windowState_ != wsMaximized) {
    // A normal window keeps the outer size the program gave it, whatever the frame: when the
    // frame turns out to differ from the one applied, the client area is fitted again.
    int l, t, r, b;
    Margins(l, t, r, b);
    if (l != appliedFrame_[0] || t != appliedFrame_[1] || r != appliedFrame_[2] ||
        b != appliedFrame_[3]) {
      ApplyGeometry();
      return;
    }
    if (widget->width() + l + r == Width() && widget->height() + t + b == Height()) return;
  }
  const QRect frame = widget->frameGeometry();
  if (windowState_ != wsMaximized) {
    normalBounds_[0] = frame.x();
    normalBounds_[1] = frame.y();
    normalBounds_[2] = frame.width();
    normalBounds_[3] = frame.height();
  }
  NoteBounds(frame.x(), frame.y(), frame.width(), frame.height());
}

void TForm::WindowMoved() {
  if (applying_) return;
  const QRect frame = Widget()->frameGeometry();
  NoteBounds(frame.x(), frame.y(), Width(), Height());
}

void TForm::WindowShown() {
  // Now the frame is known: give the client area the outer size less the frame.
  ApplyGeometry();
  WindowResized();
}

void TForm::WindowClosed() {
  TControl::SetVisible(false);
  if (Application && Application->MainForm() == this) Application->Terminate();
}

void TForm::ApplyFrame() {
  QWidget* widget = Widget();
  const bool shown = widget->isVisible();
  widget->setWindowFlag(Qt::FramelessWindowHint, borderStyle_ == bsNone);
  // A change of frame hides the window (Qt makes a new native window); show it again.
  if (shown) {
    if (windowState_ == wsMaximized)
      widget->showMaximized();
    else
      widget->showNormal();
  }
  ApplyGeometry();
}

void TForm::SetBorderStyle(TFormBorderStyle style) {
  if (style == borderStyle_) return;
  borderStyle_ = style;
  ApplyFrame();
}

void TForm::SetWindowState(TWindowState state) {
  if (state == windowState_) return;
  windowState_ = state;
  QWidget* widget = Widget();
  if (widget->isVisible()) {
    if (state == wsMaximized)
      widget->showMaximized();
    else
      widget->showNormal();
  } else {
    widget->setWindowState(state == wsMaximized ? Qt::WindowMaximized : Qt::WindowNoState);
  }
  if (state == wsNormal) {
    // Back to the bounds the window had, or was given, outside the maximised state.
    const int* b = normalBounds_;
    TControl::SetBounds(b[0], b[1], b[2], b[3]);
  }
  ApplyGeometry();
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
      TControl::SetBounds(area.x() + (area.width() - Width()) / 2,
                          area.y() + (area.height() - Height()) / 2, Width(), Height());
    }
  }
  shownOnce_ = true;
  if (windowState_ == wsMaximized)
    widget->showMaximized();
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
