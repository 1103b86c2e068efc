#pragma once
// The renderer's 80-bit extended type: a 64-bit significand with its integer bit explicit, a
// 15-bit exponent with bias 16383 and a sign, rounded to nearest with ties to even after every
// operation. Where long double is that format (the x87's, on x86-64 and i686) it is long double;
// elsewhere it is SoftExtended, the same format and the same roundings in integer arithmetic, so
// that every processor computes the same values to the last bit.

#include <cfloat>
#include <compare>
#include <concepts>
#include <cstdint>
#include <cstring>

namespace vindral {

// An extended value's bits in the x87 layout.
struct ExtendedFields {
  uint64_t Significand;  // bit 63 the integer bit, which only zeros and denormals leave clear
  uint16_t SignExponent; // bit 15 the sign, bits 0-14 the biased exponent (0x7FFF: not finite)
};

#if defined(__SIZEOF_INT128__)
#define VINDRAL_SOFT_EXTENDED_BUILT 1

namespace soft_extended {

using Wide = unsigned __int128;

inline constexpr int32_t Bias = 16383;
inline constexpr int32_t MinExponent = 1 - Bias; // of the least normal value
inline constexpr int32_t MaxExponent = Bias;     // of the largest finite value
inline constexpr uint16_t SignBit = 0x8000u;
inline constexpr uint16_t ExponentMask = 0x7FFFu;
inline constexpr uint64_t IntegerBit = uint64_t(1) << 63;
inline constexpr uint64_t QuietBit = uint64_t(1) << 62;

// What an operand is, and for a finite non-zero one its value Significand x 2^(Exponent - 63) with
// the significand's top bit set (denormals are normalised here, below MinExponent).
enum class Kind : uint8_t { Zero, Finite, Infinite, NaN };
struct Unpacked {
  Kind What;
  bool Negative;
  int32_t Exponent;
  uint64_t Significand;
};

constexpr int LeadingZeros(Wide value) {
  const auto high = uint64_t(value >> 64);
  return high != 0 ? __builtin_clzll(high) : 64 + __builtin_clzll(uint64_t(value));
}

// A value rounded to `Precision` significant bits, ties to even, within an exponent range: a normal
// result has bit Precision - 1 of Significand set and the value Significand x 2^(Exponent -
// Precision + 1); a denormal one has Exponent = the least and that bit clear.
struct Rounded {
  uint64_t Significand;
  int32_t Exponent;
  bool Overflow; // the rounded magnitude lies beyond the largest exponent
};

// Rounds m x 2^(exponent - 127), m not 0: the one rounding every operation and conversion ends in.
template <int Precision, int32_t Least, int32_t Most>
constexpr Rounded RoundWide(Wide m, int32_t exponent) {
  const int shift = LeadingZeros(m);
  m <<= shift;
  exponent -= shift;
  int drop = 128 - Precision; // bits below the result's last place
  if (exponent < Least) {     // a denormal result keeps fewer bits
    drop += Least - exponent;
    exponent = Least;
  }
  Wide kept = 0;
  bool up = false;
  if (drop < 128) {
    kept = m >> drop;
    const Wide rest = m & ((Wide(1) << drop) - 1), half = Wide(1) << (drop - 1);
    up = rest > half || (rest == half && (kept & 1) != 0);
  } else if (drop == 128) { // only the half place is left: more than half rounds up to 1
    up = m != Wide(1) << 127;
  }
  kept += up ? 1 : 0;
  if (kept >> Precision != 0) { // all ones rounded up: the next power of two
    kept >>= 1;
    ++exponent;
  }
  return {uint64_t(kept), exponent, exponent > Most};
}

} // namespace soft_extended

class SoftExtended {
public:
  constexpr SoftExtended() = default; // +0

  // Exactly the double's value.
  constexpr SoftExtended(double value);
  // Exactly the integer's value.
  template <std::integral T> constexpr SoftExtended(T value);

  static constexpr SoftExtended FromFields(ExtendedFields fields) {
    SoftExtended x;
    x.Significand = fields.Significand;
    x.SignExponent = fields.SignExponent;
    return x;
  }
  constexpr ExtendedFields Fields() const { return {Significand, SignExponent}; }

  // The nearest double, ties to even (infinite beyond the double range).
  explicit constexpr operator double() const;

  constexpr SoftExtended operator-() const {
    return FromFields({Significand, uint16_t(SignExponent ^ soft_extended::SignBit)});
  }

  // What the operators below are built from: the value unpacked, m x 2^(exponent - 127) rounded
  // into a value, and a zero, an infinity or a NaN of a sign.
  constexpr soft_extended::Unpacked Unpack() const;
  static constexpr SoftExtended Pack(bool negative, soft_extended::Wide m, int32_t exponent);
  static constexpr SoftExtended Special(soft_extended::Kind kind, bool negative);

private:
  uint64_t Significand = 0;
  uint16_t SignExponent = 0;
};

namespace soft_extended {

// x + y for finite non-zero operands, |x| >= |y|: y is aligned below x in 128 bits, its bits beyond
// them kept as one sticky bit, which leaves the rounding as it was.
constexpr SoftExtended AddMagnitudes(const Unpacked& x, const Unpacked& y) {
  const int distance = x.Exponent - y.Exponent;
  const Wide big = Wide(x.Significand) << 63;
  Wide small = Wide(y.Significand) << 63;
  if (distance >= 127) {
    small = 1;
  } else if (distance > 0) {
    small = (small >> distance) | ((small & ((Wide(1) << distance) - 1)) != 0 ? 1 : 0);
  }
  const Wide sum = x.Negative == y.Negative ? big + small : big - small;
  if (sum == 0) return SoftExtended(); // an exact cancellation gives +0
  return SoftExtended::Pack(x.Negative, sum, x.Exponent + 1);
}

constexpr bool MagnitudeBelow(const Unpacked& x, const Unpacked& y) {
  return x.Exponent != y.Exponent ? x.Exponent < y.Exponent : x.Significand < y.Significand;
}

} // namespace soft_extended

constexpr SoftExtended::SoftExtended(double value) {
  const auto bits = __builtin_bit_cast(uint64_t, value);
  const bool negative = (bits >> 63) != 0;
  const auto field = int32_t((bits >> 52) & 0x7FF);
  const uint64_t fraction = bits & ((uint64_t(1) << 52) - 1);
  SignExponent = negative ? soft_extended::SignBit : 0;
  if (field == 0x7FF) {
    *this =
        Special(fraction == 0 ? soft_extended::Kind::Infinite : soft_extended::Kind::NaN, negative);
  } else if (field != 0) {
    *this = Pack(negative, soft_extended::Wide(fraction | uint64_t(1) << 52) << 75, field - 1023);
  } else if (fraction != 0) { // a denormal double: a normal extended value
    *this = Pack(negative, soft_extended::Wide(fraction) << 75, -1022);
  }
}

template <std::integral T> constexpr SoftExtended::SoftExtended(T value) {
  const bool negative = value < 0;
  const uint64_t magnitude = negative ? uint64_t(0) - uint64_t(value) : uint64_t(value);
  if (magnitude != 0) *this = Pack(negative, soft_extended::Wide(magnitude) << 64, 63);
}

constexpr soft_extended::Unpacked SoftExtended::Unpack() const {
  using namespace soft_extended;
  const bool negative = (SignExponent & SignBit) != 0;
  const int32_t field = SignExponent & ExponentMask;
  if (field == ExponentMask) {
    return {Significand == IntegerBit ? Kind::Infinite : Kind::NaN, negative, 0, 0};
  }
  if (field == 0) {
    if (Significand == 0) return {Kind::Zero, negative, 0, 0};
    const int shift = __builtin_clzll(Significand);
    return {Kind::Finite, negative, MinExponent - shift, Significand << shift};
  }
  // An unnormal (integer bit clear) is no operand: the x87 refuses it as invalid.
  if ((Significand & IntegerBit) == 0) return {Kind::NaN, negative, 0, 0};
  return {Kind::Finite, negative, field - Bias, Significand};
}

constexpr SoftExtended SoftExtended::Special(soft_extended::Kind kind, bool negative) {
  using namespace soft_extended;
  const uint16_t sign = negative ? SignBit : 0;
  switch (kind) {
  case Kind::Zero: return FromFields({0, sign});
  case Kind::Infinite: return FromFields({IntegerBit, uint16_t(sign | ExponentMask)});
  case Kind::NaN:
  case Kind::Finite: break;
  }
  // A quiet NaN; with the sign set, the one the x87 makes for an invalid operation.
  return FromFields({IntegerBit | QuietBit, uint16_t(sign | ExponentMask)});
}

// An overflow gives infinity, as rounding to nearest does.
constexpr SoftExtended SoftExtended::Pack(bool negative, soft_extended::Wide m, int32_t exponent) {
  using namespace soft_extended;
  const Rounded r = RoundWide<64, MinExponent, MaxExponent>(m, exponent);
  if (r.Overflow) return Special(Kind::Infinite, negative);
  const uint16_t sign = negative ? SignBit : 0;
  const int32_t field = (r.Significand & IntegerBit) != 0 ? r.Exponent + Bias : 0;
  return FromFields({r.Significand, uint16_t(sign | field)});
}

constexpr SoftExtended::operator double() const {
  using namespace soft_extended;
  const Unpacked x = Unpack();
  uint64_t bits = x.Negative ? uint64_t(1) << 63 : 0;
  if (x.What == Kind::Infinite) {
    bits |= uint64_t(0x7FF) << 52;
  } else if (x.What == Kind::NaN) {
    bits |= uint64_t(0xFFF) << 51;
  } else if (x.What == Kind::Finite) {
    const Rounded r = RoundWide<53, -1022, 1023>(Wide(x.Significand) << 64, x.Exponent);
    const uint64_t normal = r.Significand >> 52;
    bits |= r.Overflow ? uint64_t(0x7FF) << 52
                       : (uint64_t(normal != 0 ? r.Exponent + 1023 : 0) << 52) |
                             (r.Significand & ((uint64_t(1) << 52) - 1));
  }
  return __builtin_bit_cast(double, bits);
}

constexpr SoftExtended operator+(SoftExtended a, SoftExtended b) {
  using namespace soft_extended;
  const Unpacked x = a.Unpack(), y = b.Unpack();
  if (x.What == Kind::NaN || y.What == Kind::NaN) return SoftExtended::Special(Kind::NaN, true);
  if (x.What == Kind::Infinite || y.What == Kind::Infinite) {
    if (x.What == y.What && x.Negative != y.Negative) {
      return SoftExtended::Special(Kind::NaN, true); // infinity minus infinity
    }
    return x.What == Kind::Infinite ? a : b;
  }
  if (y.What == Kind::Zero) {
    return x.What == Kind::Zero ? SoftExtended::Special(Kind::Zero, x.Negative && y.Negative) : a;
  }
  if (x.What == Kind::Zero) return b;
  return MagnitudeBelow(x, y) ? AddMagnitudes(y, x) : AddMagnitudes(x, y);
}

constexpr SoftExtended operator-(SoftExtended a, SoftExtended b) {
  return a + -b;
}

constexpr SoftExtended operator*(SoftExtended a, SoftExtended b) {
  using namespace soft_extended;
  const Unpacked x = a.Unpack(), y = b.Unpack();
  const bool negative = x.Negative != y.Negative;
  if (x.What == Kind::NaN || y.What == Kind::NaN) return SoftExtended::Special(Kind::NaN, true);
  if (x.What == Kind::Infinite || y.What == Kind::Infinite) {
    const bool zero = x.What == Kind::Zero || y.What == Kind::Zero; // infinity times 0
    return SoftExtended::Special(zero ? Kind::NaN : Kind::Infinite, zero || negative);
  }
  if (x.What == Kind::Zero || y.What == Kind::Zero) {
    return SoftExtended::Special(Kind::Zero, negative);
  }
  // The exact product of the significands, in [2^126, 2^128).
  return SoftExtended::Pack(negative, Wide(x.Significand) * y.Significand,
                            x.Exponent + y.Exponent + 1);
}

constexpr SoftExtended operator/(SoftExtended a, SoftExtended b) {
  using namespace soft_extended;
  const Unpacked x = a.Unpack(), y = b.Unpack();
  const bool negative = x.Negative != y.Negative;
  if (x.What == Kind::NaN || y.What == Kind::NaN || (x.What == y.What && x.What != Kind::Finite)) {
    return SoftExtended::Special(Kind::NaN, true); // also 0 / 0 and infinity / infinity
  }
  if (x.What == Kind::Infinite || y.What == Kind::Zero) {
    return SoftExtended::Special(Kind::Infinite, negative);
  }
  if (x.What == Kind::Zero || y.What == Kind::Infinite) {
    return SoftExtended::Special(Kind::Zero, negative);
  }
  // The dividend's significand shifted so that the quotient has exactly 64 bits, then 64 more
  // quotient bits and a sticky bit for the remainder: enough for the one rounding.
  const bool shiftLess = x.Significand >= y.Significand;
  const Wide dividend = Wide(x.Significand) << (shiftLess ? 63 : 64);
  const auto high = uint64_t(dividend / y.Significand);
  const Wide rest = (dividend % y.Significand) << 64;
  const auto low = uint64_t(rest / y.Significand);
  const Wide quotient = (Wide(high) << 64) | low | (rest % y.Significand != 0 ? 1 : 0);
  return SoftExtended::Pack(negative, quotient, x.Exponent - y.Exponent - (shiftLess ? 0 : 1));
}

// Ordered as the values are; NaN is unordered with everything, and -0 equals +0.
constexpr std::partial_ordering operator<=>(SoftExtended a, SoftExtended b) {
  using namespace soft_extended;
  const Unpacked x = a.Unpack(), y = b.Unpack();
  if (x.What == Kind::NaN || y.What == Kind::NaN) return std::partial_ordering::unordered;
  if (x.What == Kind::Zero && y.What == Kind::Zero) return std::partial_ordering::equivalent;
  if (x.Negative != y.Negative) {
    return x.Negative ? std::partial_ordering::less : std::partial_ordering::greater;
  }
  // Same sign: the magnitudes' order, zeros and infinities included.
  auto rank = [](const Unpacked& u) {
    return u.What == Kind::Zero ? -1 : u.What == Kind::Infinite ? 1 : 0;
  };
  std::partial_ordering magnitude = rank(x) <=> rank(y);
  if (magnitude == 0 && x.What == Kind::Finite) {
    magnitude = MagnitudeBelow(x, y)   ? std::partial_ordering::less
                : MagnitudeBelow(y, x) ? std::partial_ordering::greater
                                       : std::partial_ordering::equivalent;
  }
  return x.Negative ? 0 <=> magnitude : magnitude;
}

constexpr bool operator==(SoftExtended a, SoftExtended b) {
  return (a <=> b) == 0;
}

// |value|.
constexpr SoftExtended Abs(SoftExtended value) {
  const ExtendedFields f = value.Fields();
  return SoftExtended::FromFields({f.Significand, uint16_t(f.SignExponent & 0x7FFFu)});
}

// The nearest integer, ties to even; as on the x87, INT64_MIN (the integer indefinite) where that
// lies outside the 64-bit range or the value is not finite.
constexpr int64_t RoundToInteger(SoftExtended value) {
  const soft_extended::Unpacked x = value.Unpack();
  if (x.What == soft_extended::Kind::Zero) return 0;
  if (x.What != soft_extended::Kind::Finite || x.Exponent > 62) return INT64_MIN;
  if (x.Exponent < -1) return 0;
  const int drop = 63 - x.Exponent; // fraction bits, 1 to 64
  const auto m = soft_extended::Wide(x.Significand);
  auto integer = uint64_t(m >> drop);
  const soft_extended::Wide rest = m & ((soft_extended::Wide(1) << drop) - 1),
                            half = soft_extended::Wide(1) << (drop - 1);
  if (rest > half || (rest == half && (integer & 1) != 0)) ++integer;
  return x.Negative ? int64_t(uint64_t(0) - integer) : int64_t(integer);
}

constexpr ExtendedFields FieldsOf(SoftExtended value) {
  return value.Fields();
}

#else
#define VINDRAL_SOFT_EXTENDED_BUILT 0
#endif // defined(__SIZEOF_INT128__)

#if LDBL_MANT_DIG == 64 && LDBL_MAX_EXP == 16384 && !defined(VINDRAL_SOFT_EXTENDED)
// The x87's own format.
using Extended = long double;
#define VINDRAL_EXTENDED_IS_LONG_DOUBLE 1

inline long double Abs(long double value) {
  return __builtin_fabsl(value);
}

// The nearest integer, ties to even (INT64_MIN outside the 64-bit range): with errno out of the way
// (the renderer builds with -fno-math-errno) a single x87 store in the default rounding mode.
inline int64_t RoundToInteger(long double value) {
  return __builtin_llrintl(value);
}

inline ExtendedFields FieldsOf(long double value) {
  ExtendedFields f;
  const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
  std::memcpy(&f.Significand, bytes, sizeof f.Significand);
  std::memcpy(&f.SignExponent, bytes + 8, sizeof f.SignExponent);
  return f;
}

inline long double ExtendedOf(ExtendedFields fields) {
  long double value = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&value);
  std::memcpy(bytes, &fields.Significand, sizeof fields.Significand);
  std::memcpy(bytes + 8, &fields.SignExponent, sizeof fields.SignExponent);
  return value;
}
#elif VINDRAL_SOFT_EXTENDED_BUILT
using Extended = SoftExtended;
#define VINDRAL_EXTENDED_IS_LONG_DOUBLE 0

constexpr SoftExtended ExtendedOf(ExtendedFields fields) {
  return SoftExtended::FromFields(fields);
}
#else
#error                                                                                             \
    "no 80-bit extended type: long double is not the x87 format and there are no 128-bit integers"
#endif

} // namespace vindral
