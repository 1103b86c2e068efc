#pragma once
// What the inverse-DCT manager and the inverse-DCT routines share: the multiplier-table entry
// types, the descaling step and the clamping view of the range-limit table.

#include "JpegInternal.h"

#include <cstdint>

// Entry types of a component's multiplier table (DctTable), by table kind.
using IntegerMultiplier = int32_t; // IntegerSlow and IntegerFast tables
using FloatMultiplier = double;    // Float tables

// Bytes of every component's multiplier table: room for 64 float entries.
constexpr size_t kDctTableBytes = kDctSize2 * sizeof(FloatMultiplier);

// Fraction bits of the accurate and reduced routines' fixed-point constants.
constexpr int kConstBits = 13;
// Extra bits of precision kept in the work array between the two passes.
constexpr int kPass1Bits = 2;

// Divides by 2^n, rounding to nearest with ties upward: adds 2^(n-1), then shifts right
// arithmetically. The sum wraps in 32 bits as the fixed-point arithmetic of the routines does.
constexpr int32_t Descale(int32_t x, int n) {
  return static_cast<int32_t>(static_cast<uint32_t>(x) + (uint32_t{1} << (n - 1))) >> n;
}

// Index mask of the inverse DCT's view of the range-limit table.
constexpr int32_t kRangeMask = 1023;

// The inverse DCT's view of the range-limit table: entry v & kRangeMask is v + 128 clamped to
// 0 .. 255 for -512 <= v <= 511; other values wrap modulo 1024 and stay inside the table.
inline const Sample* IdctRangeLimit(const DecompressInfo* info) {
  return info->SampleRangeLimit + 384;
}
