#pragma once
// Which vector code this build holds, and which of it the processor runs. VINDRAL_SIMD (the
// build option of the same name) switches all of it on or off; without it every stage runs its
// portable form only. The portable forms are always compiled and callable, so tests can run every
// form on the same inputs.
//
// SSE2 is the x86-64 baseline and NEON the arm64 one: their forms are compiled with the rest of
// the library and chosen whenever they are built. Wider forms are compiled for their instruction
// set alone, through function target attributes, so that the rest of the library stays baseline;
// they are chosen at run time, once per decode, from the processor's features, and each module
// stores the chosen form in its record. Every form sits in its stage's file, in a section marked
// with its instruction set, beside the portable form.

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

#if defined(VINDRAL_SIMD) && VINDRAL_SIMD && defined(__aarch64__) && defined(__ARM_NEON)
#define VINDRAL_SIMD_NEON 1
#else
#define VINDRAL_SIMD_NEON 0
#endif

// Instruction-set levels of the vector forms. The x86 levels come last, each including the ones
// before it from Sse2 on, so that a chooser of x86 forms never gives one for Neon; a build holds
// the forms of one processor family only.
enum class SimdLevel : uint8_t {
  Portable, // plain C++
  Neon,     // arm64: four 32-bit (two 64-bit float) lanes
  Sse2,     // x86: four 32-bit (eight 16-bit) lanes
  Avx2,     // x86: eight 32-bit (sixteen 16-bit) lanes
};

// Whether this build holds the forms of level and this processor can run them.
bool SimdLevelAvailable(SimdLevel level);

// The widest level available: what a decode uses.
SimdLevel MachineSimdLevel();

// The name of a level, for test names and messages.
const char* SimdLevelName(SimdLevel level);

} // namespace vindral
