// The floating-point inverse DCT (T.81 A.3.3): the Arai-Agui-Nakajima flow graph of the fast
// integer routine in 64-bit floating point. The transform's scale factors are folded into the
// multiplier table by the inverse-DCT manager.

#include "JDct.h"

#include <bit>
#include <cfloat>

// Every processor must give the same samples: each double operation rounded to 53 bits on its own
// (on 32-bit x86 that takes -mfpmath=sse; products stay plain with -ffp-contract=off).
#if FLT_EVAL_METHOD != 0
#error "the float inverse DCT needs double arithmetic evaluated in double precision"
#endif

namespace vindral {

namespace {

// One 8-point transform of inputs in0 .. in7; the eight outputs go to out[0 .. 7] in output
// order.
inline void Transform8(double in0, double in1, double in2, double in3, double in4, double in5,
                       double in6, double in7, double out[kDctSize]) {
  // Even part.
  const double e10 = in0 + in4;
  const double e11 = in0 - in4;
  const double e13 = in2 + in6;
  const double e12 = (in2 - in6) * 1.414213562 - e13;
  const double a0 = e10 + e13;
  const double a3 = e10 - e13;
  const double a1 = e11 + e12;
  const double a2 = e11 - e12;

  // Odd part.
  const double z13 = in5 + in3;
  const double z10 = in5 - in3;
  const double z11 = in1 + in7;
  const double z12 = in1 - in7;
  const double b7 = z11 + z13;
  const double o11 = (z11 - z13) * 1.414213562;
  const double z5 = (z10 + z12) * 1.847759065;
  const double o10 = 1.082392200 * z12 - z5;
  const double o12 = -2.613125930 * z10 + z5;
  const double b6 = o12 - b7;
  const double b5 = o11 - b6;
  const double b4 = o10 + b5;

  out[0] = a0 + b7;
  out[7] = a0 - b7;
  out[1] = a1 + b6;
  out[6] = a1 - b6;
  out[2] = a2 + b5;
  out[5] = a2 - b5;
  out[4] = a3 + b4;
  out[3] = a3 - b4;
}

// Rounds to the nearest integer, ties to even, and keeps the low 32 bits. Adding 1.5 * 2^52
// leaves the rounded value in the low bits of the sum's mantissa, rounded by the hardware's
// default round-to-nearest-even, without a library call or a conversion that could overflow;
// exact for |x| < 2^51, and a defined value beyond.
inline int32_t RoundToInt32(double x) {
  const double shifted = x + 6755399441055744.0;
  return static_cast<int32_t>(static_cast<uint32_t>(std::bit_cast<uint64_t>(shifted)));
}

} // namespace

// The float routine (T.81 A.3.3): dequantizes, transforms and clamps one block.
void IdctFloat(DecompressInfo* info, ComponentInfo* compptr, const Coef* coefBlock,
               SampleArray outputBuf, uint32_t outputCol) {
  const auto* quant = static_cast<const FloatMultiplier*>(compptr->DctTable);
  const Sample* rangeLimit = IdctRangeLimit(info);

  // A block without AC terms: column 0's entries are all d = DC x q[0] and the other columns'
  // are zero, so each row transform works on (d, 0, ..., 0), whose every step adds or subtracts
  // a zero or multiplies one, and gives d (or a zero, for d = 0) in all eight outputs; d is a
  // finite number (an integer times a table entry), for which d + 0 = d - 0 = d exactly. All 64
  // samples are then the one value computed as the rows compute it.
  Coef ac = 0;
  for (int i = 1; i < kDctSize2; i++) ac |= coefBlock[i];
  if (ac == 0) {
    const Sample v = rangeLimit[Descale(RoundToInt32(coefBlock[0] * quant[0]), 3) & kRangeMask];
    for (int r = 0; r < kDctSize; r++) {
      Sample* outptr = outputBuf[r] + outputCol;
      for (int x = 0; x < kDctSize; x++) outptr[x] = v;
    }
    return;
  }

  double workspace[kDctSize2];
  double out[kDctSize];

  // Pass 1: columns, dequantizing on the way.
  for (int c = 0; c < kDctSize; c++) {
    const Coef* in = coefBlock + c;
    const FloatMultiplier* q = quant + c;
    double* ws = workspace + c;
    if ((in[8] | in[16] | in[24] | in[32] | in[40] | in[48] | in[56]) == 0) {
      const double dc = in[0] * q[0];
      for (int r = 0; r < kDctSize; r++) ws[r * kDctSize] = dc;
      continue;
    }
    Transform8(in[0] * q[0], in[8] * q[8], in[16] * q[16], in[24] * q[24], in[32] * q[32],
               in[40] * q[40], in[48] * q[48], in[56] * q[56], out);
    for (int r = 0; r < kDctSize; r++) ws[r * kDctSize] = out[r];
  }

  // Pass 2: rows; each result rounded to an integer, then the factor 8 removed.
  for (int r = 0; r < kDctSize; r++) {
    const double* w = workspace + r * kDctSize;
    Sample* outptr = outputBuf[r] + outputCol;
    Transform8(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], out);
    for (int x = 0; x < kDctSize; x++) {
      outptr[x] = rangeLimit[Descale(RoundToInt32(out[x]), 3) & kRangeMask];
    }
  }
}

} // namespace vindral
