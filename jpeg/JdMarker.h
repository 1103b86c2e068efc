#pragma once
// What the marker reader knows beyond the decompression object's own fields.

#include "JpegInternal.h"

namespace vindral {

// The SOFn marker code (0xC0 .. 0xCF) of the current image's frame header; 0 before one is read.
int32_t FrameMarkerCode(DecompressInfo* info);

// Whether every restart from here on meets the marker already read (UnreadMarker), one that no
// restart takes: a marker code (0xC0 or above) other than RST0 .. RST7, under the standard
// recovery with none of it pending. Each such restart is WrnMustResync with recovery action 3,
// leaving the marker where it is, so that only NextRestartNum moves on.
bool RestartsLeaveMarker(DecompressInfo* info);

// Passes count such restarts as ReadRestartMarker would, their warnings counted at once; only
// where RestartsLeaveMarker and WarningsOnlyCounted hold.
void PassRestartsLeavingMarker(DecompressInfo* info, uint32_t count);

} // namespace vindral
