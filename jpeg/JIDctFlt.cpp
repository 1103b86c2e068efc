// The floating-point inverse DCT (T.81 A.3.3): the Arai-Agui-Nakajima flow graph of the fast
// integer routine in 64-bit floating point. The transform's scale factors are folded into the
// multiplier table by the inverse-DCT manager.

#include "JDct.h"

namespace vindral {

namespace {

// The float routine's kernel for the two-pass driver (JDct.h): the 8-point transform in 64-bit
// floating point; the row results are rounded to integers and the factor 8 removed. No row
// shortcut, as the transform's definition has none.
struct Float {
  using Value = double;
  using Multiplier = FloatMultiplier;
  static constexpr int kOutputs = kDctSize;
  static constexpr int kInputs = 0xFF;
  static constexpr int kFlatShift = 0;
  static constexpr int kColumnShift = 0;
  static constexpr int kRowShift = 3;
  static constexpr bool kFlatRows = false;

  static void Transform(const double in[kDctSize], double out[kDctSize]) {
    // Even part.
    const double e10 = in[0] + in[4];
    const double e11 = in[0] - in[4];
    const double e13 = in[2] + in[6];
    const double e12 = (in[2] - in[6]) * 1.414213562 - e13;
    const double a0 = e10 + e13;
    const double a3 = e10 - e13;
    const double a1 = e11 + e12;
    const double a2 = e11 - e12;

    // Odd part.
    const double z13 = in[5] + in[3];
    const double z10 = in[5] - in[3];
    const double z11 = in[1] + in[7];
    const double z12 = in[1] - in[7];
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
};

} // namespace

// The float routine (T.81 A.3.3): dequantizes, transforms and clamps one block. A block without
// AC terms is one flat value: column 0's entries are all d = DC x q[0] and the other columns'
// are zero, so each row transform works on (d, 0, ..., 0), whose every step adds or subtracts a
// zero or multiplies one, and gives d (or a zero, for d = 0) in all eight outputs; d is a finite
// number (an integer times a table entry), for which d + 0 = d - 0 = d exactly.
void IdctFloat(DecompressInfo* info, ComponentInfo* compptr, const Coef* coefBlock,
               SampleArray outputBuf, uint32_t outputCol) {
  TwoPassIdct<Float>(info, compptr, coefBlock, outputBuf, outputCol);
}

} // namespace vindral
