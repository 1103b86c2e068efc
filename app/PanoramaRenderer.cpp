// The panorama view renderer. Every right-hand side is evaluated in 80-bit extended precision from
// the stored 48-bit running values, exact integers and the extended constants 0.1, 0.2 and K; each
// assignment to a running value rounds to 48-bit form. Faults of a column step are found by
// explicit tests before the operation that would raise them, never by a floating-point trap.
#include "app/PanoramaRenderer.h"

#include <cmath>

namespace {

// nearest() on the hot path. Below 2^62 in magnitude llrint is exact and, with errno out of the
// way, a single x87 store of the integer rounded in the default mode: to nearest, ties to even.
inline bool NearestInteger(long double value, int32_t& result) {
  if (!(value < 0x1p62L && value > -0x1p62L)) return false; // also refuses NaN
  const long long integer = std::llrint(value);
  if (integer < INT32_MIN || integer > INT32_MAX) return false;
  result = int32_t(integer);
  return true;
}

// Where a column step reads and writes, fixed for one view row.
struct RowTarget {
  const uint32_t* Source; // row 0 of the picture
  int64_t SourceStride;   // pixels from one picture row to the next
  uint32_t* View;         // the view row being drawn, or null when it lies outside the view bitmap
  int32_t Width;          // W
  int32_t Height;         // H
  int32_t PanoOffset;     // how far the view has turned
};

ColumnStepResult FromStatus(Real48Status status) {
  switch (status) {
  case Real48Status::Ok: return ColumnStepResult::Done;
  case Real48Status::Overflow: return ColumnStepResult::Overflow;
  case Real48Status::Invalid: break;
  }
  return ColumnStepResult::InvalidOperation;
}

// target := target - numerator / divisor, with the division's faults found beforehand. The
// operands are finite 48-bit values and small integers, so a non-zero divisor cannot give NaN.
inline ColumnStepResult SubtractQuotient(Real48& target, long double numerator,
                                         long double divisor) {
  if (divisor == 0.0L) {
    return numerator == 0.0L ? ColumnStepResult::InvalidOperation : ColumnStepResult::ZeroDivisor;
  }
  return FromStatus(target.Assign(target - numerator / divisor));
}

// SourceColumn := SourceColumn -/+ ColumnSpan / (HeightValue x 2 + stepsOut).
template <PanoramaHalf Half>
inline ColumnStepResult MoveSourceColumn(PanoramaRunningValues& v, int64_t stepsOut) {
  const long double divisor = v.HeightValue * 2.0L + (long double)stepsOut;
  // Adding the quotient is subtracting its negation, exactly.
  const long double numerator =
      Half == PanoramaHalf::Left ? (long double)v.ColumnSpan : -(long double)v.ColumnSpan;
  return SubtractQuotient(v.SourceColumn, numerator, divisor);
}

// RowOffset := RowOffset - RowOffset / (AngleFactor x HeightValue).
inline ColumnStepResult PullRowOffset(PanoramaRunningValues& v) {
  return SubtractQuotient(v.RowOffset, v.RowOffset, v.AngleFactor * v.HeightValue);
}

// The picture column (x + PanoOffset) modulo W, from 0 to W - 1 also for a negative sum.
inline int64_t PictureColumn(int64_t sum, int32_t width) {
  // The sum is nearly always within one width of the picture: a subtraction spares the division.
  if (sum >= width) {
    sum -= width;
    if (sum >= width) sum %= width;
  } else if (sum < 0) {
    sum += width;
    if (sum < 0) {
      sum %= width;
      if (sum < 0) sum += width;
    }
  }
  return sum;
}

// One column step: sample, copy, then the updates in the half's order. A fault skips the rest.
template <PanoramaHalf Half>
inline ColumnStepResult ColumnStep(const RowTarget& t, int64_t viewColumn, int64_t stepsOut,
                                   PanoramaRunningValues& v) {
  int32_t y, x;
  if (!NearestInteger(v.HeightValue * 0.5L - v.RowOffset, y)) {
    return ColumnStepResult::ConversionOutOfRange;
  }
  if (!NearestInteger(v.SourceColumn, x)) return ColumnStepResult::ConversionOutOfRange;
  if (y < 0 || y >= t.Height) return ColumnStepResult::RowOutsidePicture;

  if (t.View != nullptr && viewColumn >= 0 && viewColumn < t.Width) {
    const int64_t column = PictureColumn(int64_t(x) + t.PanoOffset, t.Width);
    t.View[viewColumn] = t.Source[y * t.SourceStride + column];
  }

  ColumnStepResult result;
  if constexpr (Half == PanoramaHalf::Left) {
    if ((result = MoveSourceColumn<Half>(v, stepsOut)) != ColumnStepResult::Done) return result;
    if ((result = PullRowOffset(v)) != ColumnStepResult::Done) return result;
  } else {
    if ((result = PullRowOffset(v)) != ColumnStepResult::Done) return result;
    if ((result = MoveSourceColumn<Half>(v, stepsOut)) != ColumnStepResult::Done) return result;
  }
  return FromStatus(v.AngleFactor.Assign(v.AngleFactor * AngleShrink));
}

RowTarget TargetOf(const PanoramaBitmaps& b, int32_t panoOffset, int64_t viewRow) {
  uint32_t* view = nullptr;
  if (viewRow >= 0 && viewRow < b.Height) view = b.ViewPixels + viewRow * b.ViewStride;
  return {b.SourcePixels, b.SourceStride, view, b.Width, b.Height, panoOffset};
}

// Steps 5 and 7 of a tick: rows 0 to Hv - 2 of one half, from the middle column outwards.
template <PanoramaHalf Half>
void RenderHalf(const PanoramaBitmaps& b, const PanoramaSettings& s, int32_t panoOffset,
                PanoramaRunningValues& v) {
  const int64_t half = s.ViewWidth / 2;
  const int64_t lastStep = Half == PanoramaHalf::Left ? half : s.ViewWidth - half;
  const long double rowDrop = (long double)b.Height / (long double)s.ViewHeight;
  const long double angleStart =
      (long double)s.Angle * (Half == PanoramaHalf::Left ? LeftAngleScale : RightAngleScale);
  // None of these assignments can fault: their values stay far inside the 48-bit range.
  for (int64_t row = 0; row <= int64_t(s.ViewHeight) - 2; ++row) {
    v.RowOffset.Assign(v.RowStart - 2.0L);
    v.RowStart.Assign(v.RowStart - rowDrop);
    v.AngleFactor.Assign(angleStart);
    v.SourceColumn = v.ColumnSpan;
    const RowTarget target = TargetOf(b, panoOffset, row);
    for (int64_t step = 0; step <= lastStep; ++step) {
      const int64_t viewColumn = Half == PanoramaHalf::Left ? half - step : half + step;
      ColumnStep<Half>(target, viewColumn, step, v);
    }
  }
}

} // namespace

bool Nearest(long double value, int32_t& result) {
  return NearestInteger(value, result);
}

ColumnStepResult PanoramaColumnStep(const PanoramaBitmaps& bitmaps, int32_t panoOffset,
                                    PanoramaHalf half, int32_t viewRow, int64_t viewColumn,
                                    int32_t stepsOut, PanoramaRunningValues& values) {
  const RowTarget target = TargetOf(bitmaps, panoOffset, viewRow);
  if (half == PanoramaHalf::Left) {
    return ColumnStep<PanoramaHalf::Left>(target, viewColumn, stepsOut, values);
  }
  return ColumnStep<PanoramaHalf::Right>(target, viewColumn, stepsOut, values);
}

void RenderPanoramaTick(const PanoramaBitmaps& bitmaps, const PanoramaSettings& settings,
                        int32_t& panoOffset) {
  const int32_t width = bitmaps.Width, height = bitmaps.Height;
  PanoramaRunningValues v;

  panoOffset = AdvancePanoOffset(panoOffset, settings.SpeedStep);
  // A view that has been laid out has a row; without one the next step would divide by zero.
  if (settings.ViewHeight < 1) return;
  v.ColumnSpan.Assign(
      ((long double)height / (long double)settings.ViewHeight * (long double)settings.ViewWidth) *
          2.0L -
      (long double)settings.Stretch);
  panoOffset = WrapPanoOffset(panoOffset, width);
  if (width < 1 || height < 1) return; // a picture without pixels has nothing to sample

  v.RowStart.Assign((long double)height * 0.5L);
  v.HeightValue.Assign(v.RowStart * 2.0L);
  RenderHalf<PanoramaHalf::Left>(bitmaps, settings, panoOffset, v);

  v.RowStart.Assign((long double)height * 0.5L);
  RenderHalf<PanoramaHalf::Right>(bitmaps, settings, panoOffset, v);
}
