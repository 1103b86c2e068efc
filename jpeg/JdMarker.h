#pragma once
// What the marker reader knows beyond the decompression object's own fields.

#include "JpegInternal.h"

namespace vindral {

// The SOFn marker code (0xC0 .. 0xCF) of the current image's frame header; 0 before one is read.
int32_t FrameMarkerCode(DecompressInfo* info);

} // namespace vindral
