// Master control: output dimensions, module selection and the per-pass set-up of the modules.

#include "JpegInternal.h"

#include <cstring>

// Builds the clamping table in the image pool, SampleRangeLimit pointing at its first byte:
//   0 .. 255     0            (negative values clamp to 0)
//   256 .. 511   0 .. 255     (the identity)
//   512 .. 895   255          (values above 255 clamp to 255)
//   896 .. 1279  0            (the wrapped-round negative half seen by the inverse DCTs)
//   1280 .. 1407 0 .. 127     (the identity again, so that 384 + (v AND 1023) is v + 128 for
//                              -128 <= v <= 127 and never leaves the table)
void BuildRangeLimitTable(DecompressInfo* info) {
  constexpr size_t kTableSize = 5 * 256 + 128;
  auto* table = static_cast<Sample*>(info->Mem->AllocSmall(info, PoolImage, kTableSize));
  info->SampleRangeLimit = table;
  ZeroMemory(table, 256);
  for (int i = 0; i <= kMaxSample; i++) table[256 + i] = static_cast<Sample>(i);
  std::memset(table + 512, kMaxSample, 384);
  ZeroMemory(table + 896, 384);
  std::memcpy(table + 1280, table + 256, 128);
}
