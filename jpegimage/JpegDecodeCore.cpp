// The decode core of the JPEG picture control: its options, the decode of a file's bytes into a
// BMP file's bytes, and the reading of a header.

#include "JpegDecodeCore.h"

#include "JAddonMessages.h"
#include "JDataSrc.h"
#include "JMemMgr.h"
#include "JdMarker.h"
#include "wrbmp.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace vindral {

namespace {

// Takes the next byte from the source, refilling its buffer when it is empty.
uint8_t ReadSourceByte(DecompressInfo* info) {
  SourceManager* src = info->Src;
  if (src->BytesInBuffer <= 0 && !src->FillInputBuffer(info)) ReportError(info, ErrCantSuspend);
  src->BytesInBuffer--;
  return *src->NextInputByte++;
}

// Reads a marker segment's length, which counts its own two bytes.
int32_t ReadSegmentLength(DecompressInfo* info) {
  const int32_t high = ReadSourceByte(info);
  return high * 256 + ReadSourceByte(info);
}

// Reads the data of the segment whose marker was just read (a length under 2 gives none).
void ReadSegmentData(DecompressInfo* info, std::vector<uint8_t>& data) {
  data.resize(static_cast<size_t>(std::max(ReadSegmentLength(info) - 2, 0)));
  SourceManager* src = info->Src;
  for (size_t done = 0; done < data.size();) {
    if (src->BytesInBuffer <= 0 && !src->FillInputBuffer(info)) ReportError(info, ErrCantSuspend);
    const size_t n = std::min(data.size() - done, static_cast<size_t>(src->BytesInBuffer));
    std::memcpy(data.data() + done, src->NextInputByte, n);
    src->NextInputByte += n;
    src->BytesInBuffer -= static_cast<int32_t>(n);
    done += n;
  }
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

// What a header read keeps beside the decompression object.
struct HeaderReading {
  AppSegmentReader Segments;                                   // the APP1 and APP2 segments
  std::vector<uint8_t> Data;                                   // the segment being read
  bool JfifMalformed = false;                                  // warned of the JFIF version
  bool AdobeMalformed = false;                                 // warned of the Adobe transform
  bool EndedByWarning = false;                                 // any other warning ended it
  void (*StandardEmitMessage)(DecompressInfo*, int32_t level); // kept while it is replaced
};

// The error manager of a header read, and the read's own record for its handlers.
struct HeaderErrors {
  ErrorManager Err;       // the handlers the decoder calls
  HeaderReading* Reading; // what the read found so far
};

HeaderReading& ReadingOf(DecompressInfo* info) {
  return *reinterpret_cast<HeaderErrors*>(info->Err)->Reading;
}

// EmitMessage of a header read: a warning about what an APP0 or APP14 segment holds marks the
// segment as malformed and lets the read go on; every other message is the standard handler's.
void NoteSegmentWarnings(DecompressInfo* info, int32_t level) {
  HeaderReading& reading = ReadingOf(info);
  const int32_t code = info->Err->MsgCode;
  if (level < 0 && code == WrnJfifMajor) {
    reading.JfifMalformed = true;
  } else if (level < 0 && code == WrnAdobeXform) {
    reading.AdobeMalformed = true;
  } else {
    if (level < 0) reading.EndedByWarning = true;
    reading.StandardEmitMessage(info, level);
  }
}

bool ReadApp1(DecompressInfo* info) {
  HeaderReading& reading = ReadingOf(info);
  ReadSegmentData(info, reading.Data);
  reading.Segments.App1(reading.Data);
  return true;
}

bool ReadApp2(DecompressInfo* info) {
  HeaderReading& reading = ReadingOf(info);
  ReadSegmentData(info, reading.Data);
  reading.Segments.App2(reading.Data);
  return true;
}

SegmentFound Found(bool seen, bool malformed) {
  if (!seen) return SegmentFound::No;
  return malformed ? SegmentFound::Malformed : SegmentFound::Yes;
}

JpegHeaderFacts FactsOf(const DecompressInfo& info, int32_t frameMarker,
                        const HeaderReading& reading) {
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
  facts.Jfif = Found(info.SawJfifMarker, reading.JfifMalformed);
  facts.DensityUnit = info.DensityUnit;
  facts.XDensity = info.XDensity;
  facts.YDensity = info.YDensity;
  facts.Adobe = Found(info.SawAdobeMarker, reading.AdobeMalformed);
  facts.App = reading.Segments.Facts();
  const bool bitmapOutput =
      info.OutColorSpace == ColorSpace::RGB || info.OutColorSpace == ColorSpace::Grayscale;
  facts.ViewerDecodes =
      !info.ArithCode && bitmapOutput && !reading.JfifMalformed && !reading.AdobeMalformed;
  return facts;
}

// The error manager of one decode: the standard handlers, which end the decode at its first
// warning (noting that a warning ended it); or, for a tolerant decode, an OutputMessage that
// tells the warning and returns, while fatal errors still end the decode through the standard
// OutputMessage.
struct DecodeErrors {
  ErrorManager Err;                                    // the handlers the decoder calls
  void (*StandardErrorExit)(DecompressInfo* info);     // kept while Err's is replaced
  void (*StandardOutputMessage)(DecompressInfo* info); // likewise
  void (*StandardEmitMessage)(DecompressInfo* info, int32_t level); // likewise
  const std::function<void(const std::string&)>* OnWarning;         // where warnings go, or null
  bool EndedByWarning;                                              // a strict decode met a warning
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

// EmitMessage of a strict decode: the standard handler, which ends the decode at a warning,
// after noting that a warning is what ends it.
void NoteWarningEnd(DecompressInfo* info, int32_t level) {
  DecodeErrors& errors = ErrorsOf(info);
  if (level < 0) errors.EndedByWarning = true;
  errors.StandardEmitMessage(info, level);
}

void NoteWarningEnds(DecodeErrors& errors) {
  errors.StandardEmitMessage = errors.Err.EmitMessage;
  errors.Err.EmitMessage = NoteWarningEnd;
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

// Counts what the decode holds outside the decoder's pools in its budget: heldBytes of output
// held in memory, and the caller's own bytes per pixel. ErrOverBudget at once when that and the
// pools already held exceed the budget.
void ReserveOutput(DecompressInfo* info, uint64_t heldBytes, const JpegDecodeExtras& extras) {
  const uint64_t pixels = uint64_t{info->OutputWidth} * info->OutputHeight;
  const uint64_t callerBytes = SaturatingMultiply(pixels, extras.CallerBytesPerPixel);
  const uint64_t total = heldBytes + callerBytes < heldBytes ? std::numeric_limits<uint64_t>::max()
                                                             : heldBytes + callerBytes;
  ReserveMemoryOutsidePools(info, total);
}

// What every decode does before its output is chosen: the budget, the header up to the first
// scan, the options, then the scale.
void ReadHeaderWithOptions(DecompressInfo* info, const JpegDecodeOptions& options,
                           const JpegDecodeExtras& extras) {
  SetMemoryBudget(info, extras.MemoryBudget);
  // The stream source never suspends; should another one, the decode cannot go on.
  if (ReadHeader(info, true) != HeaderOk) ReportError(info, ErrCantSuspend);
  ApplyOptions(info, options);
  info->ScaleNum = extras.ScaleNum;
  info->ScaleDenom = extras.ScaleDenom;
  info->NumThreads = extras.Threads;
}

// The decode proper, from the attached source to the finished BMP in bmp. Only a BMP held in a
// memory stream counts in the budget.
void DecodeIntoBmp(DecompressInfo* info, const JpegDecodeOptions& options,
                   const JpegDecodeExtras& extras, TStream& bmp) {
  ReadHeaderWithOptions(info, options, extras);
  BmpWriter* writer = InitBmpWriter(info);
  writer->TargetStream = &bmp;
  const bool heldInMemory = dynamic_cast<const TMemoryStream*>(&bmp) != nullptr;
  ReserveOutput(info, heldInMemory ? static_cast<uint64_t>(writer->FileSize) : 0, extras);
  if (!StartDecompress(info)) ReportError(info, ErrCantSuspend);
  writer->StartOutput(info, writer);
  ProgressSteps progress(options.ProgressStep, extras.OnProgress);
  ReadAllRows(info, writer, progress);
  writer->FinishOutput(info, writer);
  if (!FinishDecompress(info)) ReportError(info, ErrCantSuspend);
}

// The rows a decode with these output parameters delivers.
Layout LayoutOf(const DecompressInfo* info) {
  Layout layout;
  layout.Width = info->OutputWidth;
  layout.Height = info->OutputHeight;
  layout.Channels = info->OutColorComponents;
  layout.Indexed = info->QuantizeColors;
  return layout;
}

// The quantizer's colour map, each entry as red, green, blue (a grey entry thrice).
Palette PaletteOf(const DecompressInfo* info) {
  Palette palette;
  palette.Count = std::clamp(info->ActualNumberOfColors, 0, 256);
  const int32_t last = info->OutColorComponents - 1;
  for (int32_t i = 0; i < palette.Count; i++) {
    for (int32_t c = 0; c < 3; c++) {
      palette.Colors[static_cast<size_t>(i)][static_cast<size_t>(c)] =
          info->Colormap[std::min(c, last)][i];
    }
  }
  return palette;
}

// Reads every row into the places the sink gives, as many at a time as one ReadScanlines call
// can fill (a row group of the merged upsampler) and the sink offers.
void ReadAllRowsInto(DecompressInfo* info, RowSink& sink, ProgressSteps& progress) {
  const auto rowsPerCall =
      static_cast<uint32_t>(std::clamp(info->MaxVSampFactor, 1, kMaxSampFactor));
  SampleRow places[kMaxSampFactor];
  while (info->OutputScanline < info->OutputHeight) {
    const uint32_t row = info->OutputScanline;
    const uint32_t most = std::min(rowsPerCall, info->OutputHeight - row);
    Rows rows;
    const uint32_t count = sink.Place(row, most, rows);
    if (count < 1 || count > most || rows.Data == nullptr) {
      throw std::logic_error("RowSink::Place gave no room for the rows asked for");
    }
    for (uint32_t i = 0; i < count; i++) places[i] = rows.Data + std::ptrdiff_t{i} * rows.Stride;
    const uint32_t read = ReadScanlines(info, places, count);
    if (read == 0) ReportError(info, ErrCantSuspend);
    sink.Written(row, read);
    progress.RowsDelivered(info);
  }
}

// The decode proper, from the attached source to the last row handed to sink.
void DecodeIntoSink(DecompressInfo* info, const JpegDecodeOptions& options,
                    const JpegDecodeExtras& extras, RowSink& sink) {
  ReadHeaderWithOptions(info, options, extras);
  if (info->OutColorSpace != ColorSpace::Grayscale && info->OutColorSpace != ColorSpace::RGB) {
    ReportError(info, ErrOutputColorSpace);
  }
  CalcOutputDimensions(info);
  ReserveOutput(info, sink.Begin(LayoutOf(info)), extras);
  if (!StartDecompress(info)) ReportError(info, ErrCantSuspend);
  if (info->QuantizeColors) sink.Colors(PaletteOf(info));
  ProgressSteps progress(options.ProgressStep, extras.OnProgress);
  ReadAllRowsInto(info, sink, progress);
  sink.End();
  if (!FinishDecompress(info)) ReportError(info, ErrCantSuspend);
}

// A decode from jpegData's current position, with its own error manager and object; the
// decoder's failures leave with their message codes.
template <typename DecodeProper>
int32_t RunDecode(TStream& jpegData, const JpegDecodeExtras& extras,
                  const DecodeProper& decodeProper) {
  DecodeErrors errors{};
  DecompressInfo info{};
  DecompressGuard guard(&info);
  try {
    OpenJpegDecode(&info, &errors.Err, &jpegData);
    if (extras.OnWarning) {
      MakeTolerant(errors, &extras.OnWarning);
    } else {
      NoteWarningEnds(errors);
    }
    decodeProper(&info);
  } catch (const EJPEGException& e) {
    throw EJPEGDecodeFailure(e.what(), errors.Err.MsgCode, errors.Err.NumWarnings,
                             errors.EndedByWarning);
  }
  return errors.Err.NumWarnings;
}

int32_t RunBmpDecode(TStream& jpegData, const JpegDecodeOptions& options, TStream& bmp,
                     const JpegDecodeExtras& extras) {
  return RunDecode(jpegData, extras,
                   [&](DecompressInfo* info) { DecodeIntoBmp(info, options, extras, bmp); });
}

} // namespace

bool SkipComment(DecompressInfo* info) {
  const int32_t length = ReadSegmentLength(info);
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
  HeaderReading reading;
  HeaderErrors errors{{}, &reading};
  DecompressInfo info{};
  DecompressGuard guard(&info);

  jpegData.SetPosition(0);
  try {
    OpenJpegDecode(&info, &errors.Err, &jpegData);
    reading.StandardEmitMessage = errors.Err.EmitMessage;
    errors.Err.EmitMessage = NoteSegmentWarnings;
    SetMarkerProcessor(&info, MarkerApp0 + 1, ReadApp1);
    SetMarkerProcessor(&info, MarkerApp0 + 2, ReadApp2);
    // The stream source never suspends; should another one, the header cannot be had.
    if (ReadHeader(&info, true) != HeaderOk) ReportError(&info, ErrCantSuspend);
  } catch (const EJPEGException& e) {
    throw EJPEGDecodeFailure(e.what(), errors.Err.MsgCode, errors.Err.NumWarnings,
                             reading.EndedByWarning);
  }
  return FactsOf(info, FrameMarkerCode(&info), reading);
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
    warnings = RunBmpDecode(jpegData, options, bmp, extras);
  } catch (...) {
    bmp.Clear();
    throw;
  }
  bmp.SetPosition(0);
  return {true, warnings};
}

JpegDecodeOutcome DecodeJpegStream(TStream& jpegData, const JpegDecodeOptions& options,
                                   TStream& bmp, const JpegDecodeExtras& extras) {
  return {true, RunBmpDecode(jpegData, options, bmp, extras)};
}

JpegDecodeOutcome DecodeJpegRows(TStream& jpegData, const JpegDecodeOptions& options, RowSink& sink,
                                 const JpegDecodeExtras& extras) {
  return {true, RunDecode(jpegData, extras, [&](DecompressInfo* info) {
            DecodeIntoSink(info, options, extras, sink);
          })};
}

bool DecodeJpegToBmp(TMemoryStream& jpegData, const JpegDecodeOptions& options, TMemoryStream& bmp,
                     const std::function<void()>& onProgress) {
  JpegDecodeExtras extras;
  if (onProgress) extras.OnProgress = [&onProgress](int32_t) { onProgress(); };
  return DecodeJpegToBmpWithExtras(jpegData, options, bmp, extras).Decoded;
}

} // namespace vindral
