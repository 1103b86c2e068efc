// Whole ticks of the panorama renderer on bottom-up bitmaps: the middle column, the rows scaled to
// the view, the pixels a tick leaves alone, the seam through the picture's ends, views larger than
// the picture, faults that run along a row, and the rows a strongly bent view settles on.
#include "RendererReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace vindral {

namespace {

using namespace renderer_test;

// A tick of one scene: a picture whose pixels carry their position, a view bitmap of the same size.
class Tick {
public:
  explicit Tick(const Scene& scene, uint32_t before = White)
      : S(scene), Picture(CodedPicture(scene.W, scene.H)), View(scene.W, scene.H, before) {}

  // Runs one tick with SpeedStep 0, so that it uses the scene's PanoOffset as it stands.
  void Run() {
    const PanoramaBitmaps bitmaps{
        Picture.Row0(), Picture.Stride(), View.Row0(), View.Stride(), S.W, S.H};
    int32_t offset = S.PanoOffset;
    RenderPanoramaTick(bitmaps, {S.Wv, S.Hv, S.Angle, S.Stretch, 0}, offset);
    ASSERT_EQ(offset, S.PanoOffset);
  }

  uint32_t At(int32_t row, int32_t column) const { return View.At(row, column); }
  int32_t PictureRow(int32_t row, int32_t column) const { return int32_t(At(row, column) / S.W); }
  int32_t PictureColumn(int32_t row, int32_t column) const {
    return int32_t(At(row, column) % S.W);
  }
  std::vector<uint32_t> Row(int32_t row) const {
    std::vector<uint32_t> line;
    for (int32_t column = 0; column < S.W; ++column) line.push_back(At(row, column));
    return line;
  }

  const Scene S;

private:
  BottomUpBitmap Picture;
  BottomUpBitmap View;
};

// The picture column the middle of the view shows: nearest(ColumnSpan) + PanoOffset, modulo W.
int32_t MiddleColumnOf(const Scene& s) {
  using X = ReferenceExtended;
  const double span = ReferenceRound48((X(s.H) / s.Hv * s.Wv) * 2 - X(s.Stretch)).Value;
  const int64_t x = *ReferenceNearest(span);
  return int32_t(((x + s.PanoOffset) % s.W + s.W) % s.W);
}

class MiddleColumn : public testing::TestWithParam<Scene> {};

TEST_P(MiddleColumn, ShowsTheTurnedColumnSpanAndEveryRowScaledToTheViewTwoRowsDown) {
  Tick tick(GetParam());
  tick.Run();
  const Scene& s = tick.S;
  const int32_t half = s.Wv / 2;
  for (int32_t r = 0; r <= s.Hv - 2; ++r) {
    // Only rows whose picture row r x H / Hv + 2 lies clearly inside the picture.
    if (2 * (int64_t(r) * s.H + 2 * int64_t(s.Hv)) > (2 * int64_t(s.H) - 3) * s.Hv) continue;
    ASSERT_NE(tick.At(r, half), White) << "row " << r;
    EXPECT_EQ(tick.PictureColumn(r, half), MiddleColumnOf(s)) << "row " << r;
    // |y - (r x H / Hv + 2)| <= 1/2, in integers.
    const int64_t y = tick.PictureRow(r, half);
    EXPECT_LE(std::llabs(2 * (y * s.Hv - int64_t(r) * s.H - 2 * int64_t(s.Hv))), s.Hv)
        << "row " << r << " shows picture row " << y;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, MiddleColumn,
    testing::Values(Scene{2000, 1000, 640, 480, 2000, 0, 0},       // H / Hv not a whole number
                    Scene{4000, 800, 1280, 800, 1000, -500, 3999}, // turned to the last column
                    Scene{11000, 1500, 1000, 1000, 3000, 3666, 7}, // the largest picture
                    Scene{4000, 640, 640, 640, 2000, 1333, 0},     // ColumnSpan -53: wraps left
                    Scene{700, 333, 641, 97, 1, -700, 700}),       // odd sizes, PanoOffset = W
    [](const testing::TestParamInfo<Scene>& info) { return SceneName(info.param); });

TEST(RendererNearest, GivesTheNearestIntegerTiesToEvenWithinThe32BitRange) {
  struct Case {
    Extended Value; // converted
    bool Fits;      // whether the result lies in the 32-bit signed range
    int32_t Result; // the nearest integer
  };
  const Case cases[] = {
      {2.5, true, 2},
      {3.5, true, 4},
      {-2.5, true, -2},
      {-0.5, true, 0},
      {Extended(0.5) + 0x1p-60, true, 1},
      {-7.49999, true, -7},
      {2147483647.4, true, 2147483647},
      {2147483646.5, true, 2147483646},
      {2147483647.5, false, 0},         // goes to the even 2^31
      {-2147483648.5, true, INT32_MIN}, // goes to the even -2^31
      {-2147483649.0, false, 0},
      {0x1p62, false, 0},
      {-0x1p70, false, 0},
      {std::numeric_limits<double>::quiet_NaN(), false, 0},
      {std::numeric_limits<double>::infinity(), false, 0},
  };
  for (const Case& c : cases) {
    int32_t result = 12345;
    EXPECT_EQ(Nearest(c.Value, result), c.Fits) << double(c.Value);
    EXPECT_EQ(result, c.Fits ? c.Result : 12345) << double(c.Value);
  }
}

// Picture 640 x 5 seen in a 1 x 4 view: H / Hv = 1.25, so rows 0, 1, 2 sample 2, 3.25 and 4.5, and
// ColumnSpan = 1.25 x 1 x 2 - S.
TEST(RendererNearest, TiesGoToTheEvenRowAndColumn) {
  struct Case {
    int32_t Stretch; // S
    int32_t Column;  // nearest(2.5 - S)
  };
  for (const Case c : {Case{0, 2}, Case{1, 2}, Case{-1, 4}, Case{-3, 6}, Case{2, 0}}) {
    Tick tick({640, 5, 1, 4, 2000, c.Stretch, 0});
    tick.Run();
    EXPECT_EQ(tick.At(0, 0), PixelCode(640, 2, c.Column)) << "S " << c.Stretch;
    EXPECT_EQ(tick.At(1, 0), PixelCode(640, 3, c.Column)) << "S " << c.Stretch;
    EXPECT_EQ(tick.At(2, 0), PixelCode(640, 4, c.Column)) << "4.5 goes to 4, not to 5";
  }
}

// H / Hv = 3, so even the last view row would sample a picture row (1439) if it were drawn.
TEST(RendererUnwritten, AFreshViewShowsAWhiteBottomRowAndColumnWvIsDrawnInTheHiddenPart) {
  Tick tick({800, 1440, 640, 480, 2000, 0, 0});
  tick.Run();
  for (int32_t column = 0; column < 800; ++column) {
    ASSERT_EQ(tick.At(479, column), White) << "the last view row is never drawn";
  }
  for (int32_t r = 0; r <= 478; ++r) {
    for (int32_t column = 0; column <= 640; ++column) {
      ASSERT_NE(tick.At(r, column), White) << "row " << r << " column " << column;
    }
    // The right half's last step writes column Wv, one past the view's edge, and no further.
    ASSERT_EQ(tick.At(r, 641), White) << "row " << r;
  }
  for (int32_t r = 480; r < 1440; ++r) ASSERT_EQ(tick.At(r, 320), White);
}

TEST(RendererUnwritten, AViewAsHighAsThePictureLeavesItsSecondLastRowAsItWas) {
  constexpr uint32_t Before = 0xFEEDF00Du; // last tick's pixel, no picture code
  Tick tick({700, 300, 640, 300, 2000, 0, 0}, Before);
  tick.Run();
  // Row H - 2 samples picture row H at the middle column: every step of the row faults.
  for (int32_t column = 0; column < 700; ++column) {
    ASSERT_EQ(tick.At(298, column), Before) << column;
    ASSERT_EQ(tick.At(299, column), Before) << column;
  }
  EXPECT_EQ(tick.PictureRow(297, 320), 299);
  EXPECT_EQ(tick.PictureRow(0, 320), 2);
}

// The window keeps in memory only the part of the view a tick may write: nothing else may change.
TEST(RendererUnwritten, ATickWritesOnlyInsideThePartItIsSaidToWrite) {
  constexpr uint32_t Before = 0xFEEDF00Du;
  const Scene scenes[] = {
      {800, 1440, 640, 480, 2000, 0, 0},  // a view well inside the picture
      {1000, 500, 641, 399, 7, 200, 999}, // odd sizes, strongly bent, stretched
      {640, 300, 900, 400, 2000, 0, 0},   // wider and taller than the picture
      {700, 200, 1400, 200, 50, -10, 5},  // twice as wide
  };
  for (const Scene& s : scenes) {
    Tick tick(s, Before);
    tick.Run();
    const PanoramaViewPart part = ViewPartWritten({s.Wv, s.Hv, s.Angle, s.Stretch, 0});
    for (int32_t r = 0; r < s.H; ++r) {
      for (int32_t column = 0; column < s.W; ++column) {
        if (r < part.Rows && column < part.Columns) continue;
        ASSERT_EQ(tick.At(r, column), Before) << "row " << r << " column " << column;
      }
    }
    if (&s == &scenes[0]) {
      // No larger than the tick needs: its last row and column are drawn.
      EXPECT_NE(tick.At(part.Rows - 1, part.Columns - 1), Before);
    }
  }
}

TEST(RendererSeam, TheViewTurnsThroughThePicturesEndsOntoTheSameRow) {
  const Scene still{1000, 500, 640, 400, 2000, 0, 0};
  Scene turned = still;
  turned.PanoOffset = 350; // the middle column, 1600 + 350 modulo 1000, lies near the right end
  Tick a(still), b(turned);
  a.Run();
  b.Run();
  bool crossed = false;
  for (int32_t r = 0; r <= 398; ++r) {
    for (int32_t column = 0; column <= 640; ++column) {
      if (a.At(r, column) == White) { // row 398 samples 499.5, which goes to 500: outside
        ASSERT_EQ(b.At(r, column), White);
        continue;
      }
      ASSERT_EQ(b.PictureRow(r, column), a.PictureRow(r, column));
      ASSERT_EQ(b.PictureColumn(r, column), (a.PictureColumn(r, column) + 350) % 1000);
      if (column > 320 && b.PictureColumn(r, column) < 5 && b.PictureColumn(r, column - 1) > 995) {
        crossed = true;
      }
    }
  }
  EXPECT_TRUE(crossed) << "the right half should pass from the last picture column to the first";
}

// The view is still laid out for a larger picture than the one now shown: only pixels inside the
// view bitmap (exactly W x H, so the sanitizer sees any other) are written.
TEST(RendererLargeView, WritesOnlyInsideTheViewBitmap) {
  const Scene scenes[] = {
      {640, 300, 900, 400, 2000, 0, 0},  // wider and taller than the picture
      {640, 480, 640, 480, 2000, 0, 0},  // W = Wv: the step aiming at column Wv writes nothing
      {700, 200, 1400, 200, 50, -10, 5}, // twice as wide, strongly bent
  };
  for (const Scene& s : scenes) {
    Tick tick(s);
    tick.Run();
    const int32_t rows = std::min(s.H, s.Hv - 1); // drawn rows inside the view bitmap
    for (const int32_t r : {0, rows / 3, rows / 2, rows - 2, rows - 1}) {
      ASSERT_EQ(tick.Row(r), ReferenceViewRow(s, r, White)) << "row " << r;
    }
    if (s.Wv >= s.W) {
      EXPECT_NE(tick.At(0, s.W - 1), White);
    }
  }
}

// One tick of a scene, with the drawn view rows 0, step, 2 x step, ... held against the plain
// second computation; the last view row is never drawn.
void ExpectReferenceRows(const Scene& scene, int32_t step) {
  constexpr uint32_t Before = 0xABCDEF01u;
  Tick tick(scene, Before);
  tick.Run();
  const Scene& s = tick.S;
  for (int32_t r = 0; r < std::min(s.H, s.Hv - 1); r += step) {
    ASSERT_EQ(tick.Row(r), ReferenceViewRow(s, r, Before)) << "row " << r;
  }
  if (s.Hv - 1 < s.H) {
    EXPECT_EQ(tick.Row(s.Hv - 1), std::vector<uint32_t>(size_t(s.W), Before));
  }
}

// Whole rows, a sample of them, for shapes from barely bent to folded.
class ReferenceRows : public testing::TestWithParam<Scene> {};

TEST_P(ReferenceRows, EveryPixelIsTheOneTheRecurrencesGive) {
  ExpectReferenceRows(GetParam(), std::max(1, GetParam().Hv / 9));
}

INSTANTIATE_TEST_SUITE_P(Scenes, ReferenceRows,
                         testing::Values(Scene{2000, 1000, 640, 480, 2000, 0, 0},
                                         Scene{2000, 1000, 640, 300, 2000, 0, 0}, // H / Hv > 2
                                         Scene{2000, 1000, 640, 480, 3000, -2000, 1999},
                                         Scene{3000, 900, 1280, 720, 1, 0, 10},
                                         Scene{3000, 900, 1280, 720, 7, 1000, 2990},
                                         Scene{700, 60, 700, 60, 2, -700, 0},
                                         Scene{700, 3, 700, 3, 1, 0, 0}, // swings out
                                         Scene{640, 1500, 640, 1500, 1, 213, 320}),
                         [](const testing::TestParamInfo<Scene>& info) {
                           return SceneName(info.param);
                         });

// Every drawn row of a seeded set of views that a renderer computing in a wider type than the
// 80-bit extended one gets wrong (see OddHeightSmallAngleScenes) is held against the reference.
class OddHeightSmallAngle : public testing::TestWithParam<Scene> {};

TEST_P(OddHeightSmallAngle, EveryRowIsTheOneTheExtendedRecurrencesGive) {
  ExpectReferenceRows(GetParam(), 1);
}

INSTANTIATE_TEST_SUITE_P(Scenes, OddHeightSmallAngle,
                         testing::ValuesIn(OddHeightSmallAngleScenes(12)),
                         [](const testing::TestParamInfo<Scene>& info) {
                           return SceneName(info.param);
                         });

// A zero Angle makes every row pull divide by zero. In the left half the column has moved by then,
// so the row keeps one picture row while its columns move on; in the right half the column would
// move after the row pull, so every pixel repeats the middle one.
TEST(RendererFaults, AZeroAngleStopsTheRightHalfAtTheMiddlePixel) {
  Tick tick({2000, 1000, 640, 480, 0, 0, 0});
  tick.Run();
  for (int32_t r = 0; r <= 478; r += 53) {
    const uint32_t middle = tick.At(r, 320);
    for (int32_t column = 320; column <= 640; ++column) ASSERT_EQ(tick.At(r, column), middle);
    for (int32_t column = 0; column < 320; ++column) {
      ASSERT_EQ(tick.PictureRow(r, column), tick.PictureRow(r, 320));
      ASSERT_LE(tick.PictureColumn(r, column), tick.PictureColumn(r, column + 1));
    }
    EXPECT_LT(tick.PictureColumn(r, 0), tick.PictureColumn(r, 320) - 200);
  }
}

// Picture 640 x 5, view 1 x 4: ColumnSpan = 2.5 - S, so S = -2147483645 gives 2147483647.5, which
// rounds to the even 2^31 and leaves the 32-bit range; one more gives 2147483646.
TEST(RendererFaults, AColumnOutsideThe32BitRangeLeavesWholeRowsAsTheyWere) {
  Tick outside({640, 5, 1, 4, 2000, -2147483645, 0});
  outside.Run();
  Tick inside({640, 5, 1, 4, 2000, -2147483644, 0});
  inside.Run();
  for (int32_t r = 0; r < 5; ++r) {
    for (int32_t column = 0; column < 640; ++column) ASSERT_EQ(outside.At(r, column), White);
  }
  EXPECT_EQ(inside.At(0, 0), PixelCode(640, 2, 2147483646 % 640));
  Tick far({2000, 1000, 640, 480, 2000, INT32_MIN, 0});
  far.Run();
  for (int32_t column = 0; column < 2000; ++column) ASSERT_EQ(far.At(100, column), White);
}

// Angle 1 and H = 800: the 48-bit store flushes RowOffset to exactly 0 long before AngleFactor x H
// falls below 0.5 (about 580 columns out on the left, 510 on the right); from then on the sampled
// row is the middle one and the outer part of each row is drawn from it.
class RowOffsetFlush : public testing::Test {
protected:
  static constexpr Scene S{1280, 800, 1280, 800, 1, 0, 0};

  struct Recurrence {
    int32_t FlushStep;     // first step that starts with RowOffset exactly 0
    int32_t BelowHalfStep; // first step that starts with AngleFactor x H below 0.5
  };

  // RowOffset and AngleFactor of view row `row` stepped the long way, to the view's edge.
  static Recurrence Follow(int32_t row, bool left) {
    const ReferenceRowStart start = ReferenceStartOfRow(S, row, left);
    using X = ReferenceExtended;
    double rowOffset = start.RowOffset, angle = start.AngleFactor;
    Recurrence found{-1, -1};
    for (int32_t j = 0; j <= S.Wv / 2; ++j) {
      if (found.FlushStep < 0 && rowOffset == 0) found.FlushStep = j;
      if (found.FlushStep >= 0) {
        EXPECT_EQ(rowOffset, 0.0) << "stays 0";
      }
      if (found.BelowHalfStep < 0 && X(angle) * X(start.HeightValue) < 0.5) {
        found.BelowHalfStep = j;
      }
      rowOffset = Keep(X(rowOffset) - X(rowOffset) / (X(angle) * X(start.HeightValue)));
      angle = Keep(X(angle) * NearestTo100Over101());
    }
    return found;
  }
};

TEST_F(RowOffsetFlush, HappensAbout475ColumnsOutOnTheLeftAnd405OnTheRight) {
  const Recurrence left = Follow(0, true), right = Follow(0, false);
  EXPECT_NEAR(left.FlushStep, 475, 10);
  EXPECT_NEAR(right.FlushStep, 405, 10);
  EXPECT_NEAR(left.BelowHalfStep, 580, 2);
  EXPECT_NEAR(right.BelowHalfStep, 511, 2);
  EXPECT_LT(left.FlushStep, left.BelowHalfStep);
  EXPECT_LT(right.FlushStep, right.BelowHalfStep);
}

TEST_F(RowOffsetFlush, TheRendererStoresExactlyZeroAtThatStepAndKeepsIt) {
  BottomUpBitmap picture = CodedPicture(S.W, S.H);
  BottomUpBitmap view(S.W, S.H, White);
  const PanoramaBitmaps bitmaps{
      picture.Row0(), picture.Stride(), view.Row0(), view.Stride(), S.W, S.H};
  for (const bool left : {true, false}) {
    const int32_t flush = Follow(0, left).FlushStep;
    const ReferenceRowStart start = ReferenceStartOfRow(S, 0, left);
    PanoramaRunningValues v;
    v.HeightValue.Assign(start.HeightValue);
    v.ColumnSpan.Assign(start.ColumnSpan);
    v.SourceColumn = v.ColumnSpan;
    v.RowOffset.Assign(start.RowOffset);
    v.AngleFactor.Assign(start.AngleFactor);
    const auto half = left ? PanoramaHalf::Left : PanoramaHalf::Right;
    for (int32_t j = 0; j <= S.Wv / 2; ++j) {
      ASSERT_EQ(double(v.RowOffset) == 0, j >= flush) << "step " << j;
      const int64_t column = left ? S.Wv / 2 - j : S.Wv / 2 + j;
      ASSERT_EQ(PanoramaColumnStep(bitmaps, 0, half, 0, column, j, v), ColumnStepResult::Done);
    }
  }
}

TEST_F(RowOffsetFlush, TheOuterPartOfEveryRowIsDrawnFromTheMiddleRow) {
  Tick tick(S);
  tick.Run();
  const int32_t half = S.Wv / 2;
  std::vector<int32_t> rows; // every edge row and a sample of the others
  for (int32_t r = 0; r <= S.Hv - 3; r += r < 10 || r >= S.Hv - 13 ? 1 : 37) rows.push_back(r);
  for (const int32_t r : rows) { // row Hv - 2 = H - 2 faults throughout
    ASSERT_GE(Follow(r, true).FlushStep, 0);
    ASSERT_GE(Follow(r, false).FlushStep, 0);
    for (int32_t j = Follow(r, true).FlushStep; j <= half; ++j) {
      ASSERT_NE(tick.At(r, half - j), White) << "row " << r << " left step " << j;
      ASSERT_EQ(tick.PictureRow(r, half - j), 400) << "row " << r << " left step " << j;
    }
    for (int32_t j = Follow(r, false).FlushStep; half + j < S.W; ++j) { // column Wv = W: none
      ASSERT_NE(tick.At(r, half + j), White) << "row " << r << " right step " << j;
      ASSERT_EQ(tick.PictureRow(r, half + j), 400) << "row " << r << " right step " << j;
    }
  }
}

} // namespace

} // namespace vindral
