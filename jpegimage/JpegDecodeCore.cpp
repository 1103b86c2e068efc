// The decode core of the JPEG picture control: its options, the decode of a file's bytes into a
// BMP file's bytes, and the reading of a header.

#include "JpegDecodeCore.h"

#include "JAddonMessages.h"
#include "JDataSrc.h"
#include "JMemMgr.h"
#include "JdMarker.h"
#include "wrbmp.h"

#include <limits>

namespace vindral {

namespace {

// Takes the next byte from the source, refilling its buffer when it is empty.
uint8_t ReadSourceByte(DecompressInfo* info) {
  SourceManager* src = info->Src;
  if (src->BytesInBuffer <= 0 && !src->FillInputBuffer(info)) ReportError(info, ErrCantSuspend);
  src->BytesInBuffer--;
  return *src->NextInputByte++;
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

// The error manager of one decode: the standard handlers, which end the decode at its first
// warning; or, for a tolerant decode, an OutputMessage that tells the warning and returns, while
// fatal errors still end the decode through the standard OutputMessage.
struct DecodeErrors {
  ErrorManager Err;                                         // the handlers the decoder calls
  void (*StandardErrorExit)(DecompressInfo* info);          // kept while Err's is replaced
  void (*StandardOutputMessage)(DecompressInfo* info);      // likewise
  const std::function<void(const std::string&)>* OnWarning; // where warnings go, or null
};

DecodeErrors& ErrorsOf(DecompressInfo* info) {
  return *reinterpret_cast<DecodeErrors*>(info->Err);
}

// OutputMessage of a tolerant decode: only warnings get here (trace level 0 shows no trace, and
// EndDecode restores the standard routine for fatal errors).
void TellWarning(DecompressInfo* info) {
  (*ErrorsOf(info).OnWarning)(MessageText(info));
}

// ErrorExit of a tolerant decode: the standard ending, with the standard OutputMessage, which
// destroys the object and raises EJPEGException.
void EndDecode(DecompressInfo* info) {
  DecodeErrors& errors = ErrorsOf(info);
  errors.Err.OutputMessage = errors.StandardOutputMessage;
  errors.StandardErrorExit(info);
}

void MakeTolerant(DecodeErrors& errors, const std::function<void(const std::string&)>* onWarning) {
  errors.OnWarning = onWarning;
  errors.StandardErrorExit = errors.Err.ErrorExit;
  errors.StandardOutputMessage = errors.Err.OutputMessage;
  errors.Err.ErrorExit = EndDecode;
  errors.Err.OutputMessage = TellWarning;
}

// Decoder values of the published option values.
DctMethod DctMethodOf(TDCTMethod method) {
  switch (method) {
  case TDCTMethod::FastInteg: return DctMethod::IntegerFast;
  case TDCTMethod::FloatingPoint: return DctMethod::Float;
  case TDCTMethod::Integ: break;
  }
  return DctMethod::IntegerSlow;
}

DitherMode DitherModeOf(TDither dither) {
  switch (dither) {
  case TDither::None: return DitherMode::None;
  case TDither::Ordered: return DitherMode::Ordered;
  case TDither::FS: break;
  }
  return DitherMode::FloydSteinberg;
}

// The progress rule of the picture control: the percentage of rows delivered, reported when it
// is new and a multiple of the step. A request may deliver several rows; each of them counts as
// if it had come alone, so the reports are those of one row per request.
class ProgressSteps {
public:
  ProgressSteps(uint8_t step, const std::function<void(int32_t)>& onProgress)
      : step_(step), onProgress_(onProgress) {}

  void RowsDelivered(const DecompressInfo* info) {
    const auto height = static_cast<int32_t>(info->OutputHeight);
    const auto scanline = static_cast<int32_t>(info->OutputScanline);
    for (int32_t row = counted_ + 1; row <= scanline; row++) {
      const int32_t percent = row * 100 / height;
      if (percent == last_ || step_ == 0 || percent % step_ != 0) continue;
      last_ = percent;
      if (onProgress_) onProgress_(percent);
    }
    counted_ = scanline;
  }

private:
  int32_t step_;                                   // ProgressStep
  const std::function<void(int32_t)>& onProgress_; // the handler, may be empty
  int32_t last_ = 0;                               // the percentage last reported
  int32_t counted_ = 0;                            // rows already counted
};

// Reads every row into the writer, as many at a time as it offers places for. A call that
// delivers no row before the end can only be a suspended source; it is refused rather than asked
// again forever.
void ReadAllRows(DecompressInfo* info, BmpWriter* writer, ProgressSteps& progress) {
  while (info->OutputScanline < info->OutputHeight) {
    const uint32_t rows =
        ReadScanlines(info, writer->ScanlineBuffer, static_cast<uint32_t>(writer->ScanlineCount));
    if (rows == 0) ReportError(info, ErrCantSuspend);
    writer->PutPixelRows(info, writer, rows);
    progress.RowsDelivered(info);
  }
}

uint64_t SaturatingMultiply(uint64_t a, uint64_t b) {
  uint64_t product;
  return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<uint64_t>::max() : product;
}

// Counts what the decode holds outside the decoder's pools in its budget: the BMP when it is
// held in a memory stream, and the caller's own bytes per pixel. ErrOverBudget at once when that
// and the pools already held exceed the budget.
void ReserveOutput(DecompressInfo* info, const BmpWriter* writer, const JpegDecodeExtras& extras) {
  const bool heldInMemory = dynamic_cast<const TMemoryStream*>(writer->TargetStream) != nullptr;
  const uint64_t bmpBytes = heldInMemory ? static_cast<uint64_t>(writer->FileSize) : 0;
  const uint64_t pixels = uint64_t{info->OutputWidth} * info->OutputHeight;
  const uint64_t callerBytes = SaturatingMultiply(pixels, extras.CallerBytesPerPixel);
  const uint64_t total = bmpBytes + callerBytes < bmpBytes ? std::numeric_limits<uint64_t>::max()
                                                           : bmpBytes + callerBytes;
  ReserveMemoryOutsidePools(info, total);
}

// The decode proper, from the attached source to the finished BMP in bmp.
void DecodeIntoBmp(DecompressInfo* info, const JpegDecodeOptions& options,
                   const JpegDecodeExtras& extras, TStream& bmp) {
  SetMemoryBudget(info, extras.MemoryBudget);
  // The stream source never suspends; should another one, the decode cannot go on.
  if (ReadHeader(info, true) != HeaderOk) ReportError(info, ErrCantSuspend);
  ApplyOptions(info, options);
  info->ScaleNum = extras.ScaleNum;
  info->ScaleDenom = extras.ScaleDenom;
  BmpWriter* writer = InitBmpWriter(info);
  writer->TargetStream = &bmp;
  ReserveOutput(info, writer, extras);
  if (!StartDecompress(info)) ReportError(info, ErrCantSuspend);
  writer->StartOutput(info, writer);
  ProgressSteps progress(options.ProgressStep, extras.OnProgress);
  ReadAllRows(info, writer, progress);
  writer->FinishOutput(info, writer);
  if (!FinishDecompress(info)) ReportError(info, ErrCantSuspend);
}

// A decode from jpegData's current position into bmp, with its own error manager and object.
int32_t RunDecode(TStream& jpegData, const JpegDecodeOptions& options, TStream& bmp,
                  const JpegDecodeExtras& extras) {
  DecodeErrors errors{};
  DecompressInfo info{};
  DecompressGuard guard(&info);
  OpenJpegDecode(&info, &errors.Err, &jpegData);
  if (extras.OnWarning) MakeTolerant(errors, &extras.OnWarning);
  DecodeIntoBmp(&info, options, extras, bmp);
  return errors.Err.NumWarnings;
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
  InstallAddonMessages(err);
  info->MaxScans = kMaxScans;
  SetMarkerProcessor(info, MarkerCom, SkipComment);
  StreamSource(info, jpegData);
}

JpegHeaderFacts ReadJpegHeader(TStream& jpegData) {
  ErrorManager err{};
  DecompressInfo info{};
  DecompressGuard guard(&info);

  jpegData.SetPosition(0);
  OpenJpegDecode(&info, &err, &jpegData);
  // The stream source never suspends; should another one, the header cannot be had.
  if (ReadHeader(&info, true) != HeaderOk) ReportError(&info, ErrCantSuspend);
  return FactsOf(info, FrameMarkerCode(&info));
}

void ApplyOptions(DecompressInfo* info, const JpegDecodeOptions& options) {
  info->Err->TraceLevel = 0;
  if (options.NumOfColors != TNumOfColors::TrueColor) {
    info->QuantizeColors = true;
    info->DesiredNumberOfColors = options.NumOfColors == TNumOfColors::_16 ? 16 : 256;
  }
  info->DctMethod = DctMethodOf(options.DCTMethod);
  info->DitherMode = DitherModeOf(options.Dither);
  if (options.FastProcessing) {
    info->TwoPassQuantize = false;
    info->DitherMode = DitherMode::Ordered;
    if (!info->QuantizeColors) info->DesiredNumberOfColors = 216;
    info->DctMethod = DctMethod::IntegerFast;
    info->DoFancyUpsampling = false;
  }
  if (options.GrayScale) info->OutColorSpace = ColorSpace::Grayscale;
  if (options.NoSmooth) info->DoFancyUpsampling = false;
  if (options.OnePass) info->TwoPassQuantize = false;
}

JpegDecodeOutcome DecodeJpegToBmpWithExtras(TMemoryStream& jpegData,
                                            const JpegDecodeOptions& options, TMemoryStream& bmp,
                                            const JpegDecodeExtras& extras) {
  jpegData.SetPosition(0);
  if (jpegData.Size() == 0) return {};

  bmp.Clear();
  int32_t warnings = 0;
  try {
    warnings = RunDecode(jpegData, options, bmp, extras);
  } catch (...) {
    bmp.Clear();
    throw;
  }
  bmp.SetPosition(0);
  return {true, warnings};
}

JpegDecodeOutcome DecodeJpegStream(TStream& jpegData, const JpegDecodeOptions& options,
                                   TStream& bmp, const JpegDecodeExtras& extras) {
  return {true, RunDecode(jpegData, options, bmp, extras)};
}

bool DecodeJpegToBmp(TMemoryStream& jpegData, const JpegDecodeOptions& options, TMemoryStream& bmp,
                     const std::function<void()>& onProgress) {
  JpegDecodeExtras extras;
  if (onProgress) extras.OnProgress = [&onProgress](int32_t) { onProgress(); };
  return DecodeJpegToBmpWithExtras(jpegData, options, bmp, extras).Decoded;
}

} // namespace vindral
