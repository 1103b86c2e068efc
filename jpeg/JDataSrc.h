#pragma once
// The decoder's data source over a platform stream: reads through a buffer of its own (or, where
// the stream's bytes lie in memory, reads them in place in the same pieces), never suspends, and
// turns a missing end of the file into an end-of-image marker after a warning.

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
  // A stream in memory: its bytes, read in place, and the position its pieces start from.
  const uint8_t* Contents; // or null: the stream is read into ReadBuffer
  int64_t ContentsSize;
  int64_t FirstPosition;
};

// Attaches stream as info's data source, reading from its current position on. The record and
// its buffer are allocated once per decompression object and reused by later calls.
void StreamSource(DecompressInfo* info, TStream* stream);

// The end of the bytes that info's source reads in place (a stream source over a stream in
// memory), every byte from its next one to there readable at once; null for any other source.
const uint8_t* SourceContentsEnd(const DecompressInfo* info);

// Moves info's source, one that reads in place, to at (within its contents, at or after the
// next byte), positioned as though it had read its pieces up to there.
void MoveSourceTo(DecompressInfo* info, const uint8_t* at);

} // namespace vindral
