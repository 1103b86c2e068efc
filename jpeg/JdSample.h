#pragma once
// The triangle-filter rows of the upsampler (JdSample.cpp), in every form this build holds.

#include "JSimd.h"
#include "JpegInternal.h"

#include <cstdint>

namespace vindral {

// Doubles a row of w >= 3 samples across by the triangle filter: the outputs 2k and 2k + 1 of
// the samples k = first .. end - 1 (first < end <= w), of 2w in all.
using TriangleRowDoubler = void (*)(const Sample* in, uint32_t w, Sample* out, uint32_t first,
                                    uint32_t end);

// One output row of the triangle filter in both directions: the column sums 3 x near + far of
// a row of w >= 3 samples and its farther neighbour row, doubled across, for the samples first
// .. end - 1 as above.
using TriangleRowPairDoubler = void (*)(const Sample* near, const Sample* far, uint32_t w,
                                        Sample* out, uint32_t first, uint32_t end);

// The triangle filter across one row of w >= 3 values s(0 .. w-1), for the values first .. end
// - 1: each value k gives outputs 2k and 2k + 1, weighing it 3/4 and its left or right
// neighbour 1/4 (an edge value standing in for its missing outer neighbour), with the rounding
// bias biasLeft or biasRight, shifted right by shift. Each value is read once, beside the left
// neighbour of the first.
template <typename Source>
inline void TriangleRow(Source s, uint32_t w, int32_t biasLeft, int32_t biasRight, int shift,
                        Sample* out, uint32_t first, uint32_t end) {
  int32_t cur = s(first);
  int32_t prev = first == 0 ? cur : s(first - 1);
  const uint32_t inner = end < w ? end : w - 1; // the values with a right neighbour
  uint32_t k = first;
  for (; k < inner; k++) {
    const int32_t next = s(k + 1);
    out[2 * k] = static_cast<Sample>((3 * cur + prev + biasLeft) >> shift);
    out[2 * k + 1] = static_cast<Sample>((3 * cur + next + biasRight) >> shift);
    prev = cur;
    cur = next;
  }
  if (k < end) { // the last value stands in for its right neighbour
    out[2 * k] = static_cast<Sample>((3 * cur + prev + biasLeft) >> shift);
    out[2 * k + 1] = static_cast<Sample>((4 * cur + biasRight) >> shift);
  }
}

// Horizontal doubling by the triangle filter (biases 1 and 2, shift 2: the edge outputs are the
// edge inputs themselves) of the values first .. end - 1.
inline void TriangleDoubleValues(const Sample* in, uint32_t w, Sample* out, uint32_t first,
                                 uint32_t end) {
  TriangleRow([in](uint32_t i) { return int32_t{in[i]}; }, w, 1, 2, 2, out, first, end);
}

// Doubling of the column sums, 0 .. 1020, with biases 8 and 7 and shift 4, of the values first
// .. end - 1.
inline void TrianglePairDoubleValues(const Sample* near, const Sample* far, uint32_t w, Sample* out,
                                     uint32_t first, uint32_t end) {
  TriangleRow([near, far](uint32_t i) { return 3 * int32_t{near[i]} + far[i]; }, w, 8, 7, 4, out,
              first, end);
}

// The forms: portable, and the vector ones this build holds, each giving exactly what the
// portable one gives.
void TriangleDoublePortable(const Sample* in, uint32_t w, Sample* out, uint32_t first,
                            uint32_t end);
void TrianglePairDoublePortable(const Sample* near, const Sample* far, uint32_t w, Sample* out,
                                uint32_t first, uint32_t end);
#if VINDRAL_SIMD_SSE2
void TriangleDoubleSse2(const Sample* in, uint32_t w, Sample* out, uint32_t first, uint32_t end);
void TrianglePairDoubleSse2(const Sample* near, const Sample* far, uint32_t w, Sample* out,
                            uint32_t first, uint32_t end);
#endif
#if VINDRAL_SIMD_AVX2
void TriangleDoubleAvx2(const Sample* in, uint32_t w, Sample* out, uint32_t first, uint32_t end);
void TrianglePairDoubleAvx2(const Sample* near, const Sample* far, uint32_t w, Sample* out,
                            uint32_t first, uint32_t end);
#endif

// The form of each for a level: the widest one built that the level includes. The upsampler
// asks for the machine's level once per decode; tests ask for each.
TriangleRowDoubler TriangleDoubleFor(SimdLevel level);
TriangleRowPairDoubler TrianglePairDoubleFor(SimdLevel level);

} // namespace vindral
