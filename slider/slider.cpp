// The slider control and its thumb.

#include "slider/slider.h"

#include "base/Streams.h"
#include "slider/SliderImages.h"
#include "ui/Layout.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>

namespace vindral {

namespace {

// Distance kept free between the control's edges and the ruler and thumb.
constexpr int32_t Margin = 6;
// Window timer of the ruler's auto-repeat, and its interval.
constexpr unsigned ScrollTimerId = 1;
// The first step is taken on the press itself, so this is also the wait before the second step;
// the interval stays the same for as long as the button is held.
constexpr unsigned ScrollRepeatMs = 400;
// Every pixel of this colour in a ruler or thumb image is left undrawn.
constexpr TColor SliderTransparentColor = clOlive;

// Stored names of the image slots and of the options, in their orders.
constexpr std::array<std::string_view, 4> ImagePropertyNames = {"ImageHThumb", "ImageHRuler",
                                                                "ImageVThumb", "ImageVRuler"};
// A name's index here is both its bit in the stored set (ParseOptions) and its TSliderOption value
// (WriteProperties), so the order must match the enumeration.
constexpr std::array<std::string_view, 3> OptionNames = {"soShowFocus", "soShowPoints", "soSmooth"};
// The index is cast straight to TSliderOrientation and back, so the order must follow that
// enumeration.
constexpr std::array<std::string_view, 2> OrientationNames = {"soHorizontal", "soVertical"};

// The slot a stored image property names, or -1.
int ImageSlotOf(const std::string& name) {
  for (size_t i = 0; i < ImagePropertyNames.size(); ++i)
    if (ImagePropertyNames[i] == name) return int(i);
  return -1;
}

// The option set named by a stored set of identifiers.
TSliderOptions ParseOptions(const std::vector<std::string>& items) {
  // Each name sets the bit of its index, and a name given twice changes nothing: soShowFocus and
  // soSmooth give 1 | 4 = 5. An unknown name raises an Exception before any set is returned.
  uint8_t bits = 0;
  for (const std::string& item : items) {
    auto found = std::find(OptionNames.begin(), OptionNames.end(), item);
    if (found == OptionNames.end()) throw Exception("Invalid slider option " + item);
    bits |= uint8_t(1u << (found - OptionNames.begin()));
  }
  return TSliderOptions::FromBits(bits);
}

// The orientation named by a stored identifier.
TSliderOrientation ParseOrientation(const std::string& ident) {
  for (size_t i = 0; i < OrientationNames.size(); ++i)
    if (OrientationNames[i] == ident) return TSliderOrientation(i);
  throw Exception("Invalid slider orientation " + ident);
}

// A bitmap as the bytes of a BMP file, the way image properties are stored.
std::vector<uint8_t> BitmapBytes(const TBitmap& bitmap) {
  // The bytes are copied out because the stream's memory does not outlive this function.
  TMemoryStream stream;
  bitmap.SaveToStream(stream);
  return std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.Size());
}

// The bitmap of stored BMP bytes; broken bytes raise an Exception.
TBitmap BitmapFromBytes(const std::vector<uint8_t>& bytes) {
  TBitmap bitmap;
  bitmap.LoadFromBytes(bytes);
  return bitmap;
}

} // namespace

// Called both at class registration and by each slider's constructor, so sliders made in code find
// the cursor too; the check lets repeated calls do nothing.
void RegisterSliderCursor() {
  if (CursorRegistered(crSliderHand)) return;
  TBitmap hand;
  // Dots in the pattern are drawn as clOlive, the colour passed below as transparent, so they drop
  // out of the cursor.
  DrawLetterPattern(hand, HandCursorPattern);
  RegisterCursor(crSliderHand, hand, SliderTransparentColor, {HandCursorHotX, HandCursorHotY});
}

void RegisterSliderClasses() {
  RegisterSliderCursor();
  RegisterComponentClass("TSlider", [](TComponent* owner) { return new TSlider(owner); });
}

// ---------------------------------------------------------------------------------------------
// TSliderThumb

TSliderThumb::TSliderThumb(TSlider* slider)
    : TCustomControl(slider), slider_(slider), transparentColor_(SliderTransparentColor) {
  SetParent(slider);
  SetCursor(crSliderHand);
  FitToImage();
}

void TSliderThumb::SetImage(const TBitmap& image) {
  image_ = image;
  FitToImage();
  Invalidate();
}

void TSliderThumb::SetDown(bool down) {
  if (down == down_) return;
  down_ = down;
  Invalidate();
}

// A count outside 1 to 2 is ignored, which keeps the divisions by numStates_ in FitToImage and
// Paint valid.
void TSliderThumb::SetNumStates(TNumThumbStates numStates) {
  if (numStates == numStates_ || numStates < 1 || numStates > 2) return;
  numStates_ = numStates;
  FitToImage();
  Invalidate();
}

// The states lie side by side in both orientations, so only the width is divided: the built-in 18
// x 17 picture gives a 9 x 17 thumb, the 34 x 9 one a 17 x 9 thumb. The position is kept; the
// slider sets it in its layout.
void TSliderThumb::FitToImage() {
  SetBounds(Left(), Top(), image_.Width() / numStates_, image_.Height());
}

void TSliderThumb::Paint() {
  if (image_.Empty()) return;
  // With two states the pressed picture is the right half: an 18 pixel wide image is drawn from
  // column 9 when down and from column 0 otherwise. With one state the same picture serves for
  // both.
  const int32_t width = image_.Width() / numStates_;
  const int32_t left = (numStates_ == 2 && down_) ? width : 0;
  Canvas().DrawPart(0, 0, image_, Bounds(left, 0, width, image_.Height()), true, transparentColor_);
}

void TSliderThumb::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  TCustomControl::MouseDown(button, shift, x, y);
  slider_->ThumbMouseDown(button, x, y);
}

void TSliderThumb::MouseMove(TShiftState shift, int x, int y) {
  TCustomControl::MouseMove(shift, x, y);
  slider_->ThumbMouseMove(x, y);
}

void TSliderThumb::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  TCustomControl::MouseUp(button, shift, x, y);
  slider_->ThumbMouseUp();
}

// ---------------------------------------------------------------------------------------------
// TSlider: construction and properties

TSlider::TSlider(TComponent* owner) : TCustomControl(owner) {
  // The cursor has to be registered before the thumb is made, since the thumb's constructor
  // selects it. While constructing_ is set, Resize and SetImage skip Rebuild, which would use a
  // thumb that does not exist yet; the single AdjustElements call at the end does the first
  // layout.
  RegisterSliderCursor();
  SetBounds(Left(), Top(), 140, 40);
  SetTabStop(true);
  thumb_ = new TSliderThumb(this);
  thumb_->SetColor(Color());
  for (int slot = 0; slot < 4; ++slot) SetImage(slot, nullptr);
  AdjustElements();
  constructing_ = false;
}

TSlider::~TSlider() {
  // The thumb goes first, while the slider it reports to is still whole.
  delete thumb_;
  thumb_ = nullptr;
}

// A null bitmap brings back the built-in picture and clears the slot's bit in userImages_; a given
// one is copied and sets the bit, which decides whether WriteProperties stores it. Slots outside 0
// to 3 are ignored.
void TSlider::SetImage(int slot, const TBitmap* bitmap) {
  if (slot < 0 || slot > 3) return;
  const uint8_t bit = uint8_t(1u << slot);
  if (bitmap != nullptr) {
    imageSlots_[slot] = *bitmap;
    userImages_ |= bit;
  } else {
    LoadSliderResource(imageSlots_[slot], SliderResourceNames[slot]);
    userImages_ &= uint8_t(~bit);
  }
  // The thumb holds its own copy, so it must be handed the new picture, and before Rebuild, which
  // lays out by the thumb's size. A picture for the other orientation waits in its slot until
  // SetOrientation.
  if (slot == ThumbSlot()) thumb_->SetImage(imageSlots_[slot]);
  if (!constructing_) Rebuild();
}

void TSlider::SetEdgeSize(int32_t edgeSize) {
  if (edgeSize == edgeSize_) return;
  // Refused when the two edges would leave nothing to tile: the built-in ruler is 10 pixels long,
  // so 4 is accepted and 5 is not. Doubling in 64 bits cannot overflow.
  const TBitmap& ruler = imageSlots_[RulerSlot()];
  if (2 * int64_t{edgeSize} >= LengthOf(ruler.Width(), ruler.Height())) return;
  edgeSize_ = edgeSize;
  Rebuild();
}

void TSlider::SetOrientation(TSliderOrientation orientation) {
  if (orientation == orientation_) return;
  orientation_ = orientation;
  // The thumb takes its new picture, and with it its new size, before the layout measures it. The
  // control's own width and height are not swapped.
  thumb_->SetImage(imageSlots_[ThumbSlot()]);
  Rebuild();
}

void TSlider::SetOptions(TSliderOptions options) {
  if (options == options_) return;
  options_ = options;
  Invalidate();
}

void TSlider::SetIncrement(int32_t increment) {
  // The increment must stay above zero because OffsetToValue and StepTarget divide by it.
  if (increment == increment_ || increment <= 0) return;
  increment_ = increment;
  // Puts the thumb on the new grid. Outside a drag the value itself is kept, so OnChange is not
  // raised.
  SetValue(value_);
  Invalidate();
}

void TSlider::SetMinValue(int32_t minValue) {
  // A minimum closer to the maximum than one increment is ignored. As the increment is positive,
  // this keeps MinValue below MaxValue, and ValueToOffset can divide by their difference. The
  // subtraction is done in 64 bits so that it cannot wrap.
  if (minValue == minValue_ || int64_t{minValue} > int64_t{maxValue_} - increment_) return;
  minValue_ = minValue;
  if (options_.Contains(soShowPoints)) Invalidate();
}

void TSlider::SetMaxValue(int32_t maxValue) {
  // The same rule seen from the other end: the maximum must lie at least one increment above the
  // minimum.
  if (maxValue == maxValue_ || int64_t{maxValue} < int64_t{minValue_} + increment_) return;
  maxValue_ = maxValue;
  if (options_.Contains(soShowPoints)) Invalidate();
}

// Out-of-range values are clamped, not refused. The value is stored before the thumb moves, so
// that during a drag SetThumbOffset compares with the new value, and OnChange comes after the
// move, so a handler sees the thumb in place. A value between two steps is stored as given even
// where the thumb is drawn on a step.
void TSlider::SetValue(int32_t value) {
  value = std::max(std::min(value, maxValue_), minValue_);
  const bool changed = value != value_;
  value_ = value;
  SetThumbOffset(ValueToOffset(value));
  if (changed) Change();
}

void TSlider::Change() {
  if (OnChange) OnChange(this);
}

void TSlider::AppearanceChanged() {
  TCustomControl::AppearanceChanged();
  // The thumb's undrawn pixels show its own background, which is the slider's.
  if (thumb_ != nullptr) thumb_->SetColor(Color());
}

// ---------------------------------------------------------------------------------------------
// Layout

int32_t TSlider::LengthOf(int32_t width, int32_t height) const {
  // Length runs along the thumb's travel, AcrossOf at right angles to it; with the two, sizes are
  // worked out once for both orientations.
  return orientation_ == soHorizontal ? width : height;
}

int32_t TSlider::AcrossOf(int32_t width, int32_t height) const {
  return orientation_ == soHorizontal ? height : width;
}

void TSlider::Rebuild() {
  AdjustElements();
  Invalidate();
}

void TSlider::BuildRuler() {
  const TBitmap& source = imageSlots_[RulerSlot()];
  const int32_t sourceLength = LengthOf(source.Width(), source.Height());
  // A control shorter than the two margins gets a ruler of length 0, for which RulerPieces returns
  // nothing and Paint draws nothing.
  const int32_t length = std::max(LengthOf(Width(), Height()) - 2 * Margin, 0);
  const int32_t across = AcrossOf(source.Width(), source.Height());
  TBitmap ruler;
  if (orientation_ == soHorizontal)
    ruler.SetSize(length, across);
  else
    ruler.SetSize(across, length);
  // For a control 140 wide the length is 128. The built-in 10 pixel ruler with edges of 2 has a
  // tile of 6, giving a first piece of 8, nineteen tiles of 6 and a last piece of 6: 8 + 114 + 6 =
  // 128.
  for (const TRulerPiece& piece : RulerPieces(length, sourceLength, edgeSize_)) {
    if (orientation_ == soHorizontal)
      ruler.CopyRect(piece.TargetStart, 0, source,
                     Bounds(piece.SourceStart, 0, piece.Length, across));
    else
      ruler.CopyRect(0, piece.TargetStart, source,
                     Bounds(0, piece.SourceStart, across, piece.Length));
  }
  rulerBitmap_ = ruler;
}

void TSlider::AdjustElements() {
  const int32_t value = value_;
  // The ruler comes first: the centring below and TrackLength both measure rulerBitmap_.
  BuildRuler();
  const int32_t rulerAcross = AcrossOf(rulerBitmap_.Width(), rulerBitmap_.Height());
  const int32_t thumbAcross = AcrossOf(thumb_->Width(), thumb_->Height());
  // The thinner of ruler and thumb is centred on the thicker one.
  int32_t thumbShift = 0;
  int32_t rulerShift = 0;
  // With the built-in horizontal pictures the ruler is 10 high and the thumb 17, so the ruler
  // moves down by 7 / 2 = 3 and the thumb stays at the margin.
  if (rulerAcross < thumbAcross)
    rulerShift = (thumbAcross - rulerAcross) / 2;
  else
    thumbShift = (rulerAcross - thumbAcross) / 2;
  const int32_t thickest = std::max(rulerAcross, thumbAcross);
  if (orientation_ == soHorizontal) {
    thumb_->SetBounds(Margin, Margin + thumbShift, thumb_->Width(), thumb_->Height());
    rulerOrigin_ = {Margin, Margin + rulerShift};
    // The tick marks begin one free pixel beyond the thicker element: a 17 pixel thumb at margin 6
    // ends before row 23, and the ticks start at row 24.
    pointsRect_ =
        Rect(rulerOrigin_.X, thickest + 7, rulerOrigin_.X + rulerBitmap_.Width(), Height() - 1);
  } else {
    thumb_->SetBounds(Margin + thumbShift, Margin, thumb_->Width(), thumb_->Height());
    rulerOrigin_ = {Margin + rulerShift, Margin};
    pointsRect_ =
        Rect(thickest + 7, rulerOrigin_.Y, Width() - 1, rulerOrigin_.Y + rulerBitmap_.Height());
  }
  // The bounds set above park the thumb at the margin; this moves it to the place of its value.
  SetValue(value);
}

// ---------------------------------------------------------------------------------------------
// Value and position

int32_t TSlider::TrackLength() const {
  // The distance the thumb can travel, 128 - 9 = 119 for the built-in horizontal pictures in a 140
  // pixel control. It is zero or negative when the thumb is as long as the ruler or longer, which
  // callers have to allow for.
  return LengthOf(rulerBitmap_.Width(), rulerBitmap_.Height()) -
         LengthOf(thumb_->Width(), thumb_->Height());
}

// Returns the thumb's Left or Top in the slider's coordinates. With a track of 119 and limits 0 to
// 10, value 5 gives 59.5, rounded to the even 60, plus the margin: 66. A vertical slider counts
// from the bottom, so its minimum is at the lower end.
int32_t TSlider::ValueToOffset(int32_t v) const {
  const int64_t range = int64_t{maxValue_} - minValue_;
  const int64_t along = DivRoundHalfEven(int64_t{TrackLength()} * (int64_t{v} - minValue_), range);
  if (orientation_ == soHorizontal) return SaturateToInt32(along + Margin);
  return SaturateToInt32(int64_t{ClientHeight()} - along - Margin - thumb_->Height());
}

// The inverse of ValueToOffset, except that without soSmooth the result is cut to whole increments
// counted from MinValue. With a track of 119, limits 0 to 10 and increment 5, offset 89 gives 83 *
// 10 / 119, rounded to 7, then 5. Positions are not limited to the track here; SetThumbOffset does
// that first.
int32_t TSlider::OffsetToValue(int32_t p) const {
  int64_t position = p;
  if (orientation_ == soVertical) position = int64_t{ClientHeight()} - p - thumb_->Height();
  // Keeps the product below with any 32-bit range inside 64 bits, whatever position is asked.
  position = std::clamp<int64_t>(position, std::numeric_limits<int32_t>::min() + int64_t{Margin},
                                 std::numeric_limits<int32_t>::max());
  // The range is below 2^32 and the distance from the margin at most 2^31 in size, so their
  // product stays below 2^63.
  const int64_t range = int64_t{maxValue_} - minValue_;
  const int32_t track = TrackLength();
  // A thumb as long as the ruler has no travel: every position shows the minimum.
  const int64_t r = track > 0 ? DivRoundHalfEven((position - Margin) * range, track) : 0;
  if (options_.Contains(soSmooth)) return SaturateToInt32(r + minValue_);
  return SaturateToInt32(r / increment_ * increment_ + minValue_);
}

void TSlider::SetThumbOffset(int32_t p) {
  // The lower limit is applied last, so a thumb longer than the ruler rests at the margin.
  p = std::max(std::min(p, TrackLength() + Margin), Margin);
  // Going to a value and back snaps the thumb to a step: with a track of 119, limits 0 to 10 and
  // increment 5, offset 89 becomes value 5 and then offset 66.
  if (!options_.Contains(soSmooth)) p = ValueToOffset(OffsetToValue(p));
  if (orientation_ == soHorizontal)
    thumb_->SetLeft(p);
  else
    thumb_->SetTop(p);
  // Only during a drag does the position decide the value; otherwise SetValue has already stored
  // it, and reading it back would lose a value between steps. OnChange is raised only when the
  // value differs, not for every mouse move.
  if (sliding_) {
    const int32_t value = OffsetToValue(p);
    if (value != value_) {
      value_ = value;
      Change();
    }
  }
}

void TSlider::ChangeValue(TStepCode code) {
  if (code == scNone) return;
  // A step may lead past the limits or even past 32 bits; it is saturated here and SetValue then
  // clamps it. At a limit the value stays the same and OnChange is not raised.
  SetValue(SaturateToInt32(StepTarget(code, value_, increment_, minValue_, maxValue_)));
}

// ---------------------------------------------------------------------------------------------
// Keyboard, focus, mouse

void TSlider::KeyDown(uint16_t& key, TShiftState shift) {
  TStepCode code = scNone;
  if (!shift.HasModifier()) {
    const bool horizontal = orientation_ == soHorizontal;
    switch (key) {
    case VK_HOME: code = scToMin; break;
    case VK_END: code = scToMax; break;
    case VK_LEFT: code = horizontal ? scDown : scNone; break;
    case VK_RIGHT: code = horizontal ? scUp : scNone; break;
    case VK_UP: code = horizontal ? scNone : scUp; break;
    case VK_DOWN: code = horizontal ? scNone : scDown; break;
    default: break;
    }
  }
  if (code != scNone) {
    // Marks the key as used, for the inherited handler below and for the caller, who shares the
    // variable. Arrow keys across the slider's direction and keys with modifiers pass on
    // unchanged.
    key = 0;
    ChangeValue(code);
  }
  TCustomControl::KeyDown(key, shift);
}

void TSlider::DoEnter() {
  focused_ = true;
  if (options_.Contains(soShowFocus)) Invalidate();
  TCustomControl::DoEnter();
}

void TSlider::DoExit() {
  focused_ = false;
  if (options_.Contains(soShowFocus)) Invalidate();
  TCustomControl::DoExit();
}

// Only the coordinate along the track counts, and the far edge lies outside the thumb: with a 9
// pixel thumb at 66, x = 65 steps down, 66 to 74 do nothing and 75 steps up. On a vertical slider
// the space above the thumb steps up, since values grow upward.
TStepCode TSlider::HitRegion(TPoint point) const {
  if (orientation_ == soHorizontal) {
    if (point.X < thumb_->Left()) return scDown;
    if (point.X >= thumb_->Left() + thumb_->Width()) return scUp;
  } else {
    if (point.Y < thumb_->Top()) return scUp;
    if (point.Y >= thumb_->Top() + thumb_->Height()) return scDown;
  }
  return scNone;
}

void TSlider::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  TCustomControl::MouseDown(button, shift, x, y);
  if (button != mbLeft || shift.Contains(ssDouble)) return;
  if (CanFocus()) SetFocus();
  // The capture keeps moves and the release coming here when the pointer leaves the control.
  SetMouseCapture(true);
  tracking_ = true;
  mousePos_ = {x, y};
  // The side pressed first is remembered and fixes the direction of the whole repeat; the call
  // after it takes the first step at once and starts the timer.
  startRegion_ = HitRegion(mousePos_);
  TimerScroll();
}

void TSlider::MouseMove(TShiftState shift, int x, int y) {
  TCustomControl::MouseMove(shift, x, y);
  // Moving only records the position; the next timer tick acts on it.
  if (tracking_) mousePos_ = {x, y};
}

void TSlider::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  TCustomControl::MouseUp(button, shift, x, y);
  StopTracking();
}

void TSlider::TimerScroll() {
  // The region is worked out anew on each tick because the thumb moves. Once the thumb reaches or
  // passes the pointer the region differs from the starting one and stepping pauses, so the thumb
  // does not swing back and forth. The timer runs on, and stepping resumes if the pointer moves
  // further out on the same side.
  const TStepCode code = HitRegion(mousePos_);
  if (code != startRegion_) return;
  ChangeValue(code);
  if (!timerActive_) {
    SetTimer(ScrollTimerId, ScrollRepeatMs);
    timerActive_ = true;
  }
}

void TSlider::WindowTimer(unsigned id) {
  if (id == ScrollTimerId) TimerScroll();
}

void TSlider::StopTracking() {
  if (!tracking_) return;
  if (timerActive_) KillTimer(ScrollTimerId);
  timerActive_ = false;
  tracking_ = false;
  SetMouseCapture(false);
}

void TSlider::ThumbMouseDown(TMouseButton button, int x, int y) {
  if (CanFocus()) SetFocus();
  if (button != mbLeft) return;
  // The point where the thumb was gripped, in the thumb's own coordinates; ThumbMouseMove
  // subtracts it so that the thumb does not jump to the pointer.
  grabOffset_ = orientation_ == soHorizontal ? x : y;
  sliding_ = true;
  thumb_->SetDown(true);
}

void TSlider::ThumbMouseMove(int x, int y) {
  if (!sliding_) return;
  // The thumb's coordinates move along with it, so the point is first converted to the slider's.
  // Gripped 4 pixels in and with the pointer at 70, the thumb is asked to go to 66; SetThumbOffset
  // then clamps and snaps that.
  const TPoint point = thumb_->ClientToParent({x, y});
  SetThumbOffset((orientation_ == soHorizontal ? point.X : point.Y) - grabOffset_);
}

// The value needs no update here, as each move has already set it through SetThumbOffset.
// OnStopTracking is raised here and not when a press on the ruler ends.
void TSlider::ThumbMouseUp() {
  sliding_ = false;
  thumb_->SetDown(false);
  if (OnStopTracking) OnStopTracking(this);
}

// ---------------------------------------------------------------------------------------------
// Painting

void TSlider::Resize() {
  TCustomControl::Resize();
  // During construction the thumb may not exist yet, and during loading Loaded does the layout
  // once the final size is known.
  if (!constructing_ && !IsLoading()) Rebuild();
}

void TSlider::Paint() {
  TCanvas& canvas = Canvas();
  if (rulerBitmap_.Width() > 0)
    canvas.DrawTransparent(rulerOrigin_.X, rulerOrigin_.Y, rulerBitmap_, SliderTransparentColor);
  if (options_.Contains(soShowFocus) && focused_ && !IsDesigning()) {
    TRect focus = ClientRect();
    focus = Rect(focus.Left + 2, focus.Top + 2, focus.Right - 2, focus.Bottom - 2);
    canvas.DrawFocusRect(focus);
  }
  if (options_.Contains(soShowPoints)) {
    // A handler replaces the built-in tick marks; it does not add to them.
    if (OnDrawPoints)
      OnDrawPoints(this);
    else
      DrawPoints(increment_, 3, 4);
  }
}

void TSlider::DrawPoints(int32_t step, int32_t shortLength, int32_t longLength) {
  if (step <= 0) return;
  const int64_t range = int64_t{maxValue_} - minValue_;
  const int64_t track = TrackLength();
  // The smallest multiple of step whose ticks stay at least 3 pixels apart.
  int64_t spacing = step;
  // Tries 1, 2, 3 steps and so on, where gap is the free pixels between ticks one pixel wide.
  // Track 119, range 100 and step 1 give gaps 0, 1, 2 and then 93 / 25 = 3, so a tick is drawn at
  // every fourth value. The loop ends even on a tiny track: once the spacing exceeds the range one
  // tick remains and gap equals track.
  for (int64_t k = 1;; ++k) {
    spacing = k * step;
    const int64_t count = range / spacing + 1;
    const int64_t gap = count > 1 ? (track - count) / (count - 1) : track;
    if (gap >= 3 || gap == track) break;
  }
  TCanvas& canvas = Canvas();
  // A 64-bit counter lets the loop pass a MaxValue at the top of the 32-bit range without
  // wrapping. MaxValue gets its long tick only when the range is a multiple of the spacing.
  for (int64_t v = minValue_; v <= maxValue_; v += spacing) {
    const int32_t length = (v == minValue_ || v == maxValue_) ? longLength : shortLength;
    const int32_t at = ValueToOffset(int32_t(v));
    if (orientation_ == soHorizontal) {
      // The tick stands under the middle of the thumb: offset 66 with a 9 pixel thumb gives 66 + 4
      // = 70.
      const int32_t x = at + thumb_->Width() / 2;
      canvas.Rectangle(x, pointsRect_.Top, x + 1, pointsRect_.Top + length);
    } else {
      const int32_t y = at + thumb_->Height() / 2;
      canvas.Rectangle(pointsRect_.Left, y, pointsRect_.Left + length, y + 1);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Stored layout

void TSlider::Loaded() {
  TCustomControl::Loaded();
  for (int slot = 0; slot < 4; ++slot) {
    if ((userImages_ & (1u << slot)) == 0) continue;
    // SetImage assigns into this same slot, so it is given a separate copy rather than the slot
    // itself.
    const TBitmap own = imageSlots_[slot];
    SetImage(slot, &own);
  }
  // Sizes set while loading were not laid out; do it once for the final size.
  Rebuild();
}

// Values go through the public setters, so their checks apply in the order in which the properties
// are stored. Names not known here go to the base class, whose answer is returned.
bool TSlider::ReadProperty(const std::string& name, const TLayoutValue& value,
                           TLayoutReader& reader) {
  if (const int slot = ImageSlotOf(name); slot >= 0) {
    const TBitmap bitmap = BitmapFromBytes(value.AsBinary());
    SetImage(slot, &bitmap);
  } else if (name == "EdgeSize") {
    SetEdgeSize(value.AsInt32());
  } else if (name == "NumThumbStates") {
    const int32_t states = value.AsInt32();
    // The setter would silently ignore a wrong count; stored data with one is reported instead.
    if (states < 1 || states > 2) throw Exception("NumThumbStates must be 1 or 2");
    SetNumThumbStates(TNumThumbStates(states));
  } else if (name == "Orientation") {
    SetOrientation(ParseOrientation(value.AsIdent()));
  } else if (name == "Options") {
    SetOptions(ParseOptions(value.AsSet()));
  } else if (name == "Increment") {
    SetIncrement(value.AsInt32());
  } else if (name == "MinValue") {
    SetMinValue(value.AsInt32());
  } else if (name == "MaxValue") {
    SetMaxValue(value.AsInt32());
  } else if (name == "Value") {
    SetValue(value.AsInt32());
  } else if (name == "OnChange") {
    OnChange = reader.Handler<TNotifyEvent>(*this, name, value);
  } else if (name == "OnDrawPoints") {
    OnDrawPoints = reader.Handler<TNotifyEvent>(*this, name, value);
  } else if (name == "OnStopTracking") {
    OnStopTracking = reader.Handler<TNotifyEvent>(*this, name, value);
  } else if (name == "UserImages") {
    const std::vector<uint8_t>& bytes = value.AsBinary();
    if (bytes.size() != 1) throw Exception("UserImages must be one byte");
    // Bit n stands for slot n, the same numbering SetImage uses; Loaded then applies the marked
    // slots again.
    userImages_ = bytes[0];
  } else {
    return TCustomControl::ReadProperty(name, value, reader);
  }
  return true;
}

void TSlider::WriteProperties(TLayoutWriter& writer) const {
  TCustomControl::WriteProperties(writer);
  for (int slot = 0; slot < 4; ++slot)
    if (userImages_ & (1u << slot))
      writer.WriteBinary(std::string(ImagePropertyNames[size_t(slot)]),
                         BitmapBytes(imageSlots_[slot]));
  // An edge size of 2 is not written, so loading relies on a new slider starting with that value.
  if (edgeSize_ != 2) writer.WriteInteger("EdgeSize", edgeSize_);
  writer.WriteInteger("NumThumbStates", NumThumbStates());
  if (orientation_ != soHorizontal)
    writer.WriteIdent("Orientation", std::string(OrientationNames[orientation_]));
  std::vector<std::string> options;
  for (size_t i = 0; i < OptionNames.size(); ++i)
    if (options_.Contains(TSliderOption(i))) options.emplace_back(OptionNames[i]);
  writer.WriteSet("Options", std::move(options));
  writer.WriteInteger("Increment", increment_);
  writer.WriteInteger("MinValue", minValue_);
  writer.WriteInteger("MaxValue", maxValue_);
  // Written after the limits, because SetValue clamps to the limits in force when the value is
  // read.
  writer.WriteInteger("Value", value_);
  // One byte with a bit for each user image: own pictures in slots 0 and 3 give 1 + 8 = 9. It is
  // left out when all pictures are built in.
  if (userImages_ != 0) writer.WriteBinary("UserImages", {userImages_});
}

} // namespace vindral
