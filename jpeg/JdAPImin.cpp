// The public operations of the header side: creating the decompression object, installing
// marker handlers, reading the header, absorbing input, and the default parameters with the
// guess of the file's colour space.

#include "JpegInternal.h"

namespace vindral {

namespace {

// Component identifiers that name the colour space when no JFIF or Adobe segment does.
constexpr int32_t kYCbCrIds[3] = {1, 2, 3};
constexpr int32_t kRgbIds[3] = {'R', 'G', 'B'};

// Adobe colour transform codes (APP14).
constexpr uint8_t kAdobeTransformNone = 0;  // RGB or CMYK stored as is
constexpr uint8_t kAdobeTransformYCbCr = 1; // three components in YCbCr
constexpr uint8_t kAdobeTransformYCCK = 2;  // four components in YCCK

// ErrBadState: the operation is not allowed in the object's present state.
[[noreturn]] void ReportBadState(DecompressInfo* info) {
  ReportError(info, ErrBadState, info->GlobalState);
}

bool ComponentIdsAre(const DecompressInfo* info, const int32_t (&ids)[3]) {
  for (int ci = 0; ci < 3; ci++) {
    if (info->CompInfo[ci].ComponentId != ids[ci]) return false;
  }
  return true;
}

// The colour space of a three-component file: what JFIF implies, else what the Adobe transform
// says, else what the component identifiers suggest.
ColorSpace GuessThreeComponentSpace(DecompressInfo* info) {
  if (info->SawJfifMarker) return ColorSpace::YCbCr;
  if (info->SawAdobeMarker) {
    if (info->AdobeTransform == kAdobeTransformNone) return ColorSpace::RGB;
    if (info->AdobeTransform != kAdobeTransformYCbCr) {
      ReportWarning(info, WrnAdobeXform, info->AdobeTransform);
    }
    return ColorSpace::YCbCr;
  }
  if (ComponentIdsAre(info, kYCbCrIds)) return ColorSpace::YCbCr;
  if (ComponentIdsAre(info, kRgbIds)) return ColorSpace::RGB;
  ReportTrace(info, 1, TrcUnknownIds, info->CompInfo[0].ComponentId, info->CompInfo[1].ComponentId,
              info->CompInfo[2].ComponentId);
  return ColorSpace::YCbCr;
}

// The colour space of a four-component file: YCCK when an Adobe segment names a transform,
// CMYK otherwise.
ColorSpace GuessFourComponentSpace(DecompressInfo* info) {
  if (!info->SawAdobeMarker || info->AdobeTransform == kAdobeTransformNone) {
    return ColorSpace::CMYK;
  }
  if (info->AdobeTransform != kAdobeTransformYCCK) {
    ReportWarning(info, WrnAdobeXform, info->AdobeTransform);
  }
  return ColorSpace::YCCK;
}

// Guesses the file's colour space and chooses the output colour space that goes with it.
void GuessColorSpaces(DecompressInfo* info) {
  switch (info->NumComponents) {
  case 1:
    info->JpegColorSpace = ColorSpace::Grayscale;
    info->OutColorSpace = ColorSpace::Grayscale;
    break;
  case 3:
    info->JpegColorSpace = GuessThreeComponentSpace(info);
    info->OutColorSpace = ColorSpace::RGB;
    break;
  case 4:
    info->JpegColorSpace = GuessFourComponentSpace(info);
    info->OutColorSpace = ColorSpace::CMYK;
    break;
  default:
    info->JpegColorSpace = ColorSpace::Unknown;
    info->OutColorSpace = ColorSpace::Unknown;
    break;
  }
}

} // namespace

// Creates the object for a caller built with this decoder.
void CreateDecompress(DecompressInfo* info) {
  CreateDecompressChecked(info, kLibraryVersion, sizeof(DecompressInfo));
}

// Checks that the caller was built against this decoder, then creates the object with its memory
// manager, marker reader and input controller.
void CreateDecompressChecked(DecompressInfo* info, int32_t version, size_t recordSize) {
  // Nothing to release yet, should one of the checks destroy the object.
  info->Mem = nullptr;
  if (version != kLibraryVersion) ReportError(info, ErrBadLibVersion, kLibraryVersion, version);
  if (recordSize != sizeof(DecompressInfo)) {
    ReportError(info, ErrBadStructSize, static_cast<int32_t>(sizeof(DecompressInfo)),
                static_cast<int32_t>(recordSize));
  }

  ErrorManager* err = info->Err;
  ZeroMemory(info, sizeof(DecompressInfo));
  info->Err = err;
  info->IsDecompressor = true;

  InitMemoryManager(info);
  info->Progress = nullptr;
  info->Src = nullptr;
  for (int i = 0; i < kNumQuantTables; i++) info->QuantTblPtrs[i] = nullptr;
  for (int i = 0; i < kNumHuffTables; i++) {
    info->DcHuffTblPtrs[i] = nullptr;
    info->AcHuffTblPtrs[i] = nullptr;
  }
  InitMarkerReader(info);
  InitInputController(info);
  info->GlobalState = StateStart;
}

// Installs a caller's handler for COM or one of the APPn segments.
void SetMarkerProcessor(DecompressInfo* info, int32_t markerCode, MarkerProcessor handler) {
  // A destroyed or never created object has no marker reader to install the handler in.
  if (info->GlobalState == 0) ReportBadState(info);
  if (markerCode == MarkerCom) {
    info->Marker->ProcessCom = handler;
  } else if (markerCode >= MarkerApp0 && markerCode <= MarkerApp15) {
    info->Marker->ProcessApp[markerCode - MarkerApp0] = handler;
  } else {
    ReportError(info, ErrUnknownMarker, markerCode);
  }
}

// Reads the markers up to the first scan header; the default parameters are set on the way.
int ReadHeader(DecompressInfo* info, bool requireImage) {
  if (info->GlobalState != StateStart && info->GlobalState != StateInHeader) ReportBadState(info);
  switch (ConsumeInput(info)) {
  case InputReachedSos: return HeaderOk;
  case InputReachedEoi:
    // A datastream of tables only (T.81 B.5): nothing to decode.
    if (requireImage) ReportError(info, ErrNoImage);
    AbortDecompress(info);
    return HeaderTablesOnly;
  default: return 0;
  }
}

// Absorbs the next piece of input: the header in the header states, afterwards whatever the
// input controller takes next.
int ConsumeInput(DecompressInfo* info) {
  switch (info->GlobalState) {
  case StateStart:
    info->InputCtl->ResetInputController(info);
    info->Src->InitSource(info);
    info->GlobalState = StateInHeader;
    [[fallthrough]];
  case StateInHeader: {
    const int status = info->InputCtl->Consume(info);
    if (status == InputReachedSos) {
      SetDecompressDefaults(info);
      info->GlobalState = StateReady;
    }
    return status;
  }
  case StateReady: return InputReachedSos;
  case StatePreload:
  case StatePrescan:
  case StateScanning:
  case StateRawOk:
  case StateBufferedImage:
  case StateBufferedPost:
  case StateStopping: return info->InputCtl->Consume(info);
  default: ReportBadState(info);
  }
}

// Guesses the colour spaces and sets every decompression parameter to its default, once per image
// when its first scan header has been read.
void SetDecompressDefaults(DecompressInfo* info) {
  GuessColorSpaces(info);

  info->ScaleNum = 1;
  info->ScaleDenom = 1;
  info->OutputGamma = 1.0;
  info->BufferedImage = false;
  info->RawDataOut = false;
  info->DctMethod = DctMethod::IntegerSlow;
  info->DoFancyUpsampling = true;
  info->DoBlockSmoothing = true;
  info->QuantizeColors = false;
  info->DitherMode = DitherMode::FloydSteinberg;
  info->TwoPassQuantize = true;
  info->DesiredNumberOfColors = 256;
  info->Colormap = nullptr;
  info->Enable1PassQuant = false;
  info->EnableExternalQuant = false;
  info->Enable2PassQuant = false;
}

} // namespace vindral
