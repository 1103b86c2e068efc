// The decode core of the JPEG picture control: setting up a decode and reading a header.

#include "JpegDecodeCore.h"

#include "JDataSrc.h"

namespace {

// Codes declared as the add-on range of a decode's error manager; the standard table serves
// them, since it is looked up first.
constexpr uint8_t kFirstAddonMessage = 120;
constexpr uint8_t kLastAddonMessage = 138;

// Takes the next byte from the source, refilling its buffer when it is empty.
uint8_t ReadSourceByte(DecompressInfo* info) {
  SourceManager* src = info->Src;
  if (src->BytesInBuffer <= 0 && !src->FillInputBuffer(info)) ReportError(info, ErrCantSuspend);
  src->BytesInBuffer--;
  return *src->NextInputByte++;
}

// The standard error manager, which also watches the trace of the frame header go by to learn
// which SOFn marker introduced the frame.
struct FrameWatchingErrors {
  ErrorManager Err; // the standard handlers, EmitMessage replaced by WatchFrameHeader
  void (*StandardEmitMessage)(DecompressInfo* info, int32_t level); // the replaced handler
  int32_t FrameMarker; // marker code of the frame header, 0 until one is read
};

// Notes the marker code that the start-of-frame trace carries, then lets the standard handler
// deal with the message as it always does.
void WatchFrameHeader(DecompressInfo* info, int32_t level) {
  auto* self = reinterpret_cast<FrameWatchingErrors*>(info->Err);
  if (level >= 0 && self->Err.MsgCode == TrcSof) self->FrameMarker = self->Err.MsgParams.I[0];
  self->StandardEmitMessage(info, level);
}

// Destroys a decompression object when its reading ends, however it ends.
class DecompressGuard {
public:
  explicit DecompressGuard(DecompressInfo* info) : info_(info) {}
  ~DecompressGuard() { DestroyDecompress(info_); }
  DecompressGuard(const DecompressGuard&) = delete;
  DecompressGuard& operator=(const DecompressGuard&) = delete;

private:
  DecompressInfo* info_; // the object to destroy
};

JpegHeaderFacts FactsOf(const DecompressInfo& info, int32_t frameMarker) {
  JpegHeaderFacts facts;
  facts.Width = info.ImageWidth;
  facts.Height = info.ImageHeight;
  facts.Components = info.NumComponents;
  facts.JpegColorSpace = info.JpegColorSpace;
  facts.FrameMarker = frameMarker;
  facts.Progressive = info.ProgressiveMode;
  facts.Arithmetic = info.ArithCode;
  facts.Precision = info.DataPrecision;
  for (int32_t ci = 0; ci < info.NumComponents; ci++) {
    facts.Sampling.push_back({info.CompInfo[ci].HSampFactor, info.CompInfo[ci].VSampFactor});
  }
  facts.RestartInterval = info.RestartInterval;
  facts.SawJfifMarker = info.SawJfifMarker;
  facts.SawAdobeMarker = info.SawAdobeMarker;
  return facts;
}

} // namespace

bool SkipComment(DecompressInfo* info) {
  const int32_t high = ReadSourceByte(info);
  const int32_t length = high * 256 + ReadSourceByte(info);
  // The length counts its own two bytes.
  for (int32_t i = 2; i < length; i++) ReadSourceByte(info);
  return true;
}

void OpenJpegDecode(DecompressInfo* info, ErrorManager* err, TStream* jpegData) {
  info->Err = StdError(err);
  CreateDecompress(info);
  err->FirstAddonMessage = kFirstAddonMessage;
  err->LastAddonMessage = kLastAddonMessage;
  SetMarkerProcessor(info, MarkerCom, SkipComment);
  StreamSource(info, jpegData);
}

JpegHeaderFacts ReadJpegHeader(TStream& jpegData) {
  FrameWatchingErrors errors{};
  DecompressInfo info{};
  DecompressGuard guard(&info);

  jpegData.SetPosition(0);
  OpenJpegDecode(&info, &errors.Err, &jpegData);
  errors.StandardEmitMessage = errors.Err.EmitMessage;
  errors.Err.EmitMessage = WatchFrameHeader;

  // The stream source never suspends; should another one, the header cannot be had.
  if (ReadHeader(&info, true) != HeaderOk) ReportError(&info, ErrCantSuspend);
  return FactsOf(info, errors.FrameMarker);
}
