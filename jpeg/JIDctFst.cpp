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

// The fast routine's kernel for the two-pass driver (JDct.h): the 8-point transform at the scale
// of its inputs, so that neither pass is descaled but the last (the table carries the 2 extra
// bits).
struct Fast {
  using Value = int32_t;
  using Multiplier = IntegerMultiplier;
  static constexpr int kOutputs = kDctSize;
  static constexpr int kInputs = 0xFF;
  static constexpr int kFlatShift = 0;
  static constexpr int kColumnShift = 0;
  static constexpr int kRowShift = kPass1Bits + 3;
  static constexpr bool kFlatRows = true;

  // The constant of the flow graph scaled by 2^8.
  static constexpr int32_t Fixed(AanConstant c) {
    switch (c) {
    case AanConstant::Sqrt2: return kFix1_414213562;
    case AanConstant::C1_847759065: return kFix1_847759065;
    case AanConstant::C1_082392200: return kFix1_082392200;
    case AanConstant::MinusC2_613125930: return -kFix2_613125930;
    }
    return 0;
  }

  // Product with an 8-bit fixed-point constant, the quotient truncated toward zero; on one value,
  // or on the lanes of a vector type whose operators act lane by lane (T), as in Transform.
  template <AanConstant C, typename T> static T Mul(T x) { return (x * Fixed(C)) / 256; }

  template <typename T> static void Transform(const T in[kDctSize], T out[kDctSize]) {
    AanTransform<Fast>(in, out);
  }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Portable

// The fast routine (T.81 A.3.3) one column, then one row at a time: the form every other form
// must equal.
void IdctIntegerFastPortable(DecompressInfo* info, ComponentInfo* compptr, const Coef* coefBlock,
                             SampleArray outputBuf, uint32_t outputCol) {
  TwoPassIdct<Fast>(info, compptr, coefBlock, outputBuf, outputCol);
}

// ---------------------------------------------------------------------------------------------
// SSE2

#if VINDRAL_SIMD_SSE2
namespace {

// Mul of every lane; a negative constant negates the product before the division, as the
// wrapped product of the scalar routine is.
template <int32_t C> inline __m128i MulFix(__m128i x) {
  __m128i product = idctsse2::MulConst<(C < 0 ? -C : C)>(x);
  if constexpr (C < 0) product = _mm_sub_epi32(_mm_setzero_si128(), product);
  // Division by 256 truncated toward zero: negative products get 255 added first.
  const __m128i bias = _mm_srli_epi32(_mm_srai_epi32(product, 31), 24);
  return _mm_srai_epi32(_mm_add_epi32(product, bias), 8);
}

// The fast kernel on four lanes at once.
struct FastSse2 : Fast {
  static void Transform(const __m128i in[kDctSize], __m128i out[kDctSize]) {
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
};

} // namespace

// The fast routine (T.81 A.3.3) four columns, then four rows at a time.
void IdctIntegerFastSse2(DecompressInfo* info, ComponentInfo* compptr, const Coef* coefBlock,
                         SampleArray outputBuf, uint32_t outputCol) {
  idctsse2::TwoPass<FastSse2>(info, compptr, coefBlock, outputBuf, outputCol);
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

// The fast kernel on eight lanes at once. Input 0 enters every output once, by additions only,
// so Rounding added to it is added to every output.
struct FastAvx2 : Fast {
  template <int32_t Rounding>
  VINDRAL_TARGET_AVX2 static void Transform(const __m256i in[kDctSize], __m256i out[kDctSize]) {
    __m256i in0 = in[0];
    if constexpr (Rounding != 0) in0 = _mm256_add_epi32(in0, _mm256_set1_epi32(Rounding));
    const __m256i e10 = _mm256_add_epi32(in0, in[4]);
    const __m256i e11 = _mm256_sub_epi32(in0, in[4]);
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
};

} // namespace

// The fast routine on all eight columns, then all eight rows at once.
VINDRAL_TARGET_AVX2 void IdctIntegerFastAvx2(DecompressInfo* info, ComponentInfo* compptr,
                                             const Coef* coefBlock, SampleArray outputBuf,
                                             uint32_t outputCol) {
  idctavx2::TwoPass<FastAvx2>(info, compptr, coefBlock, outputBuf, outputCol);
}
#endif // VINDRAL_SIMD_AVX2

// ---------------------------------------------------------------------------------------------
// NEON

#if VINDRAL_SIMD_NEON
// The fast routine (T.81 A.3.3) four columns, then four rows at a time.
void IdctIntegerFastNeon(DecompressInfo* info, ComponentInfo* compptr, const Coef* coefBlock,
                         SampleArray outputBuf, uint32_t outputCol) {
  idctneon::IntegerTwoPass<Fast>(info, compptr, coefBlock, outputBuf, outputCol);
}
#endif // VINDRAL_SIMD_NEON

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
#if VINDRAL_SIMD_NEON
  if (level == SimdLevel::Neon) return IdctIntegerFastNeon;
#endif
  (void)level;
  return IdctIntegerFastPortable;
}

// The baseline form: what a build without run-time choice would call.
void IdctIntegerFast(DecompressInfo* info, ComponentInfo* compptr, const Coef* coefBlock,
                     SampleArray outputBuf, uint32_t outputCol) {
#if VINDRAL_SIMD_SSE2
  IdctIntegerFastSse2(info, compptr, coefBlock, outputBuf, outputCol);
#elif VINDRAL_SIMD_NEON
  IdctIntegerFastNeon(info, compptr, coefBlock, outputBuf, outputCol);
#else
  IdctIntegerFastPortable(info, compptr, coefBlock, outputBuf, outputCol);
#endif
}

} // namespace vindral
