#pragma once
// Which vector code this build holds. VINDRAL_SIMD (the build option of the same name) switches all
// of it on or off; without it every stage runs its portable form only. The portable forms are
// always compiled and callable, so tests can run both on the same inputs.

#if defined(VINDRAL_SIMD) && VINDRAL_SIMD && (defined(__x86_64__) || defined(__i386__)) &&         \
    defined(__SSE2__)
#define VINDRAL_SIMD_SSE2 1
#else
#define VINDRAL_SIMD_SSE2 0
#endif
