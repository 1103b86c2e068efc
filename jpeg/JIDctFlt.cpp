// The floating-point inverse DCT (T.81 A.3.3): the Arai-Agui-Nakajima flow graph of the fast
// integer routine in 64-bit floating point. The transform's scale factors are folded into the
// multiplier table by the inverse-DCT manager.

#include "JDct.h"

#include <cfloat>

// Every processor must give the same samples: each double operation rounded to 53 bits on its own
// (on 32-bit x86 that takes -mfpmath=sse; products stay plain with -ffp-contract=off).
#if FLT_EVAL_METHOD != 0
#error "the float inverse DCT needs double arithmetic evaluated in double precision"
#endif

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

  // The constant of the flow graph, to ten digits.
  static constexpr double Factor(AanConstant c) {
    switch (c) {
    case AanConstant::Sqrt2: return 1.414213562;
    case AanConstant::C1_847759065: return 1.847759065;
    case AanConstant::C1_082392200: return 1.082392200;
    case AanConstant::MinusC2_613125930: return -2.613125930;
    }
    return 0;
  }

  // Product with the constant, a plain multiplication; on one value, or on the lanes of a vector
  // type whose operators act lane by lane (T), as in Transform.
  template <AanConstant C, typename T> static T Mul(T x) { return x * Factor(C); }

  template <typename T> static void Transform(const T in[kDctSize], T out[kDctSize]) {
    AanTransform<Float>(in, out);
  }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Portable

// The float routine (T.81 A.3.3): dequantizes, transforms and clamps one block, one column, then
// one row at a time: the form every other form must equal. A block without AC terms is one flat
// value: column 0's entries are all d = DC x q[0] and the other columns' are zero, so each row
// transform works on (d, 0, ..., 0), whose every step adds or subtracts a zero or multiplies one,
// and gives d (or a zero, for d = 0) in all eight outputs; d is a finite number (an integer times
// a table entry), for which d + 0 = d - 0 = d exactly.
void IdctFloat(DecompressInfo* info, ComponentInfo* compptr, const Coef* coefBlock,
               SampleArray outputBuf, uint32_t outputCol) {
  TwoPassIdct<Float>(info, compptr, coefBlock, outputBuf, outputCol);
}

// ---------------------------------------------------------------------------------------------
// NEON

#if VINDRAL_SIMD_NEON
// The float routine (T.81 A.3.3) two columns, then two rows at a time.
void IdctFloatNeon(DecompressInfo* info, ComponentInfo* compptr, const Coef* coefBlock,
                   SampleArray outputBuf, uint32_t outputCol) {
  idctneon::FloatTwoPass<Float>(info, compptr, coefBlock, outputBuf, outputCol);
}
#endif // VINDRAL_SIMD_NEON

// ---------------------------------------------------------------------------------------------
// The forms by level

// The float routine's form for a level.
InverseDctMethod IdctFloatFor(SimdLevel level) {
#if VINDRAL_SIMD_NEON
  if (level == SimdLevel::Neon) return IdctFloatNeon;
#endif
  (void)level;
  return IdctFloat;
}

} // namespace vindral
