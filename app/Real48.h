#pragma once
// The 48-bit real of the panorama renderer: one sign bit, an 8-bit exponent with bias 129 (0 means
// the value 0) and 39 fraction bits below an implicit leading 1, so 40 significant bits and
// magnitudes from 2^-128 up to just below 2^127 (exponents 1 to 255 give 2^-128 to 2^126 times a
// significand in [1, 2)). Every such number is also a double, so the value is carried as one; every
// assignment rounds an 80-bit extended result to it, and every read gives it back exactly.

#include "app/Extended.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace vindral {

static_assert(std::numeric_limits<double>::is_iec559);

// What an assignment to a 48-bit real met.
enum class Real48Status : uint8_t {
  Ok,       // the rounded value was stored
  Overflow, // the rounded magnitude reached 2^127 (or the value was infinite): nothing stored
  Invalid,  // the value was not a number: nothing stored
};

class Real48 {
public:
  constexpr Real48() = default;

  // Rounds an extended value to 48-bit form: the significand is cut to 40 bits and rounded half
  // away from zero on the first bit cut off; a rounded magnitude below 2^-128 gives +0, one that
  // reaches 2^127 is an overflow. On a fault `rounded` is left alone.
  static Real48Status Round(Extended value, double& rounded);

  // Stores the rounded value; on a fault the old value stays.
  Real48Status Assign(Extended value) { return Round(value, Value); }

  // The stored value, exactly, for evaluation in extended precision.
  operator Extended() const { return Value; }
  // The stored value as the double it is, exactly.
  explicit operator double() const { return Value; }

private:
  // Round from the extended value's own bits; the always exact way.
  static Real48Status RoundFromExtended(ExtendedFields value, double& rounded);
  // Sets `rounded` from the bits of a rounded magnitude and a sign, applying the range.
  static Real48Status Finish(uint64_t magnitudeBits, uint64_t signBit, double& rounded);

  double Value = 0; // always a value of 48-bit form
};

namespace real48_layout {
inline constexpr uint64_t SignBit = uint64_t(1) << 63;
inline constexpr uint64_t InfinityBits = uint64_t(0x7FF) << 52;      // a double's infinity
inline constexpr uint64_t LeastBits = uint64_t(1023 - 128) << 52;    // 2^-128 as a double
inline constexpr uint64_t OverflowBits = uint64_t(1023 + 127) << 52; // 2^127 as a double
inline constexpr int DoubleCutBits = 53 - 40;                        // a double's bits dropped
inline constexpr uint64_t DoubleCutMask = (uint64_t(1) << DoubleCutBits) - 1;
inline constexpr uint64_t DoubleFirstCutBit = uint64_t(1) << (DoubleCutBits - 1);
} // namespace real48_layout

inline Real48Status Real48::Finish(uint64_t magnitudeBits, uint64_t signBit, double& rounded) {
  using namespace real48_layout;
  if (magnitudeBits >= OverflowBits) return Real48Status::Overflow;
  const uint64_t bits = magnitudeBits < LeastBits ? 0 : magnitudeBits | signBit;
  std::memcpy(&rounded, &bits, sizeof rounded);
  return Real48Status::Ok;
}

inline Real48Status Real48::Round(Extended value, double& rounded) {
  using namespace real48_layout;
#if !VINDRAL_EXTENDED_IS_LONG_DOUBLE
  // The software type's bits are at hand: no detour through a double.
  return RoundFromExtended(FieldsOf(value), rounded);
#else
  // The fast way goes through the double nearest to the value: a plain 64-bit store and load,
  // where reading the extended value's 80 bits back would wait for the store to complete. The
  // double keeps the first 53 significant bits, and the first 41 of them are the value's own unless
  // its rounding carried into the first cut bit. Only then does that bit read 1 with the 12 below
  // it 0; a double of that pattern is rounded the slow way instead.
  // A value beyond the double range becomes infinite (IEEE 754 conversion); it, infinity and NaN
  // take the slow way too.
  const double nearest = (double)value;
  uint64_t bits;
  std::memcpy(&bits, &nearest, sizeof bits);
  const uint64_t magnitude = bits & ~SignBit;
  if (magnitude >= InfinityBits || (bits & DoubleCutMask) == DoubleFirstCutBit) {
    return RoundFromExtended(FieldsOf(value), rounded);
  }
  // Half away from zero on the magnitude; a carry runs on into the exponent field, as it should.
  return Finish((magnitude + DoubleFirstCutBit) & ~DoubleCutMask, bits & SignBit, rounded);
#endif
}

inline Real48Status Real48::RoundFromExtended(ExtendedFields value, double& rounded) {
  // The x87 extended layout: a 64-bit significand with its integer bit explicit (bit 63), then the
  // sign bit and a 15-bit exponent with bias 16383.
  constexpr uint32_t ExponentBias = 16383;
  constexpr uint32_t DoubleBias = 1023;
  constexpr uint64_t IntegerBit = uint64_t(1) << 63;
  constexpr int CutBits = 64 - 40; // significand bits that are dropped
  constexpr uint64_t FirstCutBit = uint64_t(1) << (CutBits - 1);
  constexpr uint64_t CutMask = (uint64_t(1) << CutBits) - 1;

  const uint64_t significand = value.Significand;
  const uint16_t signExponent = value.SignExponent;
  const uint64_t signBit = uint64_t(signExponent & 0x8000u) << 48;
  uint32_t exponent = signExponent & 0x7FFFu;

  if (exponent == 0x7FFFu) {
    return significand == IntegerBit ? Real48Status::Overflow : Real48Status::Invalid;
  }
  // Far below 2^-128 (this also takes zeros and denormals) or far above 2^127: no rounding
  // changes the outcome, and the exponent would not fit a double.
  if (exponent < ExponentBias - 200) return Finish(0, signBit, rounded);
  if (exponent > ExponentBias + 200) return Real48Status::Overflow;
  if ((significand & IntegerBit) == 0) return Real48Status::Invalid; // unnormal: no x87 operand

  uint64_t kept = significand + FirstCutBit;
  if (kept < significand) { // the rounding carried out of the significand: the next power of two
    kept = IntegerBit;
    ++exponent;
  }
  // Exponent rebiased, and the 39 kept fraction bits at the top of the double's 52.
  const uint64_t magnitude =
      (uint64_t(exponent - ExponentBias + DoubleBias) << 52) | (((kept & ~CutMask) << 1) >> 12);
  return Finish(magnitude, signBit, rounded);
}

} // namespace vindral
