#pragma once
// Components and controls: ownership, the loading state of the stored layout, geometry relative
// to the parent with creation-order stacking, visibility, hints, mouse and keyboard events,
// focus, mouse capture, window timers, and the canvas of self-drawn controls. Qt widgets stand
// underneath; no Qt header is needed to use this one.

#include "base/Bitmap.h"
#include "base/Exception.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

class QWidget;
class QPainter;

namespace vindral {

class TComponent;
class TControl;
class TWinControl;
class TLayoutValue;
class TLayoutReader;
class TLayoutWriter;
struct TWMDropFiles;

// The root of every class of the layer.
class TObject {
public:
  virtual ~TObject() = default;
};

// Keys and mouse buttons held during an event.
enum TShiftFlag : unsigned {
  ssShift = 1u << 0,
  ssAlt = 1u << 1,
  ssCtrl = 1u << 2,
  ssLeft = 1u << 3,
  ssRight = 1u << 4,
  ssMiddle = 1u << 5,
  ssDouble = 1u << 6, // the button event is the second press of a double click
};

class TShiftState {
public:
  constexpr TShiftState() = default;
  constexpr TShiftState(unsigned flags) : flags_(flags) {}
  constexpr bool Contains(TShiftFlag flag) const { return (flags_ & flag) != 0; }
  // True when Shift, Ctrl or Alt is held.
  constexpr bool HasModifier() const { return (flags_ & (ssShift | ssAlt | ssCtrl)) != 0; }
  constexpr unsigned Flags() const { return flags_; }
  friend constexpr bool operator==(TShiftState, TShiftState) = default;

private:
  unsigned flags_ = 0; // TShiftFlag bits
};

enum TMouseButton { mbLeft, mbRight, mbMiddle };

// Key codes of key events (the desktop's virtual-key numbering; letters and digits are their
// upper-case ASCII codes).
enum : uint16_t {
  VK_BACK = 0x08,
  VK_TAB = 0x09,
  VK_RETURN = 0x0D,
  VK_SHIFT = 0x10,
  VK_CONTROL = 0x11,
  VK_MENU = 0x12,
  VK_ESCAPE = 0x1B,
  VK_SPACE = 0x20,
  VK_PRIOR = 0x21,
  VK_NEXT = 0x22,
  VK_END = 0x23,
  VK_HOME = 0x24,
  VK_LEFT = 0x25,
  VK_UP = 0x26,
  VK_RIGHT = 0x27,
  VK_DOWN = 0x28,
  VK_INSERT = 0x2D,
  VK_DELETE = 0x2E,
  VK_F1 = 0x70,
};

// Mouse cursors: the built-in ones are negative; programs register their own at positive
// indexes with RegisterCursor.
using TCursor = int;
inline constexpr TCursor crDefault = 0;
inline constexpr TCursor crNone = -1;
inline constexpr TCursor crArrow = -2;
inline constexpr TCursor crCross = -3;
inline constexpr TCursor crIBeam = -4;
inline constexpr TCursor crSizeWE = -9;
inline constexpr TCursor crHourGlass = -11;
inline constexpr TCursor crHandPoint = -21;

// Registers a cursor made from a bitmap: pixels of `transparent` are see-through, black pixels
// are drawn black and every other colour white; hotSpot is the pointing position in the bitmap.
void RegisterCursor(TCursor index, const TBitmap& image, TColor transparent, TPoint hotSpot);
// True when a cursor has been registered at the index.
bool CursorRegistered(TCursor index);

// Event handler types; Sender is the object that raises the event.
using TNotifyEvent = std::function<void(TObject* Sender)>;
using TKeyEvent = std::function<void(TObject* Sender, uint16_t& Key, TShiftState Shift)>;
using TMouseEvent =
    std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;
using TMouseMoveEvent = std::function<void(TObject* Sender, TShiftState Shift, int X, int Y)>;
// Any of the handler types, as registered by name for the stored layout.
using THandler = std::variant<TNotifyEvent, TKeyEvent, TMouseEvent, TMouseMoveEvent>;

// Runs one event handler of the layer: an Exception (or any other exception) that leaves it goes
// to Application->HandleException and the program goes on. Every handler the layer calls, from
// a Qt event or from a timer, runs through here.
void Dispatch(const std::function<void()>& handler) noexcept;

// What a component is doing at the moment.
enum TComponentStateFlag : unsigned {
  csLoading = 1u << 0,   // its stored properties are being read (cleared by Loaded)
  csDesigning = 1u << 1, // in a form designer (never set by this program)
};

// An object with a name, an owner that destroys it, and a part in the stored layout.
class TComponent : public TObject {
public:
  explicit TComponent(TComponent* owner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  // The class name written into and read from the stored layout.
  virtual std::string ClassName() const { return "TComponent"; }

  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  TComponent* Owner() const { return owner_; }
  int ComponentCount() const { return int(components_.size()); }
  TComponent* Components(int index) const { return components_.at(size_t(index)); }
  // The owned component of that name, or nullptr.
  TComponent* FindComponent(std::string_view name) const;

  bool IsLoading() const { return (state_ & csLoading) != 0; }
  bool IsDesigning() const { return (state_ & csDesigning) != 0; }
  // Marks the component as being loaded from a stored layout (the reader does this).
  void BeginLoading() { state_ |= csLoading; }
  // The loaded step, run once after the whole layout has been read: clears the loading state.
  // Components that must finish their set-up override it and call this first.
  virtual void Loaded();

  // Handlers that the stored layout names (on the root component of a layout).
  void RegisterHandler(const std::string& name, THandler handler);
  const THandler* FindHandler(const std::string& name) const;
  // The handler name that the layout gave an event of this component ("" when none).
  std::string HandlerName(const std::string& event) const;
  void NoteHandlerName(const std::string& event, const std::string& handler);
  const std::map<std::string, std::string>& HandlerNames() const { return handlerNames_; }

  // Sets one stored property while the layout is read; returns false for a name that is not a
  // property of this class (the reader then reports it). Derived classes handle their own names
  // and pass the rest to the base.
  virtual bool ReadProperty(const std::string& name, const TLayoutValue& value,
                            TLayoutReader& reader);
  // Writes the properties whose "stored" rules hold. Handler names are written by the writer.
  virtual void WriteProperties(TLayoutWriter& writer) const;

private:
  void InsertComponent(TComponent* component);
  void RemoveComponent(TComponent* component);

  std::string name_;                                // the component's name in the layout
  TComponent* owner_ = nullptr;                     // destroys this component
  std::vector<TComponent*> components_;             // owned components, in creation order
  unsigned state_ = 0;                              // TComponentStateFlag bits
  std::map<std::string, THandler> handlers_;        // handlers by name, for the layout
  std::map<std::string, std::string> handlerNames_; // event -> handler name from the layout
};

// The face of every font that names none: a narrow sans-serif (Debian's fonts-urw-base35), so
// that the window's captions fit whole into the fixed sizes of their controls at 8 points.
inline constexpr const char* DefaultFontName = "Nimbus Sans Narrow";

// A font: family, size in points, colour.
struct TFont {
  std::string Name = DefaultFontName; // family
  int Size = 8;                       // points
  TColor Color = clBlack;             // text colour
  bool Bold = false;                  // heavy weight
  friend bool operator==(const TFont&, const TFont&) = default;
};

// Something shown inside a parent: a position and size relative to the parent's client area,
// visibility, enabled state, hint, colour, font, cursor and mouse events.
class TControl : public TComponent {
public:
  ~TControl() override;
  std::string ClassName() const override { return "TControl"; }

  TWinControl* Parent() const { return parent_; }
  // Moves the control into a new parent: it goes on top of the parent's windowed controls (a
  // windowed control) or on top of its other graphic controls but beneath every windowed one.
  virtual void SetParent(TWinControl* parent);

  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetLeft(int left) { SetBounds(left, top_, width_, height_); }
  void SetTop(int top) { SetBounds(left_, top, width_, height_); }
  void SetWidth(int width) { SetBounds(left_, top_, width, height_); }
  void SetHeight(int height) { SetBounds(left_, top_, width_, height); }
  // Position relative to the parent's client area, and size; a negative size counts as 0.
  // A change of size runs Resize().
  virtual void SetBounds(int left, int top, int width, int height);
  TRect BoundsRect() const { return Bounds(left_, top_, width_, height_); }
  virtual int ClientWidth() const { return width_; }
  virtual int ClientHeight() const { return height_; }
  TRect ClientRect() const { return Rect(0, 0, ClientWidth(), ClientHeight()); }

  // Whether the control's place and size, its painting and its mouse positions count the
  // screen's device pixels rather than the layout's pixels, which Qt scales with the screen. On
  // a screen at 150 % or 200 % such a control shows one pixel of its own per device pixel (a
  // picture stays sharp) while text and the other controls grow; at 100 % the two are the same.
  // Set on a control, it holds for every control inside it. Not for forms.
  bool DevicePixels() const;
  void SetDevicePixels(bool devicePixels);
  // Device pixels per layout pixel on the control's screen: 1 at 100 %, 1.5 at 150 %, 2 at 200 %.
  double PixelRatio() const;

  // The control's own visibility flag (it is seen only when its parents are visible too).
  bool Visible() const { return visible_; }
  virtual void SetVisible(bool visible);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  // True when the control and all its parents are visible.
  bool Showing() const;
  bool Enabled() const { return enabled_; }
  virtual void SetEnabled(bool enabled);

  // The tooltip text, shown while the mouse rests on the control when ShowHint holds.
  const std::string& Hint() const { return hint_; }
  void SetHint(std::string hint);
  // The control's own setting; setting it stops inheriting the parent's.
  bool ShowHint() const { return showHint_; }
  void SetShowHint(bool showHint);
  bool ParentShowHint() const { return parentShowHint_; }
  void SetParentShowHint(bool parentShowHint);
  // Whether the hint is shown: the parent's value while ParentShowHint holds, else ShowHint.
  bool EffectiveShowHint() const;

  TColor Color() const { return color_; }
  void SetColor(TColor color);
  const TFont& Font() const { return font_; }
  void SetFont(const TFont& font);
  void SetFontColor(TColor color);
  TCursor Cursor() const { return cursor_; }
  void SetCursor(TCursor cursor);

  // Marks the control for repainting when the program is next idle.
  virtual void Invalidate();
  // Repaints the control now.
  void Repaint();

  // While set, every mouse event goes to this control, wherever the pointer is.
  bool MouseCapture() const;
  void SetMouseCapture(bool capture);

  // Converts between this control's client coordinates and its parent's.
  TPoint ClientToParent(TPoint point) const { return {point.X + left_, point.Y + top_}; }

  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;
  TMouseEvent OnMouseDown;
  TMouseMoveEvent OnMouseMove;
  TMouseEvent OnMouseUp;

  // The event steps; each calls its handler when one is set. Derived controls override them.
  virtual void Click();
  virtual void DblClick();
  virtual void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
  virtual void MouseMove(TShiftState shift, int x, int y);
  virtual void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
  // Runs after every change of the control's size.
  virtual void Resize() {}

  // The Qt widget underneath (for the layer and for tests).
  QWidget* Widget() const { return widget_; }
  // True for controls with a window of their own (panels, buttons, forms, custom controls).
  virtual bool IsWindowed() const { return false; }

  bool ReadProperty(const std::string& name, const TLayoutValue& value,
                    TLayoutReader& reader) override;
  void WriteProperties(TLayoutWriter& writer) const override;

protected:
  // Takes ownership of the widget that stands for the control.
  TControl(TComponent* owner, QWidget* widget);
  // Puts the stored geometry onto the widget.
  virtual void ApplyGeometry();
  // Called when the colour or font changed.
  virtual void AppearanceChanged();
  // The visibility that the stored layout leaves unwritten (forms start hidden).
  virtual bool VisibleByDefault() const { return true; }
  // Called when the effective show-hint setting may have changed (for children).
  virtual void ShowHintChanged() {}
  // Updates the fields from a size the window system gave (forms only); runs Resize on change.
  void NoteBounds(int left, int top, int width, int height);
  // Paints the widget: background and the Paint step of self-drawn controls.
  virtual void PaintWidget(QPainter& painter);
  // The part of the control that can be seen now, in its own pixels.
  TRect VisibleRect() const;
  // Whether painting and mouse positions need converting: the control counts device pixels on
  // a screen whose device pixels are not the layout's.
  bool ScaledDevicePixels() const;
  // Painter pixels per layout pixel while the control paints: the pixel ratio where it counts
  // device pixels, else 1.
  double PaintScale() const;
  // Detaches and deletes the widget (the first step of destruction).
  void ReleaseWidget();

private:
  friend class TWinControl;
  friend class TControlBridge;
  void StackInParent();
  // Where the control's top-left corner lies in its window's client area, in device pixels; and
  // where its widget's corner lies there, in layout pixels (for a control that counts device
  // pixels, the widget covers the layout pixels its device pixels touch).
  TPoint DeviceOrigin() const;
  TPoint WidgetOrigin() const;
  // Both of those and the pixel ratio, for a control that counts device pixels.
  struct TDevicePlace {
    double Ratio;  // device pixels per layout pixel
    TPoint Device; // the control's corner, in device pixels
    TPoint Widget; // its widget's corner, in layout pixels
  };
  TDevicePlace DevicePlace() const;
  // Has the painter draw in the control's own device pixels, clipped to it and to its parents.
  void MapPainter(QPainter& painter) const;
  // The control's point under a position in its widget.
  TPoint PointFromWidget(double x, double y) const;

  QWidget* widget_ = nullptr;     // the widget that shows the control, owned
  TWinControl* parent_ = nullptr; // the control whose client area holds this one
  int left_ = 0;                  // left edge in the parent's client coordinates
  int top_ = 0;                   // top edge in the parent's client coordinates
  int width_ = 0;                 // width in pixels
  int height_ = 0;                // height in pixels
  bool devicePixels_ = false;     // own setting: counts device pixels
  bool visible_ = true;           // own visibility flag
  bool enabled_ = true;           // own enabled flag
  std::string hint_;              // tooltip text
  bool showHint_ = false;         // own show-hint setting
  bool parentShowHint_ = true;    // show-hint setting taken from the parent
  TColor color_ = clBtnFace;      // background colour
  TFont font_;                    // text font
  TCursor cursor_ = crDefault;    // pointer shape over the control
  bool capture_ = false;          // explicit mouse capture
};

// A control with a window of its own: it can hold child controls, take the focus, receive keys,
// run window timers and receive dropped files. Child controls (made with new) are destroyed with
// their parent.
class TWinControl : public TControl {
public:
  explicit TWinControl(TComponent* owner);
  ~TWinControl() override;
  std::string ClassName() const override { return "TWinControl"; }
  bool IsWindowed() const override { return true; }

  // The child controls, in creation order (which is also their stacking order per kind).
  int ControlCount() const { return int(controls_.size()); }
  TControl* Controls(int index) const { return controls_.at(size_t(index)); }

  // The window handle used by the shell's drop calls.
  TWinControl* Handle() { return this; }

  bool Focused() const;
  bool CanFocus() const;
  virtual void SetFocus();
  // Takes part in keyboard focus navigation (and takes the focus when clicked).
  bool TabStop() const { return tabStop_; }
  void SetTabStop(bool tabStop);

  TKeyEvent OnKeyDown;
  TKeyEvent OnKeyUp;
  TNotifyEvent OnEnter;
  TNotifyEvent OnExit;

  // Key steps: a handler that sets key to 0 consumes the key.
  virtual void KeyDown(uint16_t& key, TShiftState shift);
  virtual void KeyUp(uint16_t& key, TShiftState shift);
  // The control gained (DoEnter) or lost (DoExit) the keyboard focus.
  virtual void DoEnter();
  virtual void DoExit();

  // Window timers: timer `id` of this control ticks every intervalMs milliseconds and calls
  // WindowTimer(id) until it is killed; setting a running timer again restarts it.
  void SetTimer(unsigned id, unsigned intervalMs);
  void KillTimer(unsigned id);
  bool TimerRunning(unsigned id) const;
  // Runs one tick of a running window timer now, as when its interval has passed (through the
  // dispatch). Returns false when the timer is not running.
  bool TriggerTimer(unsigned id);
  virtual void WindowTimer(unsigned id) { (void)id; }

  // The shell's files-dropped message, for a window that accepts dropped files.
  virtual void FilesDropped(TWMDropFiles& message);
  // Whether dropped files are taken (set through DragAcceptFiles).
  bool AcceptsFiles() const { return acceptFiles_; }
  void SetAcceptFiles(bool accept);

  bool ReadProperty(const std::string& name, const TLayoutValue& value,
                    TLayoutReader& reader) override;
  void WriteProperties(TLayoutWriter& writer) const override;

protected:
  TWinControl(TComponent* owner, QWidget* widget);
  void ShowHintChanged() override;
  void ApplyGeometry() override;
  // Puts the geometry of every control inside that counts device pixels onto its widget again,
  // after a change of the pixel ratio.
  void ApplyDeviceGeometryInside();

private:
  friend class TControl;
  friend class TControlBridge;
  void InsertControl(TControl* control);
  void RemoveControl(TControl* control);
  void RunWindowTimer(int qtTimerId);

  std::vector<TControl*> controls_;  // child controls in creation order
  bool tabStop_ = false;             // takes the focus by tab and click
  bool acceptFiles_ = false;         // a drop target for files
  std::map<unsigned, int> timers_;   // window timer id -> Qt timer id
  std::vector<unsigned> timersBusy_; // window timers whose handler runs now
};

enum TBrushStyle { bsSolid, bsClear };

// The outline colour of drawn shapes.
struct TPen {
  TColor Color = clBlack; // line colour
  int Width = 1;          // line width in pixels
};

// The fill of drawn shapes.
struct TBrush {
  TColor Color = clWhite;      // fill colour
  TBrushStyle Style = bsSolid; // bsClear leaves shapes unfilled
};

// Drawing on a control during its Paint step.
class TCanvas {
public:
  TPen Pen;     // outline of Rectangle
  TBrush Brush; // fill of Rectangle and FillRect
  TFont Font;   // text of TextOut

  // True while a Paint step runs (drawing is possible only then).
  bool Active() const { return painter_ != nullptr; }
  // Fills the rectangle with the brush colour.
  void FillRect(const TRect& rect);
  // Outlines the rectangle with the pen (its right and bottom edge lie inside x2 - 1, y2 - 1)
  // and fills its inside with the brush unless the brush is clear.
  void Rectangle(int x1, int y1, int x2, int y2);
  void Rectangle(const TRect& rect) { Rectangle(rect.Left, rect.Top, rect.Right, rect.Bottom); }
  // Draws the dotted focus rectangle along the inside of rect.
  void DrawFocusRect(const TRect& rect);
  // Draws the bitmap with its top-left corner at (x, y).
  void Draw(int x, int y, const TBitmap& bitmap);
  // Draws the bitmap leaving the pixels of colour `transparent` undrawn.
  void DrawTransparent(int x, int y, const TBitmap& bitmap, TColor transparent);
  // Draws part of the bitmap at (x, y), optionally leaving `transparent` pixels undrawn.
  void DrawPart(int x, int y, const TBitmap& bitmap, const TRect& source, bool useTransparent,
                TColor transparent);
  // Writes text with its top-left corner at (x, y) in the canvas font.
  void TextOut(int x, int y, const std::string& text);
  int TextWidth(const std::string& text) const;
  int TextHeight(const std::string& text) const;

  // For the layer: the painter of the running Paint step, and how many of the painter's pixels
  // make one of the layout's pixels, in which text is set (the pixel ratio where the control
  // paints in device pixels, else 1).
  void Begin(QPainter* painter, double textScale) {
    painter_ = painter;
    textScale_ = textScale;
  }
  void End() {
    painter_ = nullptr;
    textScale_ = 1.0;
  }
  QPainter* Painter() const { return painter_; }

private:
  QPainter* painter_ = nullptr; // set only during a Paint step
  double textScale_ = 1.0;      // painter pixels per layout pixel of the running Paint step
};

// A control without a window of its own, drawn on its parent's surface beneath the parent's
// windowed controls (labels, images).
class TGraphicControl : public TControl {
public:
  explicit TGraphicControl(TComponent* owner);
  std::string ClassName() const override { return "TGraphicControl"; }
  TCanvas& Canvas() { return canvas_; }
  // Draws the control on Canvas().
  virtual void Paint() {}

protected:
  void PaintWidget(QPainter& painter) override;

private:
  TCanvas canvas_; // valid during Paint
};

// A windowed control that draws itself: its background is filled with Color, then Paint runs.
class TCustomControl : public TWinControl {
public:
  explicit TCustomControl(TComponent* owner);
  std::string ClassName() const override { return "TCustomControl"; }
  TCanvas& Canvas() { return canvas_; }
  virtual void Paint() {}

protected:
  TCustomControl(TComponent* owner, QWidget* widget);
  void PaintWidget(QPainter& painter) override;

private:
  TCanvas canvas_; // valid during Paint
};

} // namespace vindral
