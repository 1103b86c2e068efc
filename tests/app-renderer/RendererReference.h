#pragma once
// Test helpers for the panorama renderer: bottom-up 32-bit bitmaps whose pixels name their own
// position, and a plain second computation of the renderer's arithmetic (48-bit rounding done the
// long way from the extended value's fields, one view row stepped with local variables) that the
// renderer's output is held against. The second computation is the same on every processor: it
// evaluates in the software extended type (or, where the compiler has no 128-bit integers, in the
// x87's long double, which that type equals bit for bit), never in whatever long double the
// platform has, so a renderer that computed in another precision would not agree with it.

#include "app/PanoramaRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vindral {

namespace renderer_test {

// The colour of a new view bitmap; never the code of a picture pixel.
inline constexpr uint32_t White = 0xFFFFFFFFu;

// A W x H bitmap of 32-bit pixels stored bottom-up, as the platform keeps them: row 0 is the last
// row in memory and the distance from row 0 to row 1 is -W. The buffer is exactly W x H, so the
// sanitizer sees any access outside the bitmap.
class BottomUpBitmap {
public:
  BottomUpBitmap(int32_t width, int32_t height, uint32_t fill)
      : W(width), H(height), Pixels(size_t(width) * size_t(height), fill) {}

  uint32_t* Row0() { return Pixels.data() + size_t(H - 1) * size_t(W); }
  int32_t Stride() const { return -W; }
  uint32_t At(int32_t row, int32_t column) const {
    return Pixels[size_t(H - 1 - row) * size_t(W) + size_t(column)];
  }
  int32_t Width() const { return W; }
  bool operator==(const BottomUpBitmap& other) const {
    return W == other.W && H == other.H && Pixels == other.Pixels;
  }
  int32_t Height() const { return H; }

private:
  int32_t W;                    // columns
  int32_t H;                    // rows
  std::vector<uint32_t> Pixels; // rows bottom-up, row H - 1 first
};

// The code a picture pixel carries: its row and column.
inline uint32_t PixelCode(int32_t width, int32_t row, int32_t column) {
  return uint32_t(row) * uint32_t(width) + uint32_t(column);
}

// A picture whose every pixel holds its PixelCode.
inline BottomUpBitmap CodedPicture(int32_t width, int32_t height) {
  BottomUpBitmap picture(width, height, 0);
  for (int32_t row = 0; row < height; ++row) {
    uint32_t* line = picture.Row0() + int64_t(row) * picture.Stride();
    for (int32_t column = 0; column < width; ++column) line[column] = PixelCode(width, row, column);
  }
  return picture;
}

#if VINDRAL_SOFT_EXTENDED_BUILT
using ReferenceExtended = SoftExtended;
#else
using ReferenceExtended = Extended; // the x87's long double, Extended.h makes sure
#endif

// The same 80-bit value in the renderer's extended type and in the reference's.
inline ReferenceExtended ToReference(Extended value) {
#if VINDRAL_SOFT_EXTENDED_BUILT
  return SoftExtended::FromFields(FieldsOf(value));
#else
  return value;
#endif
}
inline Extended ToRenderer(ReferenceExtended value) {
  return ExtendedOf(FieldsOf(value));
}

// The result of storing a value in a 48-bit real, worked out independently.
struct Stored48 {
  Real48Status Status; // Ok, Overflow or Invalid
  double Value;        // the stored value when Ok (every 48-bit value is a double)
};

// 40 significant bits, half away from zero on the first bit dropped; then the range 2^-128 to just
// below 2^127 (below: +0; reaching 2^127: overflow).
inline Stored48 ReferenceRound48(ReferenceExtended value) {
  const ExtendedFields f = FieldsOf(value);
  const int exponent = (f.SignExponent & 0x7FFF) - 16383; // of the significand's bit 63
  if (exponent == 0x7FFF - 16383) {
    return {f.Significand == uint64_t(1) << 63 ? Real48Status::Overflow : Real48Status::Invalid, 0};
  }
  if (exponent < -200) return {Real48Status::Ok, 0.0}; // zeros and denormals among them
  if (exponent > 200) return {Real48Status::Overflow, 0};
  const uint64_t kept = (f.Significand >> 24) + ((f.Significand >> 23) & 1); // 40 bits, or 2^40
  const double magnitude = std::ldexp(double(kept), exponent - 39);
  if (magnitude < std::ldexp(1.0, -128)) return {Real48Status::Ok, 0.0};
  if (magnitude >= std::ldexp(1.0, 127)) return {Real48Status::Overflow, 0};
  return {Real48Status::Ok, (f.SignExponent & 0x8000) != 0 ? -magnitude : magnitude};
}

// The nearest integer, ties to even, when it lies in the 32-bit signed range.
inline std::optional<int64_t> ReferenceNearest(ReferenceExtended value) {
  if (!(value < 0x1p62 && value > -0x1p62)) return std::nullopt;
  const int64_t integer = RoundToInteger(value);
  if (integer < INT32_MIN || integer > INT32_MAX) return std::nullopt;
  return integer;
}

// The extended value nearest to p / q, for p / q in [2^-n-1, 2^-n) and no tie: its significand is
// p x 2^(64+n) / q rounded, worked out by long division.
inline ReferenceExtended NearestExtendedQuotient(uint64_t p, uint64_t q, int n) {
  uint64_t quotient = p / q, remainder = p % q;
  for (int bit = 0; bit < 64 + n; ++bit) {
    quotient <<= 1;
    remainder <<= 1;
    if (remainder >= q) {
      remainder -= q;
      quotient |= 1;
    }
  }
  if (2 * remainder >= q) ++quotient;
  return ReferenceExtended(quotient) * ReferenceExtended(std::ldexp(1.0, -64 - n));
}

// 100/101 to the nearest extended value: in [1/2, 1), and 101 is odd, so there is no tie.
inline ReferenceExtended NearestTo100Over101() {
  return NearestExtendedQuotient(100, 101, 0);
}

// A whole panorama tick's inputs.
struct Scene {
  int32_t W, H;       // picture size
  int32_t Wv, Hv;     // view size at the last resize
  int32_t Angle;      // A
  int32_t Stretch;    // S
  int32_t PanoOffset; // the turn the tick uses (after its own step and wrap)
};

// A scene's name as a test name: picture, view, Angle, Stretch and turn, letters and digits only.
inline std::string SceneName(const Scene& s) {
  auto signedPart = [](int32_t value) {
    std::string text = value < 0 ? "m" : "";
    return text.append(std::to_string(value < 0 ? -int64_t(value) : int64_t(value)));
  };
  return "Picture" + std::to_string(s.W) + "x" + std::to_string(s.H) + "View" +
         std::to_string(s.Wv) + "x" + std::to_string(s.Hv) + "Angle" + signedPart(s.Angle) +
         "Stretch" + signedPart(s.Stretch) + "Turn" + signedPart(s.PanoOffset);
}

inline void PrintTo(const Scene& s, std::ostream* out) {
  *out << SceneName(s);
}

// A run of ticks: the scene's sizes and sliders, the turn before the first tick and the speed.
struct TickScene {
  const char* Name;
  int32_t W, H, Wv, Hv, Angle, Stretch;
  int32_t PanoOffset; // before the first tick
  int32_t Speed;      // SpeedStep
};

inline void PrintTo(const TickScene& s, std::ostream* out) {
  *out << s.Name;
}

// The view bitmap a tick starts from: pixels that no picture pixel's code equals, different per
// position, so that a pixel written where none should be, or left where one should be, shows.
inline BottomUpBitmap StartingView(int32_t width, int32_t height) {
  BottomUpBitmap view(width, height, 0);
  for (int32_t row = 0; row < height; ++row) {
    uint32_t* line = view.Row0() + int64_t(row) * view.Stride();
    for (int32_t column = 0; column < width; ++column) {
      line[column] = 0xF0000000u | (PixelCode(width, row, column) & 0x0FFFFFFFu);
    }
  }
  return view;
}

// A small xorshift generator: seeded scenes are the same on every run and every processor.
class Random {
public:
  explicit Random(uint64_t seed) : State(seed) {}
  uint64_t Next() {
    State ^= State << 13;
    State ^= State >> 7;
    State ^= State << 17;
    return State;
  }
  // An integer from low to high, each end included.
  int32_t Uniform(int32_t low, int32_t high) {
    return int32_t(low + int64_t(Next() % uint64_t(int64_t(high) - low + 1)));
  }
  // An integer from low to high, spread evenly over their logarithms.
  int32_t LogUniform(int32_t low, int32_t high) {
    const double u = double(Next() >> 11) * 0x1p-53;
    const double value = std::exp(std::log(double(low)) + u * std::log(double(high) / low));
    return std::clamp(int32_t(std::lround(value)), low, high);
  }

private:
  uint64_t State;
};

// The seed of the renderer's seeded sweep of scenes.
inline constexpr uint64_t SweepSeed = 0x9E3779B97F4A7C15u;

// Scene `index` of a sweep over the whole range of panorama mode: pictures 640 to 11000 x 1 to
// 1500, views 1 x 1 to 3840 x 2160, every Angle and Stretch, speeds -100 to 100. Sizes are drawn
// evenly over their logarithms so that small and large ones both come up; a scene with many column
// steps is kept only now and then, so that a sweep stays quick. Unnamed.
inline TickScene SweepScene(Random& random, int index) {
  TickScene s{};
  for (;;) {
    s.W = random.LogUniform(640, 11000);
    s.H = random.LogUniform(1, 1500);
    s.Wv = random.LogUniform(1, 3840);
    s.Hv = random.LogUniform(1, 2160);
    const int64_t steps = int64_t(std::min(s.Hv, s.H)) * s.Wv;
    if (steps <= 20000 || (steps <= 200000 && index % 8 == 0) || index % 250 == 0) break;
  }
  s.Angle = random.Next() % 3 == 0 ? random.LogUniform(1, 3000) : random.Uniform(1, 3000);
  s.Stretch = random.Uniform(-s.W, s.W / 3);
  s.PanoOffset = random.Uniform(0, s.W);
  s.Speed = random.Uniform(-100, 100);
  return s;
}

// Views of odd picture heights with small Angle values: RowOffset decays far below 2^-61 of H / 2
// long before the 48-bit store flushes it, so H / 2 - RowOffset, which lies a hair below a half,
// rounds to the half itself in 64 significant bits and the row goes to the even neighbour. A
// renderer computing in a wider type (arm64's 113-bit long double) keeps the hair and picks the
// other row. A seeded set of `count`.
inline std::vector<Scene> OddHeightSmallAngleScenes(int count) {
  Random random(0xD1B54A32D192ED03u);
  std::vector<Scene> scenes;
  for (int i = 0; i < count; ++i) {
    Scene s{};
    s.W = random.Uniform(640, 3639);
    s.H = 2 * random.Uniform(0, 399) + 101; // odd, 101 to 899
    s.Wv = random.Uniform(640, 1280);
    s.Hv = random.Uniform(50, 249);
    s.Angle = random.Uniform(1, 6);
    s.Stretch = random.Uniform(0, s.W / 3 + s.W) - s.W;
    s.PanoOffset = random.Uniform(0, s.W);
    scenes.push_back(s);
  }
  return scenes;
}

// Today's straightforward tick, kept as the reference for the renderer: every view row from 0 to
// Hv - 2 steps every running value through every column step, with the renderer's own column
// step.
inline void ReferenceTick(const PanoramaBitmaps& b, const PanoramaSettings& s,
                          int32_t& panoOffset) {
  PanoramaRunningValues v;
  panoOffset = AdvancePanoOffset(panoOffset, s.SpeedStep);
  if (s.ViewHeight < 1) return;
  v.ColumnSpan.Assign((Extended(b.Height) / Extended(s.ViewHeight) * Extended(s.ViewWidth)) * 2 -
                      Extended(s.Stretch));
  panoOffset = WrapPanoOffset(panoOffset, b.Width);
  if (b.Width < 1 || b.Height < 1) return;
  v.RowStart.Assign(Extended(b.Height) * 0.5);
  v.HeightValue.Assign(v.RowStart * 2);
  const int64_t half = s.ViewWidth / 2;
  const Extended rowDrop = Extended(b.Height) / Extended(s.ViewHeight);
  for (const PanoramaHalf side : {PanoramaHalf::Left, PanoramaHalf::Right}) {
    const bool left = side == PanoramaHalf::Left;
    if (!left) v.RowStart.Assign(Extended(b.Height) * 0.5);
    const int64_t lastStep = left ? half : s.ViewWidth - half;
    const Extended angleStart = Extended(s.Angle) * (left ? LeftAngleScale : RightAngleScale);
    for (int64_t row = 0; row <= int64_t(s.ViewHeight) - 2; ++row) {
      v.RowOffset.Assign(v.RowStart - 2);
      v.RowStart.Assign(v.RowStart - rowDrop);
      v.AngleFactor.Assign(angleStart);
      v.SourceColumn = v.ColumnSpan;
      for (int64_t step = 0; step <= lastStep; ++step) {
        PanoramaColumnStep(b, panoOffset, side, int32_t(row), left ? half - step : half + step,
                           int32_t(step), v);
      }
    }
  }
}

// What one column step copies: the picture pixel, or nothing when the step faulted first.
struct ReferenceStep {
  bool Copied;        // whether the step got as far as the copy
  int32_t Row;        // picture row copied
  int32_t Column;     // picture column copied
  int64_t ViewColumn; // view column it goes to
};

// The running values at the start of view row `row`, as far as a row needs them.
struct ReferenceRowStart {
  double HeightValue, ColumnSpan, RowOffset, AngleFactor;
};

inline double Keep(ReferenceExtended value) {
  return ReferenceRound48(value).Value; // these stores cannot fault
}

inline ReferenceRowStart ReferenceStartOfRow(const Scene& s, int32_t row, bool left) {
  using X = ReferenceExtended;
  const double span = Keep((X(s.H) / X(s.Hv) * X(s.Wv)) * 2 - X(s.Stretch));
  double rowStart = Keep(X(s.H) * 0.5);
  const double heightValue = Keep(X(rowStart) * 2);
  for (int32_t r = 0; r < row; ++r) rowStart = Keep(X(rowStart) - X(s.H) / X(s.Hv));
  const X scale = left ? NearestExtendedQuotient(2, 10, 2) : NearestExtendedQuotient(1, 10, 3);
  return {heightValue, span, Keep(X(rowStart) - 2), Keep(X(s.Angle) * scale)};
}

// The running values one column step reads and writes, each a 48-bit value.
struct ReferenceValues {
  double HeightValue, ColumnSpan, RowOffset, SourceColumn, AngleFactor;
};

// What one column step did: the picture pixel it copied, if it got that far, and how it ended.
struct ReferenceStepResult {
  ColumnStepResult Result; // Done, or the fault that ended it
  bool Copied;             // whether the step got as far as the copy
  int32_t Row;             // picture row copied
  int32_t Column;          // picture column copied
};

// value := value - numerator / divisor, or the fault of that assignment.
inline ColumnStepResult ReferenceSubtract(double& value, ReferenceExtended numerator,
                                          ReferenceExtended divisor) {
  if (divisor == 0) {
    return numerator == 0 ? ColumnStepResult::InvalidOperation : ColumnStepResult::ZeroDivisor;
  }
  const Stored48 next = ReferenceRound48(ReferenceExtended(value) - numerator / divisor);
  if (next.Status == Real48Status::Overflow) return ColumnStepResult::Overflow;
  if (next.Status == Real48Status::Invalid) return ColumnStepResult::InvalidOperation;
  value = next.Value;
  return ColumnStepResult::Done;
}

// One column step written out plainly: y and x, the copy, then in the left half the column move
// before the row pull, in the right half the other way round, then AngleFactor x K.
inline ReferenceStepResult ReferenceColumnStep(ReferenceValues& v, bool left, int64_t stepsOut,
                                               int32_t width, int32_t height, int32_t panoOffset) {
  using X = ReferenceExtended;
  const auto y = ReferenceNearest(X(v.HeightValue) * 0.5 - X(v.RowOffset));
  const auto x = ReferenceNearest(X(v.SourceColumn));
  if (!y || !x) return {ColumnStepResult::ConversionOutOfRange, false, 0, 0};
  if (*y < 0 || *y >= height) return {ColumnStepResult::RowOutsidePicture, false, 0, 0};
  const int64_t column = ((*x + panoOffset) % width + width) % width;
  ReferenceStepResult done{ColumnStepResult::Done, true, int32_t(*y), int32_t(column)};

  auto moveColumn = [&] {
    const X divisor = X(v.HeightValue) * 2 + X(stepsOut);
    if (divisor == 0) {
      return v.ColumnSpan == 0 ? ColumnStepResult::InvalidOperation : ColumnStepResult::ZeroDivisor;
    }
    const X quotient = X(v.ColumnSpan) / divisor;
    const Stored48 next =
        ReferenceRound48(left ? X(v.SourceColumn) - quotient : X(v.SourceColumn) + quotient);
    if (next.Status != Real48Status::Ok) return ColumnStepResult::Overflow; // finite operands
    v.SourceColumn = next.Value;
    return ColumnStepResult::Done;
  };
  auto pullRow = [&] {
    return ReferenceSubtract(v.RowOffset, X(v.RowOffset), X(v.AngleFactor) * X(v.HeightValue));
  };
  if ((done.Result = left ? moveColumn() : pullRow()) != ColumnStepResult::Done) return done;
  if ((done.Result = left ? pullRow() : moveColumn()) != ColumnStepResult::Done) return done;
  const Stored48 angle = ReferenceRound48(X(v.AngleFactor) * NearestTo100Over101());
  if (angle.Status != Real48Status::Ok) {
    done.Result = ColumnStepResult::Overflow;
    return done;
  }
  v.AngleFactor = angle.Value;
  return done;
}

// One half of view row `row`, step by step from the middle outwards.
inline std::vector<ReferenceStep> ReferenceHalfRow(const Scene& s, int32_t row, bool left) {
  const ReferenceRowStart start = ReferenceStartOfRow(s, row, left);
  ReferenceValues v{start.HeightValue, start.ColumnSpan, start.RowOffset, start.ColumnSpan,
                    start.AngleFactor};
  const int32_t half = s.Wv / 2;
  const int32_t last = left ? half : s.Wv - half;
  std::vector<ReferenceStep> steps;
  for (int32_t j = 0; j <= last; ++j) {
    const ReferenceStepResult step = ReferenceColumnStep(v, left, j, s.W, s.H, s.PanoOffset);
    steps.push_back({step.Copied, step.Row, step.Column, left ? half - j : half + j});
  }
  return steps;
}

// View row `row` as a tick leaves it, W pixels wide, from the pixels it held before.
inline std::vector<uint32_t> ReferenceViewRow(const Scene& s, int32_t row, uint32_t before) {
  std::vector<uint32_t> line(size_t(s.W), before);
  for (const bool left : {true, false}) {
    for (const ReferenceStep& step : ReferenceHalfRow(s, row, left)) {
      if (step.Copied && step.ViewColumn >= 0 && step.ViewColumn < s.W) {
        line[size_t(step.ViewColumn)] = PixelCode(s.W, step.Row, step.Column);
      }
    }
  }
  return line;
}

} // namespace renderer_test

} // namespace vindral
