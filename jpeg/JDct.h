#pragma once
// What the inverse-DCT manager and the inverse-DCT routines share: the multiplier-table entry
// types, the descaling step, the clamping view of the range-limit table, and the two-pass driver
// that every routine but the 1x1 one runs its transform in, in each instruction set.

#include "JSimd.h"
#include "JpegInternal.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if VINDRAL_SIMD_SSE2
#include <emmintrin.h>
#endif
#if VINDRAL_SIMD_AVX2
#include <immintrin.h>
#endif
#if VINDRAL_SIMD_NEON
#include <arm_neon.h>
#endif

namespace vindral {

// Entry types of a component's multiplier table (DctTable), by table kind.
using IntegerMultiplier = int32_t; // IntegerSlow and IntegerFast tables
using FloatMultiplier = double;    // Float tables

// Bytes of every component's multiplier table: room for 64 float entries.
constexpr size_t kDctTableBytes = kDctSize2 * sizeof(FloatMultiplier);

// Fraction bits of the accurate and reduced routines' fixed-point constants.
constexpr int kConstBits = 13;
// Extra bits of precision kept in the work array between the two passes.
constexpr int kPass1Bits = 2;

// Divides by 2^n, rounding to nearest with ties upward: adds 2^(n-1), then shifts right
// arithmetically. The sum wraps in 32 bits as the fixed-point arithmetic of the routines does.
constexpr int32_t Descale(int32_t x, int n) {
  return static_cast<int32_t>(static_cast<uint32_t>(x) + (uint32_t{1} << (n - 1))) >> n;
}

// Index mask of the inverse DCT's view of the range-limit table.
constexpr int32_t kRangeMask = 1023;

// The inverse DCT's view of the range-limit table: entry v & kRangeMask is v + 128 clamped to
// 0 .. 255 for -512 <= v <= 511; other values wrap modulo 1024 and stay inside the table.
inline const Sample* IdctRangeLimit(const DecompressInfo* info) {
  return info->SampleRangeLimit + 384;
}

// ---------------------------------------------------------------------------------------------
// The two-pass driver

// Every inverse DCT but the 1x1 one is separable (T.81 A.3.3): a 1-D transform of each column of
// dequantized coefficients into a work array, then of each row of that array into samples. The
// driver below does everything around the transform, once for all of them: the dequantization,
// the flat-column and flat-row shortcuts, the descaling, the range limit and the stores. A kernel
// K is a struct of static members that says what is particular to one routine:
//   Value                 the work array's entries (int32_t, or double for the float routine)
//   Multiplier            the multiplier table's entries
//   kOutputs              samples per output row and output rows (8, 4 or 2)
//   kInputs               bit k set when input k of the 1-D transform reaches the outputs: the
//                         reduced routines skip the columns and the terms that cannot
//   kFlatShift            a column whose contributing AC terms are zero gives its dequantized
//                         DC term times 2^kFlatShift in every work entry
//   kColumnShift          descaling of the column transform's outputs (0: none)
//   kRowShift             descaling of the row transform's outputs, after Rounded
//   kFlatRows             whether a row whose contributing entries 1 .. 7 are zero takes the
//                         shortcut: all its samples are entry 0 descaled by kPass1Bits + 3
//   Transform(in, out)    the 1-D transform of in[0 .. 7] (only the contributing entries are
//                         read) into out[0 .. kOutputs - 1], in output order
// Routines without the row shortcut take a block without AC terms as one flat value instead:
// each row transform then gives its first entry in every output.

// A row result as an integer: the integer routines' results already are.
inline int32_t Rounded(int32_t v) {
  return v;
}

// Rounds to the nearest integer, ties to even, and keeps the low 32 bits. Adding 1.5 * 2^52
// leaves the rounded value in the low bits of the sum's mantissa, rounded by the hardware's
// default round-to-nearest-even, without a library call or a conversion that could overflow;
// exact for |x| < 2^51, and a defined value beyond.
inline int32_t Rounded(double x) {
  const double shifted = x + 6755399441055744.0;
  return static_cast<int32_t>(static_cast<uint32_t>(std::bit_cast<uint64_t>(shifted)));
}

// Whether input k of K's transform reaches its outputs.
template <typename K> constexpr bool Contributes(int k) {
  return (K::kInputs >> k & 1) != 0;
}

// The inputs that reach K's outputs, in order.
template <typename K> constexpr auto ContributingInputs() {
  std::array<int, std::popcount(unsigned{K::kInputs})> inputs{};
  for (int k = 0, i = 0; k < kDctSize; k++) {
    if (Contributes<K>(k)) inputs[i++] = k;
  }
  return inputs;
}

// Whether the entries 1 .. 7 `stride` apart from `v` that reach K's outputs are all zero: one
// OR of them.
template <typename K> inline bool FlatLine(const int32_t* v, int stride) {
  int32_t any = 0;
  for (int k = 1; k < kDctSize; k++) {
    if (Contributes<K>(k)) any |= v[k * stride];
  }
  return any == 0;
}

// Descaling by n bits, where n may be 0.
template <int N> constexpr int32_t DescaleBy(int32_t x) {
  if constexpr (N == 0) {
    return x;
  } else {
    return Descale(x, N);
  }
}

// Writes the kOutputs x kOutputs samples all of one value.
template <typename K> inline void FillSquare(SampleArray outputBuf, uint32_t outputCol, Sample v) {
  for (int r = 0; r < K::kOutputs; r++) {
    Sample* outptr = outputBuf[r] + outputCol;
    for (int x = 0; x < K::kOutputs; x++) outptr[x] = v;
  }
}

// The constants of the Arai-Agui-Nakajima flow graph.
enum class AanConstant { Sqrt2, C1_847759065, C1_082392200, MinusC2_613125930 };

// The Arai-Agui-Nakajima flow graph of the 8-point transform (T.81 A.3.3), shared by the fast
// integer and the float routines: in[0 .. 7] to out[0 .. 7] in output order, in A's arithmetic,
// where A::Mul<c>(x) is the product of x by the constant c.
template <typename A, typename T> inline void AanTransform(const T in[kDctSize], T out[kDctSize]) {
  // Even part.
  const T e10 = in[0] + in[4];
  const T e11 = in[0] - in[4];
  const T e13 = in[2] + in[6];
  const T e12 = A::template Mul<AanConstant::Sqrt2>(in[2] - in[6]) - e13;
  const T a0 = e10 + e13;
  const T a3 = e10 - e13;
  const T a1 = e11 + e12;
  const T a2 = e11 - e12;

  // Odd part.
  const T z13 = in[5] + in[3];
  const T z10 = in[5] - in[3];
  const T z11 = in[1] + in[7];
  const T z12 = in[1] - in[7];
  const T b7 = z11 + z13;
  const T o11 = A::template Mul<AanConstant::Sqrt2>(z11 - z13);
  const T z5 = A::template Mul<AanConstant::C1_847759065>(z10 + z12);
  const T o10 = A::template Mul<AanConstant::C1_082392200>(z12) - z5;
  const T o12 = A::template Mul<AanConstant::MinusC2_613125930>(z10) + z5;
  const T b6 = o12 - b7;
  const T b5 = o11 - b6;
  const T b4 = o10 + b5;

  out[0] = a0 + b7;
  out[7] = a0 - b7;
  out[1] = a1 + b6;
  out[6] = a1 - b6;
  out[2] = a2 + b5;
  out[5] = a2 - b5;
  out[4] = a3 + b4;
  out[3] = a3 - b4;
}

// The routine of kernel K (T.81 A.3.3): dequantizes, transforms and clamps one block.
template <typename K>
void TwoPassIdct(DecompressInfo* info, ComponentInfo* compptr, const Coef* coefBlock,
                 SampleArray outputBuf, uint32_t outputCol) {
  using Value = typename K::Value;
  const auto* quant = static_cast<const typename K::Multiplier*>(compptr->DctTable);
  const Sample* rangeLimit = IdctRangeLimit(info);
  auto flatValue = [](Value dc) {
    if constexpr (K::kFlatShift == 0) {
      return dc;
    } else {
      return dc * (1 << K::kFlatShift);
    }
  };

  if constexpr (!K::kFlatRows) {
    Coef ac = 0;
    for (int i = 1; i < kDctSize2; i++) ac |= coefBlock[i];
    if (ac == 0) {
      const Value dc = flatValue(coefBlock[0] * quant[0]);
      FillSquare<K>(outputBuf, outputCol,
                    rangeLimit[DescaleBy<K::kRowShift>(Rounded(dc)) & kRangeMask]);
      return;
    }
  }

  Value workspace[K::kOutputs * kDctSize]; // the columns' outputs, row by row
  Value out[K::kOutputs];

  // Pass 1: columns, dequantizing on the way. A column without AC terms is flat: most columns of
  // a quantized block are.
  for (const int c : ContributingInputs<K>()) {
    const Coef* in = coefBlock + c;
    const typename K::Multiplier* q = quant + c;
    Value* ws = workspace + c;
    if (FlatLine<K>(in, kDctSize)) {
      const Value dc = flatValue(in[0] * q[0]);
      for (int r = 0; r < K::kOutputs; r++) ws[r * kDctSize] = dc;
      continue;
    }
    Value deq[kDctSize] = {};
    for (int k = 0; k < kDctSize; k++) {
      if (Contributes<K>(k)) deq[k] = in[k * kDctSize] * q[k * kDctSize];
    }
    K::Transform(deq, out);
    for (int r = 0; r < K::kOutputs; r++) {
      if constexpr (K::kColumnShift == 0) {
        ws[r * kDctSize] = out[r];
      } else {
        ws[r * kDctSize] = Descale(out[r], K::kColumnShift);
      }
    }
  }

  // Pass 2: rows, removing the extra bits and the factor 8 of the 2-D transform.
  for (int r = 0; r < K::kOutputs; r++) {
    const Value* w = workspace + r * kDctSize;
    Sample* outptr = outputBuf[r] + outputCol;
    if constexpr (K::kFlatRows) {
      if (FlatLine<K>(w, 1)) {
        const Sample v = rangeLimit[Descale(w[0], kPass1Bits + 3) & kRangeMask];
        for (int x = 0; x < K::kOutputs; x++) outptr[x] = v;
        continue;
      }
    }
    K::Transform(w, out);
    for (int x = 0; x < K::kOutputs; x++) {
      outptr[x] = rangeLimit[DescaleBy<K::kRowShift>(Rounded(out[x])) & kRangeMask];
    }
  }
}

// The forms of the routines with a transform: the portable ones, and the vector ones this build
// holds (JSimd.h). Every form gives exactly what the portable one gives, wrap-around included.
// The float and reduced routines, which have no x86 forms, keep their names (JpegInternal.h) for
// their portable forms, so that x86 builds run them as before; the integer routines' names are
// their baseline forms, SSE2 on x86.
void IdctIntegerSlowPortable(DecompressInfo* info, ComponentInfo* compptr, const Coef* coefBlock,
                             SampleArray outputBuf, uint32_t outputCol);
void IdctIntegerFastPortable(DecompressInfo* info, ComponentInfo* compptr, const Coef* coefBlock,
                             SampleArray outputBuf, uint32_t outputCol);
#if VINDRAL_SIMD_SSE2
void IdctIntegerSlowSse2(DecompressInfo* info, ComponentInfo* compptr, const Coef* coefBlock,
                         SampleArray outputBuf, uint32_t outputCol);
void IdctIntegerFastSse2(DecompressInfo* info, ComponentInfo* compptr, const Coef* coefBlock,
                         SampleArray outputBuf, uint32_t outputCol);
#endif
#if VINDRAL_SIMD_AVX2
void IdctIntegerSlowAvx2(DecompressInfo* info, ComponentInfo* compptr, const Coef* coefBlock,
                         SampleArray outputBuf, uint32_t outputCol);
void IdctIntegerFastAvx2(DecompressInfo* info, ComponentInfo* compptr, const Coef* coefBlock,
                         SampleArray outputBuf, uint32_t outputCol);
#endif
#if VINDRAL_SIMD_NEON
void IdctIntegerSlowNeon(DecompressInfo* info, ComponentInfo* compptr, const Coef* coefBlock,
                         SampleArray outputBuf, uint32_t outputCol);
void IdctIntegerFastNeon(DecompressInfo* info, ComponentInfo* compptr, const Coef* coefBlock,
                         SampleArray outputBuf, uint32_t outputCol);
void IdctFloatNeon(DecompressInfo* info, ComponentInfo* compptr, const Coef* coefBlock,
                   SampleArray outputBuf, uint32_t outputCol);
void IdctReduced4x4Neon(DecompressInfo* info, ComponentInfo* compptr, const Coef* coefBlock,
                        SampleArray outputBuf, uint32_t outputCol);
void IdctReduced2x2Neon(DecompressInfo* info, ComponentInfo* compptr, const Coef* coefBlock,
                        SampleArray outputBuf, uint32_t outputCol);
#endif

// The form of each routine for a level: the widest one built that the level includes. The
// inverse-DCT manager asks for the machine's level once per decode; tests ask for each.
InverseDctMethod IdctIntegerSlowFor(SimdLevel level);
InverseDctMethod IdctIntegerFastFor(SimdLevel level);
InverseDctMethod IdctFloatFor(SimdLevel level);
InverseDctMethod IdctReduced4x4For(SimdLevel level);
InverseDctMethod IdctReduced2x2For(SimdLevel level);

// The one sample of a block without AC terms, for the vector forms of an integer kernel K: every
// column takes its shortcut, the dequantized DC term times 2^kFlatShift in column 0 and 0
// elsewhere, and then every row its own.
template <typename K>
inline Sample FlatBlockSample(const DecompressInfo* info, const IntegerMultiplier* quant, Coef dc) {
  const int32_t value = (dc * quant[0]) * (1 << K::kFlatShift);
  return IdctRangeLimit(info)[Descale(value, kPass1Bits + 3) & kRangeMask];
}

// Transposes in place an 8 x 8 matrix of 32-bit values in vectors of four lanes, m.Half[r][h]
// holding row r, columns 4h .. 4h + 3: each 4 x 4 quadrant by transpose4 of its four rows, then
// the two off the diagonal swapped.
template <typename Block, typename Transpose4>
inline void TransposeByQuadrants(Block& m, Transpose4 transpose4) {
  transpose4(m.Half[0][0], m.Half[1][0], m.Half[2][0], m.Half[3][0]);
  transpose4(m.Half[4][1], m.Half[5][1], m.Half[6][1], m.Half[7][1]);
  transpose4(m.Half[0][1], m.Half[1][1], m.Half[2][1], m.Half[3][1]);
  transpose4(m.Half[4][0], m.Half[5][0], m.Half[6][0], m.Half[7][0]);
  for (int r = 0; r < 4; r++) {
    const auto t = m.Half[r][1];
    m.Half[r][1] = m.Half[r + 4][0];
    m.Half[r + 4][0] = t;
  }
}

// ---------------------------------------------------------------------------------------------
// SSE2

#if VINDRAL_SIMD_SSE2

// SSE2 helpers of the inverse DCTs: four 32-bit lanes computed exactly as the scalar routines
// compute one value, with the same wrap-around.
namespace idctsse2 {

// a x b, the low 32 bits of each lane's product.
inline __m128i MulLow32(__m128i a, __m128i b) {
  const __m128i even = _mm_mul_epu32(a, b);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// x x c for a constant 0 <= c < 2^15, the low 32 bits: with x = h 2^16 + l, the product is
// l c + (h c) 2^16, whose 16-bit halves the 16-bit multiplies give.
template <int32_t C> inline __m128i MulConst(__m128i x) {
  static_assert(C >= 0 && C < 32768);
  const __m128i c = _mm_set1_epi32(C * 65536 + C);
  const __m128i low = _mm_mullo_epi16(x, c);
  const __m128i high = _mm_mulhi_epu16(x, c);
  return _mm_add_epi32(low, _mm_slli_epi32(high, 16));
}

// Descale(x, n) of every lane.
template <int N> inline __m128i Descale(__m128i x) {
  return _mm_srai_epi32(_mm_add_epi32(x, _mm_set1_epi32(1 << (N - 1))), N);
}

// Whether every lane of x is zero.
inline bool AllZero(__m128i x) {
  return _mm_movemask_epi8(_mm_cmpeq_epi32(x, _mm_setzero_si128())) == 0xFFFF;
}

// Lanes of a where mask is all ones, of b elsewhere.
inline __m128i Select(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// Transposes the 4 x 4 lanes of r0 .. r3 in place.
inline void Transpose4(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3) {
  const __m128i t0 = _mm_unpacklo_epi32(r0, r1);
  const __m128i t1 = _mm_unpacklo_epi32(r2, r3);
  const __m128i t2 = _mm_unpackhi_epi32(r0, r1);
  const __m128i t3 = _mm_unpackhi_epi32(r2, r3);
  r0 = _mm_unpacklo_epi64(t0, t1);
  r1 = _mm_unpackhi_epi64(t0, t1);
  r2 = _mm_unpacklo_epi64(t2, t3);
  r3 = _mm_unpackhi_epi64(t2, t3);
}

// An 8 x 8 matrix of 32-bit values: Half[r][h] holds row r, columns 4h .. 4h + 3.
struct Block8x8 {
  __m128i Half[kDctSize][2];
};

// Transposes m in place.
inline void Transpose(Block8x8& m) {
  TransposeByQuadrants(m, Transpose4);
}

// The inverse DCT's range limit of every lane: entry v AND 1023 of its view of the range-limit
// table, which is (v AND 1023) sign-extended from 10 bits, plus 128, clamped to 0 .. 255; here
// the first two steps, the clamp comes with the packing to bytes.
inline __m128i RangeLimitSteps(__m128i v) {
  return _mm_add_epi32(_mm_srai_epi32(_mm_slli_epi32(v, 22), 22), _mm_set1_epi32(kCenterSample));
}

// Writes the 8 x 8 samples whose values before the clamp m holds in transposed form
// (m.Half[x][g] holds sample x of rows 4g .. 4g + 3), clamping them to 0 .. 255.
inline void StoreTransposed(const Block8x8& m, SampleArray outputBuf, uint32_t outputCol) {
  __m128i p[kDctSize]; // sample x of rows 0 .. 7, 16 bits each
  for (int x = 0; x < kDctSize; x++) p[x] = _mm_packs_epi32(m.Half[x][0], m.Half[x][1]);
  const __m128i a0 = _mm_unpacklo_epi16(p[0], p[1]);
  const __m128i a1 = _mm_unpackhi_epi16(p[0], p[1]);
  const __m128i a2 = _mm_unpacklo_epi16(p[2], p[3]);
  const __m128i a3 = _mm_unpackhi_epi16(p[2], p[3]);
  const __m128i a4 = _mm_unpacklo_epi16(p[4], p[5]);
  const __m128i a5 = _mm_unpackhi_epi16(p[4], p[5]);
  const __m128i a6 = _mm_unpacklo_epi16(p[6], p[7]);
  const __m128i a7 = _mm_unpackhi_epi16(p[6], p[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2);
  const __m128i b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3);
  const __m128i b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6);
  const __m128i b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7);
  const __m128i b7 = _mm_unpackhi_epi32(a5, a7);
  const __m128i rows01 = _mm_packus_epi16(_mm_unpacklo_epi64(b0, b4), _mm_unpackhi_epi64(b0, b4));
  const __m128i rows23 = _mm_packus_epi16(_mm_unpacklo_epi64(b1, b5), _mm_unpackhi_epi64(b1, b5));
  const __m128i rows45 = _mm_packus_epi16(_mm_unpacklo_epi64(b2, b6), _mm_unpackhi_epi64(b2, b6));
  const __m128i rows67 = _mm_packus_epi16(_mm_unpacklo_epi64(b3, b7), _mm_unpackhi_epi64(b3, b7));
  const __m128i pairs[4] = {rows01, rows23, rows45, rows67};
  for (int i = 0; i < 4; i++) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(outputBuf[2 * i] + outputCol), pairs[i]);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(outputBuf[2 * i + 1] + outputCol),
                     _mm_srli_si128(pairs[i], 8));
  }
}

// Loads the 64 values of a block or of a multiplier table.
template <typename T> inline void Load(const T* values, Block8x8& m) {
  static_assert(sizeof(T) == 4);
  for (int r = 0; r < kDctSize; r++) {
    for (int h = 0; h < 2; h++) {
      m.Half[r][h] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + 8 * r + 4 * h));
    }
  }
}

// Whether every coefficient but the DC one is zero.
inline bool OnlyDc(const Block8x8& coef) {
  __m128i any = _mm_and_si128(coef.Half[0][0], _mm_set_epi32(-1, -1, -1, 0));
  any = _mm_or_si128(any, coef.Half[0][1]);
  for (int r = 1; r < kDctSize; r++) {
    any = _mm_or_si128(any, _mm_or_si128(coef.Half[r][0], coef.Half[r][1]));
  }
  return AllZero(any);
}

// Whether columns 4 .. 7 hold no coefficient; their column pass then gives zeros.
inline bool RightHalfZero(const Block8x8& coef) {
  __m128i any = coef.Half[0][1];
  for (int r = 1; r < kDctSize; r++) any = _mm_or_si128(any, coef.Half[r][1]);
  return AllZero(any);
}

// Whether rows 1 .. 7 hold no coefficient: every column is flat.
inline bool RowsBelowFirstZero(const Block8x8& coef) {
  __m128i any = _mm_or_si128(coef.Half[1][0], coef.Half[1][1]);
  for (int r = 2; r < kDctSize; r++) {
    any = _mm_or_si128(any, _mm_or_si128(coef.Half[r][0], coef.Half[r][1]));
  }
  return AllZero(any);
}

// Whether columns 1 .. 7 hold no coefficient: every row of the column pass's result is flat.
inline bool ColumnsRightOfFirstZero(const Block8x8& coef) {
  __m128i left = coef.Half[0][0];
  __m128i right = coef.Half[0][1];
  for (int r = 1; r < kDctSize; r++) {
    left = _mm_or_si128(left, coef.Half[r][0]);
    right = _mm_or_si128(right, coef.Half[r][1]);
  }
  return AllZero(_mm_or_si128(_mm_and_si128(left, _mm_set_epi32(-1, -1, -1, 0)), right));
}

// The eight dequantized coefficients of a line of a block (the first row for stride 1, the
// first column for stride 8), entry k in every lane of in[k]: one 1-D transform of them then
// gives output k in every lane of its out[k]. The products wrap as the portable routines' do.
template <typename T>
inline void LoadLine(const Coef* coefBlock, const T* quant, int stride, __m128i in[kDctSize]) {
  for (int k = 0; k < kDctSize; k++) {
    in[k] = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(coefBlock[k * stride]) *
                                                static_cast<uint32_t>(quant[k * stride])));
  }
}

// Lanes 0 .. 3 of low and of high are lane 0 of v[0 .. 3] and of v[4 .. 7]: the outputs of a
// 1-D transform of broadcast inputs gathered into two vectors.
inline void GatherLanes(const __m128i v[kDctSize], __m128i& low, __m128i& high) {
  low = _mm_unpacklo_epi64(_mm_unpacklo_epi32(v[0], v[1]), _mm_unpacklo_epi32(v[2], v[3]));
  high = _mm_unpacklo_epi64(_mm_unpacklo_epi32(v[4], v[5]), _mm_unpacklo_epi32(v[6], v[7]));
}

// Eight range-limited values (as RangeLimitSteps gives them) clamped to bytes 0 .. 7, repeated in
// bytes 8 .. 15.
inline __m128i PackToBytes(__m128i low, __m128i high) {
  const __m128i words = _mm_packs_epi32(low, high);
  return _mm_packus_epi16(words, words);
}

// Writes eight rows that all hold the samples of low (samples 0 .. 3) and high (4 .. 7), given
// as RangeLimitSteps gives them.
inline void StoreEqualRows(__m128i low, __m128i high, SampleArray outputBuf, uint32_t outputCol) {
  const __m128i row = PackToBytes(low, high);
  for (int r = 0; r < kDctSize; r++) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(outputBuf[r] + outputCol), row);
  }
}

// Writes eight flat rows: row r holds eight times lane r of low (rows 0 .. 3) and high (4 .. 7),
// given as RangeLimitSteps gives them.
inline void StoreFlatRows(__m128i low, __m128i high, SampleArray outputBuf, uint32_t outputCol) {
  const __m128i bytes = PackToBytes(low, high);
  const __m128i twice = _mm_unpacklo_epi8(bytes, bytes);
  const __m128i first = _mm_unpacklo_epi16(twice, twice); // lanes 0 .. 3, four times each
  const __m128i last = _mm_unpackhi_epi16(twice, twice);  // lanes 4 .. 7
  const __m128i rows[4] = {_mm_unpacklo_epi32(first, first), _mm_unpackhi_epi32(first, first),
                           _mm_unpacklo_epi32(last, last), _mm_unpackhi_epi32(last, last)};
  for (int i = 0; i < 4; i++) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(outputBuf[2 * i] + outputCol), rows[i]);
    _mm_storeh_pi(reinterpret_cast<__m64*>(outputBuf[2 * i + 1] + outputCol),
                  _mm_castsi128_ps(rows[i]));
  }
}

// Fills the 8 x 8 samples with value.
inline void FillBlock(SampleArray outputBuf, uint32_t outputCol, Sample value) {
  const __m128i v = _mm_set1_epi8(static_cast<char>(value));
  for (int r = 0; r < kDctSize; r++) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(outputBuf[r] + outputCol), v);
  }
}

// The SSE2 forms of the integer routines over the two-pass driver's kernels: K adds to the
// kernel of the portable form
//   Transform(in, out)    the 1-D transform on four lanes at once, in[k] input k, out[k] output k
// and the form computes four columns, then four rows at a time, with the same shortcuts. Blocks
// whose terms lie in the first row or the first column take one 1-D transform of broadcast terms.
// The row pass needs no shortcut: on a flat row the transform gives w[0] x 2^(kRowShift - 5)
// everywhere, and bits kRowShift .. kRowShift + 9 of that plus the rounding term, which the range
// limit reads, are bits 5 .. 14 of w[0] + 16, which is what it reads of the shortcut's value,
// wrap-around or not.

// The column transform's outputs descaled by K's kColumnShift.
template <typename K> inline __m128i ColumnDescaled(__m128i x) {
  if constexpr (K::kColumnShift == 0) {
    return x;
  } else {
    return Descale<K::kColumnShift>(x);
  }
}

// All ones in the lanes whose inputs 1 .. 7 are all zero: the lanes of the shortcut.
inline __m128i FlatLanes(const __m128i in[kDctSize]) {
  __m128i any = in[1];
  for (int k = 2; k < kDctSize; k++) any = _mm_or_si128(any, in[k]);
  return _mm_cmpeq_epi32(any, _mm_setzero_si128());
}

// A block whose rows 1 .. 7 are zero: every column takes the shortcut, so every row of the work
// array is the dequantized first row times 2^kFlatShift, and one 1-D transform of it gives every
// row's samples.
template <typename K>
void FirstRowOnly(const IntegerMultiplier* quant, const Coef* coefBlock, SampleArray outputBuf,
                  uint32_t outputCol) {
  __m128i in[kDctSize];
  __m128i out[kDctSize];
  LoadLine(coefBlock, quant, 1, in);
  for (int k = 0; k < kDctSize; k++) in[k] = _mm_slli_epi32(in[k], K::kFlatShift);
  K::Transform(in, out);
  __m128i low, high;
  GatherLanes(out, low, high);
  StoreEqualRows(RangeLimitSteps(Descale<K::kRowShift>(low)),
                 RangeLimitSteps(Descale<K::kRowShift>(high)), outputBuf, outputCol);
}

// A block whose columns 1 .. 7 are zero but whose first column is not flat: columns 1 .. 7 take
// the shortcut with value 0, so row r of the work array is (w, 0, ..., 0) with w entry r of the
// first column's transform, and the row takes its shortcut.
template <typename K>
void FirstColumnOnly(const IntegerMultiplier* quant, const Coef* coefBlock, SampleArray outputBuf,
                     uint32_t outputCol) {
  __m128i in[kDctSize];
  __m128i out[kDctSize];
  LoadLine(coefBlock, quant, kDctSize, in);
  K::Transform(in, out);
  __m128i low, high;
  GatherLanes(out, low, high);
  constexpr int kFlatRowShift = kPass1Bits + 3;
  StoreFlatRows(RangeLimitSteps(Descale<kFlatRowShift>(ColumnDescaled<K>(low))),
                RangeLimitSteps(Descale<kFlatRowShift>(ColumnDescaled<K>(high))), outputBuf,
                outputCol);
}

// The routine of kernel K four columns, then four rows at a time. Where the column transform is
// descaled, the shortcut can give other values than the full transform once the products wrap
// around, so every column takes it exactly where the portable form does; without a descaling a
// flat column's transform is its dequantized DC term itself, the shortcut's value.
template <typename K>
void TwoPass(DecompressInfo* info, ComponentInfo* compptr, const Coef* coefBlock,
             SampleArray outputBuf, uint32_t outputCol) {
  static_assert(K::kColumnShift > 0 || K::kFlatShift == 0);
  const auto* quant = static_cast<const IntegerMultiplier*>(compptr->DctTable);
  Block8x8 coef;
  Load(coefBlock, coef);
  if (OnlyDc(coef)) {
    FillBlock(outputBuf, outputCol, FlatBlockSample<K>(info, quant, coefBlock[0]));
    return;
  }
  if (RowsBelowFirstZero(coef)) {
    FirstRowOnly<K>(quant, coefBlock, outputBuf, outputCol);
    return;
  }
  if (ColumnsRightOfFirstZero(coef)) {
    FirstColumnOnly<K>(quant, coefBlock, outputBuf, outputCol);
    return;
  }

  Block8x8 table;
  Load(quant, table);
  Block8x8 work;
  // Blocks without high horizontal frequencies are common; their right columns give zeros.
  const int halves = RightHalfZero(coef) ? 1 : 2;
  for (int r = 0; r < kDctSize; r++) work.Half[r][1] = _mm_setzero_si128();
  for (int h = 0; h < halves; h++) {
    __m128i raw[kDctSize];
    __m128i in[kDctSize];
    __m128i out[kDctSize];
    for (int r = 0; r < kDctSize; r++) {
      raw[r] = coef.Half[r][h];
      in[r] = MulLow32(raw[r], table.Half[r][h]);
    }
    K::Transform(in, out);
    if constexpr (K::kColumnShift == 0) {
      for (int r = 0; r < kDctSize; r++) work.Half[r][h] = out[r];
    } else {
      const __m128i flat = FlatLanes(raw);
      const __m128i shortcut = _mm_slli_epi32(in[0], K::kFlatShift);
      for (int r = 0; r < kDctSize; r++) {
        work.Half[r][h] = Select(flat, shortcut, ColumnDescaled<K>(out[r]));
      }
    }
  }
  Transpose(work);
  Block8x8 samples;
  for (int g = 0; g < 2; g++) {
    __m128i in[kDctSize];
    __m128i out[kDctSize];
    for (int k = 0; k < kDctSize; k++) in[k] = work.Half[k][g];
    K::Transform(in, out);
    for (int x = 0; x < kDctSize; x++) {
      samples.Half[x][g] = RangeLimitSteps(Descale<K::kRowShift>(out[x]));
    }
  }
  StoreTransposed(samples, outputBuf, outputCol);
}

} // namespace idctsse2
#endif // VINDRAL_SIMD_SSE2

// ---------------------------------------------------------------------------------------------
// AVX2

#if VINDRAL_SIMD_AVX2

// AVX2 helpers of the inverse DCTs: eight 32-bit lanes, one per column (or row) of a block,
// computed exactly as the portable routines compute one value, with the same wrap-around.
// Internal to each file that includes it: no AVX2 code is reachable through a shared symbol.
namespace idctavx2 {
namespace {

// x x C, the low 32 bits of each lane's product.
template <int32_t C> VINDRAL_TARGET_AVX2 inline __m256i MulConst(__m256i x) {
  return _mm256_mullo_epi32(x, _mm256_set1_epi32(C));
}

// Row r of a block or of a multiplier table. The rows are loaded where they are used: copied
// into an array first, they would travel through the stack in halves.
template <typename T> VINDRAL_TARGET_AVX2 inline __m256i LoadRow(const T* values, int r) {
  static_assert(sizeof(T) == 4);
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + kDctSize * r));
}

// Row 0 and the OR of the other rows of a block: what tells a block without AC terms, and the
// flat columns of the accurate routine.
struct BlockShape {
  __m256i Row0;  // row 0
  __m256i Below; // OR of rows 1 .. 7: zero in the lanes of the columns whose AC terms are zero
};

VINDRAL_TARGET_AVX2 inline BlockShape ReadShape(const Coef* coefBlock) {
  BlockShape s;
  s.Row0 = LoadRow(coefBlock, 0);
  s.Below = _mm256_or_si256(
      _mm256_or_si256(_mm256_or_si256(LoadRow(coefBlock, 1), LoadRow(coefBlock, 2)),
                      _mm256_or_si256(LoadRow(coefBlock, 3), LoadRow(coefBlock, 4))),
      _mm256_or_si256(_mm256_or_si256(LoadRow(coefBlock, 5), LoadRow(coefBlock, 6)),
                      LoadRow(coefBlock, 7)));
  return s;
}

// Whether every coefficient but the DC one is zero, in one test.
VINDRAL_TARGET_AVX2 inline bool OnlyDc(const BlockShape& s) {
  const __m256i any =
      _mm256_or_si256(_mm256_blend_epi32(s.Row0, _mm256_setzero_si256(), 1), s.Below);
  return _mm256_testz_si256(any, any) != 0;
}

// The inverse DCT's range limit of every lane, but for the final clamp: bits Low .. Low + 9 of
// v sign-extended, which is the descaled value AND 1023 read as a signed 10-bit number (the
// range-limit table maps v AND 1023 to that number plus 128, clamped to 0 .. 255). The rounding
// term of the descaling is added beforehand.
template <int Low> VINDRAL_TARGET_AVX2 inline __m256i SignedBits10(__m256i v) {
  return _mm256_srai_epi32(_mm256_slli_epi32(v, 22 - Low), 22);
}

// Transposes the 8 x 8 lanes of m in place.
VINDRAL_TARGET_AVX2 inline void Transpose(__m256i m[kDctSize]) {
  __m256i t[kDctSize];
  for (int i = 0; i < kDctSize; i += 2) {
    t[i] = _mm256_unpacklo_epi32(m[i], m[i + 1]);
    t[i + 1] = _mm256_unpackhi_epi32(m[i], m[i + 1]);
  }
  // u[k] and u[k + 4]: columns k and k + 4 of rows 0 .. 3 and of rows 4 .. 7.
  __m256i u[kDctSize];
  for (int g = 0; g < 2; g++) {
    const __m256i* s = t + 4 * g;
    u[4 * g + 0] = _mm256_unpacklo_epi64(s[0], s[2]);
    u[4 * g + 1] = _mm256_unpackhi_epi64(s[0], s[2]);
    u[4 * g + 2] = _mm256_unpacklo_epi64(s[1], s[3]);
    u[4 * g + 3] = _mm256_unpackhi_epi64(s[1], s[3]);
  }
  for (int k = 0; k < 4; k++) {
    m[k] = _mm256_permute2x128_si256(u[k], u[k + 4], 0x20);
    m[k + 4] = _mm256_permute2x128_si256(u[k], u[k + 4], 0x31);
  }
}

// Writes the 8 x 8 samples whose range-limited values m holds in transposed form (lane r of
// m[x]: sample x of row r, as SignedBits10 gives it), adding 128 and clamping to 0 .. 255.
VINDRAL_TARGET_AVX2 inline void StoreSamples(const __m256i m[kDctSize], SampleArray outputBuf,
                                             uint32_t outputCol) {
  const __m256i centre = _mm256_set1_epi16(kCenterSample);
  // 16 bits: samples x and x + 1 of rows 0 .. 3 in the low half, of rows 4 .. 7 in the high.
  __m256i pairs[4];
  for (int i = 0; i < 4; i++) {
    pairs[i] = _mm256_add_epi16(_mm256_packs_epi32(m[2 * i], m[2 * i + 1]), centre);
  }
  // Bytes: samples 0 .. 3 (4 .. 7) of rows 0 .. 3, sample-major, then the same of rows 4 .. 7;
  // each 4 x 4 square transposed to row-major.
  const __m256i transpose = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15,
                                             0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  const __m256i left = _mm256_shuffle_epi8(_mm256_packus_epi16(pairs[0], pairs[1]), transpose);
  const __m256i right = _mm256_shuffle_epi8(_mm256_packus_epi16(pairs[2], pairs[3]), transpose);
  // Rows 0, 1 (low half) and 4, 5 (high half); rows 2, 3 and 6, 7.
  const __m256i rows0145 = _mm256_unpacklo_epi32(left, right);
  const __m256i rows2367 = _mm256_unpackhi_epi32(left, right);
  const __m128i rows[4] = {_mm256_castsi256_si128(rows0145), _mm256_castsi256_si128(rows2367),
                           _mm256_extracti128_si256(rows0145, 1),
                           _mm256_extracti128_si256(rows2367, 1)};
  for (int i = 0; i < 4; i++) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(outputBuf[2 * i] + outputCol), rows[i]);
    _mm_storeh_pi(reinterpret_cast<__m64*>(outputBuf[2 * i + 1] + outputCol),
                  _mm_castsi128_ps(rows[i]));
  }
}

// Fills the 8 x 8 samples with value.
VINDRAL_TARGET_AVX2 inline void FillBlock(SampleArray outputBuf, uint32_t outputCol, Sample value) {
  const __m128i v = _mm_set1_epi8(static_cast<char>(value));
  for (int r = 0; r < kDctSize; r++) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(outputBuf[r] + outputCol), v);
  }
}

// The AVX2 forms of the integer routines over the two-pass driver's kernels: K adds to the
// kernel of the portable form
//   Transform<Rounding>(in, out)   the 1-D transform on eight lanes at once, in[k] input k,
//                                  out[k] output k, with Rounding added to every output
// and the form computes all eight columns, then all eight rows at once; a block without AC terms
// is one flat value. No first-row or first-column path: a whole transform here costs little more
// than one 1-D transform of broadcast terms, and telling those shapes apart costs mispredicted
// branches on photographs where they mix with others, which measured as much as they saved. The
// row pass needs no shortcut, as in the SSE2 forms.

// A block with AC terms: the column pass on all eight columns at once, each column taking the
// shortcut exactly where the portable form does (see the SSE2 forms), a transpose, the row pass
// on all eight rows. rowsBelowFirst is the OR of rows 1 .. 7 of the block.
template <typename K>
VINDRAL_TARGET_AVX2 void AnyBlock(const IntegerMultiplier* quant, const Coef* coefBlock,
                                  __m256i rowsBelowFirst, SampleArray outputBuf,
                                  uint32_t outputCol) {
  constexpr int32_t kColumnRounding = K::kColumnShift == 0 ? 0 : 1 << (K::kColumnShift - 1);
  constexpr int32_t kRowRounding = 1 << (K::kRowShift - 1);
  __m256i in[kDctSize];
  for (int r = 0; r < kDctSize; r++) {
    in[r] = _mm256_mullo_epi32(LoadRow(coefBlock, r), LoadRow(quant, r));
  }
  __m256i work[kDctSize];
  K::template Transform<kColumnRounding>(in, work);
  if constexpr (K::kColumnShift > 0) {
    const __m256i flat = _mm256_cmpeq_epi32(rowsBelowFirst, _mm256_setzero_si256());
    const __m256i shortcut = _mm256_slli_epi32(in[0], K::kFlatShift);
    for (int r = 0; r < kDctSize; r++) {
      work[r] = _mm256_blendv_epi8(_mm256_srai_epi32(work[r], K::kColumnShift), shortcut, flat);
    }
  }
  Transpose(work);
  __m256i samples[kDctSize];
  K::template Transform<kRowRounding>(work, samples);
  for (int x = 0; x < kDctSize; x++) samples[x] = SignedBits10<K::kRowShift>(samples[x]);
  StoreSamples(samples, outputBuf, outputCol);
}

// The routine of kernel K on all eight columns, then all eight rows at once.
template <typename K>
VINDRAL_TARGET_AVX2 void TwoPass(DecompressInfo* info, ComponentInfo* compptr,
                                 const Coef* coefBlock, SampleArray outputBuf, uint32_t outputCol) {
  static_assert(K::kColumnShift > 0 || K::kFlatShift == 0);
  const auto* quant = static_cast<const IntegerMultiplier*>(compptr->DctTable);
  const BlockShape shape = ReadShape(coefBlock);
  if (OnlyDc(shape)) {
    FillBlock(outputBuf, outputCol, FlatBlockSample<K>(info, quant, coefBlock[0]));
  } else {
    AnyBlock<K>(quant, coefBlock, shape.Below, outputBuf, outputCol);
  }
}

} // namespace
} // namespace idctavx2
#endif // VINDRAL_SIMD_AVX2

// ---------------------------------------------------------------------------------------------
// NEON

#if VINDRAL_SIMD_NEON

// NEON helpers of the inverse DCTs. NEON is the arm64 baseline, so the forms need no target
// attribute. Their transforms are the portable kernels' own, instantiated on the vector types,
// whose operators act lane by lane with the same wrap-around (the library is built with -fwrapv)
// and, for doubles, the same plain products and sums (-ffp-contract=off): four columns or rows of
// 32-bit values at once, or two of doubles. What the driver adds is the loads, the transposes, the
// descaling and the stores.
namespace idctneon {

// An 8 x 8 matrix of 32-bit values: Half[r][h] holds row r, columns 4h .. 4h + 3.
struct Block8x8 {
  int32x4_t Half[kDctSize][2];
};

// Loads the 64 values of a block or of an integer multiplier table.
template <typename T> inline void Load(const T* values, Block8x8& m) {
  static_assert(sizeof(T) == 4);
  for (int r = 0; r < kDctSize; r++) {
    for (int h = 0; h < 2; h++) {
      m.Half[r][h] = vld1q_s32(reinterpret_cast<const int32_t*>(values + kDctSize * r + 4 * h));
    }
  }
}

// Whether every coefficient but the DC one is zero.
inline bool OnlyDc(const Block8x8& coef) {
  int32x4_t any = vorrq_s32(vsetq_lane_s32(0, coef.Half[0][0], 0), coef.Half[0][1]);
  for (int r = 1; r < kDctSize; r++) {
    any = vorrq_s32(any, vorrq_s32(coef.Half[r][0], coef.Half[r][1]));
  }
  return vmaxvq_u32(vreinterpretq_u32_s32(any)) == 0;
}

// All ones in the lanes of the columns of half h whose contributing rows 1 .. 7 (K's inputs) are
// zero: the columns that take the shortcut.
template <typename K> inline uint32x4_t FlatColumns(const Block8x8& coef, int h) {
  int32x4_t any = vdupq_n_s32(0);
  for (int r = 1; r < kDctSize; r++) {
    if (Contributes<K>(r)) any = vorrq_s32(any, coef.Half[r][h]);
  }
  return vceqzq_s32(any);
}

// Descale(x, n) of every lane, wrapping as the scalar one does.
template <int N> inline int32x4_t Descale(int32x4_t x) {
  return vshrq_n_s32(vaddq_s32(x, vdupq_n_s32(1 << (N - 1))), N);
}

// Transposes the 4 x 4 lanes of r0 .. r3 in place.
inline void Transpose4(int32x4_t& r0, int32x4_t& r1, int32x4_t& r2, int32x4_t& r3) {
  const int64x2_t t0 = vreinterpretq_s64_s32(vtrn1q_s32(r0, r1));
  const int64x2_t t1 = vreinterpretq_s64_s32(vtrn2q_s32(r0, r1));
  const int64x2_t t2 = vreinterpretq_s64_s32(vtrn1q_s32(r2, r3));
  const int64x2_t t3 = vreinterpretq_s64_s32(vtrn2q_s32(r2, r3));
  r0 = vreinterpretq_s32_s64(vtrn1q_s64(t0, t2));
  r1 = vreinterpretq_s32_s64(vtrn1q_s64(t1, t3));
  r2 = vreinterpretq_s32_s64(vtrn2q_s64(t0, t2));
  r3 = vreinterpretq_s32_s64(vtrn2q_s64(t1, t3));
}

// Transposes m in place.
inline void Transpose(Block8x8& m) {
  TransposeByQuadrants(m, Transpose4);
}

// The inverse DCT's range limit of every lane, but for the level shift and the clamp: bits
// Low .. Low + 9 of v sign-extended, which is v descaled by Low bits AND 1023 read as a signed
// 10-bit number (the range-limit table maps v AND 1023 to that number plus 128, clamped to
// 0 .. 255). The rounding term of the descaling is added beforehand.
template <int Low> inline int32x4_t SignedBits10(int32x4_t v) {
  return vshrq_n_s32(vshlq_n_s32(v, 22 - Low), 22);
}

// Writes the 8 x 8 samples whose values m holds in transposed form, as SignedBits10 gives them
// (m[x][g] holds sample x of rows 4g .. 4g + 3), adding 128 and clamping them to 0 .. 255.
inline void StoreSamples(const int32x4_t m[kDctSize][2], SampleArray outputBuf,
                         uint32_t outputCol) {
  int16x8_t p[kDctSize]; // sample x of rows 0 .. 7, level-shifted
  for (int x = 0; x < kDctSize; x++) {
    p[x] =
        vaddq_s16(vcombine_s16(vmovn_s32(m[x][0]), vmovn_s32(m[x][1])), vdupq_n_s16(kCenterSample));
  }
  // Transposed in three steps, on pairs of 16-bit, 32-bit and 64-bit elements.
  int16x8_t a[kDctSize]; // a[x + odd]: samples x, x + 1 of rows odd, odd + 2, odd + 4, odd + 6
  for (int x = 0; x < kDctSize; x += 2) {
    a[x] = vtrn1q_s16(p[x], p[x + 1]);
    a[x + 1] = vtrn2q_s16(p[x], p[x + 1]);
  }
  int64x2_t b[kDctSize]; // b[x + k]: samples x .. x + 3 of rows k and k + 4, for x = 0, 4
  for (int x = 0; x < kDctSize; x += 4) {
    for (int odd = 0; odd < 2; odd++) {
      const int32x4_t low = vreinterpretq_s32_s16(a[x + odd]);
      const int32x4_t high = vreinterpretq_s32_s16(a[x + 2 + odd]);
      b[x + odd] = vreinterpretq_s64_s32(vtrn1q_s32(low, high));
      b[x + 2 + odd] = vreinterpretq_s64_s32(vtrn2q_s32(low, high));
    }
  }
  for (int k = 0; k < 4; k++) {
    const int16x8_t upper = vreinterpretq_s16_s64(vtrn1q_s64(b[k], b[k + 4]));
    const int16x8_t lower = vreinterpretq_s16_s64(vtrn2q_s64(b[k], b[k + 4]));
    vst1_u8(outputBuf[k] + outputCol, vqmovun_s16(upper));
    vst1_u8(outputBuf[k + 4] + outputCol, vqmovun_s16(lower));
  }
}

// Writes the N x N samples (N = 4 or 2) whose values s holds in transposed form, as SignedBits10
// gives them (lane r of s[x]: sample x of row r; s[N .. 3] are zero), adding 128 and clamping them
// to 0 .. 255.
template <int N>
inline void StoreSmallSquare(int32x4_t s[4], SampleArray outputBuf, uint32_t outputCol) {
  Transpose4(s[0], s[1], s[2], s[3]);
  for (int r = 0; r < N; r++) {
    const int16x4_t words = vadd_s16(vmovn_s32(s[r]), vdup_n_s16(kCenterSample));
    Sample bytes[kDctSize];
    vst1_u8(bytes, vqmovun_s16(vcombine_s16(words, words)));
    std::memcpy(outputBuf[r] + outputCol, bytes, N);
  }
}

// The column pass of an integer kernel K on columns 4h .. 4h + 3, dequantizing on the way, into
// rows 0 .. kOutputs - 1 of work. The columns whose outputs K does not read are transformed as
// well, which costs nothing on four lanes. Where the column transform is descaled, each column
// takes the shortcut exactly where the portable form does (see the SSE2 forms); without a
// descaling a flat column's transform is the shortcut's value.
template <typename K>
inline void IntegerColumns(const Block8x8& coef, const IntegerMultiplier* quant, int h,
                           Block8x8& work) {
  int32x4_t in[kDctSize] = {};
  int32x4_t out[K::kOutputs];
  for (int r = 0; r < kDctSize; r++) {
    if (Contributes<K>(r)) {
      in[r] = vmulq_s32(coef.Half[r][h], vld1q_s32(quant + kDctSize * r + 4 * h));
    }
  }
  K::Transform(in, out);
  if constexpr (K::kColumnShift == 0) {
    for (int r = 0; r < K::kOutputs; r++) work.Half[r][h] = out[r];
  } else {
    const uint32x4_t flat = FlatColumns<K>(coef, h);
    const int32x4_t shortcut = vshlq_n_s32(in[0], K::kFlatShift);
    for (int r = 0; r < K::kOutputs; r++) {
      work.Half[r][h] = vbslq_s32(flat, shortcut, Descale<K::kColumnShift>(out[r]));
    }
  }
}

// The row transform of an integer kernel K on four rows at once (in[k]: entry k of each), into
// samples as SignedBits10 gives them. On a flat row the transform gives w[0] x 2^(kRowShift - 5)
// everywhere, which is why the row pass needs no shortcut (see the SSE2 forms); and w[0] enters
// every output through additions only, so that adding 16 to it adds the descaling's rounding
// term 2^(kRowShift - 1) to every output, wrap-around included.
template <typename K>
inline void IntegerRowTransform(int32x4_t in[kDctSize], int32x4_t samples[K::kOutputs]) {
  in[0] = vaddq_s32(in[0], vdupq_n_s32(16));
  K::Transform(in, samples);
  for (int x = 0; x < K::kOutputs; x++) samples[x] = SignedBits10<K::kRowShift>(samples[x]);
}

// The row pass of an 8 x 8 kernel K on the column pass's work, four rows at a time, and the stores.
template <typename K>
inline void IntegerRows(Block8x8& work, SampleArray outputBuf, uint32_t outputCol) {
  Transpose(work);
  int32x4_t samples[kDctSize][2];
  for (int g = 0; g < 2; g++) {
    int32x4_t in[kDctSize];
    int32x4_t out[kDctSize];
    for (int k = 0; k < kDctSize; k++) in[k] = work.Half[k][g];
    IntegerRowTransform<K>(in, out);
    for (int x = 0; x < kDctSize; x++) samples[x][g] = out[x];
  }
  StoreSamples(samples, outputBuf, outputCol);
}

// The row pass of a reduced kernel K on its kOutputs rows of the work, all at once, and the
// stores.
template <typename K>
inline void ReducedRows(const Block8x8& work, SampleArray outputBuf, uint32_t outputCol) {
  int32x4_t in[kDctSize];
  for (int h = 0; h < 2; h++) {
    int32x4_t rows[4];
    for (int r = 0; r < 4; r++) rows[r] = r < K::kOutputs ? work.Half[r][h] : vdupq_n_s32(0);
    Transpose4(rows[0], rows[1], rows[2], rows[3]);
    for (int k = 0; k < 4; k++) in[4 * h + k] = rows[k];
  }
  int32x4_t samples[4] = {};
  IntegerRowTransform<K>(in, samples);
  StoreSmallSquare<K::kOutputs>(samples, outputBuf, outputCol);
}

// The routine of an integer kernel K (T.81 A.3.3) four columns at a time, then four rows at a
// time (8 x 8) or all rows at once (the reduced sizes), with the portable kernel's transform; a
// block without AC terms is one flat value.
template <typename K>
void IntegerTwoPass(DecompressInfo* info, ComponentInfo* compptr, const Coef* coefBlock,
                    SampleArray outputBuf, uint32_t outputCol) {
  static_assert(K::kColumnShift > 0 || K::kFlatShift == 0);
  const auto* quant = static_cast<const IntegerMultiplier*>(compptr->DctTable);
  Block8x8 coef;
  Load(coefBlock, coef);
  if (OnlyDc(coef)) {
    FillSquare<K>(outputBuf, outputCol, FlatBlockSample<K>(info, quant, coefBlock[0]));
    return;
  }
  Block8x8 work;
  for (int h = 0; h < 2; h++) IntegerColumns<K>(coef, quant, h, work);
  if constexpr (K::kOutputs == kDctSize) {
    IntegerRows<K>(work, outputBuf, outputCol);
  } else {
    ReducedRows<K>(work, outputBuf, outputCol);
  }
}

// The low 32 bits of Rounded(x) of each lane: the same sum with 1.5 x 2^52.
inline int32x2_t Rounded(float64x2_t x) {
  const float64x2_t shifted = vaddq_f64(x, vdupq_n_f64(6755399441055744.0));
  return vmovn_s64(vreinterpretq_s64_f64(shifted));
}

// The routine of the float kernel K (T.81 A.3.3) two columns, then two rows at a time, with the
// portable kernel's transform. A flat column needs no shortcut: its transform gives its
// dequantized DC term in every entry (see IdctFloat), and a zero of either sign where the
// portable form has the other changes no later non-zero value nor any rounded result.
template <typename K>
void FloatTwoPass(DecompressInfo* info, ComponentInfo* compptr, const Coef* coefBlock,
                  SampleArray outputBuf, uint32_t outputCol) {
  static_assert(K::kOutputs == kDctSize && K::kInputs == 0xFF && !K::kFlatRows);
  const auto* quant = static_cast<const FloatMultiplier*>(compptr->DctTable);
  Block8x8 coef;
  Load(coefBlock, coef);
  if (OnlyDc(coef)) {
    const double dc = coefBlock[0] * quant[0];
    FillSquare<K>(
        outputBuf, outputCol,
        IdctRangeLimit(info)[vindral::Descale(vindral::Rounded(dc), K::kRowShift) & kRangeMask]);
    return;
  }

  // Columns 2q, 2q + 1 of row r in work[r][q].
  float64x2_t work[kDctSize][4];
  for (int q = 0; q < 4; q++) {
    float64x2_t in[kDctSize];
    for (int r = 0; r < kDctSize; r++) {
      const int32x4_t terms = coef.Half[r][q / 2];
      const int64x2_t pair = q % 2 == 0 ? vmovl_s32(vget_low_s32(terms)) : vmovl_high_s32(terms);
      in[r] = vmulq_f64(vcvtq_f64_s64(pair), vld1q_f64(quant + kDctSize * r + 2 * q));
    }
    float64x2_t out[kDctSize];
    K::Transform(in, out);
    for (int r = 0; r < kDctSize; r++) work[r][q] = out[r];
  }

  // Rows 2g, 2g + 1: entry k of both in in[k], sample x of both in out[x].
  int32x2_t rounded[kDctSize][4];
  for (int g = 0; g < 4; g++) {
    float64x2_t in[kDctSize];
    for (int q = 0; q < 4; q++) {
      in[2 * q] = vtrn1q_f64(work[2 * g][q], work[2 * g + 1][q]);
      in[2 * q + 1] = vtrn2q_f64(work[2 * g][q], work[2 * g + 1][q]);
    }
    float64x2_t out[kDctSize];
    K::Transform(in, out);
    for (int x = 0; x < kDctSize; x++) rounded[x][g] = Rounded(out[x]);
  }
  const int32x4_t rounding = vdupq_n_s32(1 << (K::kRowShift - 1));
  int32x4_t samples[kDctSize][2];
  for (int x = 0; x < kDctSize; x++) {
    for (int h = 0; h < 2; h++) {
      const int32x4_t v = vcombine_s32(rounded[x][2 * h], rounded[x][2 * h + 1]);
      samples[x][h] = SignedBits10<K::kRowShift>(vaddq_s32(v, rounding));
    }
  }
  StoreSamples(samples, outputBuf, outputCol);
}

} // namespace idctneon
#endif // VINDRAL_SIMD_NEON

} // namespace vindral
