// The 48-bit real: rounding to 40 significant bits, the range 2^-128 to 2^127, and the extended
// constants the renderer computes with.
#include "RendererReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vindral {

namespace {

using renderer_test::ReferenceRound48;

long double P2(int exponent) {
  return std::ldexp(1.0L, exponent);
}

struct RoundCase {
  const char* What;    // what the case shows
  long double In;      // extended value assigned
  Real48Status Status; // expected outcome
  long double Out;     // expected stored value when Ok
};

void ExpectStored(const RoundCase& c) {
  SCOPED_TRACE(c.What);
  Real48 value;
  ASSERT_EQ(value.Assign(c.In), c.Status);
  if (c.Status == Real48Status::Ok) {
    EXPECT_EQ((long double)value, c.Out);
    EXPECT_EQ(std::signbit((long double)value), std::signbit(c.Out));
  }
}

TEST(Real48, RoundsTheSignificandToFortyBitsHalfAwayFromZero) {
  const long double t = P2(39); // the last kept bit of a value in [2^39, 2^40) is worth 1
  const RoundCase cases[] = {
      {"forty significant bits stay", t + 1, Real48Status::Ok, t + 1},
      {"negative forty bits stay", -(t + 3), Real48Status::Ok, -(t + 3)},
      {"the first bit cut off set rounds up, though ties-to-even would not", t + 0.5L,
       Real48Status::Ok, t + 1},
      {"the same away from zero for a negative value", -(t + 0.5L), Real48Status::Ok, -(t + 1)},
      {"the first cut bit set with the kept part odd", t + 1.5L, Real48Status::Ok, t + 2},
      {"just below half rounds down", t + 0.5L - P2(-24), Real48Status::Ok, t},
      {"above half rounds up", t + 0.5L + P2(-24), Real48Status::Ok, t + 1},
      {"the first cut bit 0 and the next twelve 1: rounds down, whatever a double would say",
       t + 0.5L - P2(-13) + P2(-14), Real48Status::Ok, t},
      {"the same, negative", -(t + 0.5L - P2(-13) + P2(-14)), Real48Status::Ok, -t},
      {"rounding up carries into the exponent", P2(40) - 0.5L, Real48Status::Ok, P2(40)},
      {"negative carry", -(P2(40) - 0.5L), Real48Status::Ok, -P2(40)},
      {"a fraction: 1/3 keeps 40 bits of it", 1.0L / 3.0L, Real48Status::Ok,
       std::ldexp(std::round(std::ldexp(1.0L / 3.0L, 41)), -41)},
  };
  for (const RoundCase& c : cases) ExpectStored(c);
}

TEST(Real48, KeepsMagnitudesFromTwoToTheMinus128UpToJustBelowTwoToThe127) {
  const long double largest = (2 - P2(-39)) * P2(126);
  const long double nan = std::numeric_limits<long double>::quiet_NaN();
  const long double infinity = std::numeric_limits<long double>::infinity();
  const RoundCase cases[] = {
      {"2^-128 is the least magnitude", P2(-128), Real48Status::Ok, P2(-128)},
      {"-2^-128", -P2(-128), Real48Status::Ok, -P2(-128)},
      {"the largest 40-bit value below 2^-128 becomes 0", (1 - P2(-40)) * P2(-128),
       Real48Status::Ok, 0.0L},
      {"a value that rounds up to 2^-128 is kept as 2^-128", (1 - P2(-41)) * P2(-128),
       Real48Status::Ok, P2(-128)},
      {"2^-129 becomes 0", P2(-129), Real48Status::Ok, 0.0L},
      {"a negative underflow becomes +0", -P2(-200), Real48Status::Ok, 0.0L},
      {"an extended denormal becomes 0", std::numeric_limits<long double>::denorm_min(),
       Real48Status::Ok, 0.0L},
      {"-0 is stored as +0", -0.0L, Real48Status::Ok, 0.0L},
      {"the largest magnitude", largest, Real48Status::Ok, largest},
      {"-largest", -largest, Real48Status::Ok, -largest},
      {"just below the rounding point to 2^127", (2 - P2(-40) - P2(-62)) * P2(126),
       Real48Status::Ok, largest},
      {"rounding that reaches 2^127 overflows", (2 - P2(-40)) * P2(126), Real48Status::Overflow, 0},
      {"2^127 overflows", P2(127), Real48Status::Overflow, 0},
      {"-2^127 overflows", -P2(127), Real48Status::Overflow, 0},
      {"2^1000 overflows", P2(1000), Real48Status::Overflow, 0},
      {"infinity overflows", infinity, Real48Status::Overflow, 0},
      {"-infinity overflows", -infinity, Real48Status::Overflow, 0},
      {"NaN is invalid", nan, Real48Status::Invalid, 0},
  };
  for (const RoundCase& c : cases) ExpectStored(c);
}

TEST(Real48, AFaultLeavesThePreviousValue) {
  Real48 value;
  ASSERT_EQ(value.Assign(2.5L), Real48Status::Ok);
  EXPECT_EQ(value.Assign(P2(127)), Real48Status::Overflow);
  EXPECT_EQ((long double)value, 2.5L);
  EXPECT_EQ(value.Assign(std::numeric_limits<long double>::quiet_NaN()), Real48Status::Invalid);
  EXPECT_EQ((long double)value, 2.5L);
  EXPECT_EQ((long double)Real48(), 0.0L);
}

// Held against the rounding worked out with frexp and ldexp, over values of every exponent from
// below the range to beyond it and significands with every bit pattern near the cut.
TEST(Real48, AgreesWithTheRoundingWorkedOutTheLongWay) {
  uint64_t state = 0x9E3779B97F4A7C15u;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  int mismatches = 0;
  for (int i = 0; i < 200000 && mismatches < 10; ++i) {
    uint64_t significand = next() | (uint64_t(1) << 63);
    // Half of the values get a cut-off part of exactly half, just below it, all ones, or a first
    // cut bit of 0 followed by twelve ones.
    switch (i % 8) {
    case 0: significand = (significand & ~uint64_t(0xFFFFFF)) | 0x800000; break;
    case 1: significand = (significand & ~uint64_t(0xFFFFFF)) | 0x7FFFFF; break;
    case 2: significand |= 0xFFFFFFFFFFu; break; // a carry through the whole significand
    case 3: significand = (significand & ~uint64_t(0xFFFFFF)) | 0x7FF800 | (next() & 0x7FF); break;
    default: break;
    }
    const int exponent = int(next() % 290) - 145; // 2^-145 to 2^144
    long double value = std::ldexp((long double)significand, exponent - 63);
    if (next() & 1) value = -value;
    const renderer_test::Stored48 expected = ReferenceRound48(value);
    Real48 stored;
    const Real48Status status = stored.Assign(value);
    if (status != expected.Status ||
        (status == Real48Status::Ok && (long double)stored != expected.Value)) {
      ++mismatches;
      ADD_FAILURE() << "value " << value << " (significand " << std::hex << significand << std::dec
                    << ", exponent " << exponent << ")";
    }
  }
}

// 0.1, 0.2 and K are the extended values nearest to 1/10, 2/10 and 100/101. The significand of the
// nearest extended value of p/q in [2^-n-1, 2^-n) is p x 2^(64+n) / q rounded; 10 does not divide a
// power of two and 101 is odd, so none of these is a tie.
long double NearestExtended(unsigned p, unsigned q, int n) {
  const unsigned __int128 numerator = (unsigned __int128)p << (64 + n);
  const auto quotient = uint64_t(numerator / q);
  const auto remainder = uint64_t(numerator % q);
  return std::ldexp((long double)(quotient + (2 * remainder >= q ? 1 : 0)), -64 - n);
}

TEST(Real48, TheRendererConstantsAreTheNearestExtendedValues) {
  EXPECT_EQ(LeftAngleScale, NearestExtended(2, 10, 2));  // 0.2 in [1/8, 1/4)
  EXPECT_EQ(RightAngleScale, NearestExtended(1, 10, 3)); // 0.1 in [1/16, 1/8)
  EXPECT_EQ(AngleShrink, NearestExtended(100, 101, 0));  // K in [1/2, 1)
  EXPECT_EQ(AngleShrink, renderer_test::NearestTo100Over101());
  // The division at run time rounds to nearest too, so the x87 works in full extended precision.
  volatile long double hundred = 100, hundredAndOne = 101;
  EXPECT_EQ(hundred / hundredAndOne, AngleShrink);
  EXPECT_NE(AngleShrink, (long double)(100.0 / 101.0)); // not a double widened
}

} // namespace

} // namespace vindral
