#pragma once
// Which vector code this build holds, and which of it the processor runs. VINDRAL_SIMD (the
// build option of the same name) switches all of it on or off; without it every stage runs its
// portable form only. The portable forms are always compiled and callable, so tests can run every
// form on the same inputs.
//
// SSE2 is the x86-64 baseline: its forms are compiled with the rest of the library and chosen
// whenever they are built. Wider forms are compiled for their instruction set alone, through
// function target attributes, so that the rest of the library stays baseline; they are chosen at
// run time, once per decode, from the processor's features, and each module stores the chosen
// form in its record. Every form sits in its stage's file, in a section marked with its
// instruction set, beside the portable form.

#include <cstdint>

namespace vindral {

#if defined(VINDRAL_SIMD) && VINDRAL_SIMD && (defined(__x86_64__) || defined(__i386__)) &&         \
    defined(__SSE2__)
#define VINDRAL_SIMD_SSE2 1
#else
#define VINDRAL_SIMD_SSE2 0
#endif

// AVX2 forms need the compiler's per-function target attribute (g++ and clang).
#if VINDRAL_SIMD_SSE2 && (defined(__GNUC__) || defined(__clang__))
#define VINDRAL_SIMD_AVX2 1
#define VINDRAL_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define VINDRAL_SIMD_AVX2 0
#endif

// Instruction-set levels of the vector forms, each including the ones before it.
enum class SimdLevel : uint8_t {
  Portable, // plain C++
  Sse2,     // four 32-bit (eight 16-bit) lanes
  Avx2,     // eight 32-bit (sixteen 16-bit) lanes
};

// Whether this build holds the forms of level and this processor can run them.
bool SimdLevelAvailable(SimdLevel level);

// The widest level available: what a decode uses.
SimdLevel MachineSimdLevel();

// The name of a level, for test names and messages.
const char* SimdLevelName(SimdLevel level);

} // namespace vindral
