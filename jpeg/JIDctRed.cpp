// Reduced-size inverse DCTs for scaled output: 4x4, 2x2 and 1x1 samples per block, each sample
// the mean of the 8x8 transform over the square it stands for. They are simplified forms of the
// accurate integer routine (13-bit constants, 2 extra bits between the passes) that skip the
// inputs whose contribution to those means vanishes.

#include "JDct.h"

namespace vindral {

namespace {

// round(x * 2^13) of the factors of the 4-point and 2-point forms.
constexpr int32_t kFix0_211164243 = 1730;
constexpr int32_t kFix0_509795579 = 4176;
constexpr int32_t kFix0_601344887 = 4926;
constexpr int32_t kFix0_720959822 = 5906;
constexpr int32_t kFix0_765366865 = 6270;
constexpr int32_t kFix0_850430095 = 6967;
constexpr int32_t kFix0_899976223 = 7373;
constexpr int32_t kFix1_061594337 = 8697;
constexpr int32_t kFix1_272758580 = 10426;
constexpr int32_t kFix1_451774981 = 11893;
constexpr int32_t kFix1_847759065 = 15137;
constexpr int32_t kFix2_172734803 = 17799;
constexpr int32_t kFix2_562915447 = 20995;
constexpr int32_t kFix3_624509785 = 29692;

// The 4x4 routine's kernel for the two-pass driver (JDct.h): the 4-point form on inputs 0, 1, 2,
// 3, 5, 6, 7 (input 4 does not contribute), outputs scaled by 2^14.
struct Reduced4 {
  using Value = int32_t;
  using Multiplier = IntegerMultiplier;
  static constexpr int kOutputs = 4;
  static constexpr int kInputs = 0xEF;
  static constexpr int kFlatShift = kPass1Bits;
  static constexpr int kColumnShift = kConstBits - kPass1Bits + 1;
  static constexpr int kRowShift = kConstBits + kPass1Bits + 3 + 1;
  static constexpr bool kFlatRows = true;

  // On one value, or on the lanes of a vector type whose operators act lane by lane (T).
  template <typename T> static void Transform(const T in[kDctSize], T out[4]) {
    const T t0 = in[0] * (1 << (kConstBits + 1));
    const T t2 = in[2] * kFix1_847759065 - in[6] * kFix0_765366865;
    const T e10 = t0 + t2;
    const T e12 = t0 - t2;

    const T z1 = in[7];
    const T z2 = in[5];
    const T z3 = in[3];
    const T z4 = in[1];
    const T p0 =
        z1 * -kFix0_211164243 + z2 * kFix1_451774981 + z3 * -kFix2_172734803 + z4 * kFix1_061594337;
    const T p2 =
        z1 * -kFix0_509795579 + z2 * -kFix0_601344887 + z3 * kFix0_899976223 + z4 * kFix2_562915447;

    out[0] = e10 + p2;
    out[3] = e10 - p2;
    out[1] = e12 + p0;
    out[2] = e12 - p0;
  }
};

// The 2x2 routine's kernel: the 2-point form on inputs 0, 1, 3, 5, 7 (inputs 2, 4 and 6 do not
// contribute), outputs scaled by 2^15.
struct Reduced2 {
  using Value = int32_t;
  using Multiplier = IntegerMultiplier;
  static constexpr int kOutputs = 2;
  static constexpr int kInputs = 0xAB;
  static constexpr int kFlatShift = kPass1Bits;
  static constexpr int kColumnShift = kConstBits - kPass1Bits + 2;
  static constexpr int kRowShift = kConstBits + kPass1Bits + 3 + 2;
  static constexpr bool kFlatRows = true;

  // On one value, or on the lanes of a vector type whose operators act lane by lane (T).
  template <typename T> static void Transform(const T in[kDctSize], T out[2]) {
    const T e10 = in[0] * (1 << (kConstBits + 2));
    T p0 = in[7] * -kFix0_720959822;
    p0 += in[5] * kFix0_850430095;
    p0 += in[3] * -kFix1_272758580;
    p0 += in[1] * kFix3_624509785;
    out[0] = e10 + p0;
    out[1] = e10 - p0;
  }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Portable

// A block to 4 x 4 samples (T.81 A.3.3, each the mean of a 2 x 2 square), one column, then one
// row at a time: the form every other form must equal.
void IdctReduced4x4(DecompressInfo* info, ComponentInfo* compptr, const Coef* coefBlock,
                    SampleArray outputBuf, uint32_t outputCol) {
  TwoPassIdct<Reduced4>(info, compptr, coefBlock, outputBuf, outputCol);
}

// A block to 2 x 2 samples (T.81 A.3.3, each the mean of a 4 x 4 square), one column, then one
// row at a time: the form every other form must equal.
void IdctReduced2x2(DecompressInfo* info, ComponentInfo* compptr, const Coef* coefBlock,
                    SampleArray outputBuf, uint32_t outputCol) {
  TwoPassIdct<Reduced2>(info, compptr, coefBlock, outputBuf, outputCol);
}

// ---------------------------------------------------------------------------------------------
// NEON

#if VINDRAL_SIMD_NEON
// A block to 4 x 4 samples four columns at a time, then all four rows at once.
void IdctReduced4x4Neon(DecompressInfo* info, ComponentInfo* compptr, const Coef* coefBlock,
                        SampleArray outputBuf, uint32_t outputCol) {
  idctneon::IntegerTwoPass<Reduced4>(info, compptr, coefBlock, outputBuf, outputCol);
}

// A block to 2 x 2 samples four columns at a time, then both rows at once.
void IdctReduced2x2Neon(DecompressInfo* info, ComponentInfo* compptr, const Coef* coefBlock,
                        SampleArray outputBuf, uint32_t outputCol) {
  idctneon::IntegerTwoPass<Reduced2>(info, compptr, coefBlock, outputBuf, outputCol);
}
#endif // VINDRAL_SIMD_NEON

// ---------------------------------------------------------------------------------------------
// The forms by level

// The 4x4 routine's form for a level.
InverseDctMethod IdctReduced4x4For(SimdLevel level) {
#if VINDRAL_SIMD_NEON
  if (level == SimdLevel::Neon) return IdctReduced4x4Neon;
#endif
  (void)level;
  return IdctReduced4x4;
}

// The 2x2 routine's form for a level.
InverseDctMethod IdctReduced2x2For(SimdLevel level) {
#if VINDRAL_SIMD_NEON
  if (level == SimdLevel::Neon) return IdctReduced2x2Neon;
#endif
  (void)level;
  return IdctReduced2x2;
}

// ---------------------------------------------------------------------------------------------
// Without a transform

// A block to its one mean sample (T.81 A.3.3: the DC term over 8).
void IdctReduced1x1(DecompressInfo* info, ComponentInfo* compptr, const Coef* coefBlock,
                    SampleArray outputBuf, uint32_t outputCol) {
  const auto* quant = static_cast<const IntegerMultiplier*>(compptr->DctTable);
  // One eighth of the dequantized DC term, rounded, is the mean of the whole block.
  const int32_t dc = coefBlock[0] * quant[0];
  outputBuf[0][outputCol] = IdctRangeLimit(info)[Descale(dc, 3) & kRangeMask];
}

} // namespace vindral
