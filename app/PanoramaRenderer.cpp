// The panorama view renderer. Every right-hand side is evaluated in 80-bit extended precision
// (Extended.h) from the stored 48-bit running values, exact integers and the extended constants
// 0.1, 0.2 and K; each assignment to a running value rounds to 48-bit form. Faults of a column step
// are found by explicit tests before the operation that would raise them, never by a floating-point
// trap.
#include "app/PanoramaRenderer.h"
#include "app/PanoramaRendererPlan.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace vindral {

namespace {

using namespace panorama_detail;

// nearest() on the hot path: below 2^62 in magnitude the extended type's own rounding to an integer
// is exact, to nearest with ties to even.
inline bool NearestInteger(Extended value, int32_t& result) {
  if (!(value < 0x1p62 && value > -0x1p62)) return false; // also refuses NaN
  const int64_t integer = RoundToInteger(value);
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
inline ColumnStepResult SubtractQuotient(Real48& target, Extended numerator, Extended divisor) {
  if (divisor == 0) {
    return numerator == 0 ? ColumnStepResult::InvalidOperation : ColumnStepResult::ZeroDivisor;
  }
  return FromStatus(target.Assign(target - numerator / divisor));
}

// SourceColumn := SourceColumn -/+ ColumnSpan / (HeightValue x 2 + stepsOut).
template <PanoramaHalf Half>
inline ColumnStepResult MoveSourceColumn(PanoramaRunningValues& v, int64_t stepsOut) {
  const Extended divisor = v.HeightValue * 2 + Extended(stepsOut);
  // Adding the quotient is subtracting its negation, exactly.
  const Extended numerator =
      Half == PanoramaHalf::Left ? Extended(v.ColumnSpan) : -Extended(v.ColumnSpan);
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
  if (!NearestInteger(v.HeightValue * 0.5 - v.RowOffset, y)) {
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

// One half of the view, the left or the right: rows 0 to Hv - 2, each from the middle column
// outwards.
template <PanoramaHalf Half>
void RenderHalf(const PanoramaBitmaps& b, const PanoramaSettings& s, int32_t panoOffset,
                PanoramaRunningValues& v) {
  const int64_t half = s.ViewWidth / 2;
  const int64_t lastStep = Half == PanoramaHalf::Left ? half : s.ViewWidth - half;
  const Extended rowDrop = Extended(b.Height) / Extended(s.ViewHeight);
  const Extended angleStart =
      Extended(s.Angle) * (Half == PanoramaHalf::Left ? LeftAngleScale : RightAngleScale);
  // None of these assignments can fault: their values stay far inside the 48-bit range.
  for (int64_t row = 0; row <= int64_t(s.ViewHeight) - 2; ++row) {
    v.RowOffset.Assign(v.RowStart - 2);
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

// The straightforward tick: every row steps every running value. Taken only for views too wide
// for the renderer's tables, where it keeps the result exact without tables of that size.
void RenderTickPlainly(const PanoramaBitmaps& b, const PanoramaSettings& s, int32_t panoOffset,
                       PanoramaRunningValues& v) {
  RenderHalf<PanoramaHalf::Left>(b, s, panoOffset, v);
  v.RowStart.Assign(Extended(b.Height) * 0.5);
  RenderHalf<PanoramaHalf::Right>(b, s, panoOffset, v);
}

// Column steps of a half that the tables cover; a wider view (no screen has one) takes the
// straightforward tick.
constexpr int64_t MaxTableSteps = int64_t(1) << 16;

// The storage of one half's tables, grown (never shrunk) to the largest view met.
struct HalfTables {
  std::vector<int64_t> Column;
  std::vector<Extended> Divisor;
  std::vector<double> Factor, Bound, SourceColumn, AngleFactor;

  void Reserve(size_t steps) {
    if (SourceColumn.size() > steps) return;
    Column.resize(steps);
    Divisor.resize(steps);
    Factor.resize(steps);
    Bound.resize(steps);
    SourceColumn.resize(steps + 1);
    AngleFactor.resize(steps + 1);
  }
};

// Works out the SourceColumn and AngleFactor sequences of a half, as every row of it steps them,
// up to the first step where a row could not go on with them: its column faults (and so does
// every row's, and every later step's, since a fault at the start of a step changes nothing), a
// divisor is 0, or an update of a shared value faults (then rows go on with plain steps).
template <PanoramaHalf Half>
void PlanHalf(HalfPlan& plan, HalfTables& t, int32_t steps, Extended heightValue,
              Extended columnSpan, int32_t angle, int32_t panoOffset, int32_t width) {
  t.Reserve(size_t(steps));
  PanoramaRunningValues v;
  v.HeightValue.Assign(heightValue);
  v.ColumnSpan.Assign(columnSpan);
  v.SourceColumn = v.ColumnSpan;
  v.AngleFactor.Assign(Extended(angle) *
                       (Half == PanoramaHalf::Left ? LeftAngleScale : RightAngleScale));
  plan.Half = Half;
  plan.Steps = steps;
  plan.SharedSteps = steps;
  plan.RowEnds = false;
  int32_t j = 0;
  for (; j < steps; ++j) {
    t.SourceColumn[size_t(j)] = double(v.SourceColumn);
    t.AngleFactor[size_t(j)] = double(v.AngleFactor);
    int32_t x;
    if (!NearestInteger(v.SourceColumn, x)) {
      plan.RowEnds = true;
      break;
    }
    const Extended divisor = v.AngleFactor * v.HeightValue;
    if (divisor == 0) break;
    t.Column[size_t(j)] = PictureColumn(int64_t(x) + panoOffset, width);
    t.Divisor[size_t(j)] = divisor;
    FactorAndBound(divisor, t.Factor[size_t(j)], t.Bound[size_t(j)]);
    if (MoveSourceColumn<Half>(v, j) != ColumnStepResult::Done) break;
    if (v.AngleFactor.Assign(v.AngleFactor * AngleShrink) != Real48Status::Ok) break;
  }
  plan.SharedSteps = j;
  t.SourceColumn[size_t(j)] = double(v.SourceColumn);
  t.AngleFactor[size_t(j)] = double(v.AngleFactor);
  plan.Column = t.Column.data();
  plan.Divisor = t.Divisor.data();
  plan.Factor = t.Factor.data();
  plan.Bound = t.Bound.data();
  plan.SourceColumn = t.SourceColumn.data();
  plan.AngleFactor = t.AngleFactor.data();
}

// The view row a row of the plan writes (rows of the plan lie inside the view bitmap).
inline uint32_t* ViewRow(const TickPlan& p, int32_t row) {
  return p.Bitmaps->ViewPixels + int64_t(row) * p.Bitmaps->ViewStride;
}

inline int64_t ViewColumnOf(const TickPlan& p, const HalfPlan& h, int64_t step) {
  return h.Half == PanoramaHalf::Left ? p.Half - step : p.Half + step;
}

// Both halves of rows first to first + count - 1 in extended precision.
void StepRowsExtended(const TickPlan& plan, int32_t first, int32_t count) {
  for (int32_t row = first; row < first + count; ++row) {
    StepRowExtended(plan, plan.Left, row, 0, plan.RowOffset[row]);
    StepRowExtended(plan, plan.Right, row, 0, plan.RowOffset[row]);
  }
}

// Rows are handed out in groups of this many, the rows a vector kernel steps at once.
constexpr int32_t RowGroup = 8;

// The threads that share a tick's rows. The calling thread takes groups too; the workers wait
// between ticks and live as long as the program.
class RowPool {
public:
  ~RowPool() { Resize(1); }

  int32_t Threads() const { return int32_t(Workers.size()) + 1; }

  // Joins the workers and starts `threads - 1` new ones.
  void Resize(int32_t threads) {
    {
      std::lock_guard lock(M);
      Stopping = true;
    }
    Wake.notify_all();
    for (std::thread& worker : Workers) worker.join();
    Workers.clear();
    Stopping = false;
    // A worker starts from the tick count of now, so a tick handed out before it first looks is
    // still its to work at.
    const uint64_t now = Generation;
    for (int32_t i = 1; i < threads; ++i) Workers.emplace_back([this, now] { Serve(now); });
  }

  // Steps rows 0 to rows - 1 of the plan with the kernel, sharing the groups among the threads;
  // returns when all are done. Only workers that wake while the tick is open take part, so one
  // the system wakes late costs the tick nothing.
  void Run(const TickPlan& plan, int32_t rows, RowsKernel kernel) {
    NextRow.store(0, std::memory_order_relaxed);
    const bool share = !Workers.empty() && rows > RowGroup;
    if (share) {
      {
        std::lock_guard lock(M);
        Plan = &plan;
        Rows = rows;
        Kernel = kernel;
        Open = true;
        ++Generation;
      }
      Wake.notify_all();
    }
    Work(plan, rows, kernel);
    if (share) {
      std::unique_lock lock(M);
      Open = false;
      Finished.wait(lock, [this] { return Active == 0; });
    }
  }

private:
  void Work(const TickPlan& plan, int32_t rows, RowsKernel kernel) {
    for (;;) {
      const int32_t first = NextRow.fetch_add(RowGroup, std::memory_order_relaxed);
      if (first >= rows) return;
      kernel(plan, first, std::min(RowGroup, rows - first));
    }
  }

  void Serve(uint64_t seen) {
    for (;;) {
      const TickPlan* plan;
      int32_t rows;
      RowsKernel kernel;
      {
        std::unique_lock lock(M);
        Wake.wait(lock, [&] { return Stopping || Generation != seen; });
        if (Stopping) return;
        seen = Generation;
        if (!Open) continue; // that tick is over
        ++Active;
        plan = Plan;
        rows = Rows;
        kernel = Kernel;
      }
      Work(*plan, rows, kernel);
      bool last;
      {
        std::lock_guard lock(M);
        last = --Active == 0 && !Open;
      }
      if (last) Finished.notify_one();
    }
  }

  std::mutex M;
  std::condition_variable Wake, Finished;
  std::vector<std::thread> Workers;
  uint64_t Generation = 0; // counts the ticks handed to the workers
  bool Open = false;       // whether workers may still join the tick at hand
  int32_t Active = 0;      // workers at the tick's rows
  bool Stopping = false;
  // The tick at hand: set before the workers are woken, read-only while they work.
  const TickPlan* Plan = nullptr;
  int32_t Rows = 0;
  RowsKernel Kernel = nullptr;
  std::atomic<int32_t> NextRow{0};
};

RowsKernel KernelFunction(PanoramaKernel kernel) {
  const RowsKernel vector = VectorRowsKernel(kernel);
  return vector != nullptr ? vector : StepRowsExtended;
}

bool KernelRuns(PanoramaKernel kernel) {
  return kernel == PanoramaKernel::Extended || VectorKernelRuns(kernel);
}

int32_t AllCores() {
  return int32_t(std::max(1u, std::thread::hardware_concurrency()));
}

// The renderer's own state across ticks: its tables, its threads and its kernel. One tick runs at
// a time.
struct Renderer {
  Renderer() {
    // Room for the largest picture panorama mode shows, so that ticks do not allocate.
    RowOffset.reserve(size_t(PanoramaMaxHeight));
    Left.Reserve(size_t(PanoramaMaxWidth) + 2);
    Right.Reserve(size_t(PanoramaMaxWidth) + 2);
    Pool.Resize(AllCores());
  }

  std::mutex M;
  PanoramaKernel Kernel = WidestPanoramaKernel();
  std::vector<double> RowOffset; // per view row: RowOffset at the start of a half
  HalfTables Left, Right;
  RowPool Pool;
};

Renderer& TheRenderer() {
  static Renderer renderer;
  return renderer;
}

} // namespace

namespace panorama_detail {

void StepRowPlain(const TickPlan& plan, const HalfPlan& half, int32_t row, int32_t fromStep,
                  double rowOffset, double sourceColumn, double angleFactor) {
  PanoramaRunningValues v;
  v.HeightValue.Assign(plan.HeightValue);
  v.ColumnSpan.Assign(plan.ColumnSpan);
  v.RowOffset.Assign(rowOffset);
  v.SourceColumn.Assign(sourceColumn);
  v.AngleFactor.Assign(angleFactor);
  const RowTarget target = TargetOf(*plan.Bitmaps, plan.PanoOffset, row);
  for (int64_t step = fromStep; step < half.Steps; ++step) {
    const int64_t column = ViewColumnOf(plan, half, step);
    if (half.Half == PanoramaHalf::Left) {
      ColumnStep<PanoramaHalf::Left>(target, column, step, v);
    } else {
      ColumnStep<PanoramaHalf::Right>(target, column, step, v);
    }
  }
}

void StepRowExtended(const TickPlan& plan, const HalfPlan& half, int32_t row, int32_t fromStep,
                     double rowOffset) {
  const PanoramaBitmaps& b = *plan.Bitmaps;
  uint32_t* const view = ViewRow(plan, row);
  const Extended middle = plan.HeightValue * 0.5;
  Real48 offset;
  offset.Assign(rowOffset);
  for (int32_t j = fromStep; j < half.SharedSteps; ++j) {
    // A row that faults at the start of a step changes nothing, so every later step faults alike.
    int32_t y;
    if (!NearestInteger(middle - offset, y) || y < 0 || y >= b.Height) return;
    const int64_t column = ViewColumnOf(plan, half, j);
    if (column >= 0 && column < b.Width) {
      view[column] = b.SourcePixels[int64_t(y) * b.SourceStride + half.Column[j]];
    }
    // The shared updates of this step cannot fault (the tables end before one would).
    const double before = double(offset);
    if (offset.Assign(offset - offset / half.Divisor[j]) != Real48Status::Ok) {
      // The rest of the step is skipped: in the left half SourceColumn has moved, in the right
      // half it has not; AngleFactor has not shrunk.
      const bool left = half.Half == PanoramaHalf::Left;
      StepRowPlain(plan, half, row, j + 1, before, half.SourceColumn[j + (left ? 1 : 0)],
                   half.AngleFactor[j]);
      return;
    }
  }
  if (!half.RowEnds && half.SharedSteps < half.Steps) {
    StepRowPlain(plan, half, row, half.SharedSteps, double(offset),
                 half.SourceColumn[half.SharedSteps], half.AngleFactor[half.SharedSteps]);
  }
}

void FactorAndBound(Extended divisor, double& factor, double& bound) {
  const Extended exactFactor = 1 - 1 / divisor;
  factor = double(exactFactor);
  // Twice the bound proven in AdvanceOffsets, leaving room for the roundings of its own use.
  bound = double(Extended(0x1p-50) * Abs(exactFactor) + Extended(0x1p-60) / Abs(divisor));
}

bool ExtendedRowStep(double& rowOffset, Extended divisor) {
  Real48 offset;
  offset.Assign(rowOffset);
  if (offset.Assign(offset - offset / divisor) != Real48Status::Ok) return false;
  rowOffset = double(offset);
  return true;
}

bool ExtendedRow(double rowOffset, Extended middle, int32_t& y) {
  return NearestInteger(middle - rowOffset, y);
}

} // namespace panorama_detail

bool Nearest(Extended value, int32_t& result) {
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
      (Extended(height) / Extended(settings.ViewHeight) * Extended(settings.ViewWidth)) * 2 -
      Extended(settings.Stretch));
  panoOffset = WrapPanoOffset(panoOffset, width);
  if (width < 1 || height < 1) return; // a picture without pixels has nothing to sample

  v.RowStart.Assign(Extended(height) * 0.5);
  v.HeightValue.Assign(v.RowStart * 2);

  // Rows from H on lie outside the view bitmap and write nothing; no row depends on another.
  const int32_t rows = int32_t(std::min<int64_t>(int64_t(settings.ViewHeight) - 1, height));
  if (rows < 1) return;
  const int32_t half = settings.ViewWidth / 2;
  if (settings.ViewWidth < 0 || half >= MaxTableSteps) {
    RenderTickPlainly(bitmaps, settings, panoOffset, v);
    return;
  }
  const int64_t leftSteps = int64_t(half) + 1;
  // Right-half steps from W - half on aim beyond the view bitmap, and no later step comes back.
  const int64_t rightSteps =
      std::clamp<int64_t>(int64_t(width) - half, 0, int64_t(settings.ViewWidth) - half + 1);

  Renderer& r = TheRenderer();
  std::lock_guard lock(r.M);
  r.RowOffset.resize(size_t(rows));
  {
    const Extended rowDrop = Extended(height) / Extended(settings.ViewHeight);
    Real48 rowStart = v.RowStart, rowOffset;
    for (int32_t row = 0; row < rows; ++row) {
      rowOffset.Assign(rowStart - 2);
      rowStart.Assign(rowStart - rowDrop);
      r.RowOffset[size_t(row)] = double(rowOffset);
    }
  }
  TickPlan plan;
  plan.Bitmaps = &bitmaps;
  plan.PanoOffset = panoOffset;
  plan.Half = half;
  plan.Rows = rows;
  plan.HeightValue = v.HeightValue;
  plan.ColumnSpan = v.ColumnSpan;
  plan.RowOffset = r.RowOffset.data();
  PlanHalf<PanoramaHalf::Left>(plan.Left, r.Left, int32_t(leftSteps), v.HeightValue, v.ColumnSpan,
                               settings.Angle, panoOffset, width);
  PlanHalf<PanoramaHalf::Right>(plan.Right, r.Right, int32_t(rightSteps), v.HeightValue,
                                v.ColumnSpan, settings.Angle, panoOffset, width);
  r.Pool.Run(plan, rows, KernelFunction(r.Kernel));
}

bool PanoramaKernelAvailable(PanoramaKernel kernel) {
  return KernelRuns(kernel);
}

PanoramaKernel WidestPanoramaKernel() {
  for (const PanoramaKernel k :
       {PanoramaKernel::Avx512, PanoramaKernel::Avx2, PanoramaKernel::Sse2, PanoramaKernel::Neon}) {
    if (KernelRuns(k)) return k;
  }
  return PanoramaKernel::Extended;
}

bool SetPanoramaKernel(PanoramaKernel kernel) {
  if (!KernelRuns(kernel)) return false;
  Renderer& r = TheRenderer();
  std::lock_guard lock(r.M);
  r.Kernel = kernel;
  return true;
}

PanoramaKernel CurrentPanoramaKernel() {
  Renderer& r = TheRenderer();
  std::lock_guard lock(r.M);
  return r.Kernel;
}

void SetPanoramaThreads(int32_t count) {
  Renderer& r = TheRenderer();
  std::lock_guard lock(r.M);
  const int32_t threads = count < 1 ? AllCores() : count;
  if (threads != r.Pool.Threads()) r.Pool.Resize(threads);
}

int32_t PanoramaThreads() {
  Renderer& r = TheRenderer();
  std::lock_guard lock(r.M);
  return r.Pool.Threads();
}

} // namespace vindral
