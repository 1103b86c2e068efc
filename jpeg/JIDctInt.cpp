// The accurate integer inverse DCT (T.81 A.3.3): the Loeffler-Ligtenberg-Moschytz factorisation
// of the 8-point transform, applied to the columns and then to the rows, with 13-bit fixed-point
// constants and 2 extra bits of precision kept between the passes.

#include "JDct.h"

namespace vindral {

namespace {

// round(x * 2^13) of the factors of the flow graph.
constexpr int32_t kFix0_298631336 = 2446;
constexpr int32_t kFix0_390180644 = 3196;
constexpr int32_t kFix0_541196100 = 4433;
constexpr int32_t kFix0_765366865 = 6270;
constexpr int32_t kFix0_899976223 = 7373;
constexpr int32_t kFix1_175875602 = 9633;
constexpr int32_t kFix1_501321110 = 12299;
constexpr int32_t kFix1_847759065 = 15137;
constexpr int32_t kFix1_961570560 = 16069;
constexpr int32_t kFix2_053119869 = 16819;
constexpr int32_t kFix2_562915447 = 20995;
constexpr int32_t kFix3_072711026 = 25172;

// One 8-point transform of inputs in0 .. in7 (already dequantized in the column pass); the eight
// outputs, scaled by 2^13, go to out[0 .. 7] in output order.
inline void Transform8(int32_t in0, int32_t in1, int32_t in2, int32_t in3, int32_t in4, int32_t in5,
                       int32_t in6, int32_t in7, int32_t out[kDctSize]) {
  // Even part: the rotation of inputs 2 and 6, then the butterfly with inputs 0 and 4.
  int32_t z2 = in2;
  int32_t z3 = in6;
  int32_t z1 = (z2 + z3) * kFix0_541196100;
  const int32_t t2 = z1 - z3 * kFix1_847759065;
  const int32_t t3 = z1 + z2 * kFix0_765366865;
  const int32_t t0 = (in0 + in4) * (1 << kConstBits);
  const int32_t t1 = (in0 - in4) * (1 << kConstBits);
  const int32_t e10 = t0 + t3;
  const int32_t e13 = t0 - t3;
  const int32_t e11 = t1 + t2;
  const int32_t e12 = t1 - t2;

  // Odd part.
  int32_t o0 = in7;
  int32_t o1 = in5;
  int32_t o2 = in3;
  int32_t o3 = in1;
  z1 = o0 + o3;
  z2 = o1 + o2;
  z3 = o0 + o2;
  int32_t z4 = o1 + o3;
  const int32_t z5 = (z3 + z4) * kFix1_175875602;
  o0 *= kFix0_298631336;
  o1 *= kFix2_053119869;
  o2 *= kFix3_072711026;
  o3 *= kFix1_501321110;
  z1 *= -kFix0_899976223;
  z2 *= -kFix2_562915447;
  z3 *= -kFix1_961570560;
  z4 *= -kFix0_390180644;
  z3 += z5;
  z4 += z5;
  o0 += z1 + z3;
  o1 += z2 + z4;
  o2 += z2 + z3;
  o3 += z1 + z4;

  out[0] = e10 + o3;
  out[7] = e10 - o3;
  out[1] = e11 + o2;
  out[6] = e11 - o2;
  out[2] = e12 + o1;
  out[5] = e12 - o1;
  out[3] = e13 + o0;
  out[4] = e13 - o0;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Portable

// The accurate routine (T.81 A.3.3) one column, then one row at a time: the form every other
// form must equal.
void IdctIntegerSlowPortable(DecompressInfo* info, ComponentInfo* compptr, const Coef* coefBlock,
                             SampleArray outputBuf, uint32_t outputCol) {
  const auto* quant = static_cast<const IntegerMultiplier*>(compptr->DctTable);
  const Sample* rangeLimit = IdctRangeLimit(info);
  int32_t workspace[kDctSize2];
  int32_t out[kDctSize];

  // Pass 1: columns, dequantizing on the way, into the work array scaled by 2^kPass1Bits.
  for (int c = 0; c < kDctSize; c++) {
    const Coef* in = coefBlock + c;
    const IntegerMultiplier* q = quant + c;
    int32_t* ws = workspace + c;
    // A column without AC terms is flat: most columns of a quantized block are.
    if ((in[8] | in[16] | in[24] | in[32] | in[40] | in[48] | in[56]) == 0) {
      const int32_t dc = (in[0] * q[0]) * (1 << kPass1Bits);
      for (int r = 0; r < kDctSize; r++) ws[r * kDctSize] = dc;
      continue;
    }
    Transform8(in[0] * q[0], in[8] * q[8], in[16] * q[16], in[24] * q[24], in[32] * q[32],
               in[40] * q[40], in[48] * q[48], in[56] * q[56], out);
    for (int r = 0; r < kDctSize; r++) {
      ws[r * kDctSize] = Descale(out[r], kConstBits - kPass1Bits);
    }
  }

  // Pass 2: rows, removing the extra bits and the factor 8 of the 2-D transform.
  for (int r = 0; r < kDctSize; r++) {
    const int32_t* w = workspace + r * kDctSize;
    Sample* outptr = outputBuf[r] + outputCol;
    if ((w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) == 0) {
      const Sample v = rangeLimit[Descale(w[0], kPass1Bits + 3) & kRangeMask];
      for (int x = 0; x < kDctSize; x++) outptr[x] = v;
      continue;
    }
    Transform8(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], out);
    for (int x = 0; x < kDctSize; x++) {
      outptr[x] = rangeLimit[Descale(out[x], kConstBits + kPass1Bits + 3) & kRangeMask];
    }
  }
}

// ---------------------------------------------------------------------------------------------
// SSE2

#if VINDRAL_SIMD_SSE2
namespace {
using namespace idctsse2;

// Transform8 on four lanes at once: in[k] holds input k, out[k] receives output k. Up to the
// descaling all steps are additions and products modulo 2^32, which any order gives alike.
inline void Transform8(const __m128i in[kDctSize], __m128i out[kDctSize]) {
  // Even part.
  const __m128i z1 = MulConst<kFix0_541196100>(_mm_add_epi32(in[2], in[6]));
  const __m128i t2 = _mm_sub_epi32(z1, MulConst<kFix1_847759065>(in[6]));
  const __m128i t3 = _mm_add_epi32(z1, MulConst<kFix0_765366865>(in[2]));
  const __m128i t0 = _mm_slli_epi32(_mm_add_epi32(in[0], in[4]), kConstBits);
  const __m128i t1 = _mm_slli_epi32(_mm_sub_epi32(in[0], in[4]), kConstBits);
  const __m128i e10 = _mm_add_epi32(t0, t3);
  const __m128i e13 = _mm_sub_epi32(t0, t3);
  const __m128i e11 = _mm_add_epi32(t1, t2);
  const __m128i e12 = _mm_sub_epi32(t1, t2);

  // Odd part; the negative factors are subtracted.
  const __m128i y1 = _mm_add_epi32(in[7], in[1]);
  const __m128i y2 = _mm_add_epi32(in[5], in[3]);
  const __m128i y3 = _mm_add_epi32(in[7], in[3]);
  const __m128i y4 = _mm_add_epi32(in[5], in[1]);
  const __m128i z5 = MulConst<kFix1_175875602>(_mm_add_epi32(y3, y4));
  const __m128i n1 = MulConst<kFix0_899976223>(y1);
  const __m128i n2 = MulConst<kFix2_562915447>(y2);
  const __m128i s3 = _mm_sub_epi32(z5, MulConst<kFix1_961570560>(y3));
  const __m128i s4 = _mm_sub_epi32(z5, MulConst<kFix0_390180644>(y4));
  const __m128i o0 = _mm_add_epi32(_mm_sub_epi32(MulConst<kFix0_298631336>(in[7]), n1), s3);
  const __m128i o1 = _mm_add_epi32(_mm_sub_epi32(MulConst<kFix2_053119869>(in[5]), n2), s4);
  const __m128i o2 = _mm_add_epi32(_mm_sub_epi32(MulConst<kFix3_072711026>(in[3]), n2), s3);
  const __m128i o3 = _mm_add_epi32(_mm_sub_epi32(MulConst<kFix1_501321110>(in[1]), n1), s4);

  out[0] = _mm_add_epi32(e10, o3);
  out[7] = _mm_sub_epi32(e10, o3);
  out[1] = _mm_add_epi32(e11, o2);
  out[6] = _mm_sub_epi32(e11, o2);
  out[2] = _mm_add_epi32(e12, o1);
  out[5] = _mm_sub_epi32(e12, o1);
  out[3] = _mm_add_epi32(e13, o0);
  out[4] = _mm_sub_epi32(e13, o0);
}

// All ones in the lanes whose inputs 1 .. 7 are all zero: the lanes of the shortcut.
inline __m128i FlatLanes(const __m128i in[kDctSize]) {
  __m128i any = in[1];
  for (int k = 2; k < kDctSize; k++) any = _mm_or_si128(any, in[k]);
  return _mm_cmpeq_epi32(any, _mm_setzero_si128());
}

// A block whose rows 1 .. 7 are zero: every column takes the shortcut, so every row of the work
// array is the dequantized first row times 4, and one 1-D transform of it gives every row's
// samples (with no row shortcut, as in the full path below).
void FirstRowOnlySse2(const IntegerMultiplier* quant, const Coef* coefBlock, SampleArray outputBuf,
                      uint32_t outputCol) {
  __m128i in[kDctSize];
  __m128i out[kDctSize];
  LoadLine(coefBlock, quant, 1, in);
  for (int k = 0; k < kDctSize; k++) in[k] = _mm_slli_epi32(in[k], kPass1Bits);
  Transform8(in, out);
  __m128i low, high;
  GatherLanes(out, low, high);
  constexpr int kRowShift = kConstBits + kPass1Bits + 3;
  StoreEqualRows(RangeLimitSteps(Descale<kRowShift>(low)),
                 RangeLimitSteps(Descale<kRowShift>(high)), outputBuf, outputCol);
}

// A block whose columns 1 .. 7 are zero but whose first column is not flat: columns 1 .. 7 take
// the shortcut with value 0, so row r of the work array is (w, 0, ..., 0) with w entry r of the
// first column's transform; the row transform gives w x 2^13 in all eight samples, of which the
// range limit reads what it reads of w descaled by 5 bits (see the full path below).
void FirstColumnOnlySse2(const IntegerMultiplier* quant, const Coef* coefBlock,
                         SampleArray outputBuf, uint32_t outputCol) {
  __m128i in[kDctSize];
  __m128i out[kDctSize];
  LoadLine(coefBlock, quant, kDctSize, in);
  Transform8(in, out);
  __m128i low, high;
  GatherLanes(out, low, high);
  constexpr int kColumnShift = kConstBits - kPass1Bits;
  constexpr int kFlatShift = kPass1Bits + 3;
  StoreFlatRows(RangeLimitSteps(Descale<kFlatShift>(Descale<kColumnShift>(low))),
                RangeLimitSteps(Descale<kFlatShift>(Descale<kColumnShift>(high))), outputBuf,
                outputCol);
}

// The routine four columns, then four rows at a time. The column shortcut can give other values
// than the full transform where the products wrap around, so every column takes it exactly where
// the routine does.
} // namespace

// The accurate routine (T.81 A.3.3) four columns, then four rows at a time.
void IdctIntegerSlowSse2(DecompressInfo* info, ComponentInfo* compptr, const Coef* coefBlock,
                         SampleArray outputBuf, uint32_t outputCol) {
  const auto* quant = static_cast<const IntegerMultiplier*>(compptr->DctTable);
  Block8x8 coef;
  Load(coefBlock, coef);
  if (OnlyDc(coef)) {
    // Every column takes its shortcut, (DC x q) x 4 in column 0 and 0 elsewhere, and then every
    // row its own: that value descaled by 5 bits, rounding term 16 included, which is also what
    // the range limit reads of the full row transform's value (see below).
    const int32_t dc = (coefBlock[0] * quant[0]) * (1 << kPass1Bits);
    FillBlock(outputBuf, outputCol, IdctRangeLimit(info)[Descale(dc, kPass1Bits + 3) & kRangeMask]);
    return;
  }
  if (RowsBelowFirstZero(coef)) {
    FirstRowOnlySse2(quant, coefBlock, outputBuf, outputCol);
    return;
  }
  if (ColumnsRightOfFirstZero(coef)) {
    FirstColumnOnlySse2(quant, coefBlock, outputBuf, outputCol);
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
    const __m128i flat = FlatLanes(raw);
    const __m128i shortcut = _mm_slli_epi32(in[0], kPass1Bits);
    Transform8(in, out);
    for (int r = 0; r < kDctSize; r++) {
      work.Half[r][h] = Select(flat, shortcut, Descale<kConstBits - kPass1Bits>(out[r]));
    }
  }
  // The rows need no shortcut: on a flat row the transform gives w[0] x 2^13 everywhere, and
  // bits 18 .. 27 of that plus 2^17, which the range limit reads, are bits 5 .. 14 of w[0] + 16,
  // which is what it reads of the shortcut's value, wrap-around or not.
  Transpose(work);
  Block8x8 samples;
  for (int g = 0; g < 2; g++) {
    __m128i in[kDctSize];
    __m128i out[kDctSize];
    for (int k = 0; k < kDctSize; k++) in[k] = work.Half[k][g];
    Transform8(in, out);
    for (int x = 0; x < kDctSize; x++) {
      samples.Half[x][g] = RangeLimitSteps(Descale<kConstBits + kPass1Bits + 3>(out[x]));
    }
  }
  StoreTransposed(samples, outputBuf, outputCol);
}
#endif // VINDRAL_SIMD_SSE2

// ---------------------------------------------------------------------------------------------
// AVX2

#if VINDRAL_SIMD_AVX2
namespace {

// Transform8 on eight lanes at once, as the SSE2 form: in[k] holds input k, out[k] output k.
// Rounding is added to t0 and t1, which enter every output once by additions only: it is the
// rounding term of the descaling that follows.
template <int32_t Rounding>
VINDRAL_TARGET_AVX2 inline void Transform8(const __m256i in[kDctSize], __m256i out[kDctSize]) {
  using idctavx2::MulConst;
  const __m256i rounding = _mm256_set1_epi32(Rounding);
  // Even part.
  const __m256i z1 = MulConst<kFix0_541196100>(_mm256_add_epi32(in[2], in[6]));
  const __m256i t2 = _mm256_sub_epi32(z1, MulConst<kFix1_847759065>(in[6]));
  const __m256i t3 = _mm256_add_epi32(z1, MulConst<kFix0_765366865>(in[2]));
  const __m256i t0 =
      _mm256_add_epi32(_mm256_slli_epi32(_mm256_add_epi32(in[0], in[4]), kConstBits), rounding);
  const __m256i t1 =
      _mm256_add_epi32(_mm256_slli_epi32(_mm256_sub_epi32(in[0], in[4]), kConstBits), rounding);
  const __m256i e10 = _mm256_add_epi32(t0, t3);
  const __m256i e13 = _mm256_sub_epi32(t0, t3);
  const __m256i e11 = _mm256_add_epi32(t1, t2);
  const __m256i e12 = _mm256_sub_epi32(t1, t2);

  // Odd part; the negative factors are subtracted.
  const __m256i y1 = _mm256_add_epi32(in[7], in[1]);
  const __m256i y2 = _mm256_add_epi32(in[5], in[3]);
  const __m256i y3 = _mm256_add_epi32(in[7], in[3]);
  const __m256i y4 = _mm256_add_epi32(in[5], in[1]);
  const __m256i z5 = MulConst<kFix1_175875602>(_mm256_add_epi32(y3, y4));
  const __m256i n1 = MulConst<kFix0_899976223>(y1);
  const __m256i n2 = MulConst<kFix2_562915447>(y2);
  const __m256i s3 = _mm256_sub_epi32(z5, MulConst<kFix1_961570560>(y3));
  const __m256i s4 = _mm256_sub_epi32(z5, MulConst<kFix0_390180644>(y4));
  const __m256i o0 = _mm256_add_epi32(_mm256_sub_epi32(MulConst<kFix0_298631336>(in[7]), n1), s3);
  const __m256i o1 = _mm256_add_epi32(_mm256_sub_epi32(MulConst<kFix2_053119869>(in[5]), n2), s4);
  const __m256i o2 = _mm256_add_epi32(_mm256_sub_epi32(MulConst<kFix3_072711026>(in[3]), n2), s3);
  const __m256i o3 = _mm256_add_epi32(_mm256_sub_epi32(MulConst<kFix1_501321110>(in[1]), n1), s4);

  out[0] = _mm256_add_epi32(e10, o3);
  out[7] = _mm256_sub_epi32(e10, o3);
  out[1] = _mm256_add_epi32(e11, o2);
  out[6] = _mm256_sub_epi32(e11, o2);
  out[2] = _mm256_add_epi32(e12, o1);
  out[5] = _mm256_sub_epi32(e12, o1);
  out[3] = _mm256_add_epi32(e13, o0);
  out[4] = _mm256_sub_epi32(e13, o0);
}

// Rounding terms of the column pass's descaling by 11 bits and of the row pass's by 18.
constexpr int kColumnShift = kConstBits - kPass1Bits;
constexpr int kRowShift = kConstBits + kPass1Bits + 3;
constexpr int32_t kColumnRounding = 1 << (kColumnShift - 1);
constexpr int32_t kRowRounding = 1 << (kRowShift - 1);

// The row pass needs no shortcut: on a flat row the transform gives w[0] x 2^13 everywhere, and
// bits 18 .. 27 of that plus 2^17, which the range limit reads, are bits 5 .. 14 of w[0] + 16,
// which is what it reads of the shortcut's value, wrap-around or not.

// A block with AC terms: the column pass on all eight columns at once, each column taking the
// shortcut exactly where the portable routine does, a transpose, the row pass on all eight rows.
VINDRAL_TARGET_AVX2 void AnyBlockAvx2(const IntegerMultiplier* quant, const Coef* coefBlock,
                                      __m256i rowsBelowFirst, SampleArray outputBuf,
                                      uint32_t outputCol) {
  __m256i in[kDctSize];
  for (int r = 0; r < kDctSize; r++) {
    in[r] = _mm256_mullo_epi32(idctavx2::LoadRow(coefBlock, r), idctavx2::LoadRow(quant, r));
  }
  const __m256i flat = _mm256_cmpeq_epi32(rowsBelowFirst, _mm256_setzero_si256());
  const __m256i shortcut = _mm256_slli_epi32(in[0], kPass1Bits);
  __m256i work[kDctSize];
  Transform8<kColumnRounding>(in, work);
  for (int r = 0; r < kDctSize; r++) {
    work[r] = _mm256_blendv_epi8(_mm256_srai_epi32(work[r], kColumnShift), shortcut, flat);
  }
  idctavx2::Transpose(work);
  __m256i samples[kDctSize];
  Transform8<kRowRounding>(work, samples);
  for (int x = 0; x < kDctSize; x++) samples[x] = idctavx2::SignedBits10<kRowShift>(samples[x]);
  idctavx2::StoreSamples(samples, outputBuf, outputCol);
}

} // namespace

// The routine on all eight columns, then all eight rows at once; a block without AC terms is one
// flat value. As in the fast routine's AVX2 form, no first-row or first-column path.
VINDRAL_TARGET_AVX2 void IdctIntegerSlowAvx2(DecompressInfo* info, ComponentInfo* compptr,
                                             const Coef* coefBlock, SampleArray outputBuf,
                                             uint32_t outputCol) {
  const auto* quant = static_cast<const IntegerMultiplier*>(compptr->DctTable);
  const idctavx2::BlockShape shape = idctavx2::ReadShape(coefBlock);
  if (idctavx2::OnlyDc(shape)) {
    // Every column takes its shortcut, (DC x q) x 4 in column 0 and 0 elsewhere, and then every
    // row its own: that value descaled by 5 bits, rounding term 16 included, which is also what
    // the range limit reads of the full row transform's value (see above).
    const int32_t dc = (coefBlock[0] * quant[0]) * (1 << kPass1Bits);
    idctavx2::FillBlock(outputBuf, outputCol,
                        IdctRangeLimit(info)[Descale(dc, kPass1Bits + 3) & kRangeMask]);
  } else {
    AnyBlockAvx2(quant, coefBlock, shape.Below, outputBuf, outputCol);
  }
}
#endif // VINDRAL_SIMD_AVX2

// ---------------------------------------------------------------------------------------------
// The forms by level

// The accurate routine's form for a level.
InverseDctMethod IdctIntegerSlowFor(SimdLevel level) {
#if VINDRAL_SIMD_AVX2
  if (level >= SimdLevel::Avx2) return IdctIntegerSlowAvx2;
#endif
#if VINDRAL_SIMD_SSE2
  if (level >= SimdLevel::Sse2) return IdctIntegerSlowSse2;
#endif
  (void)level;
  return IdctIntegerSlowPortable;
}

// The baseline form: what a build without run-time choice would call.
void IdctIntegerSlow(DecompressInfo* info, ComponentInfo* compptr, const Coef* coefBlock,
                     SampleArray outputBuf, uint32_t outputCol) {
#if VINDRAL_SIMD_SSE2
  IdctIntegerSlowSse2(info, compptr, coefBlock, outputBuf, outputCol);
#else
  IdctIntegerSlowPortable(info, compptr, coefBlock, outputBuf, outputCol);
#endif
}

} // namespace vindral
