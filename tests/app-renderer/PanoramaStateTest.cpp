// The picture size guard of panorama mode and the turn of the view from tick to tick.
#include "RendererReference.h"

#include <gtest/gtest.h>

#include <vector>

namespace vindral {

namespace {

struct GuardCase {
  int32_t Width, Height; // picture size
  bool Fits;             // whether panorama mode may show it
};

TEST(PanoramaSizeGuard, RefusesPicturesNarrowerThan640WiderThan11000OrHigherThan1500) {
  const GuardCase cases[] = {
      {639, 400, false},    {640, 400, true},   {11000, 400, true}, {11001, 400, false},
      {640, 1500, true},    {640, 1501, false}, {11000, 1, true},   {11000, 1500, true},
      {11001, 1501, false}, {640, 0, true},     {400, 400, false}, // an empty img1's design size
  };
  for (const GuardCase& c : cases) {
    EXPECT_EQ(PanoramaSizeFits(c.Width, c.Height), c.Fits) << c.Width << " x " << c.Height;
  }
}

struct ScaleCase {
  int32_t Width, Height;  // picture size
  PanoramaScale Expected; // what panorama mode shows
};

TEST(PanoramaScale, APictureTooLargeGetsTheLargestReductionThatFitsAndOneTooNarrowNone) {
  const ScaleCase cases[] = {
      {4000, 800, {1, 4000, 800}},
      {8192, 4096, {4, 2048, 1024}},
      {5376, 2688, {2, 2688, 1344}},
      {12000, 1000, {2, 6000, 500}},
      {11968, 5984, {4, 2992, 1496}},
      {9600, 2160, {2, 4800, 1080}},
      {11001, 1501, {2, 5501, 751}}, // halves round up, as the decoder's output does
      {600, 300, {0, 0, 0}},
      {600, 3000, {0, 0, 0}},
      {100000, 200, {0, 0, 0}}, // even an eighth is wider than 11000
      {88000, 12000, {8, 11000, 1500}},
      {88001, 1000, {0, 0, 0}},
      {1280, 12000, {0, 0, 0}}, // an eighth fits the height but is too narrow
  };
  for (const ScaleCase& c : cases) {
    const PanoramaScale scale = ChoosePanoramaScale(c.Width, c.Height);
    EXPECT_EQ(scale.Denominator, c.Expected.Denominator) << c.Width << " x " << c.Height;
    EXPECT_EQ(scale.Width, c.Expected.Width) << c.Width << " x " << c.Height;
    EXPECT_EQ(scale.Height, c.Expected.Height) << c.Width << " x " << c.Height;
  }
}

// The offsets a run of ticks leaves, starting from `start`.
std::vector<int32_t> Turns(int32_t start, int32_t speed, int32_t width, int ticks) {
  std::vector<int32_t> offsets;
  for (int32_t offset = start; ticks-- > 0;) {
    offset = WrapPanoOffset(AdvancePanoOffset(offset, speed), width);
    offsets.push_back(offset);
  }
  return offsets;
}

TEST(PanoOffset, PastTheWidthItStartsAtZeroAndBelowZeroAtTheWidth) {
  EXPECT_EQ(Turns(3800, 100, 4000, 5), (std::vector<int32_t>{3900, 4000, 0, 100, 200}));
  EXPECT_EQ(Turns(200, -100, 4000, 5), (std::vector<int32_t>{100, 0, 4000, 3900, 3800}));
  // Not the remainder: a step past W by 70 still gives 0, one below 0 by 70 still gives W.
  EXPECT_EQ(Turns(3970, 100, 4000, 2), (std::vector<int32_t>{0, 100}));
  EXPECT_EQ(Turns(30, -100, 4000, 2), (std::vector<int32_t>{4000, 3900}));
  EXPECT_EQ(Turns(1234, 0, 4000, 2), (std::vector<int32_t>{1234, 1234}));
  // An offset left over from a wider picture goes to 0 on the first tick with the new one.
  EXPECT_EQ(Turns(10000, 1, 4000, 1), (std::vector<int32_t>{0}));
}

TEST(PanoOffset, EachTickTurnsTheViewAndWrapsAsTheStepsSay) {
  using namespace renderer_test;
  BottomUpBitmap picture = CodedPicture(4000, 4);
  BottomUpBitmap view(4000, 4, White);
  const PanoramaBitmaps bitmaps{
      picture.Row0(), picture.Stride(), view.Row0(), view.Stride(), 4000, 4};
  // A 2 x 2 view with Stretch chosen so that its middle column samples picture column 0 before
  // turning: ColumnSpan = ((4 / 2) x 2) x 2 - 8 = 0.
  const PanoramaSettings settings{2, 2, 2000, 8, 100};
  int32_t offset = 3800;
  std::vector<int32_t> offsets, middleColumns;
  for (int tick = 0; tick < 5; ++tick) {
    RenderPanoramaTick(bitmaps, settings, offset);
    offsets.push_back(offset);
    middleColumns.push_back(int32_t(view.At(0, 1) % 4000));
  }
  EXPECT_EQ(offsets, (std::vector<int32_t>{3900, 4000, 0, 100, 200}));
  // Offset W samples column W modulo W = 0, the same as offset 0.
  EXPECT_EQ(middleColumns, (std::vector<int32_t>{3900, 0, 0, 100, 200}));
}

} // namespace

} // namespace vindral
