#pragma once
// The YCbCr-to-RGB lookup tables shared by the colour deconverter and the merged upsampler:
// the JFIF conversion R = Y + 1.402 Cr, G = Y - 0.34414 Cb - 0.71414 Cr, B = Y + 1.772 Cb (with
// Cb and Cr centred on zero), its products precomputed for every chroma sample value in 16
// fraction bits.

#include "JpegInternal.h"

#include <cstdint>

// The four tables, 256 entries each, indexed by the chroma sample value.
struct YccTables {
  int32_t* CrToRed;   // (1.40200 * 65536 * x + 32768) >> 16: the red term
  int32_t* CbToBlue;  // (1.77200 * 65536 * x + 32768) >> 16: the blue term
  int32_t* CrToGreen; // -0.71414 * 65536 * x, still scaled by 65536
  int32_t* CbToGreen; // -0.34414 * 65536 * x + 32768, scaled, carrying the rounding half
};

// Allocates the tables in the image pool and fills them; x = sample value - 128.
inline void BuildYccTables(DecompressInfo* info, YccTables* tables) {
  constexpr size_t kTableBytes = 256 * sizeof(int32_t);
  auto alloc = [info] {
    return static_cast<int32_t*>(info->Mem->AllocSmall(info, PoolImage, kTableBytes));
  };
  tables->CrToRed = alloc();
  tables->CbToBlue = alloc();
  tables->CrToGreen = alloc();
  tables->CbToGreen = alloc();
  for (int i = 0; i <= kMaxSample; i++) {
    const int32_t x = i - kCenterSample;
    tables->CrToRed[i] = (91881 * x + 32768) >> 16;
    tables->CbToBlue[i] = (116130 * x + 32768) >> 16;
    tables->CrToGreen[i] = -46802 * x;
    tables->CbToGreen[i] = -22554 * x + 32768;
  }
}

// The green term of a chroma pair: the two scaled products added, rounded and unscaled.
inline int32_t GreenTerm(const YccTables& tables, int cb, int cr) {
  return (tables.CbToGreen[cb] + tables.CrToGreen[cr]) >> 16;
}
