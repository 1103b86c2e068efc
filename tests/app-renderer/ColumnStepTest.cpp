// One column step: what it samples and copies, the order of its updates in each half, and every
// kind of fault, which skips the rest of the step and keeps what was already assigned.
#include "RendererReference.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <ostream>
#include <string>
#include <utility>

namespace vindral {

namespace {

using namespace renderer_test;
using X = ReferenceExtended;

constexpr int32_t Side = 8; // the picture and the view bitmap are Side x Side
constexpr int32_t Turn = 5; // PanoOffset during the step
constexpr int32_t ViewRow = 3;
constexpr int32_t ViewColumn = 6;

struct StepCase {
  const char* What;   // what the case shows
  PanoramaHalf Half;  // which half's order of updates
  double HeightValue; // running values before the step, 48-bit values
  double ColumnSpan;
  double RowOffset;
  double SourceColumn;
  double AngleFactor;
  int32_t StepsOut;                         // j, or Wv - j
  ColumnStepResult Result;                  // how the step ends
  bool Copies;                              // whether it copies a pixel
  bool ColumnMoves, RowMoves, AngleShrinks; // which running values it assigns
};

double P2(int exponent) {
  return std::ldexp(1.0, exponent);
}

constexpr auto L = PanoramaHalf::Left;
constexpr auto R = PanoramaHalf::Right;
using enum ColumnStepResult;

const StepCase Cases[] = {
    {"a whole step, left", L, 8, 5, 1.5, 3.25, 400, 2, Done, true, true, true, true},
    {"a whole step, right", R, 8, 5, 1.5, 3.25, 400, 2, Done, true, true, true, true},
    {"AngleFactor shrinking below 2^-128 is stored as 0", L, 8, 5, 1, 3, P2(-128), 0, Done, true,
     true, true, true},
    {"the row below the picture", L, 8, 5, -4, 3, 400, 0, RowOutsidePicture, false, false, false,
     false},
    {"the row above the picture", R, 8, 5, 4.625, 3, 400, 0, RowOutsidePicture, false, false, false,
     false},
    {"a row beyond 32 bits", L, 8, 5, -P2(40), 3, 400, 0, ConversionOutOfRange, false, false, false,
     false},
    {"a column rounding up to 2^31", R, 8, 5, 1, P2(31) - 0.5, 400, 0, ConversionOutOfRange, false,
     false, false, false},
    {"a column rounding to -2^31, the even neighbour, is in range", L, 8, 5, 1, -P2(31) - 0.5, 400,
     0, Done, true, true, true, true},
    {"a zero AngleFactor: the left half has moved its column already", L, 8, 5, 1, 3, 0, 1,
     ZeroDivisor, true, true, false, false},
    {"a zero AngleFactor: the right half moves nothing", R, 8, 5, 1, 3, 0, 1, ZeroDivisor, true,
     false, false, false},
    {"0 / 0 in the row pull, left", L, 8, 5, 0, 3, 0, 1, InvalidOperation, true, true, false,
     false},
    {"0 / 0 in the row pull, right", R, 8, 5, 0, 3, 0, 1, InvalidOperation, true, false, false,
     false},
    {"RowOffset overflowing, left", L, 8, 5, 4, 3, P2(-128), 1, Overflow, true, true, false, false},
    {"RowOffset overflowing, right", R, 8, 5, 4, 3, P2(-128), 1, Overflow, true, false, false,
     false},
    // HeightValue -1/2 and one step out make the column's divisor 2 x (-1/2) + 1 = 0.
    {"a zero column divisor: the left half moves nothing", L, -0.5, 3, -1.25, 3, 400, 1,
     ZeroDivisor, true, false, false, false},
    {"a zero column divisor: the right half has pulled its row already", R, -0.5, 3, -1.25, 3, 400,
     1, ZeroDivisor, true, false, true, false},
    {"0 / 0 in the column step, left", L, -0.5, 0, -1.25, 3, 400, 1, InvalidOperation, true, false,
     false, false},
    {"0 / 0 in the column step, right", R, -0.5, 0, -1.25, 3, 400, 1, InvalidOperation, true, false,
     true, false},
};

// A case's description as a test name: its words run together, each capitalised.
std::string CaseName(const char* what) {
  std::string name;
  bool upper = true;
  for (const char* c = what; *c != 0; ++c) {
    if (std::isalnum((unsigned char)*c)) {
      name += upper ? char(std::toupper((unsigned char)*c)) : *c;
      upper = false;
    } else {
      upper = true;
    }
  }
  return name;
}

void PrintTo(const StepCase& c, std::ostream* out) {
  *out << c.What;
}

class ColumnStep : public testing::TestWithParam<StepCase> {
protected:
  BottomUpBitmap Picture = CodedPicture(Side, Side);
  BottomUpBitmap View{Side, Side, White};
  PanoramaBitmaps Bitmaps{Picture.Row0(), Picture.Stride(), View.Row0(), View.Stride(), Side, Side};

  static PanoramaRunningValues ValuesOf(const StepCase& c) {
    PanoramaRunningValues v;
    for (auto [value, target] : {std::pair{c.HeightValue, &v.HeightValue},
                                 {c.ColumnSpan, &v.ColumnSpan},
                                 {c.RowOffset, &v.RowOffset},
                                 {c.SourceColumn, &v.SourceColumn},
                                 {c.AngleFactor, &v.AngleFactor}}) {
      EXPECT_EQ(target->Assign(value), Real48Status::Ok);
      EXPECT_EQ(double(*target), value) << "not a 48-bit value";
    }
    return v;
  }
};

TEST_P(ColumnStep, CopiesAndUpdatesInItsHalfsOrderUntilAFault) {
  const StepCase& c = GetParam();
  PanoramaRunningValues v = ValuesOf(c);
  EXPECT_EQ(PanoramaColumnStep(Bitmaps, Turn, c.Half, ViewRow, ViewColumn, c.StepsOut, v),
            c.Result);

  if (c.Copies) {
    const int64_t y = *ReferenceNearest(X(c.HeightValue) * 0.5 - X(c.RowOffset));
    const int64_t x = *ReferenceNearest(X(c.SourceColumn));
    const int64_t column = ((x + Turn) % Side + Side) % Side;
    EXPECT_EQ(View.At(ViewRow, ViewColumn), PixelCode(Side, int32_t(y), int32_t(column)));
  } else {
    EXPECT_EQ(View.At(ViewRow, ViewColumn), White);
  }

  // The updates by their formulas, for the values the step assigns.
  auto movedColumn = [&] {
    const X quotient = X(c.ColumnSpan) / (X(c.HeightValue) * 2 + X(c.StepsOut));
    return ReferenceRound48(c.Half == L ? X(c.SourceColumn) - quotient
                                        : X(c.SourceColumn) + quotient);
  };
  auto pulledRow = [&] {
    return ReferenceRound48(X(c.RowOffset) -
                            X(c.RowOffset) / (X(c.AngleFactor) * X(c.HeightValue)));
  };
  auto shrunkAngle = [&] { return ReferenceRound48(X(c.AngleFactor) * NearestTo100Over101()); };
  EXPECT_EQ(double(v.SourceColumn), c.ColumnMoves ? movedColumn().Value : c.SourceColumn);
  EXPECT_EQ(double(v.RowOffset), c.RowMoves ? pulledRow().Value : c.RowOffset);
  EXPECT_EQ(double(v.AngleFactor), c.AngleShrinks ? shrunkAngle().Value : c.AngleFactor);
  if (c.Result == Overflow) {
    EXPECT_EQ(pulledRow().Status, Real48Status::Overflow);
  }
  EXPECT_EQ(double(v.HeightValue), c.HeightValue);
  EXPECT_EQ(double(v.ColumnSpan), c.ColumnSpan);
}

INSTANTIATE_TEST_SUITE_P(Cases, ColumnStep, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<StepCase>& info) {
                           return CaseName(info.param.What);
                         });

// Random running values of every magnitude the renderer meets, some of them faulting, stepped by
// the renderer and by the plain computation: the same pixel, the same fault, the same values to the
// last bit. A single rounding to 48 bits of each extended result is what makes them agree.
TEST(ColumnStepAgainstReference, GivesTheSameValuesToTheLastBit) {
  constexpr int32_t Width = 16, Height = 1500;
  BottomUpBitmap picture = CodedPicture(Width, Height);
  BottomUpBitmap view(Width, Height, White);
  const PanoramaBitmaps bitmaps{picture.Row0(), picture.Stride(), view.Row0(), view.Stride(), Width,
                                Height};
  uint64_t state = 0x2545F4914F6CDD1Du;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  auto uniform = [&](double low, double high) {
    return low + (high - low) * std::ldexp(double(next() >> 11), -53);
  };
  auto stored = [](double value) { return ReferenceRound48(value).Value; };
  int mismatches = 0;
  for (int i = 0; i < 200000 && mismatches < 10; ++i) {
    const auto height = double(1 + next() % Height);
    ReferenceValues expected{
        height,
        stored(uniform(-70000, 70000)),
        // Mostly inside the picture; now and then tiny, or far outside.
        stored(uniform(-0.5, 0.5) * height * (i % 7 == 0 ? std::ldexp(1.0, -120) : 1) *
               (i % 11 == 0 ? 1e9 : 1)),
        stored(uniform(-80000, 80000) * (i % 13 == 0 ? 1e6 : 1)),
        stored(uniform(0.1, 600) * std::ldexp(1.0, -int(next() % 130))),
    };
    const bool left = next() & 1;
    const auto stepsOut = int32_t(next() % 5501);
    const auto turn = int32_t(next() % (Width + 1));
    PanoramaRunningValues v;
    v.HeightValue.Assign(expected.HeightValue);
    v.ColumnSpan.Assign(expected.ColumnSpan);
    v.RowOffset.Assign(expected.RowOffset);
    v.SourceColumn.Assign(expected.SourceColumn);
    v.AngleFactor.Assign(expected.AngleFactor);
    const ReferenceStepResult reference =
        ReferenceColumnStep(expected, left, stepsOut, Width, Height, turn);
    const ColumnStepResult result =
        PanoramaColumnStep(bitmaps, turn, left ? L : R, 0, 0, stepsOut, v);
    const uint32_t pixel = view.At(0, 0);
    view.Row0()[0] = White;
    if (result != reference.Result || double(v.SourceColumn) != expected.SourceColumn ||
        double(v.RowOffset) != expected.RowOffset ||
        double(v.AngleFactor) != expected.AngleFactor ||
        pixel != (reference.Copied ? PixelCode(Width, reference.Row, reference.Column) : White)) {
      ++mismatches;
      ADD_FAILURE() << "case " << i << ": result " << int(result) << ", expected "
                    << int(reference.Result);
    }
  }
}

// A view pixel outside the view bitmap is not written, and the step still makes all its updates.
TEST(ColumnStepOutsideTheView, WritesNothingAndGoesOnWithItsUpdates) {
  BottomUpBitmap picture = CodedPicture(Side, Side);
  BottomUpBitmap view(Side, Side, White);
  const PanoramaBitmaps bitmaps{
      picture.Row0(), picture.Stride(), view.Row0(), view.Stride(), Side, Side};
  struct Target {
    int32_t Row;
    int64_t Column;
  };
  for (const Target t : {Target{2, Side}, Target{2, -1}, Target{Side, 2}, Target{-1, 2}}) {
    for (const PanoramaHalf half : {L, R}) {
      PanoramaRunningValues v;
      v.HeightValue.Assign(8);
      v.ColumnSpan.Assign(5);
      v.RowOffset.Assign(1.5);
      v.SourceColumn.Assign(3);
      v.AngleFactor.Assign(400);
      EXPECT_EQ(PanoramaColumnStep(bitmaps, 0, half, t.Row, t.Column, 0, v), Done);
      EXPECT_NE(double(v.SourceColumn), 3.0);
      EXPECT_NE(double(v.RowOffset), 1.5);
      EXPECT_NE(double(v.AngleFactor), 400.0);
    }
  }
  for (int32_t row = 0; row < Side; ++row) {
    for (int32_t column = 0; column < Side; ++column) ASSERT_EQ(view.At(row, column), White);
  }
}

} // namespace

} // namespace vindral
