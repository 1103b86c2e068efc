// The software extended type against the x87's long double, which defines what it must give: the
// same bits from +, -, x, / and every conversion, on random operands of every kind (normal,
// denormal, near the ends of the range, zeros, infinities, NaN), on pairs that cancel or meet a
// rounding tie, and on the edge cases one by one. Only where long double is the x87's format.
#include "RendererReference.h"
#include "app/Extended.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#if VINDRAL_SOFT_EXTENDED_BUILT && LDBL_MANT_DIG == 64 && LDBL_MAX_EXP == 16384

namespace vindral {

namespace {

long double Hardware(SoftExtended value) {
  const ExtendedFields f = value.Fields();
  long double x = 0;
  std::memcpy(&x, &f.Significand, sizeof f.Significand);
  std::memcpy(reinterpret_cast<unsigned char*>(&x) + 8, &f.SignExponent, sizeof f.SignExponent);
  return x;
}

ExtendedFields FieldsOfHardware(long double value) {
  ExtendedFields f;
  std::memcpy(&f.Significand, &value, sizeof f.Significand);
  std::memcpy(&f.SignExponent, reinterpret_cast<const unsigned char*>(&value) + 8,
              sizeof f.SignExponent);
  return f;
}

SoftExtended Soft(long double value) {
  return SoftExtended::FromFields(FieldsOfHardware(value));
}

std::string Text(long double value) {
  const ExtendedFields f = FieldsOfHardware(value);
  char text[80];
  std::snprintf(text, sizeof text, "%La (%04x:%016llx)", value, unsigned(f.SignExponent),
                (unsigned long long)f.Significand);
  return text;
}

// The same bits, or both NaN (the x87 and the software type need not agree on a NaN's payload:
// the renderer only ever asks whether a value is one).
bool Same(long double expected, SoftExtended actual) {
  if (std::isnan(expected)) return std::isnan(Hardware(actual));
  const ExtendedFields e = FieldsOfHardware(expected), a = actual.Fields();
  return e.Significand == a.Significand && e.SignExponent == a.SignExponent;
}

bool SameDouble(double expected, double actual) {
  if (std::isnan(expected)) return std::isnan(actual);
  return std::memcmp(&expected, &actual, sizeof expected) == 0;
}

// Operands drawn from the renderer tests' seeded generator.
class Random : public renderer_test::Random {
public:
  using renderer_test::Random::Random;
  uint32_t Below(uint32_t bound) { return uint32_t(Next() % bound); }

  // A significand with its integer bit, now and then with a run of low zeros (so that sums and
  // products fall on ties) or of low ones.
  uint64_t Significand() {
    uint64_t s = Next() | (uint64_t(1) << 63);
    switch (Below(4)) {
    case 0: s &= ~uint64_t(0) << Below(64); break;
    case 1: s |= (uint64_t(1) << Below(64)) - 1; break;
    default: break;
    }
    return s;
  }

  // An extended value of any kind, weighted towards the exponents where operations round.
  long double Value() {
    const uint16_t sign = (Next() & 1) != 0 ? 0x8000u : 0;
    uint16_t exponent;
    uint64_t significand = Significand();
    switch (Below(16)) {
    case 0: exponent = uint16_t(1 + Below(0x7FFE)); break; // anywhere
    case 1:                                                // a denormal
      exponent = 0;
      significand >>= 1 + Below(63);
      break;
    case 2: exponent = uint16_t(1 + Below(80)); break;                    // near the least normal
    case 3: exponent = uint16_t(0x7FFE - Below(80)); break;               // near the largest
    case 4: exponent = uint16_t(16383 - 1022 + int(Below(8)) - 4); break; // double's low end
    case 5: exponent = uint16_t(16383 + 1023 + int(Below(8)) - 4); break; // double's high end
    case 6:                                                               // zero, infinity or NaN
      switch (Below(3)) {
      case 0: return Make(sign, 0, 0);
      case 1: return Make(sign | 0x7FFFu, 0, uint64_t(1) << 63);
      default: return Make(sign | 0x7FFFu, 0, significand | (uint64_t(1) << 62));
      }
    default: exponent = uint16_t(16383 - 70 + int(Below(140))); break; // around 1
    }
    return Make(sign, exponent, significand);
  }

  // A second operand close to the first: the same or a near exponent, a near significand, or
  // the value itself with the other sign, so that sums cancel and align in every way.
  long double Near(long double x) {
    ExtendedFields f = FieldsOfHardware(x);
    if ((f.SignExponent & 0x7FFFu) == 0x7FFFu) return Value();
    switch (Below(4)) {
    case 0: f.SignExponent ^= 0x8000u; break;
    case 1: f.Significand ^= (uint64_t(1) << Below(64)) - 1; break;
    case 2: {
      const int exponent = (f.SignExponent & 0x7FFF) + int(Below(140)) - 70;
      if (exponent <= 0 || exponent >= 0x7FFF) return Value();
      f.SignExponent = uint16_t((f.SignExponent & 0x8000u) | exponent);
      f.Significand = Significand();
      break;
    }
    default: f.Significand += Below(5) - 2; break;
    }
    if ((f.SignExponent & 0x7FFFu) != 0) f.Significand |= uint64_t(1) << 63;
    return Make(f.SignExponent, 0, f.Significand);
  }

private:
  static long double Make(uint16_t signExponent, uint16_t exponent, uint64_t significand) {
    long double x = 0;
    const auto field = uint16_t(signExponent | exponent);
    std::memcpy(&x, &significand, sizeof significand);
    std::memcpy(reinterpret_cast<unsigned char*>(&x) + 8, &field, sizeof field);
    return x;
  }
};

// How many random operand pairs each operation is held against the x87 with.
constexpr int Pairs = 1000000;

TEST(SoftExtended, AddsSubtractsMultipliesAndDividesAsTheX87) {
  Random random(0x5DEECE66Du);
  int failures = 0;
  for (int i = 0; i < Pairs && failures < 10; ++i) {
    const long double a = random.Value();
    const long double b = (i & 1) != 0 ? random.Near(a) : random.Value();
    const SoftExtended x = Soft(a), y = Soft(b);
    struct Result {
      const char* Op;
      long double Expected;
      SoftExtended Actual;
    };
    for (const Result& r : {Result{"+", a + b, x + y}, Result{"-", a - b, x - y},
                            Result{"x", a * b, x * y}, Result{"/", a / b, x / y}}) {
      if (!Same(r.Expected, r.Actual)) {
        ++failures;
        ADD_FAILURE() << Text(a) << " " << r.Op << " " << Text(b) << " gives "
                      << Text(Hardware(r.Actual)) << ", the x87 " << Text(r.Expected);
      }
    }
  }
}

TEST(SoftExtended, ComparesAsTheX87) {
  Random random(0x2545F4914F6CDD1Du);
  for (int i = 0; i < Pairs / 4; ++i) {
    const long double a = random.Value();
    const long double b = (i & 1) != 0 ? random.Near(a) : random.Value();
    const SoftExtended x = Soft(a), y = Soft(b);
    ASSERT_EQ(x < y, a < b) << Text(a) << " < " << Text(b);
    ASSERT_EQ(x > y, a > b) << Text(a) << " > " << Text(b);
    ASSERT_EQ(x == y, a == b) << Text(a) << " == " << Text(b);
    ASSERT_EQ(x <= y, a <= b) << Text(a) << " <= " << Text(b);
  }
}

TEST(SoftExtended, ConvertsFromAndToDoublesAndIntegersAsTheX87) {
  Random random(0x9E3779B97F4A7C15u);
  for (int i = 0; i < Pairs / 4; ++i) {
    // Extended to double: rounded to 53 bits, ties to even, denormal or infinite at the ends.
    const long double a = random.Value();
    ASSERT_TRUE(SameDouble(double(a), double(Soft(a)))) << Text(a);
    // Double to extended, exactly: every pattern of 64 bits is a double.
    uint64_t bits = random.Next();
    if (random.Below(4) == 0) bits &= ~(uint64_t(0x7FF) << 52); // a denormal double
    double d;
    std::memcpy(&d, &bits, sizeof d);
    ASSERT_TRUE(Same((long double)d, SoftExtended(d))) << d;
    // Integers, exactly.
    const auto n = int64_t(random.Next() >> random.Below(64)) * ((i & 1) != 0 ? -1 : 1);
    ASSERT_TRUE(Same((long double)n, SoftExtended(n))) << n;
    ASSERT_TRUE(Same((long double)int32_t(n), SoftExtended(int32_t(n)))) << int32_t(n);
    // The nearest integer, ties to even, below 2^62 in magnitude.
    long double v = std::ldexp((long double)random.Next(), -int(random.Below(128)));
    if (random.Below(4) == 0) v = std::floor(v) + 0.5L; // a tie
    if ((i & 1) != 0) v = -v;
    if (std::fabs(v) < 0x1p62L) {
      ASSERT_EQ(RoundToInteger(Soft(v)), std::llrint(v)) << Text(v);
    }
  }
}

TEST(SoftExtended, MeetsTheEdgeCasesAsTheX87) {
  const long double max = std::numeric_limits<long double>::max();
  const long double least = std::numeric_limits<long double>::min();
  const long double denormal = std::numeric_limits<long double>::denorm_min();
  const long double infinity = std::numeric_limits<long double>::infinity();
  const long double nan = std::numeric_limits<long double>::quiet_NaN();
  const long double values[] = {
      0.0L,
      -0.0L,
      1.0L,
      -1.0L,
      1.0L + 0x1p-63L,
      0x1p-64L,
      1.0L - 0x1p-64L,
      0.5L,
      1.5L,
      2.5L,
      3.0L,
      10.0L,
      101.0L,
      max,
      -max,
      least,
      -least,
      denormal,
      -denormal,
      least - denormal,
      infinity,
      -infinity,
      nan,
      0x1p62L,
      0x1p1023L,
      0x1p1024L,
      0x1p-1022L,
      0x1p-1074L,
      0x1p-1075L,
      0x1.00000000000008p0L,
      0x1.00000000000018p0L,
  };
  for (const long double a : values) {
    EXPECT_TRUE(SameDouble(double(a), double(Soft(a)))) << Text(a);
    EXPECT_TRUE(Same(-a, -Soft(a))) << Text(a);
    EXPECT_TRUE(Same(std::fabs(a), Abs(Soft(a)))) << Text(a);
    for (const long double b : values) {
      const SoftExtended x = Soft(a), y = Soft(b);
      EXPECT_TRUE(Same(a + b, x + y)) << Text(a) << " + " << Text(b);
      EXPECT_TRUE(Same(a - b, x - y)) << Text(a) << " - " << Text(b);
      EXPECT_TRUE(Same(a * b, x * y)) << Text(a) << " x " << Text(b);
      EXPECT_TRUE(Same(a / b, x / y)) << Text(a) << " / " << Text(b);
      EXPECT_EQ(x < y, a < b) << Text(a) << " < " << Text(b);
      EXPECT_EQ(x == y, a == b) << Text(a) << " == " << Text(b);
    }
  }
  // Beyond the 64-bit range, and for infinities and NaN, the x87 gives the integer indefinite.
  for (const long double v :
       {0.5L, 1.5L, 2.5L, -0.5L, -2.5L, 0.49999L, 1e18L + 0.5L, -0x1p61L, 0x1p63L - 0.5L, -0x1p63L,
        0x1p63L, -0x1p63L - 1, 0x1p100L, -0.0L, infinity, -infinity, nan}) {
    EXPECT_EQ(RoundToInteger(Soft(v)), std::llrint(v)) << Text(v);
  }
  // The renderer's constants, worked out at compile time on either side.
  EXPECT_TRUE(Same(1.0L / 10.0L, SoftExtended(1) / SoftExtended(10)));
  EXPECT_TRUE(Same(100.0L / 101.0L, SoftExtended(100) / SoftExtended(101)));
}

} // namespace

} // namespace vindral

#endif
