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

// The accurate routine's kernel for the two-pass driver (JDct.h): the 8-point transform with its
// outputs scaled by 2^13, descaled to keep kPass1Bits extra bits after the columns and to samples
// after the rows.
struct Accurate {
  using Value = int32_t;
  using Multiplier = IntegerMultiplier;
  static constexpr int kOutputs = kDctSize;
  static constexpr int kInputs = 0xFF;
  static constexpr int kFlatShift = kPass1Bits;
  static constexpr int kColumnShift = kConstBits - kPass1Bits;
  static constexpr int kRowShift = kConstBits + kPass1Bits + 3;
  static constexpr bool kFlatRows = true;

  // On one value, or on the lanes of a vector type whose operators act lane by lane (T).
  template <typename T> static void Transform(const T in[kDctSize], T out[kDctSize]) {
    // Even part: the rotation of inputs 2 and 6, then the butterfly with inputs 0 and 4.
    T z2 = in[2];
    T z3 = in[6];
    T z1 = (z2 + z3) * kFix0_541196100;
    const T t2 = z1 - z3 * kFix1_847759065;
    const T t3 = z1 + z2 * kFix0_765366865;
    const T t0 = (in[0] + in[4]) * (1 << kConstBits);
    const T t1 = (in[0] - in[4]) * (1 << kConstBits);
    const T e10 = t0 + t3;
    const T e13 = t0 - t3;
    const T e11 = t1 + t2;
    const T e12 = t1 - t2;

    // Odd part.
    T o0 = in[7];
    T o1 = in[5];
    T o2 = in[3];
    T o3 = in[1];
    z1 = o0 + o3;
    z2 = o1 + o2;
    z3 = o0 + o2;
    T z4 = o1 + o3;
    const T z5 = (z3 + z4) * kFix1_175875602;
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
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Portable

// The accurate routine (T.81 A.3.3) one column, then one row at a time: the form every other
// form must equal.
void IdctIntegerSlowPortable(DecompressInfo* info, ComponentInfo* compptr, const Coef* coefBlock,
                             SampleArray outputBuf, uint32_t outputCol) {
  TwoPassIdct<Accurate>(info, compptr, coefBlock, outputBuf, outputCol);
}

// ---------------------------------------------------------------------------------------------
// SSE2

#if VINDRAL_SIMD_SSE2
namespace {
using idctsse2::MulConst;

// The accurate kernel on four lanes at once. Up to the descaling all steps are additions and
// products modulo 2^32, which any order gives alike.
struct AccurateSse2 : Accurate {
  static void Transform(const __m128i in[kDctSize], __m128i out[kDctSize]) {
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
};

} // namespace

// The accurate routine (T.81 A.3.3) four columns, then four rows at a time.
void IdctIntegerSlowSse2(DecompressInfo* info, ComponentInfo* compptr, const Coef* coefBlock,
                         SampleArray outputBuf, uint32_t outputCol) {
  idctsse2::TwoPass<AccurateSse2>(info, compptr, coefBlock, outputBuf, outputCol);
}
#endif // VINDRAL_SIMD_SSE2

// ---------------------------------------------------------------------------------------------
// AVX2

#if VINDRAL_SIMD_AVX2
namespace {

// The accurate kernel on eight lanes at once, as the SSE2 form. Rounding is added to t0 and t1,
// which enter every output once by additions only.
struct AccurateAvx2 : Accurate {
  template <int32_t Rounding>
  VINDRAL_TARGET_AVX2 static void Transform(const __m256i in[kDctSize], __m256i out[kDctSize]) {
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
};

} // namespace

// The accurate routine on all eight columns, then all eight rows at once.
VINDRAL_TARGET_AVX2 void IdctIntegerSlowAvx2(DecompressInfo* info, ComponentInfo* compptr,
                                             const Coef* coefBlock, SampleArray outputBuf,
                                             uint32_t outputCol) {
  idctavx2::TwoPass<AccurateAvx2>(info, compptr, coefBlock, outputBuf, outputCol);
}
#endif // VINDRAL_SIMD_AVX2

// ---------------------------------------------------------------------------------------------
// NEON

#if VINDRAL_SIMD_NEON
// The accurate routine (T.81 A.3.3) four columns, then four rows at a time.
void IdctIntegerSlowNeon(DecompressInfo* info, ComponentInfo* compptr, const Coef* coefBlock,
                         SampleArray outputBuf, uint32_t outputCol) {
  idctneon::IntegerTwoPass<Accurate>(info, compptr, coefBlock, outputBuf, outputCol);
}
#endif // VINDRAL_SIMD_NEON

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
#if VINDRAL_SIMD_NEON
  if (level == SimdLevel::Neon) return IdctIntegerSlowNeon;
#endif
  (void)level;
  return IdctIntegerSlowPortable;
}

// The baseline form: what a build without run-time choice would call.
void IdctIntegerSlow(DecompressInfo* info, ComponentInfo* compptr, const Coef* coefBlock,
                     SampleArray outputBuf, uint32_t outputCol) {
#if VINDRAL_SIMD_SSE2
  IdctIntegerSlowSse2(info, compptr, coefBlock, outputBuf, outputCol);
#elif VINDRAL_SIMD_NEON
  IdctIntegerSlowNeon(info, compptr, coefBlock, outputBuf, outputCol);
#else
  IdctIntegerSlowPortable(info, compptr, coefBlock, outputBuf, outputCol);
#endif
}

} // namespace vindral
