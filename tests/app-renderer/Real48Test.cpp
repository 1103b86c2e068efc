// The 48-bit real: rounding to 40 significant bits, the range 2^-128 to 2^127, and the extended
// constants the renderer computes with.
#include "RendererReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vindral {

namespace {

using renderer_test::ReferenceRound48;
using renderer_test::ToReference;

// 2^exponent, exactly.
Extended P2(int exponent) {
  return std::ldexp(1.0, exponent);
}

struct RoundCase {
  const char* What;    // what the case shows
  Extended In;         // extended value assigned
  Real48Status Status; // expected outcome
  double Out;          // expected stored value when Ok
};

void ExpectStored(const RoundCase& c) {
  SCOPED_TRACE(c.What);
  Real48 value;
  ASSERT_EQ(value.Assign(c.In), c.Status);
  if (c.Status == Real48Status::Ok) {
    EXPECT_EQ(double(value), c.Out);
    EXPECT_EQ(std::signbit(double(value)), std::signbit(c.Out));
  }
}

TEST(Real48, RoundsTheSignificandToFortyBitsHalfAwayFromZero) {
  const double t = 0x1p39; // the last kept bit of a value in [2^39, 2^40) is worth 1
  const Extended x = t;
  const RoundCase cases[] = {
      {"forty significant bits stay", x + 1, Real48Status::Ok, t + 1},
      {"negative forty bits stay", -(x + 3), Real48Status::Ok, -(t + 3)},
      {"the first bit cut off set rounds up, though ties-to-even would not", x + 0.5,
       Real48Status::Ok, t + 1},
      {"the same away from zero for a negative value", -(x + 0.5), Real48Status::Ok, -(t + 1)},
      {"the first cut bit set with the kept part odd", x + 1.5, Real48Status::Ok, t + 2},
      {"just below half rounds down", x + 0.5 - P2(-24), Real48Status::Ok, t},
      {"above half rounds up", x + 0.5 + P2(-24), Real48Status::Ok, t + 1},
      {"the first cut bit 0 and the next twelve 1: rounds down, whatever a double would say",
       x + 0.5 - P2(-13) + P2(-14), Real48Status::Ok, t},
      {"the same, negative", -(x + 0.5 - P2(-13) + P2(-14)), Real48Status::Ok, -t},
      {"rounding up carries into the exponent", P2(40) - 0.5, Real48Status::Ok, 0x1p40},
      {"negative carry", -(P2(40) - 0.5), Real48Status::Ok, -0x1p40},
      {"a fraction: 1/3 keeps 40 bits of it", Extended(1) / 3, Real48Status::Ok,
       std::ldexp(std::round(0x1p41 / 3), -41)},
  };
  for (const RoundCase& c : cases) ExpectStored(c);
}

TEST(Real48, KeepsMagnitudesFromTwoToTheMinus128UpToJustBelowTwoToThe127) {
  const double largest = (2 - 0x1p-39) * 0x1p126;
  const Extended nan = std::numeric_limits<double>::quiet_NaN();
  const Extended infinity = std::numeric_limits<double>::infinity();
  const Extended denormal = ExtendedOf({1, 0}); // the least extended denormal
  const RoundCase cases[] = {
      {"2^-128 is the least magnitude", P2(-128), Real48Status::Ok, 0x1p-128},
      {"-2^-128", -P2(-128), Real48Status::Ok, -0x1p-128},
      {"the largest 40-bit value below 2^-128 becomes 0", (1 - P2(-40)) * P2(-128),
       Real48Status::Ok, 0.0},
      {"a value that rounds up to 2^-128 is kept as 2^-128", (1 - P2(-41)) * P2(-128),
       Real48Status::Ok, 0x1p-128},
      {"2^-129 becomes 0", P2(-129), Real48Status::Ok, 0.0},
      {"a negative underflow becomes +0", -P2(-200), Real48Status::Ok, 0.0},
      {"an extended denormal becomes 0", denormal, Real48Status::Ok, 0.0},
      {"-0 is stored as +0", -Extended(0), Real48Status::Ok, 0.0},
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
  ASSERT_EQ(value.Assign(2.5), Real48Status::Ok);
  EXPECT_EQ(value.Assign(P2(127)), Real48Status::Overflow);
  EXPECT_EQ(double(value), 2.5);
  EXPECT_EQ(value.Assign(std::numeric_limits<double>::quiet_NaN()), Real48Status::Invalid);
  EXPECT_EQ(double(value), 2.5);
  EXPECT_EQ(double(Real48()), 0.0);
}

// Held against the rounding worked out the long way, over values of every exponent from below the
// range to beyond it and significands with every bit pattern near the cut.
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
    const auto sign = uint16_t((next() & 1) != 0 ? 0x8000 : 0);
    const Extended value = ExtendedOf({significand, uint16_t(sign | (16383 + exponent))});
    const renderer_test::Stored48 expected = ReferenceRound48(ToReference(value));
    Real48 stored;
    const Real48Status status = stored.Assign(value);
    if (status != expected.Status ||
        (status == Real48Status::Ok && double(stored) != expected.Value)) {
      ++mismatches;
      ADD_FAILURE() << "significand " << std::hex << significand << std::dec << ", exponent "
                    << exponent << (sign != 0 ? ", negative" : "");
    }
  }
}

// 0.1, 0.2 and K are the extended values nearest to 1/10, 2/10 and 100/101 (10 does not divide a
// power of two and 101 is odd, so none of these is a tie).
TEST(Real48, TheRendererConstantsAreTheNearestExtendedValues) {
  using renderer_test::NearestExtendedQuotient;
  EXPECT_EQ(ToReference(LeftAngleScale), NearestExtendedQuotient(2, 10, 2));  // in [1/8, 1/4)
  EXPECT_EQ(ToReference(RightAngleScale), NearestExtendedQuotient(1, 10, 3)); // in [1/16, 1/8)
  EXPECT_EQ(ToReference(AngleShrink), NearestExtendedQuotient(100, 101, 0));  // in [1/2, 1)
  // The division at run time rounds to nearest too: on the x87, in full extended precision.
  volatile int32_t hundred = 100, hundredAndOne = 101;
  EXPECT_EQ(Extended(hundred) / Extended(hundredAndOne), AngleShrink);
  EXPECT_NE(AngleShrink, Extended(100.0 / 101.0)); // not a double widened
}

} // namespace

} // namespace vindral
