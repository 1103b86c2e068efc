#pragma once
// The renderer's tables for one tick and the row kernels that read them. Within a tick the
// SourceColumn and AngleFactor sequences, and so each step's picture column and row divisor, are
// the same for every view row; only RowOffset depends on the row. The tables hold those shared
// sequences, worked out once per tick, and each row then steps RowOffset alone.

#include "app/PanoramaRenderer.h"

#include <cstdint>

namespace vindral {

namespace panorama_detail {

// The shared sequences of one half of a tick, step j = 0, 1, ... counted out from the middle.
struct HalfPlan {
  PanoramaHalf Half;
  int32_t Steps;              // column steps of a row: half + 1 (left) or Wv - half + 1 (right)
  int32_t SharedSteps;        // steps 0 to SharedSteps - 1 read the tables below
  bool RowEnds;               // after SharedSteps the row faults on its column and writes no more;
                              // otherwise a row goes on from there with plain column steps
  const int64_t* Column;      // per step: the picture column (x + PanoOffset) modulo W
  const Extended* Divisor;    // per step: AngleFactor x HeightValue, never 0
  const double* Factor;       // per step: 1 - 1 / Divisor, to the nearest double
  const double* Bound;        // per step: |RowOffset| x this bounds the double step's error
  const double* SourceColumn; // per step, and one past the last: SourceColumn at its start
  const double* AngleFactor;  // per step, and one past the last: AngleFactor at its start
};

// Everything a row reads: the bitmaps, the sizes and the per-tick values.
struct TickPlan {
  const PanoramaBitmaps* Bitmaps;
  int32_t PanoOffset;
  int32_t Half;            // Wv / 2: the middle view column
  int32_t Rows;            // rows to draw: rows 0 to Rows - 1 (rows outside the bitmap need none)
  Extended HeightValue;    // H as a 48-bit value
  Extended ColumnSpan;     // ColumnSpan as a 48-bit value
  const double* RowOffset; // per view row: RowOffset at the start of either half
  HalfPlan Left, Right;
};

// One half of view row `row` from step `fromStep`, RowOffset standing at `rowOffset`, in extended
// precision: table steps while they last, then plain column steps. The exact path every kernel
// falls back on.
void StepRowExtended(const TickPlan& plan, const HalfPlan& half, int32_t row, int32_t fromStep,
                     double rowOffset);

// One half of a row from step `fromStep` with plain column steps, from the running values given.
void StepRowPlain(const TickPlan& plan, const HalfPlan& half, int32_t row, int32_t fromStep,
                  double rowOffset, double sourceColumn, double angleFactor);

// The exact forms of a row's own work in a step, for the vector kernels' lanes that need them:
// RowOffset := RowOffset - RowOffset / divisor (false on an overflow, `rowOffset` untouched), and
// y := nearest(middle - RowOffset) (false when out of range).
bool ExtendedRowStep(double& rowOffset, Extended divisor);
bool ExtendedRow(double rowOffset, Extended middle, int32_t& y);

// A step's Factor (1 - 1 / divisor, to the nearest double) and Bound (|RowOffset| x Bound bounds
// the vector step's error twice over; PanoramaRendererVector.cpp gives the proof).
void FactorAndBound(Extended divisor, double& factor, double& bound);

// A row kernel: both halves of rows first to first + count - 1 (count at most 8), left half first.
using RowsKernel = void (*)(const TickPlan& plan, int32_t first, int32_t count);

// The vector kernels (PanoramaRendererVector.cpp): eight rows at a time in double precision with
// the exact step wherever the bound does not show it exact. The form of `kernel`, or null where
// this build holds none (PanoramaKernel::Extended among them); whether the processor runs it.
RowsKernel VectorRowsKernel(PanoramaKernel kernel);
bool VectorKernelRuns(PanoramaKernel kernel);

// The two parts of a vector kernel's step over its eight lanes, exposed for tests: the row each
// lane samples, and each lane's RowOffset update. Both null where the build holds no such form.
struct VectorKernelParts {
  void (*SampleRows)(const double* offsets, Extended middle, const bool* live, int32_t* y,
                     bool* ok);
  void (*AdvanceOffsets)(double* offsets, double factor, double bound, Extended divisor,
                         const bool* live, bool* ok);
};
VectorKernelParts VectorKernelPartsOf(PanoramaKernel kernel);

} // namespace panorama_detail

} // namespace vindral
