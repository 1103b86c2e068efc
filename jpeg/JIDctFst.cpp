// The fast integer inverse DCT (T.81 A.3.3): the Arai-Agui-Nakajima factorisation of the
// 8-point transform in 8-bit fixed point, five multiplications per 1-D transform. The scale
// factors of the transform, and two extra bits of precision, are folded into the multiplier
// table by the inverse-DCT manager.

#include "JDct.h"

namespace vindral {

namespace {

// The transform's constants scaled by 2^8.
constexpr int32_t kFix1_414213562 = 362;
constexpr int32_t kFix1_847759065 = 473;
constexpr int32_t kFix1_082392200 = 277;
constexpr int32_t kFix2_613125930 = 669;

// Product with an 8-bit fixed-point constant, the quotient truncated toward zero.
inline int32_t Mul(int32_t x, int32_t c) {
  return (x * c) / 256;
}

// One 8-point transform of inputs in0 .. in7; the eight outputs go to out[0 .. 7] in output
// order, at the scale of the inputs.
inline void Transform8(int32_t in0, int32_t in1, int32_t in2, int32_t in3, int32_t in4, int32_t in5,
                       int32_t in6, int32_t in7, int32_t out[kDctSize]) {
  // Even part.
  const int32_t e10 = in0 + in4;
  const int32_t e11 = in0 - in4;
  const int32_t e13 = in2 + in6;
  const int32_t e12 = Mul(in2 - in6, kFix1_414213562) - e13;
  const int32_t a0 = e10 + e13;
  const int32_t a3 = e10 - e13;
  const int32_t a1 = e11 + e12;
  const int32_t a2 = e11 - e12;

  // Odd part.
  const int32_t z13 = in5 + in3;
  const int32_t z10 = in5 - in3;
  const int32_t z11 = in1 + in7;
  const int32_t z12 = in1 - in7;
  const int32_t b7 = z11 + z13;
  const int32_t o11 = Mul(z11 - z13, kFix1_414213562);
  const int32_t z5 = Mul(z10 + z12, kFix1_847759065);
  const int32_t o10 = Mul(z12, kFix1_082392200) - z5;
  const int32_t o12 = Mul(z10, -kFix2_613125930) + z5;
  const int32_t b6 = o12 - b7;
  const int32_t b5 = o11 - b6;
  const int32_t b4 = o10 + b5;

  out[0] = a0 + b7;
  out[7] = a0 - b7;
  out[1] = a1 + b6;
  out[6] = a1 - b6;
  out[2] = a2 + b5;
  out[5] = a2 - b5;
  out[4] = a3 + b4;
  out[3] = a3 - b4;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Portable

// The fast routine (T.81 A.3.3) one column, then one row at a time: the form every other form
// must equal.
void IdctIntegerFastPortable(DecompressInfo* info, ComponentInfo* compptr, const Coef* coefBlock,
                             SampleArray outputBuf, uint32_t outputCol) {
  const auto* quant = static_cast<const IntegerMultiplier*>(compptr->DctTable);
  const Sample* rangeLimit = IdctRangeLimit(info);
  int32_t workspace[kDctSize2];
  int32_t out[kDctSize];

  // Pass 1: columns, dequantizing on the way. The table carries the 2 extra bits.
  for (int c = 0; c < kDctSize; c++) {
    const Coef* in = coefBlock + c;
    const IntegerMultiplier* q = quant + c;
    int32_t* ws = workspace + c;
    // A column without AC terms is flat: most columns of a quantized block are.
    if ((in[8] | in[16] | in[24] | in[32] | in[40] | in[48] | in[56]) == 0) {
      const int32_t dc = in[0] * q[0];
      for (int r = 0; r < kDctSize; r++) ws[r * kDctSize] = dc;
      continue;
    }
    Transform8(in[0] * q[0], in[8] * q[8], in[16] * q[16], in[24] * q[24], in[32] * q[32],
               in[40] * q[40], in[48] * q[48], in[56] * q[56], out);
    for (int r = 0; r < kDctSize; r++) ws[r * kDctSize] = out[r];
  }

  // Pass 2: rows, removing the extra bits and the factor 8 of the 2-D transform.
  constexpr int kRowShift = kPass1Bits + 3;
  for (int r = 0; r < kDctSize; r++) {
    const int32_t* w = workspace + r * kDctSize;
    Sample* outptr = outputBuf[r] + outputCol;
    if ((w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) == 0) {
      const Sample v = rangeLimit[Descale(w[0], kRowShift) & kRangeMask];
      for (int x = 0; x < kDctSize; x++) outptr[x] = v;
      continue;
    }
    Transform8(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], out);
    for (int x = 0; x < kDctSize; x++) {
      outptr[x] = rangeLimit[Descale(out[x], kRowShift) & kRangeMask];
    }
  }
}

// ---------------------------------------------------------------------------------------------
// SSE2

#if VINDRAL_SIMD_SSE2
namespace {
using namespace idctsse2;

// Mul of every lane; a negative constant negates the product before the division, as the
// wrapped product of the scalar routine is.
template <int32_t C> inline __m128i MulFix(__m128i x) {
  __m128i product = MulConst<(C < 0 ? -C : C)>(x);
  if constexpr (C < 0) product = _mm_sub_epi32(_mm_setzero_si128(), product);
  // Division by 256 truncated toward zero: negative products get 255 added first.
  const __m128i bias = _mm_srli_epi32(_mm_srai_epi32(product, 31), 24);
  return _mm_srai_epi32(_mm_add_epi32(product, bias), 8);
}

// Transform8 on four lanes at once: in[k] holds input k, out[k] receives output k.
inline void Transform8(const __m128i in[kDctSize], __m128i out[kDctSize]) {
  const __m128i e10 = _mm_add_epi32(in[0], in[4]);
  const __m128i e11 = _mm_sub_epi32(in[0], in[4]);
  const __m128i e13 = _mm_add_epi32(in[2], in[6]);
  const __m128i e12 = _mm_sub_epi32(MulFix<kFix1_414213562>(_mm_sub_epi32(in[2], in[6])), e13);
  const __m128i a0 = _mm_add_epi32(e10, e13);
  const __m128i a3 = _mm_sub_epi32(e10, e13);
  const __m128i a1 = _mm_add_epi32(e11, e12);
  const __m128i a2 = _mm_sub_epi32(e11, e12);

  const __m128i z13 = _mm_add_epi32(in[5], in[3]);
  const __m128i z10 = _mm_sub_epi32(in[5], in[3]);
  const __m128i z11 = _mm_add_epi32(in[1], in[7]);
  const __m128i z12 = _mm_sub_epi32(in[1], in[7]);
  const __m128i b7 = _mm_add_epi32(z11, z13);
  const __m128i o11 = MulFix<kFix1_414213562>(_mm_sub_epi32(z11, z13));
  const __m128i z5 = MulFix<kFix1_847759065>(_mm_add_epi32(z10, z12));
  const __m128i o10 = _mm_sub_epi32(MulFix<kFix1_082392200>(z12), z5);
  const __m128i o12 = _mm_add_epi32(MulFix<-kFix2_613125930>(z10), z5);
  const __m128i b6 = _mm_sub_epi32(o12, b7);
  const __m128i b5 = _mm_sub_epi32(o11, b6);
  const __m128i b4 = _mm_add_epi32(o10, b5);

  out[0] = _mm_add_epi32(a0, b7);
  out[7] = _mm_sub_epi32(a0, b7);
  out[1] = _mm_add_epi32(a1, b6);
  out[6] = _mm_sub_epi32(a1, b6);
  out[2] = _mm_add_epi32(a2, b5);
  out[5] = _mm_sub_epi32(a2, b5);
  out[4] = _mm_add_epi32(a3, b4);
  out[3] = _mm_sub_epi32(a3, b4);
}

// A block whose rows 1 .. 7 are zero: every column's transform gives its first entry in every
// row (MUL(0, c) = 0), so one 1-D transform of the dequantized first row gives every row.
void FirstRowOnlySse2(const IntegerMultiplier* quant, const Coef* coefBlock, SampleArray outputBuf,
                      uint32_t outputCol) {
  __m128i in[kDctSize];
  __m128i out[kDctSize];
  LoadLine(coefBlock, quant, 1, in);
  Transform8(in, out);
  __m128i low, high;
  GatherLanes(out, low, high);
  StoreEqualRows(RangeLimitSteps(Descale<kPass1Bits + 3>(low)),
                 RangeLimitSteps(Descale<kPass1Bits + 3>(high)), outputBuf, outputCol);
}

// A block whose columns 1 .. 7 are zero: their transforms give zeros (MUL(0, c) = 0), and the
// row transform passes each row's first entry unchanged to all eight samples, so one 1-D
// transform of the first column gives each row's flat value.
void FirstColumnOnlySse2(const IntegerMultiplier* quant, const Coef* coefBlock,
                         SampleArray outputBuf, uint32_t outputCol) {
  __m128i in[kDctSize];
  __m128i out[kDctSize];
  LoadLine(coefBlock, quant, kDctSize, in);
  Transform8(in, out);
  __m128i low, high;
  GatherLanes(out, low, high);
  StoreFlatRows(RangeLimitSteps(Descale<kPass1Bits + 3>(low)),
                RangeLimitSteps(Descale<kPass1Bits + 3>(high)), outputBuf, outputCol);
}

} // namespace

// The fast routine (T.81 A.3.3) four columns, then four rows at a time.
void IdctIntegerFastSse2(DecompressInfo* info, ComponentInfo* compptr, const Coef* coefBlock,
                         SampleArray outputBuf, uint32_t outputCol) {
  const auto* quant = static_cast<const IntegerMultiplier*>(compptr->DctTable);
  Block8x8 coef;
  Load(coefBlock, coef);
  if (OnlyDc(coef)) {
    const int32_t dc = coefBlock[0] * quant[0];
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
    __m128i in[kDctSize];
    __m128i out[kDctSize];
    for (int r = 0; r < kDctSize; r++) in[r] = MulLow32(coef.Half[r][h], table.Half[r][h]);
    Transform8(in, out);
    for (int r = 0; r < kDctSize; r++) work.Half[r][h] = out[r];
  }
  Transpose(work);
  Block8x8 samples;
  for (int g = 0; g < 2; g++) {
    __m128i in[kDctSize];
    __m128i out[kDctSize];
    for (int k = 0; k < kDctSize; k++) in[k] = work.Half[k][g];
    Transform8(in, out);
    for (int x = 0; x < kDctSize; x++) {
      samples.Half[x][g] = RangeLimitSteps(Descale<kPass1Bits + 3>(out[x]));
    }
  }
  StoreTransposed(samples, outputBuf, outputCol);
}
#endif // VINDRAL_SIMD_SSE2

// ---------------------------------------------------------------------------------------------
// AVX2

#if VINDRAL_SIMD_AVX2
namespace {

// Mul of every lane: the wrapped product, divided by 256 truncated toward zero (negative
// products get 255 added first).
template <int32_t C> VINDRAL_TARGET_AVX2 inline __m256i MulFix(__m256i x) {
  const __m256i product = _mm256_mullo_epi32(x, _mm256_set1_epi32(C));
  const __m256i bias = _mm256_srli_epi32(_mm256_srai_epi32(product, 31), 24);
  return _mm256_srai_epi32(_mm256_add_epi32(product, bias), 8);
}

// Transform8 on eight lanes at once: in[k] holds input k, out[k] receives output k.
VINDRAL_TARGET_AVX2 inline void Transform8(const __m256i in[kDctSize], __m256i out[kDctSize]) {
  const __m256i e10 = _mm256_add_epi32(in[0], in[4]);
  const __m256i e11 = _mm256_sub_epi32(in[0], in[4]);
  const __m256i e13 = _mm256_add_epi32(in[2], in[6]);
  const __m256i e12 =
      _mm256_sub_epi32(MulFix<kFix1_414213562>(_mm256_sub_epi32(in[2], in[6])), e13);
  const __m256i a0 = _mm256_add_epi32(e10, e13);
  const __m256i a3 = _mm256_sub_epi32(e10, e13);
  const __m256i a1 = _mm256_add_epi32(e11, e12);
  const __m256i a2 = _mm256_sub_epi32(e11, e12);

  const __m256i z13 = _mm256_add_epi32(in[5], in[3]);
  const __m256i z10 = _mm256_sub_epi32(in[5], in[3]);
  const __m256i z11 = _mm256_add_epi32(in[1], in[7]);
  const __m256i z12 = _mm256_sub_epi32(in[1], in[7]);
  const __m256i b7 = _mm256_add_epi32(z11, z13);
  const __m256i o11 = MulFix<kFix1_414213562>(_mm256_sub_epi32(z11, z13));
  const __m256i z5 = MulFix<kFix1_847759065>(_mm256_add_epi32(z10, z12));
  const __m256i o10 = _mm256_sub_epi32(MulFix<kFix1_082392200>(z12), z5);
  const __m256i o12 = _mm256_add_epi32(MulFix<-kFix2_613125930>(z10), z5);
  const __m256i b6 = _mm256_sub_epi32(o12, b7);
  const __m256i b5 = _mm256_sub_epi32(o11, b6);
  const __m256i b4 = _mm256_add_epi32(o10, b5);

  out[0] = _mm256_add_epi32(a0, b7);
  out[7] = _mm256_sub_epi32(a0, b7);
  out[1] = _mm256_add_epi32(a1, b6);
  out[6] = _mm256_sub_epi32(a1, b6);
  out[2] = _mm256_add_epi32(a2, b5);
  out[5] = _mm256_sub_epi32(a2, b5);
  out[4] = _mm256_add_epi32(a3, b4);
  out[3] = _mm256_sub_epi32(a3, b4);
}

// The rounding term of the final descaling by 5 bits. Input 0 of a transform enters every
// output once, by additions only, so adding the term to it adds it to every output.
constexpr int32_t kRowRounding = 1 << (kPass1Bits + 3 - 1);

// A block with AC terms: the column pass on all eight columns at once, a transpose, the row pass
// on all eight rows at once.
VINDRAL_TARGET_AVX2 void AnyBlockAvx2(const IntegerMultiplier* quant, const Coef* coefBlock,
                                      SampleArray outputBuf, uint32_t outputCol) {
  __m256i in[kDctSize];
  for (int r = 0; r < kDctSize; r++) {
    in[r] = _mm256_mullo_epi32(idctavx2::LoadRow(coefBlock, r), idctavx2::LoadRow(quant, r));
  }
  __m256i work[kDctSize];
  Transform8(in, work);
  idctavx2::Transpose(work);
  work[0] = _mm256_add_epi32(work[0], _mm256_set1_epi32(kRowRounding));
  __m256i samples[kDctSize];
  Transform8(work, samples);
  for (int x = 0; x < kDctSize; x++) {
    samples[x] = idctavx2::SignedBits10<kPass1Bits + 3>(samples[x]);
  }
  idctavx2::StoreSamples(samples, outputBuf, outputCol);
}

} // namespace

// The routine on all eight columns, then all eight rows at once; a block without AC terms is one
// flat value. Unlike the SSE2 form this one has no first-row or first-column path: a whole
// transform here costs little more than one 1-D transform of broadcast terms, and telling those
// shapes apart costs mispredicted branches on photographs where they mix with others, which
// measured as much as they saved.
VINDRAL_TARGET_AVX2 void IdctIntegerFastAvx2(DecompressInfo* info, ComponentInfo* compptr,
                                             const Coef* coefBlock, SampleArray outputBuf,
                                             uint32_t outputCol) {
  const auto* quant = static_cast<const IntegerMultiplier*>(compptr->DctTable);
  const idctavx2::BlockShape shape = idctavx2::ReadShape(coefBlock);
  if (idctavx2::OnlyDc(shape)) {
    // The first row's transform of (dc, 0, ..., 0) gives dc everywhere (MUL(0, c) = 0).
    const int32_t dc = coefBlock[0] * quant[0];
    idctavx2::FillBlock(outputBuf, outputCol,
                        IdctRangeLimit(info)[Descale(dc, kPass1Bits + 3) & kRangeMask]);
  } else {
    AnyBlockAvx2(quant, coefBlock, outputBuf, outputCol);
  }
}
#endif // VINDRAL_SIMD_AVX2

// ---------------------------------------------------------------------------------------------
// The forms by level

// The fast routine's form for a level.
InverseDctMethod IdctIntegerFastFor(SimdLevel level) {
#if VINDRAL_SIMD_AVX2
  if (level >= SimdLevel::Avx2) return IdctIntegerFastAvx2;
#endif
#if VINDRAL_SIMD_SSE2
  if (level >= SimdLevel::Sse2) return IdctIntegerFastSse2;
#endif
  (void)level;
  return IdctIntegerFastPortable;
}

// The baseline form: what a build without run-time choice would call.
void IdctIntegerFast(DecompressInfo* info, ComponentInfo* compptr, const Coef* coefBlock,
                     SampleArray outputBuf, uint32_t outputCol) {
#if VINDRAL_SIMD_SSE2
  IdctIntegerFastSse2(info, compptr, coefBlock, outputBuf, outputCol);
#else
  IdctIntegerFastPortable(info, compptr, coefBlock, outputBuf, outputCol);
#endif
}

} // namespace vindral
