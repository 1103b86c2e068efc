#pragma once
// The triangle-filter rows of the upsampler (JdSample.cpp), in every form this build holds.

#include "JSimd.h"
#include "JpegInternal.h"

#include <cstdint>

namespace vindral {

// Doubles a row of w >= 3 samples across by the triangle filter into 2w outputs.
using TriangleRowDoubler = void (*)(const Sample* in, uint32_t w, Sample* out);

// One output row of the triangle filter in both directions: the column sums 3 x near + far of
// a row of w >= 3 samples and its farther neighbour row, doubled across into 2w outputs.
using TriangleRowPairDoubler = void (*)(const Sample* near, const Sample* far, uint32_t w,
                                        Sample* out);

// The triangle filter across one row of w >= 3 values s(0 .. w-1) into 2w outputs: each output
// weighs its nearer value 3/4 and the farther 1/4, an edge value standing in for its missing
// outer neighbour. The rounding bias is biasLeft on the left and biasRight on the right output
// of each pair, the result shifted right by shift. The middle from value first on has been
// written already (first >= 1); each value is read once.
template <typename Source>
inline void TriangleRow(Source s, uint32_t w, int32_t biasLeft, int32_t biasRight, int shift,
                        Sample* out, uint32_t first = 1) {
  int32_t cur = s(0);
  int32_t next = s(1);
  out[0] = static_cast<Sample>((4 * cur + biasLeft) >> shift);
  out[1] = static_cast<Sample>((3 * cur + next + biasRight) >> shift);
  if (first > 1) {
    cur = s(first - 1);
    next = s(first);
  }
  for (uint32_t k = first; k + 1 < w; k++) {
    const int32_t prev = cur;
    cur = next;
    next = s(k + 1);
    out[2 * k] = static_cast<Sample>((3 * cur + prev + biasLeft) >> shift);
    out[2 * k + 1] = static_cast<Sample>((3 * cur + next + biasRight) >> shift);
  }
  // Here cur = s(w - 2) and next = s(w - 1).
  out[2 * w - 2] = static_cast<Sample>((3 * next + cur + biasLeft) >> shift);
  out[2 * w - 1] = static_cast<Sample>((4 * next + biasRight) >> shift);
}

// Horizontal doubling by the triangle filter (biases 1 and 2, shift 2: the edge outputs are the
// edge inputs themselves), the outputs of values first .. w - 2 and both edges still to write.
inline void TriangleDoubleFrom(const Sample* in, uint32_t w, Sample* out, uint32_t first) {
  TriangleRow([in](uint32_t i) { return int32_t{in[i]}; }, w, 1, 2, 2, out, first);
}

// Doubling of the column sums, 0 .. 1020, with biases 8 and 7 and shift 4, the outputs of
// values first .. w - 2 and both edges still to write.
inline void TrianglePairDoubleFrom(const Sample* near, const Sample* far, uint32_t w, Sample* out,
                                   uint32_t first) {
  TriangleRow([near, far](uint32_t i) { return 3 * int32_t{near[i]} + far[i]; }, w, 8, 7, 4, out,
              first);
}

// The forms: portable, and the vector ones this build holds, each giving exactly what the
// portable one gives.
void TriangleDoublePortable(const Sample* in, uint32_t w, Sample* out);
void TrianglePairDoublePortable(const Sample* near, const Sample* far, uint32_t w, Sample* out);
#if VINDRAL_SIMD_SSE2
void TriangleDoubleSse2(const Sample* in, uint32_t w, Sample* out);
void TrianglePairDoubleSse2(const Sample* near, const Sample* far, uint32_t w, Sample* out);
#endif
#if VINDRAL_SIMD_AVX2
void TriangleDoubleAvx2(const Sample* in, uint32_t w, Sample* out);
void TrianglePairDoubleAvx2(const Sample* near, const Sample* far, uint32_t w, Sample* out);
#endif

// The form of each for a level: the widest one built that the level includes. The upsampler
// asks for the machine's level once per decode; tests ask for each.
TriangleRowDoubler TriangleDoubleFor(SimdLevel level);
TriangleRowPairDoubler TrianglePairDoubleFor(SimdLevel level);

} // namespace vindral
