// The slider's window-free arithmetic: rounding halves to even, step codes, ruler tiling.

#include "slider/SliderMath.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace vindral {

// Shows a piece in failure messages.
void PrintTo(const TRulerPiece& piece, std::ostream* out) {
  *out << "{" << piece.SourceStart << ", " << piece.TargetStart << ", " << piece.Length << "}";
}

namespace {

struct RoundCase {
  int64_t num;      // numerator
  int64_t den;      // divisor
  int64_t expected; // nearest integer, halves to even
};

TEST(SliderMath, DivRoundHalfEvenRoundsHalvesToEven) {
  const RoundCase cases[] = {
      {79 * 100, 200, 40}, // 39.5: the speed slider's middle
      {79 * 99, 200, 39},  // 39.105
      {79 * 101, 200, 40}, // 39.895
      {5, 2, 2},
      {7, 2, 4},
      {1, 2, 0},
      {3, 2, 2},
      {-5, 2, -2},
      {-7, 2, -4},
      {-1, 2, 0},
      {-3, 2, -2},
      {1, 3, 0},
      {2, 3, 1},
      {-2, 3, -1},
      {-1, 3, 0},
      {0, 7, 0},
      {30 * 100, 79, 38}, // 37.97
      // Far past 32 bits: 2^62 + 1 over 2 is a half above an even number.
      {(int64_t{1} << 62) + 1, 2, int64_t{1} << 61},
      {(int64_t{1} << 62) + 3, 2, (int64_t{1} << 61) + 2},
  };
  for (const RoundCase& c : cases)
    EXPECT_EQ(DivRoundHalfEven(c.num, c.den), c.expected) << c.num << " / " << c.den;
}

struct StepCase {
  TStepCode code;   // the step
  int32_t value;    // value before
  int32_t inc;      // Increment
  int64_t expected; // value aimed at, before the limits
};

TEST(SliderMath, StepsLandOnMultiplesOfTheIncrementCountedFromZero) {
  const StepCase cases[] = {
      {scUp, -7, 5, 0},
      {scDown, -7, 5, -10},
      {scUp, 7, 5, 10},
      {scDown, 7, 5, 0},
      {scUp, 10, 5, 15},
      {scDown, 10, 5, 5},
      {scUp, -10, 5, -5},
      {scDown, -10, 5, -15},
      {scToMin, 7, 5, -50},
      {scToMax, 7, 5, 60},
      {scNone, 7, 5, 7},
      // Near the top of the 32-bit range a step must not wrap round to a negative number.
      {scUp, std::numeric_limits<int32_t>::max() - 2, 10, int64_t{2147483640} + 10},
  };
  for (const StepCase& c : cases)
    EXPECT_EQ(StepTarget(c.code, c.value, c.inc, -50, 60), c.expected)
        << int(c.code) << " from " << c.value;
}

TEST(SliderMath, RulerPiecesFollowTheTilingRule) {
  // Ruler 88 from a 10-pixel image without edges: 9 pieces, the last one the image's last 8.
  std::vector<TRulerPiece> expected;
  for (int i = 0; i < 8; ++i) expected.push_back({0, 10 * i, 10});
  expected.push_back({2, 80, 8});
  EXPECT_EQ(RulerPieces(88, 10, 0), expected);

  // Edge 2: tile 6; ruler 25 = 2 + 6 + 6 + 6 + 3 + 2, so the last piece is source [5, 10).
  EXPECT_EQ(RulerPieces(25, 10, 2),
            (std::vector<TRulerPiece>{{0, 0, 8}, {2, 8, 6}, {2, 14, 6}, {5, 20, 5}}));
  // An exact fit: total 12 = two tiles, rem 0; the last piece is the trailing edge alone.
  EXPECT_EQ(RulerPieces(16, 10, 2), (std::vector<TRulerPiece>{{0, 0, 8}, {2, 8, 6}, {8, 14, 2}}));
}

TEST(SliderMath, RulerPiecesStayInsideBothImages) {
  // Shorter than one tile: only the leading piece, cut to the ruler.
  EXPECT_EQ(RulerPieces(5, 10, 2), (std::vector<TRulerPiece>{{0, 0, 5}}));
  // Nothing to draw into.
  EXPECT_TRUE(RulerPieces(0, 10, 0).empty());
  EXPECT_TRUE(RulerPieces(20, 0, 0).empty());
  // No tile between the edges: the image once, unrepeated.
  EXPECT_EQ(RulerPieces(30, 6, 4), (std::vector<TRulerPiece>{{0, 0, 6}}));
  // A negative edge makes pieces that start before the image: only their inside part is kept.
  for (const TRulerPiece& piece : RulerPieces(40, 10, -3)) {
    EXPECT_GE(piece.SourceStart, 0);
    EXPECT_LE(piece.SourceStart + piece.Length, 10);
    EXPECT_GE(piece.TargetStart, 0);
    EXPECT_LE(piece.TargetStart + piece.Length, 40);
  }
}

} // namespace

} // namespace vindral
