// The vector kernels' two parts of a step over eight rows at once, held lane by lane against the
// extended-precision forms at the edges of their bounds: RowOffset steps whose result lies on or
// next to a 48-bit rounding midpoint, and rows whose nearest integer is a tie or next to one.
#include "RendererReference.h"
#include "app/PanoramaRendererPlan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace vindral {

namespace {

using namespace renderer_test;
using X = ReferenceExtended;
using panorama_detail::ExtendedRow;
using panorama_detail::ExtendedRowStep;
using panorama_detail::FactorAndBound;
using panorama_detail::VectorKernelParts;

constexpr int Lanes = 8;

struct KernelCase {
  const char* Name;
  PanoramaKernel Kernel;
};

void PrintTo(const KernelCase& c, std::ostream* out) {
  *out << c.Name;
}

const KernelCase Kernels[] = {
    {"Sse2", PanoramaKernel::Sse2},
    {"Avx2", PanoramaKernel::Avx2},
    {"Avx512", PanoramaKernel::Avx512},
    {"Neon", PanoramaKernel::Neon},
};

class VectorKernel : public testing::TestWithParam<KernelCase> {
protected:
  void SetUp() override {
    if (!PanoramaKernelAvailable(GetParam().Kernel)) {
      GTEST_SKIP() << "not in this build or on this processor";
    }
    Parts = panorama_detail::VectorKernelPartsOf(GetParam().Kernel);
  }

  // Steps offsets in groups of eight with the kernel and one by one with the extended form, and
  // requires the same offsets and faults to the last bit.
  void ExpectSteps(const std::vector<double>& offsets, Extended divisor) const {
    double factor, bound;
    FactorAndBound(divisor, factor, bound);
    for (size_t first = 0; first < offsets.size(); first += Lanes) {
      alignas(64) double lanes[Lanes] = {};
      bool live[Lanes] = {}, ok[Lanes] = {};
      for (size_t k = 0; k < Lanes && first + k < offsets.size(); ++k) {
        lanes[k] = offsets[first + k];
        live[k] = true;
      }
      Parts.AdvanceOffsets(lanes, factor, bound, divisor, live, ok);
      for (size_t k = 0; k < Lanes && first + k < offsets.size(); ++k) {
        double expected = offsets[first + k];
        const bool stored = ExtendedRowStep(expected, divisor);
        EXPECT_EQ(ok[k], stored) << RowOffsetText(offsets[first + k], divisor);
        EXPECT_EQ(lanes[k], expected) << RowOffsetText(offsets[first + k], divisor);
      }
    }
  }

  // The same for the row sampled, y = nearest(middle - RowOffset).
  void ExpectRows(const std::vector<double>& offsets, Extended middle) const {
    for (size_t first = 0; first < offsets.size(); first += Lanes) {
      alignas(64) double lanes[Lanes] = {};
      bool live[Lanes] = {}, ok[Lanes] = {};
      int32_t rows[Lanes] = {};
      for (size_t k = 0; k < Lanes && first + k < offsets.size(); ++k) {
        lanes[k] = offsets[first + k];
        live[k] = true;
      }
      Parts.SampleRows(lanes, middle, live, rows, ok);
      for (size_t k = 0; k < Lanes && first + k < offsets.size(); ++k) {
        int32_t expected = 0;
        const bool fits = ExtendedRow(offsets[first + k], middle, expected);
        EXPECT_EQ(ok[k], fits) << RowOffsetText(offsets[first + k], middle);
        if (fits && ok[k]) {
          EXPECT_EQ(rows[k], expected) << RowOffsetText(offsets[first + k], middle);
        }
      }
    }
  }

  static std::string RowOffsetText(double offset, Extended other) {
    const ExtendedFields f = FieldsOf(other);
    char text[96];
    std::snprintf(text, sizeof text, "RowOffset %a with %04x:%016llx", offset,
                  unsigned(f.SignExponent), (unsigned long long)f.Significand);
    return text;
  }

  VectorKernelParts Parts{};
};

// A 48-bit value: a 40-bit significand times a power of two.
double Value48(int64_t significand, int exponent) {
  return std::ldexp(double(significand), exponent);
}

// D = 8 makes F = 7/8 and both forms exact, so that R = 4q with q odd and 7q / 2 at least 2^39
// lands on a rounding midpoint itself; R next to such values lands beside one. Both signs, and
// scaled from near the flush to 0 up to large magnitudes.
TEST_P(VectorKernel, RowOffsetStepsOnAndBesideARoundingMidpoint) {
  std::vector<double> offsets;
  for (const int64_t q : {(int64_t(1) << 38) - 1, (int64_t(1) << 38) - 3, int64_t(158329674399),
                          int64_t(171798691841)}) {
    for (const int exponent : {-150, -127, -40, -2, 0, 30, 100}) {
      for (const int64_t nudge : {-1, 0, 1}) {
        for (const double sign : {1.0, -1.0}) {
          offsets.push_back(sign * Value48(4 * q + nudge, exponent));
        }
      }
    }
  }
  for (const double divisor : {8.0, 2.0, 4.0, 1024.0, 0.5}) ExpectSteps(offsets, divisor);
}

// The distance of an extended value from the nearest 48-bit rounding midpoint, in units of the
// 40-bit value's last place: its 24 significand bits below the 40 against half of them.
double MidpointDistance(ReferenceExtended value) {
  const int64_t cut = int64_t(FieldsOf(value).Significand & 0xFFFFFF);
  return std::fabs(double(cut - 0x800000)) * 0x1p-24;
}

// For divisors of every kind a tick meets (AngleFactor x H from about 900000 down to the swings
// below 1 and the tiny values near the flush), the 48-bit R among 2048 neighbours whose extended
// step lands nearest to a rounding midpoint: about 2^-12 of a last place from it, where the
// double step's error bound is of the same order, so that the bound decides. Random R beside
// them are decided by the double step almost always.
TEST_P(VectorKernel, RowOffsetStepsNextToAMidpointForDivisorsOfEveryKind) {
  uint64_t state = 0x243F6A8885A308D3u;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (const Extended divisor :
       {Extended(900000), Extended(3000 * 1500) * LeftAngleScale, Extended(1500), Extended(3),
        Extended(1 + 0x1p-30), Extended(1 - 0x1p-40), Extended(0.75), Extended(0.5),
        Extended(3) / 10, Extended(1e-20), Extended(-2)}) {
    std::vector<double> offsets;
    for (int i = 0; i < 40; ++i) {
      const int exponent = int(next() % 60) - 70;
      const auto start = int64_t((next() >> 26) | (uint64_t(1) << 39)); // 40 bits
      double nearest = 0;
      double best = 1;
      for (int64_t n = 0; n < 2048; ++n) {
        const double r = Value48(start - n, exponent);
        const double distance = MidpointDistance(X(r) - X(r) / ToReference(divisor));
        if (distance < best) {
          best = distance;
          nearest = r;
        }
      }
      offsets.push_back(nearest);
      offsets.push_back(-nearest);
      offsets.push_back(Value48(start, exponent));
    }
    offsets.push_back(0.0);
    ExpectSteps(offsets, divisor);
  }
}

// Steps that overflow (R / D beyond 2^127) fault in both forms and leave the offset.
TEST_P(VectorKernel, AnOverflowingStepFaultsAndLeavesTheOffset) {
  ExpectSteps({Value48(1, 0), Value48(3, 100), -Value48(5, 120), Value48(7, -10)}, 0x1p-126);
}

// middle - R exactly a half (ties go to the even row), a little beside it, at the edge of the
// double's window of 2^-30, far away, and beyond the 32-bit range.
TEST_P(VectorKernel, RowsThatAreTiesOrNextToOneGoToTheExtendedNearest) {
  std::vector<double> offsets;
  for (const double base : {0.5, -0.5, 1.5, -1.5, 2.5, 100.5, -749.5, 1499.5}) {
    for (const double beside :
         {0.0, 0x1p-38, -0x1p-38, 0x1p-31, -0x1p-31, 0x1p-29, -0x1p-29, 0x1p-20, -0x1p-12}) {
      offsets.push_back(ReferenceRound48(X(base) + beside).Value);
    }
  }
  for (const double far :
       {0x1p19, -0x1p19 + 0.5, 0x1p20 + 0.5, 0x1p31, -0x1p31 - 0.5, 0x1p40, 0x1p-128, 0.0, 3e9}) {
    offsets.push_back(far);
  }
  for (const double middle : {750.0, 0.5, 1.5, 0.0, 375.5, 376.5}) ExpectRows(offsets, middle);
}

INSTANTIATE_TEST_SUITE_P(Kernels, VectorKernel, testing::ValuesIn(Kernels),
                         [](const testing::TestParamInfo<KernelCase>& info) {
                           return std::string(info.param.Name);
                         });

} // namespace

} // namespace vindral
