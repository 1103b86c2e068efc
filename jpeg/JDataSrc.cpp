// The data source over a platform stream (in this system, the memory stream holding a whole
// JPEG file). It never suspends: at the end of the stream it reports a premature end and supplies
// an end-of-image marker, so the decoder ends cleanly wherever the data stops.

#include "JDataSrc.h"
#include "jinclude.h"

namespace vindral {

namespace {

StreamSourceManager* SourceOf(DecompressInfo* info) {
  return reinterpret_cast<StreamSourceManager*>(info->Src);
}

// Start of a datastream: the next refill is the first.
void InitSource(DecompressInfo* info) {
  SourceOf(info)->NothingReadYet = true;
}

// Refills the buffer from the stream; at its end, a warning and an inserted EOI marker.
bool FillInputBuffer(DecompressInfo* info) {
  StreamSourceManager* src = SourceOf(info);
  int32_t n = ReadFromStream(src->SourceStream, src->ReadBuffer, kInputBufferSize);
  if (n <= 0) {
    if (src->NothingReadYet) ReportError(info, ErrInputEmpty);
    ReportWarning(info, WrnJpegEof);
    src->ReadBuffer[0] = 0xFF;
    src->ReadBuffer[1] = static_cast<uint8_t>(MarkerEoi);
    n = 2;
  }
  src->pub.NextInputByte = src->ReadBuffer;
  src->pub.BytesInBuffer = n;
  src->NothingReadYet = false;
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
  src->pub.InitSource = InitSource;
  src->pub.FillInputBuffer = FillInputBuffer;
  src->pub.SkipInputData = SkipInputData;
  src->pub.ResyncToRestart = ResyncToRestart;
  src->pub.TermSource = TermSource;
  src->SourceStream = stream;
  src->pub.BytesInBuffer = 0;
  src->pub.NextInputByte = nullptr;
}

} // namespace vindral
