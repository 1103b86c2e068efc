// The data source over a platform stream (in this system, the memory stream holding a whole
// JPEG file). It never suspends: at the end of the stream it reports a premature end and supplies
// an end-of-image marker, so the decoder ends cleanly wherever the data stops.

#include "JDataSrc.h"
#include "jinclude.h"

#include <algorithm>

namespace vindral {

namespace {

StreamSourceManager* SourceOf(DecompressInfo* info) {
  return reinterpret_cast<StreamSourceManager*>(info->Src);
}

// Start of a datastream: the next refill is the first.
void InitSource(DecompressInfo* info) {
  StreamSourceManager* src = SourceOf(info);
  src->NothingReadYet = true;
  src->FirstPosition = src->SourceStream->Position();
}

// Hands out n bytes from start.
void Supply(StreamSourceManager* src, const uint8_t* start, int32_t n) {
  src->pub.NextInputByte = start;
  src->pub.BytesInBuffer = n;
  src->NothingReadYet = false;
}

// The stream's end: a warning and an inserted EOI marker.
bool SupplyEnd(DecompressInfo* info, StreamSourceManager* src) {
  if (src->NothingReadYet) ReportError(info, ErrInputEmpty);
  ReportWarning(info, WrnJpegEof);
  src->ReadBuffer[0] = 0xFF;
  src->ReadBuffer[1] = static_cast<uint8_t>(MarkerEoi);
  Supply(src, src->ReadBuffer, 2);
  return true;
}

// Refills the buffer from the stream.
bool FillInputBuffer(DecompressInfo* info) {
  StreamSourceManager* src = SourceOf(info);
  const int32_t n = ReadFromStream(src->SourceStream, src->ReadBuffer, kInputBufferSize);
  if (n <= 0) return SupplyEnd(info, src);
  Supply(src, src->ReadBuffer, n);
  return true;
}

// Hands out the next piece of a stream in memory where it lies, as a read would have taken it.
bool FillInPlace(DecompressInfo* info) {
  StreamSourceManager* src = SourceOf(info);
  const int64_t position = src->SourceStream->Position();
  const int64_t n = std::min<int64_t>(kInputBufferSize, src->ContentsSize - position);
  if (n <= 0) return SupplyEnd(info, src);
  src->SourceStream->SetPosition(position + n);
  Supply(src, src->Contents + position, static_cast<int32_t>(n));
  return true;
}

// Passes over count bytes, refilling as often as needed.
void SkipInputData(DecompressInfo* info, int32_t count) {
  if (count <= 0) return;
  SourceManager* src = info->Src;
  while (count > src->BytesInBuffer) {
    count -= src->BytesInBuffer;
    src->FillInputBuffer(info);
  }
  src->NextInputByte += count;
  src->BytesInBuffer -= count;
}

// End of reading: the stream stays open, positioned after the last byte read.
void TermSource(DecompressInfo*) {}

} // namespace

void StreamSource(DecompressInfo* info, TStream* stream) {
  if (info->Src == nullptr) {
    auto* src = static_cast<StreamSourceManager*>(
        info->Mem->AllocSmall(info, PoolPermanent, sizeof(StreamSourceManager)));
    src->ReadBuffer =
        static_cast<uint8_t*>(info->Mem->AllocSmall(info, PoolPermanent, kInputBufferSize));
    info->Src = &src->pub;
  }
  StreamSourceManager* src = SourceOf(info);
  src->Contents = stream->BytesInMemory();
  src->ContentsSize = stream->Size();
  src->FirstPosition = stream->Position();
  src->pub.InitSource = InitSource;
  src->pub.FillInputBuffer = src->Contents != nullptr ? FillInPlace : FillInputBuffer;
  src->pub.SkipInputData = SkipInputData;
  src->pub.ResyncToRestart = ResyncToRestart;
  src->pub.TermSource = TermSource;
  src->SourceStream = stream;
  src->pub.BytesInBuffer = 0;
  src->pub.NextInputByte = nullptr;
}

const uint8_t* SourceContentsEnd(const DecompressInfo* info) {
  if (info->Src == nullptr || info->Src->FillInputBuffer != FillInPlace) return nullptr;
  const auto* src = reinterpret_cast<const StreamSourceManager*>(info->Src);
  const uint8_t* const next = src->pub.NextInputByte;
  const uint8_t* const end = src->Contents + src->ContentsSize;
  // After the stream's end the source hands out a marker of its own.
  return next >= src->Contents && next <= end ? end : nullptr;
}

void MoveSourceTo(DecompressInfo* info, const uint8_t* at) {
  StreamSourceManager* src = SourceOf(info);
  const int64_t offset = at - src->Contents;
  const int64_t pieces = (offset - src->FirstPosition + kInputBufferSize - 1) / kInputBufferSize;
  const int64_t end = std::min(src->FirstPosition + pieces * kInputBufferSize, src->ContentsSize);
  src->SourceStream->SetPosition(end);
  src->pub.NextInputByte = at;
  src->pub.BytesInBuffer = static_cast<int32_t>(end - offset);
}

} // namespace vindral
