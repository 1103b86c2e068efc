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

// The 4-point form on inputs 0, 1, 2, 3, 5, 6, 7 (input 4 does not contribute); outputs scaled
// by 2^14 into out[0 .. 3].
inline void Transform4(int32_t in0, int32_t in1, int32_t in2, int32_t in3, int32_t in5, int32_t in6,
                       int32_t in7, int32_t out[4]) {
  const int32_t t0 = in0 * (1 << (kConstBits + 1));
  const int32_t t2 = in2 * kFix1_847759065 - in6 * kFix0_765366865;
  const int32_t e10 = t0 + t2;
  const int32_t e12 = t0 - t2;

  const int32_t z1 = in7;
  const int32_t z2 = in5;
  const int32_t z3 = in3;
  const int32_t z4 = in1;
  const int32_t p0 =
      z1 * -kFix0_211164243 + z2 * kFix1_451774981 + z3 * -kFix2_172734803 + z4 * kFix1_061594337;
  const int32_t p2 =
      z1 * -kFix0_509795579 + z2 * -kFix0_601344887 + z3 * kFix0_899976223 + z4 * kFix2_562915447;

  out[0] = e10 + p2;
  out[3] = e10 - p2;
  out[1] = e12 + p0;
  out[2] = e12 - p0;
}

// The 2-point form on inputs 0, 1, 3, 5, 7 (inputs 2, 4 and 6 do not contribute); outputs
// scaled by 2^15 into out[0 .. 1].
inline void Transform2(int32_t in0, int32_t in1, int32_t in3, int32_t in5, int32_t in7,
                       int32_t out[2]) {
  const int32_t e10 = in0 * (1 << (kConstBits + 2));
  int32_t p0 = in7 * -kFix0_720959822;
  p0 += in5 * kFix0_850430095;
  p0 += in3 * -kFix1_272758580;
  p0 += in1 * kFix3_624509785;
  out[0] = e10 + p0;
  out[1] = e10 - p0;
}

} // namespace

// A block to 4 x 4 samples (T.81 A.3.3, each the mean of a 2 x 2 square).
void IdctReduced4x4(DecompressInfo* info, ComponentInfo* compptr, const Coef* coefBlock,
                    SampleArray outputBuf, uint32_t outputCol) {
  const auto* quant = static_cast<const IntegerMultiplier*>(compptr->DctTable);
  const Sample* rangeLimit = IdctRangeLimit(info);
  int32_t workspace[4 * kDctSize]; // 4 rows of 8; column 4 is never used
  int32_t out[4];

  // Pass 1: columns 0 .. 3 and 5 .. 7, four work rows each.
  for (int c = 0; c < kDctSize; c++) {
    if (c == 4) continue;
    const Coef* in = coefBlock + c;
    const IntegerMultiplier* q = quant + c;
    int32_t* ws = workspace + c;
    if ((in[8] | in[16] | in[24] | in[40] | in[48] | in[56]) == 0) {
      const int32_t dc = (in[0] * q[0]) * (1 << kPass1Bits);
      for (int r = 0; r < 4; r++) ws[r * kDctSize] = dc;
      continue;
    }
    Transform4(in[0] * q[0], in[8] * q[8], in[16] * q[16], in[24] * q[24], in[40] * q[40],
               in[48] * q[48], in[56] * q[56], out);
    for (int r = 0; r < 4; r++) ws[r * kDctSize] = Descale(out[r], kConstBits - kPass1Bits + 1);
  }

  // Pass 2: the four work rows, four samples each.
  for (int r = 0; r < 4; r++) {
    const int32_t* w = workspace + r * kDctSize;
    Sample* outptr = outputBuf[r] + outputCol;
    if ((w[1] | w[2] | w[3] | w[5] | w[6] | w[7]) == 0) {
      const Sample v = rangeLimit[Descale(w[0], kPass1Bits + 3) & kRangeMask];
      for (int x = 0; x < 4; x++) outptr[x] = v;
      continue;
    }
    Transform4(w[0], w[1], w[2], w[3], w[5], w[6], w[7], out);
    for (int x = 0; x < 4; x++) {
      outptr[x] = rangeLimit[Descale(out[x], kConstBits + kPass1Bits + 3 + 1) & kRangeMask];
    }
  }
}

// A block to 2 x 2 samples (T.81 A.3.3, each the mean of a 4 x 4 square).
void IdctReduced2x2(DecompressInfo* info, ComponentInfo* compptr, const Coef* coefBlock,
                    SampleArray outputBuf, uint32_t outputCol) {
  const auto* quant = static_cast<const IntegerMultiplier*>(compptr->DctTable);
  const Sample* rangeLimit = IdctRangeLimit(info);
  int32_t workspace[2 * kDctSize]; // 2 rows of 8; columns 2, 4 and 6 are never used
  int32_t out[2];

  // Pass 1: columns 0, 1, 3, 5 and 7, two work rows each.
  for (int c = 0; c < kDctSize; c++) {
    if (c == 2 || c == 4 || c == 6) continue;
    const Coef* in = coefBlock + c;
    const IntegerMultiplier* q = quant + c;
    int32_t* ws = workspace + c;
    if ((in[8] | in[24] | in[40] | in[56]) == 0) {
      const int32_t dc = (in[0] * q[0]) * (1 << kPass1Bits);
      ws[0] = dc;
      ws[kDctSize] = dc;
      continue;
    }
    Transform2(in[0] * q[0], in[8] * q[8], in[24] * q[24], in[40] * q[40], in[56] * q[56], out);
    ws[0] = Descale(out[0], kConstBits - kPass1Bits + 2);
    ws[kDctSize] = Descale(out[1], kConstBits - kPass1Bits + 2);
  }

  // Pass 2: the two work rows, two samples each.
  for (int r = 0; r < 2; r++) {
    const int32_t* w = workspace + r * kDctSize;
    Sample* outptr = outputBuf[r] + outputCol;
    if ((w[1] | w[3] | w[5] | w[7]) == 0) {
      const Sample v = rangeLimit[Descale(w[0], kPass1Bits + 3) & kRangeMask];
      outptr[0] = v;
      outptr[1] = v;
      continue;
    }
    Transform2(w[0], w[1], w[3], w[5], w[7], out);
    for (int x = 0; x < 2; x++) {
      outptr[x] = rangeLimit[Descale(out[x], kConstBits + kPass1Bits + 3 + 2) & kRangeMask];
    }
  }
}

// A block to its one mean sample (T.81 A.3.3: the DC term over 8).
void IdctReduced1x1(DecompressInfo* info, ComponentInfo* compptr, const Coef* coefBlock,
                    SampleArray outputBuf, uint32_t outputCol) {
  const auto* quant = static_cast<const IntegerMultiplier*>(compptr->DctTable);
  // One eighth of the dequantized DC term, rounded, is the mean of the whole block.
  const int32_t dc = coefBlock[0] * quant[0];
  outputBuf[0][outputCol] = IdctRangeLimit(info)[Descale(dc, 3) & kRangeMask];
}

} // namespace vindral
