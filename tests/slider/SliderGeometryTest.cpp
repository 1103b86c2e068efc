// Layout of ruler and thumb, value <-> position, the property setters and the image slots.

#include "SliderTestSupport.h"

namespace vindral {

namespace {

using SliderGeometry = SliderFixture;

TEST_F(SliderGeometry, StartsWithTheDefaults) {
  EXPECT_EQ(slider->Width(), 140);
  EXPECT_EQ(slider->Height(), 40);
  EXPECT_TRUE(slider->TabStop());
  EXPECT_EQ(slider->EdgeSize(), 2);
  EXPECT_EQ(slider->NumThumbStates(), 2);
  EXPECT_EQ(slider->Orientation(), soHorizontal);
  EXPECT_EQ(slider->Options(), (TSliderOptions{soShowFocus, soShowPoints, soSmooth}));
  EXPECT_EQ(slider->Increment(), 10);
  EXPECT_EQ(slider->MinValue(), 0);
  EXPECT_EQ(slider->MaxValue(), 100);
  EXPECT_EQ(slider->Value(), 0);
  EXPECT_EQ(slider->UserImages(), 0);
  // 140 x 40: ruler 128 x 10 centred on the 17-high thumb.
  EXPECT_EQ(slider->RulerBitmap().Width(), 128);
  EXPECT_EQ(slider->RulerBitmap().Height(), 10);
  EXPECT_EQ(slider->RulerOrigin(), (TPoint{6, 9}));
  EXPECT_EQ(slider->Thumb()->BoundsRect(), Bounds(6, 6, 9, 17));
  EXPECT_EQ(slider->PointsRect(), Rect(6, 24, 134, 39));
  EXPECT_EQ(slider->Thumb()->Cursor(), crSliderHand);
  EXPECT_TRUE(CursorRegistered(crSliderHand));
}

TEST_F(SliderGeometry, SpeedSliderOf100By25) {
  MakeSpeedSlider();
  EXPECT_EQ(slider->RulerBitmap().Width(), 88);
  EXPECT_EQ(slider->RulerBitmap().Height(), 10);
  EXPECT_EQ(slider->RulerOrigin(), (TPoint{6, 9}));
  EXPECT_EQ(slider->Thumb()->Width(), 9);
  EXPECT_EQ(slider->Thumb()->Height(), 17);
  EXPECT_EQ(slider->Thumb()->Top(), 6);
  EXPECT_EQ(slider->TrackLength(), 79);
  // Value 0 of -100 ... 100: 6 + round(79 x 100 / 200) = 6 + 40 (39.5 goes to the even 40).
  EXPECT_EQ(slider->Value(), 0);
  EXPECT_EQ(slider->Thumb()->Left(), 46);

  struct Case {
    int32_t value;  // Value set
    int32_t offset; // 6 + round(79 x (value + 100) / 200)
  };
  const Case cases[] = {{-100, 6}, {100, 85}, {-1, 45}, {1, 46}, {50, 65}, {-50, 26}};
  for (const Case& c : cases) {
    slider->SetValue(c.value);
    EXPECT_EQ(slider->Thumb()->Left(), c.offset) << c.value;
    EXPECT_EQ(slider->ValueToOffset(c.value), c.offset) << c.value;
  }
  // Smooth: a position shows round((p - 6) x 200 / 79) - 100.
  slider->SetOptions({soSmooth});
  EXPECT_EQ(slider->OffsetToValue(46), 1); // 101.27 -> 101
  EXPECT_EQ(slider->OffsetToValue(6), -100);
  EXPECT_EQ(slider->OffsetToValue(85), 100);
  // Stepped by the increment, counted from MinValue: round(40 x 200 / 79) = 101 -> 100 - 100.
  slider->SetOptions({});
  slider->SetIncrement(25);
  EXPECT_EQ(slider->OffsetToValue(46), 0);
  EXPECT_EQ(slider->OffsetToValue(45), -25); // round(39 x 200 / 79) = 99 -> 75 - 100
}

TEST_F(SliderGeometry, VerticalSliderHasItsMinimumAtTheBottom) {
  slider->SetBounds(10, 10, 25, 100);
  slider->SetEdgeSize(0);
  slider->SetMinValue(-100);
  slider->SetOrientation(soVertical);
  // Ruler 8 x 88 centred on the 17-wide thumb; thumb 17 x 9.
  EXPECT_EQ(slider->RulerBitmap().Width(), 8);
  EXPECT_EQ(slider->RulerBitmap().Height(), 88);
  EXPECT_EQ(slider->Thumb()->Width(), 17);
  EXPECT_EQ(slider->Thumb()->Height(), 9);
  EXPECT_EQ(slider->Thumb()->Left(), 6);
  EXPECT_EQ(slider->RulerOrigin(), (TPoint{10, 6}));
  EXPECT_EQ(slider->PointsRect(), Rect(24, 6, 24, 94));
  EXPECT_EQ(slider->TrackLength(), 79);
  // Top edge = 100 - round(79 x (v + 100) / 200) - 6 - 9.
  slider->SetValue(0);
  EXPECT_EQ(slider->Thumb()->Top(), 45);
  slider->SetValue(-100);
  EXPECT_EQ(slider->Thumb()->Top(), 85);
  slider->SetValue(100);
  EXPECT_EQ(slider->Thumb()->Top(), 6);
  EXPECT_EQ(slider->OffsetToValue(6), 100);
  EXPECT_EQ(slider->OffsetToValue(85), -100);
  // Back to horizontal: the horizontal images again.
  slider->SetOrientation(soHorizontal);
  EXPECT_EQ(slider->Thumb()->Width(), 9);
  EXPECT_EQ(slider->RulerBitmap().Height(), 10);
}

TEST_F(SliderGeometry, LimitsAreAcceptedOnlyAnIncrementApart) {
  slider->SetValue(40); // 0 ... 100, Increment 10
  changes.clear();
  slider->SetMinValue(91);
  EXPECT_EQ(slider->MinValue(), 0);
  slider->SetMaxValue(9);
  EXPECT_EQ(slider->MaxValue(), 100);
  // Exactly one increment apart is allowed; the value is neither clamped nor moved.
  slider->SetMinValue(90);
  EXPECT_EQ(slider->MinValue(), 90);
  EXPECT_EQ(slider->Value(), 40);
  slider->SetMaxValue(100);
  slider->SetMinValue(-20);
  slider->SetMaxValue(-10);
  EXPECT_EQ(slider->MaxValue(), -10);
  EXPECT_EQ(slider->Value(), 40);
  EXPECT_TRUE(changes.empty());
  // The next Value assignment clamps.
  slider->SetValue(slider->Value());
  EXPECT_EQ(slider->Value(), -10);
  EXPECT_EQ(changes, (std::vector<int32_t>{-10}));
}

TEST_F(SliderGeometry, ValueIsClampedAndChangeReportedOnlyWhenItDiffers) {
  slider->SetValue(150);
  EXPECT_EQ(slider->Value(), 100);
  slider->SetValue(130); // clamps to 100 again: no change
  slider->SetValue(-5);
  EXPECT_EQ(slider->Value(), 0);
  slider->SetValue(0);
  slider->SetValue(37);
  EXPECT_EQ(changes, (std::vector<int32_t>{100, 0, 37}));
}

TEST_F(SliderGeometry, IncrementAndEdgeSizeAcceptanceRules) {
  slider->SetIncrement(0);
  EXPECT_EQ(slider->Increment(), 10);
  slider->SetIncrement(-3);
  EXPECT_EQ(slider->Increment(), 10);
  // The Increment setter re-positions the thumb: without soSmooth it snaps to the new steps.
  slider->SetOptions({});
  slider->SetValue(37); // stored as 37; the thumb shows 30 (TrackLength 119)
  EXPECT_EQ(slider->Thumb()->Left(), slider->ValueToOffset(30));
  slider->SetIncrement(1);
  EXPECT_EQ(slider->Increment(), 1);
  EXPECT_EQ(slider->Thumb()->Left(), slider->ValueToOffset(37));

  // 2 x EdgeSize must stay below the ruler image's length, 10.
  slider->SetEdgeSize(5);
  EXPECT_EQ(slider->EdgeSize(), 2);
  slider->SetEdgeSize(4);
  EXPECT_EQ(slider->EdgeSize(), 4);
  // Vertical: the vertical ruler's height counts.
  TBitmap tall = BitmapOfLetters(std::vector<std::string>(30, "..GKLH.."));
  slider->SetImageVRuler(&tall);
  slider->SetOrientation(soVertical);
  slider->SetEdgeSize(14);
  EXPECT_EQ(slider->EdgeSize(), 14);
  slider->SetEdgeSize(15);
  EXPECT_EQ(slider->EdgeSize(), 14);
}

TEST_F(SliderGeometry, NumThumbStatesRefitsTheThumb) {
  slider->SetNumThumbStates(1);
  EXPECT_EQ(slider->NumThumbStates(), 1);
  EXPECT_EQ(slider->Thumb()->Width(), 18);
  slider->SetNumThumbStates(3); // not a thumb state count
  EXPECT_EQ(slider->NumThumbStates(), 1);
  slider->SetNumThumbStates(2);
  EXPECT_EQ(slider->Thumb()->Width(), 9);
}

// A ruler image whose columns all differ, so that each ruler pixel tells its source column.
TBitmap ColumnRuler(int width, int height) {
  TBitmap bitmap;
  bitmap.SetSize(width, height);
  for (int x = 0; x < width; ++x)
    for (int y = 0; y < height; ++y) bitmap.SetPixel(x, y, RGB(uint8_t(10 + 20 * x), 0, 7));
  return bitmap;
}

int SourceColumn(const TBitmap& ruler, int x, int y) {
  return (GetRValue(ruler.Pixel(x, y)) - 10) / 20;
}

TEST_F(SliderGeometry, RulerIsTiledKeepingItsEdges) {
  const TBitmap source = ColumnRuler(10, 3);
  slider->SetImageHRuler(&source);
  slider->SetWidth(37); // ruler 25 = edge 2, tiles of 6, 6, 6, then the tile's end and edge
  ASSERT_EQ(slider->RulerBitmap().Width(), 25);
  ASSERT_EQ(slider->RulerBitmap().Height(), 3);
  const int expected[25] = {0, 1, 2, 3, 4, 5, 6, 7, 2, 3, 4, 5, 6,
                            7, 2, 3, 4, 5, 6, 7, 5, 6, 7, 8, 9};
  for (int x = 0; x < 25; ++x)
    for (int y = 0; y < 3; ++y)
      EXPECT_EQ(SourceColumn(slider->RulerBitmap(), x, y), expected[x]) << x << "," << y;

  // Without edges the last piece is the end of the image: ruler 17 = 10 + source [3, 10).
  slider->SetEdgeSize(0);
  slider->SetWidth(29);
  ASSERT_EQ(slider->RulerBitmap().Width(), 17);
  for (int x = 0; x < 17; ++x)
    EXPECT_EQ(SourceColumn(slider->RulerBitmap(), x, 1), x < 10 ? x : x - 7) << x;

  // A control no longer than its margins has no ruler.
  slider->SetWidth(10);
  EXPECT_EQ(slider->RulerBitmap().Width(), 0);
}

TEST_F(SliderGeometry, RulerTooShortForTheEdgeSizeIsDrawnOnce) {
  slider->SetEdgeSize(4); // accepted for the 10-pixel built-in ruler
  const TBitmap shortRuler = ColumnRuler(6, 3);
  slider->SetImageHRuler(&shortRuler); // now no tile is left between the edges
  ASSERT_EQ(slider->RulerBitmap().Width(), 128);
  for (int x = 0; x < 6; ++x) EXPECT_EQ(SourceColumn(slider->RulerBitmap(), x, 0), x);
  EXPECT_EQ(slider->RulerBitmap().Pixel(6, 0), clWhite);
  slider->SetValue(50);
  Grab(*slider); // painting it must not fail either
}

TEST_F(SliderGeometry, ImageSlotsTakeUserBitmapsAndRestoreTheBuiltInOnes) {
  TBitmap thumb;
  thumb.SetSize(20, 11);
  thumb.FillRect(Rect(0, 0, 20, 11), clRed);
  slider->SetImageHThumb(&thumb);
  EXPECT_EQ(slider->UserImages(), 0x01);
  EXPECT_EQ(slider->Thumb()->Width(), 10);
  EXPECT_EQ(slider->Thumb()->Height(), 11);
  // Ruler 10 high over an 11-high thumb: thumb at 6, ruler at 6 + 0.
  EXPECT_EQ(slider->Thumb()->Top(), 6);
  EXPECT_EQ(slider->RulerOrigin(), (TPoint{6, 6}));
  // The vertical thumb slot is not the thumb of a horizontal slider.
  slider->SetImageVThumb(&thumb);
  EXPECT_EQ(slider->UserImages(), 0x05);
  EXPECT_EQ(slider->Thumb()->Width(), 10);
  // A ruler higher than the thumb: the thumb is centred on it.
  TBitmap ruler;
  ruler.SetSize(10, 21);
  slider->SetImageHRuler(&ruler);
  EXPECT_EQ(slider->UserImages(), 0x07);
  EXPECT_EQ(slider->Thumb()->Top(), 6 + (21 - 11) / 2);
  EXPECT_EQ(slider->RulerOrigin(), (TPoint{6, 6}));
  EXPECT_EQ(slider->PointsRect().Top, 21 + 7);

  // No bitmap: the built-in image comes back and the slot is no longer the user's.
  slider->SetImageHThumb(nullptr);
  slider->SetImageHRuler(nullptr);
  EXPECT_EQ(slider->UserImages(), 0x04);
  EXPECT_EQ(slider->Thumb()->Width(), 9);
  EXPECT_EQ(slider->Thumb()->Height(), 17);
  EXPECT_EQ(slider->RulerOrigin(), (TPoint{6, 9}));
  const TBitmap& restored = slider->ImageHThumb();
  ASSERT_EQ(restored.Width(), 18);
  ASSERT_EQ(restored.Height(), 17);
  for (int y = 0; y < 17; ++y)
    for (int x = 0; x < 18; ++x)
      EXPECT_EQ(restored.Pixel(x, y), LetterColor(ExpectedHThumb[y][x])) << x << "," << y;
}

TEST_F(SliderGeometry, BuiltInImagesAreTheLetterPatterns) {
  const std::vector<std::string>* patterns[4] = {&ExpectedHThumb, &ExpectedHRuler, &ExpectedVThumb,
                                                 &ExpectedVRuler};
  for (int slot = 0; slot < 4; ++slot) {
    const TBitmap& image = slider->Image(slot);
    const std::vector<std::string>& rows = *patterns[slot];
    ASSERT_EQ(image.Height(), int(rows.size())) << slot;
    ASSERT_EQ(image.Width(), int(rows[0].size())) << slot;
    for (int y = 0; y < image.Height(); ++y)
      for (int x = 0; x < image.Width(); ++x)
        ASSERT_EQ(image.Pixel(x, y), LetterColor(rows[y][x])) << slot << ": " << x << "," << y;
  }
}

} // namespace

} // namespace vindral
