#pragma once
// The instruction-set levels of the decoder's vector forms, for tests that run every form on the
// same inputs: a parameter list and a case-name generator.

#include "JSimd.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace vindral {

// Prints a level by its name in test messages.
inline void PrintTo(SimdLevel level, std::ostream* os) {
  *os << SimdLevelName(level);
}

namespace testsupport {

inline constexpr SimdLevel kEverySimdLevel[] = {SimdLevel::Portable, SimdLevel::Neon,
                                                SimdLevel::Sse2, SimdLevel::Avx2};

// Names a case by its level: ".../Avx2".
inline std::string SimdLevelCaseName(const ::testing::TestParamInfo<SimdLevel>& info) {
  return SimdLevelName(info.param);
}

} // namespace testsupport

// Skips the case of a level this build or this processor lacks.
#define SKIP_UNLESS_SIMD_LEVEL_AVAILABLE(level)                                                    \
  if (!SimdLevelAvailable(level))                                                                  \
  GTEST_SKIP() << SimdLevelName(level) << " forms not built or not run by this processor"

} // namespace vindral
