#pragma once
// The slider: a windowed control for picking an integer between two limits by dragging a thumb
// along a ruler, clicking on the ruler beside the thumb (repeating while the button is held) or
// with the keyboard. Its look comes from bitmaps; olive pixels are not drawn.

#include "slider/SliderMath.h"
#include "ui/Controls.h"

#include <cstdint>
#include <initializer_list>

namespace vindral {

class TSlider;

enum TSliderOrientation : uint8_t { soHorizontal = 0, soVertical = 1 };

enum TSliderOption : uint8_t { soShowFocus = 0, soShowPoints = 1, soSmooth = 2 };

// A set of slider options.
class TSliderOptions {
public:
  constexpr TSliderOptions() = default;
  constexpr TSliderOptions(std::initializer_list<TSliderOption> options) {
    for (TSliderOption option : options) bits_ |= uint8_t(1u << option);
  }
  static constexpr TSliderOptions FromBits(uint8_t bits) {
    TSliderOptions options;
    options.bits_ = bits & 7u;
    return options;
  }
  constexpr bool Contains(TSliderOption option) const { return (bits_ >> option) & 1u; }
  constexpr uint8_t Bits() const { return bits_; }
  friend constexpr bool operator==(TSliderOptions, TSliderOptions) = default;

private:
  uint8_t bits_ = 0; // bit n set: option n is in the set
};

// Number of states side by side in a thumb image: 1 or 2.
using TNumThumbStates = uint8_t;

// Cursor index of the thumb's pointing hand.
inline constexpr TCursor crSliderHand = 14000;

// Registers the pointing hand at crSliderHand, once; later calls do nothing.
void RegisterSliderCursor();

// Makes "TSlider" known to the stored-layout reader and registers the thumb's cursor.
void RegisterSliderClasses();

// The thumb: a child window showing one state of its image, the normal one or the pressed one.
class TSliderThumb : public TCustomControl {
public:
  explicit TSliderThumb(TSlider* slider);
  std::string ClassName() const override { return "TSliderThumb"; }

  const TBitmap& Image() const { return image_; }
  void SetImage(const TBitmap& image);
  bool Down() const { return down_; }
  void SetDown(bool down);
  TNumThumbStates NumStates() const { return numStates_; }
  // Values other than 1 and 2 are ignored.
  void SetNumStates(TNumThumbStates numStates);

  void Paint() override;
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseMove(TShiftState shift, int x, int y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;

private:
  // Sizes the control to one state of the image.
  void FitToImage();

  TSlider* slider_;               // the slider that receives the thumb's mouse events
  TBitmap image_;                 // NumStates pictures side by side
  TColor transparentColor_;       // colour left undrawn
  bool down_ = false;             // shows the pressed state
  TNumThumbStates numStates_ = 2; // states in image_
};

class TSlider : public TCustomControl {
public:
  // Image slots, in the order of the stored properties.
  enum TImageSlot : int { isHThumb = 0, isHRuler = 1, isVThumb = 2, isVRuler = 3 };

  explicit TSlider(TComponent* owner);
  ~TSlider() override;
  std::string ClassName() const override { return "TSlider"; }

  // The image of a slot (0 ... 3); SetImage copies the bitmap in, or with nullptr restores the
  // built-in image of the slot.
  const TBitmap& Image(int slot) const { return imageSlots_[slot]; }
  void SetImage(int slot, const TBitmap* bitmap);
  const TBitmap& ImageHThumb() const { return Image(isHThumb); }
  const TBitmap& ImageHRuler() const { return Image(isHRuler); }
  const TBitmap& ImageVThumb() const { return Image(isVThumb); }
  const TBitmap& ImageVRuler() const { return Image(isVRuler); }
  void SetImageHThumb(const TBitmap* bitmap) { SetImage(isHThumb, bitmap); }
  void SetImageHRuler(const TBitmap* bitmap) { SetImage(isHRuler, bitmap); }
  void SetImageVThumb(const TBitmap* bitmap) { SetImage(isVThumb, bitmap); }
  void SetImageVRuler(const TBitmap* bitmap) { SetImage(isVRuler, bitmap); }
  // The slots holding user-supplied images, bit i for slot i.
  uint8_t UserImages() const { return userImages_; }

  int32_t EdgeSize() const { return edgeSize_; }
  void SetEdgeSize(int32_t edgeSize);
  TNumThumbStates NumThumbStates() const { return thumb_->NumStates(); }
  void SetNumThumbStates(TNumThumbStates numStates) { thumb_->SetNumStates(numStates); }
  TSliderOrientation Orientation() const { return orientation_; }
  void SetOrientation(TSliderOrientation orientation);
  TSliderOptions Options() const { return options_; }
  void SetOptions(TSliderOptions options);
  int32_t Increment() const { return increment_; }
  void SetIncrement(int32_t increment);
  int32_t MinValue() const { return minValue_; }
  void SetMinValue(int32_t minValue);
  int32_t MaxValue() const { return maxValue_; }
  void SetMaxValue(int32_t maxValue);
  int32_t Value() const { return value_; }
  void SetValue(int32_t value);

  TNotifyEvent OnChange;       // after every change of Value
  TNotifyEvent OnDrawPoints;   // draws the tick marks in place of DrawPoints
  TNotifyEvent OnStopTracking; // a button was released after being pressed on the thumb

  TSliderThumb* Thumb() const { return thumb_; }
  const TBitmap& RulerBitmap() const { return rulerBitmap_; }
  TPoint RulerOrigin() const { return rulerOrigin_; }
  TRect PointsRect() const { return pointsRect_; }
  bool Sliding() const { return sliding_; }
  bool Tracking() const { return tracking_; }
  bool TimerActive() const { return timerActive_; }

  // Ruler length less thumb length: how far the thumb travels.
  int32_t TrackLength() const;
  // Thumb position (left edge, or top edge when vertical) that shows value v.
  int32_t ValueToOffset(int32_t v) const;
  // Value shown by a thumb at position p.
  int32_t OffsetToValue(int32_t p) const;
  // Performs one step (Home, End, arrow key, ruler repeat) through the Value setter.
  void ChangeValue(TStepCode code);
  // Lays out ruler, thumb and tick area for the current size, then repaints.
  void Rebuild();

  void Paint() override;
  void Resize() override;
  void KeyDown(uint16_t& key, TShiftState shift) override;
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseMove(TShiftState shift, int x, int y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
  void DoEnter() override;
  void DoExit() override;
  void WindowTimer(unsigned id) override;
  void Loaded() override;
  bool ReadProperty(const std::string& name, const TLayoutValue& value,
                    TLayoutReader& reader) override;
  void WriteProperties(TLayoutWriter& writer) const override;

protected:
  // The change notification: calls OnChange.
  virtual void Change();
  // Draws tick marks every step values (or a multiple of it, so they stay 3 pixels apart), the
  // end ones longLength long and the others shortLength.
  virtual void DrawPoints(int32_t step, int32_t shortLength, int32_t longLength);
  void AppearanceChanged() override;

private:
  friend class TSliderThumb;

  // Tiles the ruler image of the orientation to the control's length.
  void BuildRuler();
  // Places the ruler, the thumb and the tick area.
  void AdjustElements();
  // Moves the thumb to p (clamped, snapped without soSmooth); while sliding, takes its value.
  void SetThumbOffset(int32_t p);
  // Side of the thumb a point lies on: scDown before it, scUp after it, else scNone.
  TStepCode HitRegion(TPoint point) const;
  // One ruler repeat: steps while the pointer stays on the starting side; starts the timer.
  void TimerScroll();
  // Ends a ruler press: timer off, capture released.
  void StopTracking();
  // Along-length and across sizes of a bitmap or control for the orientation.
  int32_t LengthOf(int32_t width, int32_t height) const;
  int32_t AcrossOf(int32_t width, int32_t height) const;
  // Slot of the orientation's thumb image, and of its ruler image.
  int ThumbSlot() const { return orientation_ == soHorizontal ? isHThumb : isVThumb; }
  int RulerSlot() const { return orientation_ == soHorizontal ? isHRuler : isVRuler; }
  // Mouse events of the thumb, in the thumb's coordinates.
  void ThumbMouseDown(TMouseButton button, int x, int y);
  void ThumbMouseMove(int x, int y);
  void ThumbMouseUp();

  uint8_t userImages_ = 0;        // bit i: slot i holds a user-supplied image
  TBitmap imageSlots_[4];         // thumb and ruler images, horizontal and vertical
  int32_t edgeSize_ = 2;          // ruler image positions at each end never repeated
  TBitmap rulerBitmap_;           // the ruler built for the current size
  TPoint rulerOrigin_;            // where rulerBitmap_ is drawn
  TSliderThumb* thumb_ = nullptr; // the thumb child control, owned
  TRect pointsRect_;              // area of the tick marks
  TSliderOrientation orientation_ = soHorizontal;               // along x or along y
  TSliderOptions options_{soShowFocus, soShowPoints, soSmooth}; // focus, ticks, smooth moves
  int32_t minValue_ = 0;                                        // lowest value
  int32_t maxValue_ = 100;                                      // highest value
  int32_t increment_ = 10;         // step of keys, ruler clicks and snapping
  int32_t value_ = 0;              // the current value
  int32_t grabOffset_ = 0;         // pointer position inside the thumb when a drag began
  bool focused_ = false;           // the slider has the keyboard focus
  bool sliding_ = false;           // the thumb is being dragged
  bool tracking_ = false;          // the left button is held on the ruler
  bool timerActive_ = false;       // the repeat timer runs
  TPoint mousePos_;                // last pointer position while tracking
  TStepCode startRegion_ = scNone; // side of the thumb where the ruler press began
  bool constructing_ = true;       // the constructor has not finished
};

} // namespace vindral
