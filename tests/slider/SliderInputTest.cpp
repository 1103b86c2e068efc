// Keyboard steps, ruler presses with their repeat, and dragging the thumb, through real Qt events.

#include "SliderTestSupport.h"

#include <algorithm>
#include <cmath>

namespace vindral {

namespace {

class SliderInput : public SliderFixture {
protected:
  // 100 x 25, no edges, no options: 0 ... 100 in steps of 10, TrackLength 79.
  void MakeStepSlider() {
    slider->SetBounds(10, 10, 100, 25);
    slider->SetEdgeSize(0);
    slider->SetOptions({});
    slider->SetValue(0);
    changes.clear();
    ASSERT_EQ(slider->TrackLength(), 79);
  }

  // The thumb position of a value on this slider: 6 + round(79 x (v - min) / (max - min)),
  // halves to even.
  static int32_t Offset(int32_t v, int32_t min, int32_t max) {
    return 6 + int32_t(std::nearbyint(79.0 * (v - min) / (max - min)));
  }
  // The value at a thumb position without soSmooth: round((p - 6) x (max - min) / 79), cut down
  // to a multiple of inc, plus min.
  static int32_t SteppedValue(int32_t p, int32_t min, int32_t max, int32_t inc) {
    const int32_t r = int32_t(std::nearbyint((p - 6) * double(max - min) / 79));
    return r / inc * inc + min;
  }
  // Where the thumb goes when asked to p without soSmooth: clamped, then snapped to the
  // position of the value there.
  static int32_t Snapped(int32_t p, int32_t min, int32_t max, int32_t inc) {
    p = std::clamp(p, 6, 85);
    return Offset(SteppedValue(p, min, max, inc), min, max);
  }

  // Moves the pointer, held on the thumb, to x in the slider's coordinates.
  void DragTo(int x) { MoveHeld(*slider->Thumb(), x - slider->Thumb()->Left(), 8); }

  // Keys the slider's own key handler saw, and keys that reached the form.
  std::vector<uint16_t> sliderKeys;
  std::vector<uint16_t> formKeys;
  void WatchKeys() {
    slider->OnKeyDown = [this](TObject*, uint16_t& key, TShiftState) { sliderKeys.push_back(key); };
    form->OnKeyDown = [this](TObject*, uint16_t& key, TShiftState) { formKeys.push_back(key); };
  }
};

TEST_F(SliderInput, KeysStepToMultiplesOfTheIncrementAndJumpToTheLimits) {
  slider->SetIncrement(5);
  slider->SetMinValue(-52);
  slider->SetMaxValue(62);
  struct Case {
    int32_t before; // value before the key
    int qtKey;      // the key
    int32_t after;  // value after it
  };
  const Case cases[] = {
      {-7, Qt::Key_Right, 0},  {-7, Qt::Key_Left, -10},  {10, Qt::Key_Right, 15},
      {10, Qt::Key_Left, 5},   {7, Qt::Key_Home, -52},   {7, Qt::Key_End, 62},
      {61, Qt::Key_Right, 62}, {-51, Qt::Key_Left, -52}, // clamped at the limits
      {7, Qt::Key_Up, 7},      {7, Qt::Key_Down, 7},     // not the keys of a horizontal slider
  };
  for (const Case& c : cases) {
    slider->SetValue(c.before);
    SendKey(*slider, c.qtKey);
    EXPECT_EQ(slider->Value(), c.after) << c.before << " key " << c.qtKey;
  }
  slider->SetOrientation(soVertical);
  const Case vertical[] = {{-7, Qt::Key_Up, 0},  {-7, Qt::Key_Down, -10}, {7, Qt::Key_Home, -52},
                           {7, Qt::Key_End, 62}, {7, Qt::Key_Right, 7},   {7, Qt::Key_Left, 7}};
  for (const Case& c : vertical) {
    slider->SetValue(c.before);
    SendKey(*slider, c.qtKey);
    EXPECT_EQ(slider->Value(), c.after) << "vertical " << c.before << " key " << c.qtKey;
  }
}

TEST_F(SliderInput, HandledKeysAreConsumedAndModifiedOnesPassedOn) {
  WatchKeys();
  slider->SetValue(50);
  changes.clear();
  SendKey(*slider, Qt::Key_Home);
  EXPECT_EQ(slider->Value(), 0);
  EXPECT_EQ(changes, (std::vector<int32_t>{0}));
  // The key is cleared before the handlers see it, and goes no further.
  EXPECT_EQ(sliderKeys, (std::vector<uint16_t>{0}));
  EXPECT_TRUE(formKeys.empty());

  sliderKeys.clear();
  const Qt::KeyboardModifiers held[] = {Qt::ShiftModifier, Qt::ControlModifier, Qt::AltModifier};
  for (Qt::KeyboardModifiers modifiers : held) {
    SendKey(*slider, Qt::Key_End, modifiers);
    SendKey(*slider, Qt::Key_Right, modifiers);
  }
  EXPECT_EQ(slider->Value(), 0);
  const std::vector<uint16_t> passed = {VK_END, VK_RIGHT, VK_END, VK_RIGHT, VK_END, VK_RIGHT};
  EXPECT_EQ(sliderKeys, passed);
  EXPECT_EQ(formKeys, passed);
  // An unrelated key is passed on too.
  SendKey(*slider, Qt::Key_A);
  EXPECT_EQ(formKeys.back(), uint16_t('A'));
}

TEST_F(SliderInput, HoldingTheButtonRightOfTheThumbStepsUntilTheThumbPassesThePointer) {
  MakeStepSlider();
  Press(*slider, 80, 12);
  // The first step at once, the timer for the rest.
  EXPECT_EQ(slider->Value(), 10);
  EXPECT_TRUE(slider->Tracking());
  EXPECT_TRUE(slider->TimerActive());
  EXPECT_TRUE(slider->TimerRunning(1));
  EXPECT_TRUE(slider->MouseCapture());
  // Each tick one step while the thumb (9 wide) lies left of x = 80. The thumb of a value goes
  // to 6 + round(0.79 v) snapped to the steps: 60 would lie at 53, which reads back as
  // round(47 x 100 / 79) = 59, whose step is 50 at 46.
  const int32_t thumbAt[] = {14, 22, 30, 38, 46, 46, 61, 69, 77};
  EXPECT_EQ(slider->Thumb()->Left(), thumbAt[0]);
  for (int32_t v = 20; v <= 90; v += 10) {
    ASSERT_TRUE(slider->TriggerTimer(1));
    EXPECT_EQ(slider->Value(), v);
    EXPECT_EQ(slider->Thumb()->Left(), thumbAt[v / 10 - 1]) << v;
    EXPECT_EQ(slider->Thumb()->Left(), Snapped(Offset(v, 0, 100), 0, 100, 10)) << v;
  }
  // The thumb (77 ... 85) now covers the pointer: no more steps, the timer still runs.
  ASSERT_TRUE(slider->TriggerTimer(1));
  ASSERT_TRUE(slider->TriggerTimer(1));
  EXPECT_EQ(slider->Value(), 90);
  EXPECT_EQ(changes, (std::vector<int32_t>{10, 20, 30, 40, 50, 60, 70, 80, 90}));

  Release(*slider, 80, 12);
  EXPECT_FALSE(slider->Tracking());
  EXPECT_FALSE(slider->TimerActive());
  EXPECT_FALSE(slider->TimerRunning(1));
  EXPECT_FALSE(slider->MouseCapture());
  EXPECT_EQ(stops, 0); // a ruler press is no drag
}

TEST_F(SliderInput, RepeatStepsOnlyWhileThePointerStaysOnTheStartingSide) {
  MakeStepSlider();
  slider->SetValue(50); // thumb at 6 + round(39.5) = 46
  changes.clear();
  Press(*slider, 20, 12); // left of the thumb: down
  EXPECT_EQ(slider->Value(), 40);
  MoveHeld(*slider, 95, 12); // now right of the thumb
  slider->TriggerTimer(1);
  slider->TriggerTimer(1);
  EXPECT_EQ(slider->Value(), 40);
  MoveHeld(*slider, 2, 12); // back on the left
  slider->TriggerTimer(1);
  EXPECT_EQ(slider->Value(), 30);
  Release(*slider, 2, 12);
  EXPECT_FALSE(slider->TimerRunning(1));
  EXPECT_EQ(changes, (std::vector<int32_t>{40, 30}));
}

TEST_F(SliderInput, OnlyASingleLeftPressOnTheRulerSteps) {
  MakeStepSlider();
  Press(*slider, 80, 12, Qt::RightButton);
  Release(*slider, 80, 12, Qt::RightButton);
  SendMouse(slider->Widget(), QEvent::MouseButtonDblClick, 80, 12, Qt::LeftButton, Qt::LeftButton);
  EXPECT_FALSE(slider->Tracking());
  Release(*slider, 80, 12);
  EXPECT_EQ(slider->Value(), 0);
  EXPECT_FALSE(slider->TimerRunning(1));
}

TEST_F(SliderInput, DraggedThumbSnapsToStepsFromMinValue) {
  MakeStepSlider();
  Press(*slider->Thumb(), 4, 8);
  EXPECT_TRUE(slider->Sliding());
  EXPECT_TRUE(slider->Thumb()->Down());
  EXPECT_TRUE(slider->Focused());
  // Thumb asked to 40 - 4 = 36: round(30 x 100 / 79) = 38 -> 30, shown at 6 + round(23.7) = 30.
  DragTo(40);
  EXPECT_EQ(slider->Value(), 30);
  EXPECT_EQ(slider->Thumb()->Left(), 30);
  DragTo(1000); // clamped to the end of the track
  EXPECT_EQ(slider->Value(), 100);
  EXPECT_EQ(slider->Thumb()->Left(), 85);
  DragTo(-1000);
  EXPECT_EQ(slider->Value(), 0);
  EXPECT_EQ(slider->Thumb()->Left(), 6);
  EXPECT_EQ(changes, (std::vector<int32_t>{30, 100, 0}));
  Release(*slider->Thumb(), 4, 8);
  EXPECT_FALSE(slider->Sliding());
  EXPECT_FALSE(slider->Thumb()->Down());
  EXPECT_EQ(stops, 1);

  // Steps are counted from MinValue: 3, 13, 23, ...
  slider->SetMaxValue(103);
  slider->SetMinValue(3);
  slider->SetValue(3);
  Press(*slider->Thumb(), 4, 8);
  DragTo(40);
  EXPECT_EQ(slider->Value(), 33);
  EXPECT_EQ(slider->Thumb()->Left(), 30);
  for (int x = -5; x <= 110; ++x) {
    DragTo(x);
    const int32_t left = Snapped(x - 4, 3, 103, 10);
    EXPECT_EQ(slider->Thumb()->Left(), left) << x;
    EXPECT_EQ(slider->Value(), SteppedValue(left, 3, 103, 10)) << x;
    EXPECT_EQ((slider->Value() - 3) % 10, 0) << x;
  }
  Release(*slider->Thumb(), 4, 8);
  EXPECT_EQ(stops, 2);
}

TEST_F(SliderInput, SmoothThumbFollowsThePointer) {
  MakeStepSlider();
  slider->SetOptions({soSmooth});
  Press(*slider->Thumb(), 4, 8);
  DragTo(40); // thumb at 36 showing round(30 x 100 / 79) = 38
  EXPECT_EQ(slider->Thumb()->Left(), 36);
  EXPECT_EQ(slider->Value(), 38);
  DragTo(40); // the same place: no change
  EXPECT_EQ(changes, (std::vector<int32_t>{38}));
  Release(*slider->Thumb(), 4, 8);
}

TEST_F(SliderInput, OtherButtonsOnTheThumbDoNotDragButEndWithStopTracking) {
  MakeStepSlider();
  Press(*slider->Thumb(), 4, 8, Qt::RightButton);
  EXPECT_TRUE(slider->Focused()); // any button takes the focus
  EXPECT_FALSE(slider->Sliding());
  EXPECT_FALSE(slider->Thumb()->Down());
  MoveHeld(*slider->Thumb(), 40, 8, Qt::RightButton);
  EXPECT_EQ(slider->Value(), 0);
  EXPECT_EQ(slider->Thumb()->Left(), 6);
  Release(*slider->Thumb(), 40, 8, Qt::RightButton);
  EXPECT_EQ(stops, 1);
  EXPECT_TRUE(changes.empty());
}

} // namespace

} // namespace vindral
