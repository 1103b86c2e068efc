// Components, controls and windowed controls over Qt widgets; the dispatch of event handlers.
#include "ui/Controls.h"

#include "ui/Forms.h"
#include "ui/Layout.h"
#include "ui/ShellApi.h"
#include "ui/Widgets.h"

#include <QBitmap>
#include <QCursor>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

namespace vindral {

namespace {

// Hands an exception that left a handler to the application's handler; nothing escapes.
void ReportException(const Exception& error) noexcept {
  // The function is noexcept, so an exception leaving the handler itself would end the program;
  // the last catch turns it into a line on stderr.
  try {
    if (Application) {
      Application->HandleException(error);
    } else {
      std::fprintf(stderr, "%s\n", error.Message().c_str());
    }
  } catch (...) {
    std::fprintf(stderr, "exception in the exception handler: %s\n", error.Message().c_str());
  }
}

// A cursor registered by the program.
struct TRegisteredCursor {
  TBitmap image;                // the picture
  TColor transparent = clOlive; // see-through colour
  TPoint hotSpot;               // pointing position
  std::optional<QCursor> made;  // the Qt cursor, made on first use
};

std::map<TCursor, TRegisteredCursor>& RegisteredCursors() {
  static std::map<TCursor, TRegisteredCursor> cursors;
  return cursors;
}

// Builds a cursor of three kinds of pixel: see-through, black, and white for every other colour.
// The transparent colour is tested first, so if it is black, the black pixels vanish too.
QCursor MakeCursor(const TRegisteredCursor& cursor) {
  const TBitmap& image = cursor.image;
  QImage picture(image.Width(), image.Height(), QImage::Format_ARGB32);
  for (int y = 0; y < image.Height(); ++y) {
    for (int x = 0; x < image.Width(); ++x) {
      const TColor c = image.Pixel(x, y);
      const QRgb rgb = c == cursor.transparent ? qRgba(0, 0, 0, 0)
                       : c == clBlack          ? qRgb(0, 0, 0)
                                               : qRgb(255, 255, 255);
      picture.setPixel(x, y, rgb);
    }
  }
  return QCursor(QPixmap::fromImage(picture), cursor.hotSpot.X, cursor.hotSpot.Y);
}

} // namespace

// Runs a handler and reports whatever it throws, so that no exception passes into the caller. The
// vindral Exception is caught before std::exception, its base; in the other order its Detail()
// would be lost, as only what() would be carried over.
void Dispatch(const std::function<void()>& handler) noexcept {
  try {
    handler();
  } catch (const Exception& error) {
    ReportException(error);
  } catch (const std::exception& error) {
    ReportException(Exception(error.what()));
  } catch (...) {
    ReportException(Exception("Unknown exception"));
  }
}

void RegisterCursor(TCursor index, const TBitmap& image, TColor transparent, TPoint hotSpot) {
  TRegisteredCursor& cursor = RegisteredCursors()[index];
  cursor.image = image;
  cursor.transparent = transparent;
  cursor.hotSpot = hotSpot;
  // Drops the Qt cursor made from the previous picture, so the next CursorFor builds a new one. A
  // widget that was given the old cursor keeps it until SetCursor is called again.
  cursor.made.reset();
}

bool CursorRegistered(TCursor index) {
  return RegisteredCursors().count(index) != 0;
}

// The indexes in the switch come before the registered ones, so a cursor registered under one of
// them is not used here. An index that is neither gives the arrow.
QCursor CursorFor(TCursor cursor) {
  switch (cursor) {
  case crNone: return QCursor(Qt::BlankCursor);
  case crCross: return QCursor(Qt::CrossCursor);
  case crIBeam: return QCursor(Qt::IBeamCursor);
  case crSizeWE: return QCursor(Qt::SizeHorCursor);
  case crHourGlass: return QCursor(Qt::WaitCursor);
  case crHandPoint: return QCursor(Qt::PointingHandCursor);
  default: break;
  }
  auto found = RegisteredCursors().find(cursor);
  if (found == RegisteredCursors().end()) return QCursor(Qt::ArrowCursor);
  if (!found->second.made) found->second.made = MakeCursor(found->second);
  return *found->second.made;
}

// ---------------------------------------------------------------------------------- TComponent

TComponent::TComponent(TComponent* owner) : owner_(owner) {
  if (owner_) owner_->InsertComponent(this);
}

TComponent::~TComponent() {
  // Owned components go last first; each takes itself out of the list.
  while (!components_.empty()) delete components_.back();
  if (owner_) owner_->RemoveComponent(this);
}

void TComponent::InsertComponent(TComponent* component) {
  components_.push_back(component);
}

// Also cuts the link back to the owner, so the component's own destructor does not call here again
// and the owner no longer deletes it.
void TComponent::RemoveComponent(TComponent* component) {
  components_.erase(std::remove(components_.begin(), components_.end(), component),
                    components_.end());
  component->owner_ = nullptr;
}

// Searches only the components owned directly, in the order they were inserted. The first exact
// match wins, and case counts.
TComponent* TComponent::FindComponent(std::string_view name) const {
  for (TComponent* component : components_) {
    if (component->Name() == name) return component;
  }
  return nullptr;
}

void TComponent::Loaded() {
  state_ &= ~unsigned(csLoading);
}

void TComponent::RegisterHandler(const std::string& name, THandler handler) {
  handlers_[name] = std::move(handler);
}

const THandler* TComponent::FindHandler(const std::string& name) const {
  auto found = handlers_.find(name);
  return found == handlers_.end() ? nullptr : &found->second;
}

std::string TComponent::HandlerName(const std::string& event) const {
  auto found = handlerNames_.find(event);
  return found == handlerNames_.end() ? std::string() : found->second;
}

void TComponent::NoteHandlerName(const std::string& event, const std::string& handler) {
  handlerNames_[event] = handler;
}

// Returns whether the property was known. Derived classes try their own names first and pass the
// rest down to their base, so false from here means that no class in the chain took it.
bool TComponent::ReadProperty(const std::string& name, const TLayoutValue& value, TLayoutReader&) {
  if (name == "Name") {
    SetName(value.AsIdent());
    return true;
  }
  return false;
}

void TComponent::WriteProperties(TLayoutWriter&) const {}

// ------------------------------------------------------------------------------------ TControl

TControl::TControl(TComponent* owner, QWidget* widget) : TComponent(owner), widget_(widget) {
  // The control stays hidden until SetParent gives it a place; a widget without a parent would
  // otherwise appear as a window of its own.
  widget_->hide();
  widget_->setFont(ToQFont(font_));
}

TControl::~TControl() {
  // The parent's list must lose this control before the widget goes, or StackInParent of a sibling
  // could still reach it.
  if (parent_) parent_->RemoveControl(this);
  parent_ = nullptr;
  ReleaseWidget();
}

void TControl::ReleaseWidget() {
  if (!widget_) return;
  // The link is cut before the deletion, so events that Qt sends while the widget is destroyed
  // find no control. Setting widget_ to null at the end makes a second call harmless.
  if (auto* link = dynamic_cast<THostLink*>(widget_)) link->control = nullptr;
  if (capture_) widget_->releaseMouse();
  delete widget_;
  widget_ = nullptr;
}

void TControl::SetParent(TWinControl* parent) {
  if (parent == parent_) return;
  if (parent_) parent_->RemoveControl(this);
  parent_ = parent;
  if (parent_) {
    // Qt hides a widget when its parent changes, so the visibility is restored last, after the
    // stacking and the geometry are right. The stacking needs the widget to be among its new
    // siblings already.
    parent_->InsertControl(this);
    widget_->setParent(parent_->Widget());
    StackInParent();
    ApplyGeometry();
    widget_->setVisible(visible_);
  } else {
    widget_->hide();
    widget_->setParent(nullptr);
  }
}

// Windowed controls lie above every graphic sibling, and later ones above earlier ones.
void TControl::StackInParent() {
  if (IsWindowed()) {
    widget_->raise();
    return;
  }
  // controls_ is in order of insertion, so the first windowed sibling found is the lowest one.
  // With graphic A and windowed B and C in place, a new graphic D goes directly under B, which
  // gives A, D, B, C from bottom to top.
  for (TControl* sibling : parent_->controls_) {
    if (sibling != this && sibling->IsWindowed()) {
      widget_->stackUnder(sibling->widget_);
      return;
    }
  }
  widget_->raise();
}

void TControl::SetBounds(int left, int top, int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  // Unchanged bounds end here. After a change the widget is moved first, so Resize already finds
  // the new geometry, and a mere move does not call Resize at all.
  if (left == left_ && top == top_ && width == width_ && height == height_) return;
  const bool resized = width != width_ || height != height_;
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  ApplyGeometry();
  if (resized) Resize();
}

// Counting in device pixels is inherited: one control that sets it switches its whole subtree.
bool TControl::DevicePixels() const {
  return devicePixels_ || (parent_ && parent_->DevicePixels());
}

void TControl::SetDevicePixels(bool devicePixels) {
  if (devicePixels == devicePixels_) return;
  devicePixels_ = devicePixels;
  if (parent_) ApplyGeometry();
  Invalidate();
}

double TControl::PixelRatio() const {
  return widget_->devicePixelRatioF();
}

bool TControl::ScaledDevicePixels() const {
  return DevicePixels() && PixelRatio() != 1.0;
}

// Gives the control's corner in device pixels, measured from the outermost control, which is at 0,
// 0. A control that counts layout pixels rounds its scaled place: at a ratio of 1.5, layout 11 is
// 16.5 and gives 17. A control inside it that counts device pixels, with Left 5, is then at
// exactly 22.
TPoint TControl::DeviceOrigin() const {
  if (!parent_) return {};
  if (!DevicePixels()) {
    const TPoint widget = WidgetOrigin();
    const double ratio = PixelRatio();
    return {int(std::lround(widget.X * ratio)), int(std::lround(widget.Y * ratio))};
  }
  const TPoint parent = parent_->DeviceOrigin();
  return {parent.X + left_, parent.Y + top_};
}

// Gives the widget's corner in layout pixels, measured from the outermost control. It and
// DeviceOrigin call each other, but each round climbs to the parent, so the recursion ends.
// Rounding down makes the widget start at or before the control: device 22 at a ratio of 1.5 is
// 14.67 and gives 14.
TPoint TControl::WidgetOrigin() const {
  if (!parent_) return {};
  if (!ScaledDevicePixels()) {
    const TPoint parent = parent_->WidgetOrigin();
    return {parent.X + left_, parent.Y + top_};
  }
  const TPoint device = DeviceOrigin();
  const double ratio = PixelRatio();
  return {int(std::floor(device.X / ratio)), int(std::floor(device.Y / ratio))};
}

TControl::TDevicePlace TControl::DevicePlace() const {
  return {PixelRatio(), DeviceOrigin(), WidgetOrigin()};
}

// Text is enlarged only where the painter has been mapped to device pixels; elsewhere Qt scales it
// already.
double TControl::PaintScale() const {
  return ScaledDevicePixels() ? PixelRatio() : 1.0;
}

void TControl::ApplyGeometry() {
  if (!parent_ || !ScaledDevicePixels()) {
    widget_->setGeometry(left_, top_, width_, height_);
    return;
  }
  // The widget covers every layout pixel that one of the control's device pixels touches; the
  // painting puts the control's pixels onto the right device pixels inside it.
  const TDevicePlace place = DevicePlace();
  const TPoint parent = parent_->WidgetOrigin();
  // Rounds the far edge up, as WidgetOrigin rounds the near edge down. Device start 22 and length
  // 10 at a ratio of 1.5 end at 21.33, so at 22; less the first pixel 14, that is 8 layout pixels,
  // covering device pixels 21 to 33. An empty length stays empty instead of being rounded up to a
  // pixel.
  auto cover = [&place](int start, int length, int first) {
    return length > 0 ? int(std::ceil((start + length) / place.Ratio)) - first : 0;
  };
  // Both origins are measured from the outermost control, while Qt wants the place within the
  // parent widget, hence the difference.
  widget_->setGeometry(place.Widget.X - parent.X, place.Widget.Y - parent.Y,
                       cover(place.Device.X, width_, place.Widget.X),
                       cover(place.Device.Y, height_, place.Widget.Y));
}

void TControl::MapPainter(QPainter& painter) const {
  if (!ScaledDevicePixels()) return;
  const TDevicePlace place = DevicePlace();
  // Layout pixels to device pixels, and the widget's corner to the control's.
  painter.scale(1 / place.Ratio, 1 / place.Ratio);
  // After the scaling, one unit is one device pixel. With the control at device 22 and the widget
  // at layout 14, ratio 1.5, the shift is 22 - 21 = 1: the control's first column is the widget's
  // second device column.
  painter.translate(place.Device.X - place.Widget.X * place.Ratio,
                    place.Device.Y - place.Widget.Y * place.Ratio);
  // Only the control's own pixels, as far as its parents that count device pixels show them (the
  // widgets reach a little beyond them).
  QRect clip(0, 0, width_, height_);
  // DevicePixels is inherited, so these parents form an unbroken run, and the loop ends at the
  // first one counting layout pixels. Each rectangle is shifted into this control's own
  // coordinates before it is intersected.
  for (const TControl* outer = parent_; outer && outer->DevicePixels(); outer = outer->parent_) {
    const TPoint origin = outer->DeviceOrigin();
    clip &=
        QRect(origin.X - place.Device.X, origin.Y - place.Device.Y, outer->width_, outer->height_);
  }
  painter.setClipRect(clip, Qt::IntersectClip);
}

// Turns a point in the widget into the control's own pixels, the reverse of MapPainter. The widget
// can begin before the control, so the result may be negative: with the widget at 14, the control
// at 22 and a ratio of 1.5, x = 0 gives 21 - 22 = -1.
TPoint TControl::PointFromWidget(double x, double y) const {
  if (!ScaledDevicePixels()) return {int(x), int(y)};
  const TDevicePlace place = DevicePlace();
  return {int(std::floor((x + place.Widget.X) * place.Ratio)) - place.Device.X,
          int(std::floor((y + place.Widget.Y) * place.Ratio)) - place.Device.Y};
}

TRect TControl::VisibleRect() const {
  const QRect visible = widget_->visibleRegion().boundingRect();
  if (!ScaledDevicePixels()) {
    // QRect::right() and bottom() name the last pixel inside, while TRect ends one past it.
    return Rect(visible.left(), visible.top(), visible.right() + 1, visible.bottom() + 1);
  }
  // Without this exit the rounding below could turn an empty region into a rectangle whose right
  // edge lies left of its left edge.
  if (visible.isEmpty()) return {};
  // The device pixels that the visible layout pixels touch.
  const TDevicePlace place = DevicePlace();
  auto first = [&place](int layout, int widget, int own) {
    return int(std::floor((layout + widget) * place.Ratio)) - own;
  };
  auto past = [&place](int layout, int widget, int own) {
    return int(std::ceil((layout + widget) * place.Ratio)) - own;
  };
  // The widget reaches a little beyond the control, so the result is cut to the control's size. In
  // the case of a control 10 wide at device 22 with a widget 8 wide at layout 14, the edges come
  // out as -1 and 11 and are cut to 0 and 10.
  return Rect(std::max(first(visible.left(), place.Widget.X, place.Device.X), 0),
              std::max(first(visible.top(), place.Widget.Y, place.Device.Y), 0),
              std::min(past(visible.right() + 1, place.Widget.X, place.Device.X), width_),
              std::min(past(visible.bottom() + 1, place.Widget.Y, place.Device.Y), height_));
}

// Records bounds without touching the widget, unlike SetBounds, and calls Resize when the size
// differs. Negative sizes are not corrected here.
void TControl::NoteBounds(int left, int top, int width, int height) {
  const bool resized = width != width_ || height != height_;
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  if (resized) Resize();
}

void TControl::SetVisible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  // Without a parent the wish is only remembered; SetParent applies it.
  if (parent_) widget_->setVisible(visible);
}

// A control shows only if it and every parent are visible; the outermost one asks its widget,
// since it has no parent to ask.
bool TControl::Showing() const {
  if (!visible_) return false;
  return parent_ ? parent_->Showing() : widget_->isVisible();
}

void TControl::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  widget_->setEnabled(enabled);
}

void TControl::SetHint(std::string hint) {
  hint_ = std::move(hint);
}

// Setting a value of its own ends the inheritance from the parent. To inherit again,
// SetParentShowHint(true) has to come afterwards.
void TControl::SetShowHint(bool showHint) {
  showHint_ = showHint;
  parentShowHint_ = false;
  ShowHintChanged();
}

void TControl::SetParentShowHint(bool parentShowHint) {
  parentShowHint_ = parentShowHint;
  ShowHintChanged();
}

bool TControl::EffectiveShowHint() const {
  if (parentShowHint_ && parent_) return parent_->EffectiveShowHint();
  return showHint_;
}

void TControl::SetColor(TColor color) {
  if (color == color_) return;
  color_ = color;
  AppearanceChanged();
}

void TControl::SetFont(const TFont& font) {
  if (font == font_) return;
  font_ = font;
  widget_->setFont(ToQFont(font_));
  AppearanceChanged();
}

void TControl::SetFontColor(TColor color) {
  TFont font = font_;
  font.Color = color;
  SetFont(font);
}

void TControl::AppearanceChanged() {
  widget_->update();
}

void TControl::SetCursor(TCursor cursor) {
  cursor_ = cursor;
  if (cursor == crDefault)
    widget_->unsetCursor();
  else
    widget_->setCursor(CursorFor(cursor));
}

void TControl::Invalidate() {
  widget_->update();
}
void TControl::Repaint() {
  widget_->repaint();
}

bool TControl::MouseCapture() const {
  // The second test also reports a grab that the widget took without SetMouseCapture.
  return capture_ || QWidget::mouseGrabber() == widget_;
}

void TControl::SetMouseCapture(bool capture) {
  if (capture == capture_) return;
  capture_ = capture;
  if (capture) {
    // Qt lets only a visible widget grab the mouse. The request stays noted in capture_ even when
    // no grab takes place.
    if (widget_->isVisible()) widget_->grabMouse();
  } else if (QWidget::mouseGrabber() == widget_) {
    widget_->releaseMouse();
  }
}

void TControl::Click() {
  if (OnClick) OnClick(this);
}

void TControl::DblClick() {
  if (OnDblClick) OnDblClick(this);
}

void TControl::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  if (OnMouseDown) OnMouseDown(this, button, shift, x, y);
}

void TControl::MouseMove(TShiftState shift, int x, int y) {
  if (OnMouseMove) OnMouseMove(this, shift, x, y);
}

void TControl::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  if (OnMouseUp) OnMouseUp(this, button, shift, x, y);
}

void TControl::PaintWidget(QPainter&) {}

bool TControl::ReadProperty(const std::string& name, const TLayoutValue& value,
                            TLayoutReader& reader) {
  // Most values go through the setters, so reading a layout has the same effects as setting the
  // property in code. An unknown name goes to the base class, whose answer is returned.
  if (name == "Left")
    SetLeft(value.AsInt32());
  else if (name == "Top")
    SetTop(value.AsInt32());
  else if (name == "Width")
    SetWidth(value.AsInt32());
  else if (name == "Height")
    SetHeight(value.AsInt32());
  else if (name == "DevicePixels")
    SetDevicePixels(value.AsBool());
  else if (name == "Visible")
    SetVisible(value.AsBool());
  else if (name == "Enabled")
    SetEnabled(value.AsBool());
  else if (name == "Hint")
    SetHint(value.AsString());
  else if (name == "ShowHint")
    SetShowHint(value.AsBool());
  else if (name == "ParentShowHint")
    SetParentShowHint(value.AsBool());
  else if (name == "Color")
    SetColor(value.AsColor());
  else if (name == "Cursor")
    SetCursor(value.AsInt32());
  else if (name == "Font.Color")
    SetFontColor(value.AsColor());
  else if (name == "Font.Size") {
    // Changes one field in a copy, so the rest of the font survives, and SetFont can still see
    // whether anything changed.
    TFont font = font_;
    font.Size = value.AsInt32();
    SetFont(font);
  } else if (name == "Font.Name") {
    TFont font = font_;
    font.Name = value.AsString();
    SetFont(font);
  } else if (name == "OnClick")
    OnClick = reader.Handler<TNotifyEvent>(*this, name, value);
  else if (name == "OnDblClick")
    OnDblClick = reader.Handler<TNotifyEvent>(*this, name, value);
  else if (name == "OnMouseDown")
    OnMouseDown = reader.Handler<TMouseEvent>(*this, name, value);
  else if (name == "OnMouseMove") {
    OnMouseMove = reader.Handler<TMouseMoveEvent>(*this, name, value);
  } else if (name == "OnMouseUp")
    OnMouseUp = reader.Handler<TMouseEvent>(*this, name, value);
  else
    return TComponent::ReadProperty(name, value, reader);
  return true;
}

// The bounds are written at all times, the other properties only where they differ from their
// defaults. A default changed elsewhere therefore has to be changed here too, or a value left out
// will read back as something else.
void TControl::WriteProperties(TLayoutWriter& writer) const {
  TComponent::WriteProperties(writer);
  writer.WriteInteger("Left", left_);
  writer.WriteInteger("Top", top_);
  writer.WriteInteger("Width", width_);
  writer.WriteInteger("Height", height_);
  if (devicePixels_) writer.WriteBool("DevicePixels", true);
  if (visible_ != VisibleByDefault()) writer.WriteBool("Visible", visible_);
  if (!enabled_) writer.WriteBool("Enabled", false);
  if (!hint_.empty()) writer.WriteString("Hint", hint_);
  // Writing ShowHint is enough to record that the parent's value is not inherited: reading it back
  // calls SetShowHint, which clears parentShowHint_.
  if (!parentShowHint_) writer.WriteBool("ShowHint", showHint_);
  if (color_ != clBtnFace) writer.WriteColor("Color", color_);
  if (cursor_ != crDefault) writer.WriteInteger("Cursor", cursor_);
  const TFont defaults;
  if (font_.Color != defaults.Color) writer.WriteColor("Font.Color", font_.Color);
  if (font_.Size != defaults.Size) writer.WriteInteger("Font.Size", font_.Size);
  if (font_.Name != defaults.Name) writer.WriteString("Font.Name", font_.Name);
}

// --------------------------------------------------------------------------------- TWinControl

TWinControl::TWinControl(TComponent* owner) : TWinControl(owner, new TControlWidget(this)) {}

TWinControl::TWinControl(TComponent* owner, QWidget* widget) : TControl(owner, widget) {
  // The control takes no focus from the mouse or the Tab key until SetTabStop or SetFocus changes
  // the policy.
  widget->setFocusPolicy(Qt::NoFocus);
}

// Takes down the timers and child controls while the widget still exists, as ~TControl deletes it
// only afterwards. Deleting a Qt widget also deletes its child widgets, so children left until
// then would hold dangling pointers. Each child removes itself from controls_ in its destructor,
// which ends the loop.
TWinControl::~TWinControl() {
  if (auto* link = dynamic_cast<THostLink*>(Widget())) link->control = nullptr;
  for (const auto& timer : timers_) Widget()->killTimer(timer.second);
  timers_.clear();
  // Child controls go with their parent, last first.
  while (!controls_.empty()) delete controls_.back();
}

void TWinControl::ApplyGeometry() {
  TControl::ApplyGeometry();
  // Where the device pixels of the controls inside fall among the layout's pixels depends on
  // where this control lies.
  for (TControl* control : controls_) {
    // Children that count layout pixels move along with this widget, so their geometry needs no
    // new calculation.
    if (control->ScaledDevicePixels()) control->ApplyGeometry();
  }
}

void TWinControl::ApplyDeviceGeometryInside() {
  for (TControl* control : controls_) {
    // Tests DevicePixels and not ScaledDevicePixels, so that controls are also placed anew when
    // the ratio has become 1.0 and the plain geometry applies again.
    if (control->DevicePixels()) control->ApplyGeometry();
    if (auto* windowed = dynamic_cast<TWinControl*>(control)) windowed->ApplyDeviceGeometryInside();
  }
}

void TWinControl::InsertControl(TControl* control) {
  controls_.push_back(control);
}

// Changes only the list; the callers, SetParent and the control's destructor, reset parent_
// themselves.
void TWinControl::RemoveControl(TControl* control) {
  controls_.erase(std::remove(controls_.begin(), controls_.end(), control), controls_.end());
}

bool TWinControl::Focused() const {
  return Widget()->hasFocus();
}

bool TWinControl::CanFocus() const {
  return Showing() && Enabled();
}

void TWinControl::SetFocus() {
  // A control that is no tab stop accepts focus by mouse click from here on, but still not by the
  // Tab key. SetTabStop(false) withdraws that again.
  if (Widget()->focusPolicy() == Qt::NoFocus) Widget()->setFocusPolicy(Qt::ClickFocus);
  Widget()->setFocus(Qt::OtherFocusReason);
}

void TWinControl::SetTabStop(bool tabStop) {
  tabStop_ = tabStop;
  Widget()->setFocusPolicy(tabStop ? Qt::StrongFocus : Qt::NoFocus);
}

// The key is passed by reference, so a handler can change it and the caller sees the changed
// value.
void TWinControl::KeyDown(uint16_t& key, TShiftState shift) {
  if (OnKeyDown) OnKeyDown(this, key, shift);
}

void TWinControl::KeyUp(uint16_t& key, TShiftState shift) {
  if (OnKeyUp) OnKeyUp(this, key, shift);
}

void TWinControl::DoEnter() {
  if (OnEnter) OnEnter(this);
}

void TWinControl::DoExit() {
  if (OnExit) OnExit(this);
}

// Starts a timer under the control's own id, which timers_ maps to Qt's id. A timer already
// running under that id is stopped first, so a repeated call restarts it with the new interval
// instead of adding a second one.
void TWinControl::SetTimer(unsigned id, unsigned intervalMs) {
  KillTimer(id);
  timers_[id] = Widget()->startTimer(int(intervalMs), Qt::PreciseTimer);
}

void TWinControl::KillTimer(unsigned id) {
  auto found = timers_.find(id);
  if (found == timers_.end()) return;
  Widget()->killTimer(found->second);
  timers_.erase(found);
}

bool TWinControl::TimerRunning(unsigned id) const {
  return timers_.count(id) != 0;
}

bool TWinControl::TriggerTimer(unsigned id) {
  auto found = timers_.find(id);
  if (found == timers_.end()) return false;
  // Takes the same path as a real tick, so it is dropped as well if the timer's handler is already
  // running. The result only says that the timer exists.
  RunWindowTimer(found->second);
  return true;
}

// One tick of a window timer; a tick that comes while the same timer's handler runs is dropped.
void TWinControl::RunWindowTimer(int qtTimerId) {
  for (const auto& timer : timers_) {
    if (timer.second != qtTimerId) continue;
    // The id is copied because the handler may stop or restart its timer, which would invalidate
    // the entry. For the same reason the function returns after the call instead of continuing the
    // loop.
    const unsigned id = timer.first;
    // A handler that processes messages can receive its own timer's next tick before it has
    // finished.
    if (std::find(timersBusy_.begin(), timersBusy_.end(), id) != timersBusy_.end()) return;
    timersBusy_.push_back(id);
    Dispatch([&] { WindowTimer(id); });
    // Dispatch lets no exception out, so the id is always taken off the list. It is looked up
    // again because ticks of other timers may have changed the list meanwhile.
    timersBusy_.erase(std::find(timersBusy_.begin(), timersBusy_.end(), id));
    return;
  }
}

void TWinControl::FilesDropped(TWMDropFiles& message) {
  // A window that takes no interest in drops still releases them.
  DragFinish(message.Drop);
  // The message must not go on carrying a handle that has been released.
  message.Drop = nullptr;
}

void TWinControl::SetAcceptFiles(bool accept) {
  acceptFiles_ = accept;
  Widget()->setAcceptDrops(accept);
}

void TWinControl::ShowHintChanged() {}

bool TWinControl::ReadProperty(const std::string& name, const TLayoutValue& value,
                               TLayoutReader& reader) {
  if (name == "TabStop")
    SetTabStop(value.AsBool());
  else if (name == "OnKeyDown")
    OnKeyDown = reader.Handler<TKeyEvent>(*this, name, value);
  else if (name == "OnKeyUp")
    OnKeyUp = reader.Handler<TKeyEvent>(*this, name, value);
  else if (name == "OnEnter")
    OnEnter = reader.Handler<TNotifyEvent>(*this, name, value);
  else if (name == "OnExit")
    OnExit = reader.Handler<TNotifyEvent>(*this, name, value);
  else
    return TControl::ReadProperty(name, value, reader);
  return true;
}

void TWinControl::WriteProperties(TLayoutWriter& writer) const {
  TControl::WriteProperties(writer);
  if (tabStop_) writer.WriteBool("TabStop", true);
}

// ---------------------------------------------------------- TGraphicControl and TCustomControl

TGraphicControl::TGraphicControl(TComponent* owner) : TControl(owner, new TControlWidget(this)) {}

// Lends the painter to the canvas for one call of Paint. Font and brush colour are set anew each
// time, so changes made in the previous Paint do not carry over. No background is filled, so what
// lies beneath stays visible.
void TGraphicControl::PaintWidget(QPainter& painter) {
  canvas_.Font = Font();
  canvas_.Brush.Color = Color();
  canvas_.Begin(&painter, PaintScale());
  try {
    Paint();
  } catch (...) {
    // The painter belongs to the caller and lasts only for this painting, so the canvas is ended
    // on this path too before the exception goes on.
    canvas_.End();
    throw;
  }
  canvas_.End();
}

TCustomControl::TCustomControl(TComponent* owner) : TWinControl(owner) {}
TCustomControl::TCustomControl(TComponent* owner, QWidget* widget) : TWinControl(owner, widget) {}

void TCustomControl::PaintWidget(QPainter& painter) {
  // Unlike a graphic control, this one covers its whole area with its colour before Paint draws on
  // it.
  painter.fillRect(0, 0, Width(), Height(), ToQColor(Color()));
  canvas_.Font = Font();
  canvas_.Brush.Color = Color();
  canvas_.Brush.Style = bsSolid;
  canvas_.Begin(&painter, PaintScale());
  try {
    Paint();
  } catch (...) {
    canvas_.End();
    throw;
  }
  canvas_.End();
}

} // namespace vindral
