#pragma once
// The panorama view renderer: the turn of the view, and the tick that draws the bent view into
// the view bitmap by running recurrences along each view row (which pictures it takes, and at
// what size, is PanoramaSize.h). It works on raw pixel rows only, so it needs no window system.

#include "app/PanoramaSize.h"
#include "app/Real48.h"

#include <cstdint>

namespace vindral {

// First step of a tick: the view turns by SpeedStep picture columns (32-bit signed arithmetic,
// which wraps).
constexpr int32_t AdvancePanoOffset(int32_t panoOffset, int32_t speedStep) {
  return int32_t(uint32_t(panoOffset) + uint32_t(speedStep));
}

// Keeps the turn within 0 to W: past W it starts again at 0, below 0 it starts again at W (not at
// the remainder).
constexpr int32_t WrapPanoOffset(int32_t panoOffset, int32_t width) {
  if (panoOffset > width) panoOffset = 0;
  if (panoOffset < 0) panoOffset = width;
  return panoOffset;
}

// The two 32-bit bitmaps of panorama mode as the switch into it recorded them. Both are W x H:
// pixel (row, column) lies at row-0 address + row x stride + column.
struct PanoramaBitmaps {
  const uint32_t* SourcePixels; // row 0 of the picture bitmap
  int32_t SourceStride;         // pixels from row 0 to row 1 of the picture (negative: bottom-up)
  uint32_t* ViewPixels;         // row 0 of the view bitmap
  int32_t ViewStride;           // pixels from row 0 to row 1 of the view bitmap
  int32_t Width;                // W: columns of the picture, and of the view bitmap
  int32_t Height;               // H: rows of the picture, and of the view bitmap
};

// What a tick reads from the window besides the bitmaps.
struct PanoramaSettings {
  int32_t ViewWidth;  // Wv: width of the view control at the last resize
  int32_t ViewHeight; // Hv: height of the view control at the last resize
  int32_t Angle;      // A: the "Angle" slider's value
  int32_t Stretch;    // S: the "Stretch" slider's value
  int32_t SpeedStep;  // picture columns the view turns per tick
};

// The renderer's running values, each a 48-bit real.
struct PanoramaRunningValues {
  Real48 HeightValue;  // H
  Real48 ColumnSpan;   // picture column at the view's middle before turning; the column step's
                       // numerator
  Real48 RowStart;     // per view row: starts at H / 2 and drops by H / Hv per row
  Real48 RowOffset;    // per column: how far above the picture's middle row the sampled row lies
  Real48 SourceColumn; // per column: the picture column sampled, before turning
  Real48 AngleFactor;  // per column: A x 0.2 (left) or A x 0.1 (right), shrinking by K per column
};

// The two halves of a view row, drawn outwards from the middle column.
enum class PanoramaHalf : uint8_t {
  Left,  // columns half down to 0: the column moves first, then the row
  Right, // columns half up to Wv: the row moves first, then the column
};

// How a column step ended. Every value but Done is a fault that skipped the rest of the step.
enum class ColumnStepResult : uint8_t {
  Done,                 // pixel copied (when inside the view bitmap) and every value updated
  ConversionOutOfRange, // y or x lies outside the 32-bit signed range
  RowOutsidePicture,    // y lies outside 0 to H - 1
  ZeroDivisor,          // a non-zero value divided by zero
  InvalidOperation,     // 0 / 0, or a result that is not a number
  Overflow,             // a running value would reach 2^127
};

// A x these gives a row's first AngleFactor in the left and the right half (the extended values
// nearest to 0.2 and 0.1), and AngleFactor shrinks by K per column (the one nearest to 100/101):
// each one correctly rounded quotient.
inline constexpr Extended LeftAngleScale = Extended(2) / Extended(10);
inline constexpr Extended RightAngleScale = Extended(1) / Extended(10);
inline constexpr Extended AngleShrink = Extended(100) / Extended(101);

// nearest(value): the nearest integer, ties going to the even one. False, with `result` untouched,
// when that integer lies outside the 32-bit signed range or the value is not a number.
bool Nearest(Extended value, int32_t& result);

// One column step of a view row. `stepsOut` counts the steps from the view's middle (j in the left
// half, Wv - j in the right); `viewColumn` is the view column it writes in row `viewRow`. Reads and
// updates the running values as the step's order for `half` says.
ColumnStepResult PanoramaColumnStep(const PanoramaBitmaps& bitmaps, int32_t panoOffset,
                                    PanoramaHalf half, int32_t viewRow, int64_t viewColumn,
                                    int32_t stepsOut, PanoramaRunningValues& values);

// One tick of the panorama timer: turns the view (`panoOffset` in and out) and draws view rows 0 to
// Hv - 2 of both halves into the view bitmap. Pixels of failed column steps, of the last view row
// and outside the view bitmap are not written. What every row shares is worked out once; the rows
// are shared among the renderer's worker threads, all joined before it returns. Allocates nothing
// once its tables have grown to the sizes in use.
void RenderPanoramaTick(const PanoramaBitmaps& bitmaps, const PanoramaSettings& settings,
                        int32_t& panoOffset);

// The top-left part of the view bitmap that a tick may write (within the bitmap): ViewWidth + 1
// columns, since the right half's last step lies one column past the view, and rows 0 to
// ViewHeight - 2.
struct PanoramaViewPart {
  int32_t Columns;
  int32_t Rows;
};
constexpr PanoramaViewPart ViewPartWritten(const PanoramaSettings& settings) {
  return {settings.ViewWidth < 0 ? 0 : settings.ViewWidth + 1,
          settings.ViewHeight < 1 ? 0 : settings.ViewHeight - 1};
}

// How the rows of a tick are stepped. Every form gives the same pixels to the last bit.
enum class PanoramaKernel : uint8_t {
  Extended, // one row at a time in extended precision
  Sse2,     // eight rows at a time in double precision where a bound shows it exact (x86's base)
  Avx2,     // the same with AVX2
  Avx512,   // the same with AVX-512
  Neon,     // the same with arm64's Advanced SIMD
};

// Whether this build and this processor can run a kernel.
bool PanoramaKernelAvailable(PanoramaKernel kernel);

// The widest kernel available: what ticks use unless told otherwise.
PanoramaKernel WidestPanoramaKernel();

// The kernel ticks use: at the start the widest available one. For tests and benchmarks; an
// unavailable kernel is refused (false) and the current one kept.
bool SetPanoramaKernel(PanoramaKernel kernel);
PanoramaKernel CurrentPanoramaKernel();

// The number of threads a tick's rows are shared among, the calling one included: at the start,
// and for 0, every core the processor offers. For tests and benchmarks.
void SetPanoramaThreads(int32_t count);
int32_t PanoramaThreads();

} // namespace vindral
