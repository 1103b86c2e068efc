// Which vector forms this build holds and the processor runs.

#include "JSimd.h"

namespace vindral {

bool SimdLevelAvailable(SimdLevel level) {
  switch (level) {
  case SimdLevel::Portable: return true;
  case SimdLevel::Neon: return VINDRAL_SIMD_NEON != 0;
  case SimdLevel::Sse2: return VINDRAL_SIMD_SSE2 != 0;
  case SimdLevel::Avx2:
#if VINDRAL_SIMD_AVX2
    // The check includes the operating system's saving of the 256-bit registers.
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
  }
  return false;
}

SimdLevel MachineSimdLevel() {
  if (SimdLevelAvailable(SimdLevel::Avx2)) return SimdLevel::Avx2;
  if (SimdLevelAvailable(SimdLevel::Sse2)) return SimdLevel::Sse2;
  if (SimdLevelAvailable(SimdLevel::Neon)) return SimdLevel::Neon;
  return SimdLevel::Portable;
}

const char* SimdLevelName(SimdLevel level) {
  switch (level) {
  case SimdLevel::Portable: return "Portable";
  case SimdLevel::Neon: return "Neon";
  case SimdLevel::Sse2: return "Sse2";
  case SimdLevel::Avx2: return "Avx2";
  }
  return "Unknown";
}

} // namespace vindral
