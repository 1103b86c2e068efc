// The vector row kernel: eight view rows stepped side by side in double precision, each step
// accepted only where a proven bound shows that it gives the 48-bit value and the nearest integer
// the extended-precision step gives; the exact step is taken wherever it does not.
//
// The kernel is written once, with the compiler's generic vectors of eight doubles, and compiled
// for each instruction set in a section of its own below: SSE2 (the x86 base), AVX2 and AVX-512
// through function target attributes, chosen at run time, and arm64's Advanced SIMD (its base).
// Every routine of the body is always inlined into those entry points, which have internal linkage
// like the body: no code built for a wider set is reachable through a symbol another object could
// bind to, and what the kernel calls out of line (the exact steps) is built for the base set. The
// proofs count on double operations rounded to 53 bits one by one: no contraction into fused
// multiply-adds (-ffp-contract=off) and no wider evaluation (FLT_EVAL_METHOD 0).

#include "app/PanoramaRendererPlan.h"

#include <algorithm>
#include <cfloat>
#include <cstdint>

#if VINDRAL_SIMD && (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
#define VINDRAL_RENDERER_X86 1
#else
#define VINDRAL_RENDERER_X86 0
#endif
#if VINDRAL_SIMD && defined(__aarch64__)
#define VINDRAL_RENDERER_NEON 1
#else
#define VINDRAL_RENDERER_NEON 0
#endif

#if (VINDRAL_RENDERER_X86 || VINDRAL_RENDERER_NEON) && FLT_EVAL_METHOD != 0
#error "the vector kernel's bounds need double arithmetic rounded to double (on i686: -mfpmath=sse)"
#endif

namespace vindral {

namespace panorama_detail {

#if VINDRAL_RENDERER_X86 || VINDRAL_RENDERER_NEON

// ---------------------------------------------------------------------------------------------
// The body, in generic vectors

namespace {

#define VINDRAL_KERNEL_INLINE inline __attribute__((always_inline))

using Doubles = double __attribute__((vector_size(64)));
using Bits = uint64_t __attribute__((vector_size(64)));
using Masks = int64_t __attribute__((vector_size(64)));
constexpr int Lanes = 8;
// How many column steps ahead the pixels a row reads and writes are fetched.
constexpr int32_t PrefetchSteps = 32;

constexpr uint64_t SignBit = uint64_t(1) << 63;
constexpr uint64_t LeastBits = uint64_t(1023 - 128) << 52; // 2^-128 as a double
constexpr uint64_t CutMask = (uint64_t(1) << 13) - 1;      // the 13 bits a double has beyond 40
constexpr uint64_t FirstCutBit = uint64_t(1) << 12;

VINDRAL_KERNEL_INLINE Doubles Splat(double value) {
  return Doubles{} + value;
}

VINDRAL_KERNEL_INLINE Doubles Abs(Doubles value) {
  return (Doubles)((Bits)value & ~SignBit);
}

// Lane masks (all ones where true) in integer arithmetic, which every set keeps in vector
// registers. Comparisons would be split into single lanes: SSE2 has no 64-bit lane comparison, and
// GCC 12 splits those of eight-lane vectors in functions compiled for AVX-512 through the target
// attribute.
//
// a < b, for lanes below 2^63.
VINDRAL_KERNEL_INLINE Masks Below(Bits a, Bits b) {
  return (Masks)(Bits{} - ((a - b) >> 63));
}

// a == b.
VINDRAL_KERNEL_INLINE Masks Equal(Bits a, Bits b) {
  const Bits difference = a ^ b;
  return (Masks)(((difference | (Bits{} - difference)) >> 63) - 1);
}

// |x| < limit, for a positive finite limit: the bit patterns of magnitudes are ordered as their
// values are, with NaN above every one.
VINDRAL_KERNEL_INLINE Masks MagnitudeBelow(Doubles x, double limit) {
  return Below((Bits)Abs(x), (Bits)Splat(limit));
}

// The 48-bit rounding of doubles (each an exact value): 40 significant bits, half away from zero,
// a magnitude below 2^-128 giving +0. The callers keep magnitudes below 2^127. It is monotonic:
// a <= b gives Round48(a) <= Round48(b).
VINDRAL_KERNEL_INLINE Bits Round48(Doubles value) {
  const Bits bits = (Bits)value;
  const Bits magnitude = ((bits & ~SignBit) + FirstCutBit) & ~CutMask;
  return (magnitude | (bits & SignBit)) & ~(Bits)Below(magnitude, Bits{} + LeastBits);
}

VINDRAL_KERNEL_INLINE Doubles Load(const double* values) {
  Doubles v;
  __builtin_memcpy(&v, values, sizeof v);
  return v;
}

// The row each lane samples, y := nearest(H / 2 - RowOffset) with `middle` = H / 2: false in `ok`
// where y lies outside the 32-bit range. Lanes not `live` are left alone.
//
// The extended evaluation rounds fl64(z), z = H / 2 - R exactly (fl64: rounding to 64 significant
// bits, relative error at most u = 2^-64). The double d = fl53(z) lies within 2^-53 |d| <= 2^-33
// of z where |d| < 2^20. Where d lies less than 1/2 - 2^-30 from its nearest integer n, z and
// fl64(z) both lie less than 1/2 from n, so nearest gives n, without a tie. Elsewhere the extended
// form decides.
VINDRAL_KERNEL_INLINE void SampleRows(const double* offsets, Extended middle, const bool* live,
                                      int32_t* y, bool* ok) {
  const Doubles d = Splat(double(middle)) - Load(offsets);
  const Doubles shift = Splat(0x1.8p52); // adding and removing it rounds to even
  const Doubles n = (d + shift) - shift; // exact for |d| < 2^51
  const Masks sure = MagnitudeBelow(d - n, 0.5 - 0x1p-30) & MagnitudeBelow(d, 0x1p20);
  alignas(64) double rows[Lanes];
  alignas(64) int64_t sureLanes[Lanes];
  __builtin_memcpy(rows, &n, sizeof rows);
  __builtin_memcpy(sureLanes, &sure, sizeof sureLanes);
  for (int k = 0; k < Lanes; ++k) {
    if (sureLanes[k] != 0) { // then |n| < 2^20: the conversion is exact
      y[k] = int32_t(rows[k]);
      ok[k] = true;
    } else {
      ok[k] = live[k] && ExtendedRow(offsets[k], middle, y[k]);
    }
  }
}

// Each lane's RowOffset := R - R / divisor, rounded to 48 bits, with the step's Factor and Bound
// (FactorAndBound): false in `ok` where the assignment faults, the offset then left as it was.
// Lanes not `live` are left alone.
//
// The extended evaluation gives s = fl64(R - fl64(R / D)) before the 48-bit rounding. With the
// exact t = R x F, F = 1 - 1 / D:
//   |s - t| <= u |R| / |D| + u |R - fl64(R / D)| <= u |t| + 2.01 u |R| / |D|.
// The double step is a = fl53(R x Fd), where Fd = fl53(fl64(1 - fl64(1 / D))) is the Factor, so
// |Fd - F| <= 2^-53 |F| + 2.01 u (|F| + 1 / |D|) and
//   |a - t| <= |R| |Fd - F| + 2^-53 |a| <= 2.01 (2^-53 |F| + u |F| + u / |D|) |R|.
// Together |a - s| <= |R| (2^-51 |F| + 2^-62 / |D|) = |R| x Bound / 2, the Bound being
// 2^-50 |F| + 2^-60 / |D|. Evaluating lo = a - |R| x Bound and hi = a + |R| x Bound in double
// moves each by at most 2^-52 |a| + 2^-104 |R| Bound, well inside the other half of the bound
// (|R| Bound / 2 >= 2^-51 |R| |F| >= 2^-51.01 |a|), so lo <= s <= hi. The 48-bit rounding is
// monotonic, so where Round48(lo) = Round48(hi) it is the rounding of s too. |a| < 2^126 keeps
// hi, and s, below the overflow at 2^127. Elsewhere the extended form decides.
VINDRAL_KERNEL_INLINE void AdvanceOffsets(double* offsets, double factor, double bound,
                                          Extended divisor, const bool* live, bool* ok) {
  const Doubles r = Load(offsets);
  const Doubles a = r * Splat(factor);
  const Doubles spread = Abs(r) * Splat(bound);
  const Bits low = Round48(a - spread), high = Round48(a + spread);
  const Masks sure = Equal(low, high) & MagnitudeBelow(a, 0x1p126);
  const Doubles stepped = (Doubles)((low & (Bits)sure) | ((Bits)r & ~(Bits)sure));
  __builtin_memcpy(offsets, &stepped, sizeof stepped);
  alignas(64) int64_t sureLanes[Lanes];
  __builtin_memcpy(sureLanes, &sure, sizeof sureLanes);
  for (int k = 0; k < Lanes; ++k) ok[k] = true;
  for (int k = 0; k < Lanes; ++k) {
    if (live[k] && sureLanes[k] == 0) ok[k] = ExtendedRowStep(offsets[k], divisor);
  }
}

// One half of `count` rows from `first` on.
VINDRAL_KERNEL_INLINE void StepHalf(const TickPlan& p, const HalfPlan& h, int32_t first,
                                    int32_t count) {
  const PanoramaBitmaps& b = *p.Bitmaps;
  alignas(64) double offsets[Lanes] = {};
  int32_t rows[Lanes] = {};
  bool live[Lanes] = {}, ok[Lanes] = {};
  uint32_t* view[Lanes] = {};
  for (int k = 0; k < count; ++k) {
    offsets[k] = p.RowOffset[first + k];
    view[k] = b.ViewPixels + int64_t(first + k) * b.ViewStride;
    live[k] = true;
  }
  int liveRows = count;
  const Extended middle = p.HeightValue * 0.5; // H / 2, exactly
  const bool left = h.Half == PanoramaHalf::Left;

  for (int32_t j = 0; j < h.SharedSteps && liveRows > 0; ++j) {
    SampleRows(offsets, middle, live, rows, ok);
    const int64_t column = left ? p.Half - int64_t(j) : p.Half + int64_t(j);
    const bool inView = column >= 0 && column < b.Width;
    const uint32_t* const source = b.SourcePixels + h.Column[j];
    const int64_t ahead = h.Column[std::min(j + PrefetchSteps, h.SharedSteps - 1)];
    const int64_t aheadColumn = left ? column - PrefetchSteps : column + PrefetchSteps;
    const bool aheadInView = aheadColumn >= 0 && aheadColumn < b.Width;
    for (int k = 0; k < Lanes; ++k) {
      if (!live[k]) continue;
      // A row that faults at the start of a step changes nothing, so every later step faults
      // alike: it is done.
      if (!ok[k] || rows[k] < 0 || rows[k] >= b.Height) {
        live[k] = false;
        --liveRows;
        continue;
      }
      const int64_t sourceRow = int64_t(rows[k]) * b.SourceStride;
      if (inView) view[k][column] = source[sourceRow];
      // Eight rows walk eight picture rows and eight view rows at once, sideways, and the left
      // half backwards: more than the processor's own prefetch follows.
      __builtin_prefetch(b.SourcePixels + sourceRow + ahead, 0, 3);
      if (aheadInView) __builtin_prefetch(view[k] + aheadColumn, 1, 3);
    }
    AdvanceOffsets(offsets, h.Factor[j], h.Bound[j], h.Divisor[j], live, ok);
    for (int k = 0; k < Lanes; ++k) {
      if (!live[k] || ok[k]) continue;
      // The row's update faulted: the rest of the step is skipped (in the left half the column
      // has moved already), and the row goes on with plain steps.
      StepRowPlain(p, h, first + k, j + 1, offsets[k], h.SourceColumn[j + (left ? 1 : 0)],
                   h.AngleFactor[j]);
      live[k] = false;
      --liveRows;
    }
  }
  if (h.RowEnds || h.SharedSteps >= h.Steps) return;
  for (int k = 0; k < Lanes; ++k) {
    if (!live[k]) continue;
    StepRowPlain(p, h, first + k, h.SharedSteps, offsets[k], h.SourceColumn[h.SharedSteps],
                 h.AngleFactor[h.SharedSteps]);
  }
}

// Both halves of up to eight rows, the left half first: the middle column, which both write, is
// left as the right half writes it.
VINDRAL_KERNEL_INLINE void StepRows(const TickPlan& p, int32_t first, int32_t count) {
  StepHalf(p, p.Left, first, count);
  StepHalf(p, p.Right, first, count);
}

#undef VINDRAL_KERNEL_INLINE

} // namespace

// The entry points of one instruction set, each compiled with `Target`: StepRows<Set>,
// SampleRows<Set> and AdvanceOffsets<Set>.
#define VINDRAL_VECTOR_ENTRIES(Set, Target)                                                        \
  namespace {                                                                                      \
  Target void StepRows##Set(const TickPlan& plan, int32_t first, int32_t count) {                  \
    StepRows(plan, first, count);                                                                  \
  }                                                                                                \
  Target void SampleRows##Set(const double* offsets, Extended middle, const bool* live,            \
                              int32_t* y, bool* ok) {                                              \
    SampleRows(offsets, middle, live, y, ok);                                                      \
  }                                                                                                \
  Target void AdvanceOffsets##Set(double* offsets, double factor, double bound, Extended divisor,  \
                                  const bool* live, bool* ok) {                                    \
    AdvanceOffsets(offsets, factor, bound, divisor, live, ok);                                     \
  }                                                                                                \
  }

#endif // VINDRAL_RENDERER_X86 || VINDRAL_RENDERER_NEON

// ---------------------------------------------------------------------------------------------
// SSE2, AVX2, AVX-512

#if VINDRAL_RENDERER_X86
VINDRAL_VECTOR_ENTRIES(Sse2, )
VINDRAL_VECTOR_ENTRIES(Avx2, __attribute__((target("avx2"))))
VINDRAL_VECTOR_ENTRIES(Avx512, __attribute__((target("avx512f"))))
#endif

// ---------------------------------------------------------------------------------------------
// NEON

#if VINDRAL_RENDERER_NEON
VINDRAL_VECTOR_ENTRIES(Neon, )
#endif

// ---------------------------------------------------------------------------------------------
// The forms by kernel

namespace {

struct VectorForm {
  RowsKernel Rows;
  VectorKernelParts Parts;
};

VectorForm FormOf(PanoramaKernel kernel) {
  switch (kernel) {
  case PanoramaKernel::Extended: break;
#if VINDRAL_RENDERER_X86
  case PanoramaKernel::Sse2: return {StepRowsSse2, {SampleRowsSse2, AdvanceOffsetsSse2}};
  case PanoramaKernel::Avx2: return {StepRowsAvx2, {SampleRowsAvx2, AdvanceOffsetsAvx2}};
  case PanoramaKernel::Avx512: return {StepRowsAvx512, {SampleRowsAvx512, AdvanceOffsetsAvx512}};
#else
  case PanoramaKernel::Sse2:
  case PanoramaKernel::Avx2:
  case PanoramaKernel::Avx512: break;
#endif
#if VINDRAL_RENDERER_NEON
  case PanoramaKernel::Neon: return {StepRowsNeon, {SampleRowsNeon, AdvanceOffsetsNeon}};
#else
  case PanoramaKernel::Neon: break;
#endif
  }
  return {nullptr, {nullptr, nullptr}};
}

} // namespace

RowsKernel VectorRowsKernel(PanoramaKernel kernel) {
  return FormOf(kernel).Rows;
}

VectorKernelParts VectorKernelPartsOf(PanoramaKernel kernel) {
  return FormOf(kernel).Parts;
}

bool VectorKernelRuns(PanoramaKernel kernel) {
  if (FormOf(kernel).Rows == nullptr) return false;
#if VINDRAL_RENDERER_X86
  // The checks include the operating system's saving of the wider registers.
  if (kernel == PanoramaKernel::Avx2) return __builtin_cpu_supports("avx2");
  if (kernel == PanoramaKernel::Avx512) return __builtin_cpu_supports("avx512f");
#endif
  return true;
}

} // namespace panorama_detail

} // namespace vindral
