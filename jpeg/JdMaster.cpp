// Master control: output dimensions, module selection and the per-pass set-up of the modules.

#include "JdThreads.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace vindral {

namespace {

// Master control's record: the interface that the public operations see, then its own state.
struct MasterControlImpl {
  MasterControl pub;                // PrepareForOutputPass, FinishOutputPass, IsDummyPass
  int32_t PassNumber;               // output passes finished (plus one for a preload pass)
  bool UsingMergedUpsample;         // the merged upsampler is in use
  ColorQuantizer* OnePassQuantizer; // the one-pass quantizer, or null
  ColorQuantizer* TwoPassQuantizer; // the two-pass quantizer (or external colormap), or null
};

MasterControlImpl* MasterOf(DecompressInfo* info) {
  return reinterpret_cast<MasterControlImpl*>(info->Master);
}

// The output scale chosen from ScaleNum / ScaleDenom, as the inverse-DCT block size of the
// smallest component: 1 (1/8), 2 (1/4), 4 (1/2) or 8 (full size). The fields are compared as
// signed values, in 64 bits so that the products cannot overflow.
int32_t ChooseMinDctScaledSize(const DecompressInfo* info) {
  const int64_t num = static_cast<int32_t>(info->ScaleNum);
  const int64_t denom = static_cast<int32_t>(info->ScaleDenom);
  if (num * 8 <= denom) return 1;
  if (num * 4 <= denom) return 2;
  if (num * 2 <= denom) return 4;
  return kDctSize;
}

// Each component's inverse-DCT block size: a subsampled component is transformed at a larger
// size wherever that saves upsampling work, up to the full 8 x 8.
void ChooseComponentScaledSizes(DecompressInfo* info) {
  const int32_t minSize = info->MinDctScaledSize;
  for (int32_t ci = 0; ci < info->NumComponents; ci++) {
    ComponentInfo& comp = info->CompInfo[ci];
    int32_t s = minSize;
    while (s < kDctSize && comp.HSampFactor * s * 2 <= info->MaxHSampFactor * minSize &&
           comp.VSampFactor * s * 2 <= info->MaxVSampFactor * minSize) {
      s *= 2;
    }
    comp.DctScaledSize = s;
  }
}

// Each component's size in samples after the inverse DCT's scaling.
void ComputeDownsampledSizes(DecompressInfo* info) {
  for (int32_t ci = 0; ci < info->NumComponents; ci++) {
    ComponentInfo& comp = info->CompInfo[ci];
    comp.DownsampledWidth = static_cast<uint32_t>(
        DivRoundUp(int64_t{info->ImageWidth} * comp.HSampFactor * comp.DctScaledSize,
                   int64_t{info->MaxHSampFactor} * kDctSize));
    comp.DownsampledHeight = static_cast<uint32_t>(
        DivRoundUp(int64_t{info->ImageHeight} * comp.VSampFactor * comp.DctScaledSize,
                   int64_t{info->MaxVSampFactor} * kDctSize));
  }
}

// Components of one pixel in the output colour space.
int32_t ComponentsOf(const DecompressInfo* info, ColorSpace space) {
  switch (space) {
  case ColorSpace::Grayscale: return 1;
  case ColorSpace::RGB:
  case ColorSpace::YCbCr: return 3;
  case ColorSpace::CMYK:
  case ColorSpace::YCCK: return 4;
  default: return info->NumComponents;
  }
}

// Settles which quantizers the output passes will use, by the caller's options.
void ChooseQuantizers(DecompressInfo* info) {
  if (info->RawDataOut) ReportError(info, ErrNotImplemented);
  if (info->OutColorComponents != 3) {
    // Only the one-pass quantizer handles other than three components.
    info->Enable1PassQuant = true;
    info->EnableExternalQuant = false;
    info->Enable2PassQuant = false;
    info->Colormap = nullptr;
  } else if (info->Colormap != nullptr) {
    info->EnableExternalQuant = true;
  } else if (info->TwoPassQuantize) {
    info->Enable2PassQuant = true;
  } else {
    info->Enable1PassQuant = true;
  }
}

// Creates the quantizers the enable flags ask for; each leaves its record in CQuantize.
void CreateQuantizers(DecompressInfo* info, MasterControlImpl* master) {
  if (info->Enable1PassQuant) {
    InitOnePassQuantizer(info);
    master->OnePassQuantizer = info->CQuantize;
  }
  if (info->Enable2PassQuant || info->EnableExternalQuant) {
    InitTwoPassQuantizer(info);
    master->TwoPassQuantizer = info->CQuantize;
  }
}

// Sets the progress counters for the preload pass that absorbs a multi-scan file: an estimate
// of one unit per iMCU row of every scan a typical file of its kind has.
void PlanPreloadProgress(DecompressInfo* info, MasterControlImpl* master) {
  ProgressMonitor* progress = info->Progress;
  const int32_t scans = info->ProgressiveMode ? 2 + 3 * info->NumComponents : info->NumComponents;
  progress->PassCounter = 0;
  progress->PassLimit = static_cast<int32_t>(info->TotalIMcuRows) * scans;
  progress->CompletedPasses = 0;
  progress->TotalPasses = info->Enable2PassQuant ? 3 : 2;
  master->PassNumber++;
}

// Chooses and creates every module the options need, in an order where each module finds what
// the earlier ones have set; then allocates the whole-image arrays and starts the first scan.
void SelectModules(DecompressInfo* info, MasterControlImpl* master) {
  CalcOutputDimensions(info);
  BuildRangeLimitTable(info);

  // Every row length of the output side must be representable.
  const uint64_t rowLength =
      uint64_t{info->OutputWidth} * static_cast<uint64_t>(info->OutColorComponents);
  if (rowLength > std::numeric_limits<uint32_t>::max()) ReportError(info, ErrWidthOverflow);

  master->PassNumber = 0;
  master->UsingMergedUpsample = UseMergedUpsample(info);
  master->OnePassQuantizer = nullptr;
  master->TwoPassQuantizer = nullptr;

  // The caller's enable flags count only in buffered-image mode.
  if (!(info->QuantizeColors && info->BufferedImage)) {
    info->Enable1PassQuant = false;
    info->EnableExternalQuant = false;
    info->Enable2PassQuant = false;
  }
  if (info->QuantizeColors) {
    ChooseQuantizers(info);
    CreateQuantizers(info, master);
  }

  if (!info->RawDataOut) {
    if (master->UsingMergedUpsample) {
      InitMergedUpsampler(info);
    } else {
      InitColorDeconverter(info);
      InitUpsampler(info);
    }
    InitPostController(info, info->Enable2PassQuant);
  }

  InitInverseDct(info);

  if (info->ArithCode) ReportError(info, ErrArithNotImpl);
  if (info->ProgressiveMode) {
    InitProgressiveDecoder(info);
  } else {
    InitHuffDecoder(info);
  }

  InitCoefController(info, info->InputCtl->HasMultipleScans || info->BufferedImage);
  if (!info->RawDataOut) InitMainController(info, false);

  info->Mem->RealizeVirtualArrays(info);
  info->InputCtl->StartInputScan(info);
  // Output passes only: in buffered-image or raw mode no row is decoded through the modules.
  if (!info->BufferedImage && !info->RawDataOut) InitDecodeThreads(info, ChooseThreadCount(info));

  if (info->Progress != nullptr && !info->BufferedImage && info->InputCtl->HasMultipleScans) {
    PlanPreloadProgress(info, master);
  }
}

// Installs the quantizer of the coming pass: the two-pass one (starting with its prescan) or
// the one-pass one.
void SelectPassQuantizer(DecompressInfo* info, MasterControlImpl* master) {
  if (info->TwoPassQuantize && info->Enable2PassQuant) {
    info->CQuantize = master->TwoPassQuantizer;
    master->pub.IsDummyPass = true;
  } else if (info->Enable1PassQuant) {
    info->CQuantize = master->OnePassQuantizer;
  } else {
    ReportError(info, ErrModeChange);
  }
}

// Starts the modules of an output pass that reads the coefficients: the first pass, or the
// prescan of two-pass quantization.
void StartDecodingPass(DecompressInfo* info, MasterControlImpl* master) {
  if (info->QuantizeColors && info->Colormap == nullptr) SelectPassQuantizer(info, master);
  info->Idct->StartPass(info);
  info->CoefCtl->StartOutputPass(info);
  if (info->RawDataOut) return;
  if (!master->UsingMergedUpsample) info->CConvert->StartPass(info);
  info->Upsample->StartPass(info);
  if (info->QuantizeColors) info->CQuantize->StartPass(info, master->pub.IsDummyPass);
  info->Post->StartPass(info, master->pub.IsDummyPass ? BufferMode::StoreAndScan
                                                      : BufferMode::PassThrough);
  info->Main->StartPass(info, BufferMode::PassThrough);
}

// Starts the modules of the next output pass.
void PrepareForOutputPass(DecompressInfo* info) {
  MasterControlImpl* master = MasterOf(info);
  if (master->pub.IsDummyPass) {
    // The prescan has just finished: the final pass maps the stored rows.
    master->pub.IsDummyPass = false;
    info->CQuantize->StartPass(info, false);
    info->Post->StartPass(info, BufferMode::ReplayStored);
    info->Main->StartPass(info, BufferMode::ReplayStored);
  } else {
    StartDecodingPass(info, master);
  }

  if (info->Progress != nullptr) {
    ProgressMonitor* progress = info->Progress;
    progress->CompletedPasses = master->PassNumber;
    progress->TotalPasses = master->PassNumber + (master->pub.IsDummyPass ? 2 : 1);
    if (info->BufferedImage && !info->InputCtl->EoiReached) {
      progress->TotalPasses += info->Enable2PassQuant ? 2 : 1;
    }
  }
}

// Ends an output pass.
void FinishOutputPass(DecompressInfo* info) {
  MasterControlImpl* master = MasterOf(info);
  if (info->QuantizeColors) info->CQuantize->FinishPass(info);
  master->PassNumber++;
}

} // namespace

// Computes the output size, each component's inverse-DCT scaling and sampled size, and the
// output's component counts, from the header and the caller's parameters.
void CalcOutputDimensions(DecompressInfo* info) {
  if (info->GlobalState != StateReady) ReportError(info, ErrBadState, info->GlobalState);

  info->MinDctScaledSize = ChooseMinDctScaledSize(info);
  const int64_t reduction = kDctSize / info->MinDctScaledSize;
  info->OutputWidth = static_cast<uint32_t>(DivRoundUp(info->ImageWidth, reduction));
  info->OutputHeight = static_cast<uint32_t>(DivRoundUp(info->ImageHeight, reduction));

  ChooseComponentScaledSizes(info);
  ComputeDownsampledSizes(info);

  info->OutColorComponents = ComponentsOf(info, info->OutColorSpace);
  info->OutputComponents = info->QuantizeColors ? 1 : info->OutColorComponents;
  info->RecOutbufHeight = UseMergedUpsample(info) ? info->MaxVSampFactor : 1;
}

// Whether the merged upsampler can serve this image: YCbCr with chroma halved across (and
// perhaps down) to RGB, without the triangle filter, every component at the smallest scaling.
bool UseMergedUpsample(DecompressInfo* info) {
  if (info->DoFancyUpsampling || info->Ccir601Sampling) return false;
  if (info->JpegColorSpace != ColorSpace::YCbCr || info->NumComponents != 3) return false;
  if (info->OutColorSpace != ColorSpace::RGB || info->OutColorComponents != 3) return false;
  const ComponentInfo* comp = info->CompInfo;
  if (comp[0].HSampFactor != 2 || comp[0].VSampFactor > 2) return false;
  for (int ci = 1; ci < 3; ci++) {
    if (comp[ci].HSampFactor != 1 || comp[ci].VSampFactor != 1) return false;
  }
  for (int ci = 0; ci < 3; ci++) {
    if (comp[ci].DctScaledSize != info->MinDctScaledSize) return false;
  }
  return true;
}

// Creates master control, which selects and creates all the remaining modules.
void InitMasterControl(DecompressInfo* info) {
  auto* master = static_cast<MasterControlImpl*>(
      info->Mem->AllocSmall(info, PoolImage, sizeof(MasterControlImpl)));
  info->Master = &master->pub;
  master->pub.PrepareForOutputPass = PrepareForOutputPass;
  master->pub.FinishOutputPass = FinishOutputPass;
  master->pub.IsDummyPass = false;
  master->PassNumber = 0;
  master->UsingMergedUpsample = false;
  master->OnePassQuantizer = nullptr;
  master->TwoPassQuantizer = nullptr;
  SelectModules(info, master);
}

// Builds the clamping table in the image pool, SampleRangeLimit pointing at its first byte:
//   0 .. 255     0            (negative values clamp to 0)
//   256 .. 511   0 .. 255     (the identity)
//   512 .. 895   255          (values above 255 clamp to 255)
//   896 .. 1279  0            (the wrapped-round negative half seen by the inverse DCTs)
//   1280 .. 1407 0 .. 127     (the identity again, so that 384 + (v AND 1023) is v + 128 for
//                              -128 <= v <= 127 and never leaves the table)
void BuildRangeLimitTable(DecompressInfo* info) {
  constexpr size_t kTableSize = 5 * 256 + 128;
  auto* table = static_cast<Sample*>(info->Mem->AllocSmall(info, PoolImage, kTableSize));
  info->SampleRangeLimit = table;
  ZeroMemory(table, 256);
  for (int i = 0; i <= kMaxSample; i++) table[256 + i] = static_cast<Sample>(i);
  std::memset(table + 512, kMaxSample, 384);
  ZeroMemory(table + 896, 384);
  std::memcpy(table + 1280, table + 256, 128);
}

} // namespace vindral
