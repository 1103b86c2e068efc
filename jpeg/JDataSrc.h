#pragma once
// The decoder's data source over a platform stream: reads through a buffer of its own, never
// suspends, and turns a missing end of the file into an end-of-image marker after a warning.

#include "JpegDecoder.h"
#include "base/Streams.h"

#include <cstdint>

namespace vindral {

constexpr int32_t kInputBufferSize = 4096; // bytes read from the stream per refill

// The stream source's record: the public source first, then its own state.
struct StreamSourceManager {
  SourceManager pub;     // the fields and operations the decoder reads through
  TStream* SourceStream; // where the bytes come from; not owned
  uint8_t* ReadBuffer;   // kInputBufferSize bytes from the permanent pool
  bool NothingReadYet;   // no byte has been obtained from the stream since InitSource
};

// Attaches stream as info's data source, reading from its current position on. The record and
// its buffer are allocated once per decompression object and reused by later calls.
void StreamSource(DecompressInfo* info, TStream* stream);

} // namespace vindral
