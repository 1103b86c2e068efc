// The input controller: decides whether the next input is marker segments or the entropy-coded
// data of a scan, checks the frame at its first scan header and derives the geometry of every
// component and of every scan.

#include "JpegInternal.h"

namespace vindral {

namespace {

// The only sample precision this decoder reconstructs (T.81 B.2.2, P).
constexpr int32_t kSamplePrecision = 8;

// The input controller's record: the interface other modules see, then its own state.
struct InputControllerState {
  InputController pub; // operations and flags read by the other modules
  bool InHeaders;      // no scan header of this image has been read yet
};

InputControllerState* StateOf(DecompressInfo* info) {
  return reinterpret_cast<InputControllerState*>(info->InputCtl);
}

// Checks the frame against the decoder's limits and derives each component's size in blocks and
// samples, and the image's iMCU rows (T.81 A.1.1, A.2.4). Runs once per image.
void FrameSetup(DecompressInfo* info) {
  if (info->ImageHeight > kMaxDimension || info->ImageWidth > kMaxDimension) {
    ReportError(info, ErrImageTooBig, kMaxDimension);
  }
  if (info->DataPrecision != kSamplePrecision) {
    ReportError(info, ErrBadPrecision, info->DataPrecision);
  }
  if (info->NumComponents > kMaxComponents) {
    ReportError(info, ErrComponentCount, info->NumComponents, kMaxComponents);
  }

  info->MaxHSampFactor = 1;
  info->MaxVSampFactor = 1;
  for (int32_t ci = 0; ci < info->NumComponents; ci++) {
    const ComponentInfo& comp = info->CompInfo[ci];
    if (comp.HSampFactor < 1 || comp.HSampFactor > kMaxSampFactor || comp.VSampFactor < 1 ||
        comp.VSampFactor > kMaxSampFactor) {
      ReportError(info, ErrBadSampling);
    }
    if (comp.HSampFactor > info->MaxHSampFactor) info->MaxHSampFactor = comp.HSampFactor;
    if (comp.VSampFactor > info->MaxVSampFactor) info->MaxVSampFactor = comp.VSampFactor;
  }

  info->MinDctScaledSize = kDctSize;
  const int64_t width = info->ImageWidth;
  const int64_t height = info->ImageHeight;
  for (int32_t ci = 0; ci < info->NumComponents; ci++) {
    ComponentInfo& comp = info->CompInfo[ci];
    comp.DctScaledSize = kDctSize;
    comp.WidthInBlocks = static_cast<uint32_t>(
        DivRoundUp(width * comp.HSampFactor, int64_t{info->MaxHSampFactor} * kDctSize));
    comp.HeightInBlocks = static_cast<uint32_t>(
        DivRoundUp(height * comp.VSampFactor, int64_t{info->MaxVSampFactor} * kDctSize));
    comp.DownsampledWidth =
        static_cast<uint32_t>(DivRoundUp(width * comp.HSampFactor, info->MaxHSampFactor));
    comp.DownsampledHeight =
        static_cast<uint32_t>(DivRoundUp(height * comp.VSampFactor, info->MaxVSampFactor));
    comp.ComponentNeeded = true;
    comp.SavedQuantTable = nullptr;
  }

  info->TotalIMcuRows =
      static_cast<uint32_t>(DivRoundUp(height, int64_t{info->MaxVSampFactor} * kDctSize));

  // A first scan without every component, or a progressive frame, means the image comes in
  // several scans and has to be buffered whole.
  StateOf(info)->pub.HasMultipleScans =
      info->CompsInScan < info->NumComponents || info->ProgressiveMode;
}

// The MCU geometry of a scan of one component: one block per MCU (T.81 A.2.2).
void SingleComponentScanSetup(DecompressInfo* info) {
  ComponentInfo* comp = info->CurCompInfo[0];
  info->McusPerRow = comp->WidthInBlocks;
  info->McuRowsInScan = comp->HeightInBlocks;
  comp->McuWidth = 1;
  comp->McuHeight = 1;
  comp->McuBlocks = 1;
  comp->McuSampleWidth = comp->DctScaledSize;
  comp->LastColWidth = 1;
  // The block rows of this component in the image's last iMCU row.
  const int32_t lastRows = static_cast<int32_t>(comp->HeightInBlocks % comp->VSampFactor);
  comp->LastRowHeight = lastRows == 0 ? comp->VSampFactor : lastRows;
  info->BlocksInMcu = 1;
  info->McuMembership[0] = 0;
}

// The MCU geometry of an interleaved scan: HSampFactor x VSampFactor blocks of each component
// per MCU, the components in scan order (T.81 A.2.3).
void InterleavedScanSetup(DecompressInfo* info) {
  if (info->CompsInScan <= 0 || info->CompsInScan > kMaxCompsInScan) {
    ReportError(info, ErrComponentCount, info->CompsInScan, kMaxCompsInScan);
  }
  info->McusPerRow =
      static_cast<uint32_t>(DivRoundUp(info->ImageWidth, int64_t{info->MaxHSampFactor} * kDctSize));
  info->McuRowsInScan = static_cast<uint32_t>(
      DivRoundUp(info->ImageHeight, int64_t{info->MaxVSampFactor} * kDctSize));
  info->BlocksInMcu = 0;
  for (int32_t ci = 0; ci < info->CompsInScan; ci++) {
    ComponentInfo* comp = info->CurCompInfo[ci];
    comp->McuWidth = comp->HSampFactor;
    comp->McuHeight = comp->VSampFactor;
    comp->McuBlocks = comp->McuWidth * comp->McuHeight;
    comp->McuSampleWidth = comp->McuWidth * comp->DctScaledSize;
    const int32_t lastCols = static_cast<int32_t>(comp->WidthInBlocks % comp->McuWidth);
    comp->LastColWidth = lastCols == 0 ? comp->McuWidth : lastCols;
    const int32_t lastRows = static_cast<int32_t>(comp->HeightInBlocks % comp->McuHeight);
    comp->LastRowHeight = lastRows == 0 ? comp->McuHeight : lastRows;
    if (info->BlocksInMcu + comp->McuBlocks > kMaxBlocksInMcu) ReportError(info, ErrBadMcuSize);
    for (int32_t b = 0; b < comp->McuBlocks; b++) info->McuMembership[info->BlocksInMcu++] = ci;
  }
}

// Sets up the MCU geometry of the scan whose header has just been read.
void ScanSetup(DecompressInfo* info) {
  if (info->CompsInScan == 1) {
    SingleComponentScanSetup(info);
  } else {
    InterleavedScanSetup(info);
  }
}

// Keeps a private copy of the quantization table each component of the scan is first decoded
// with, so that a DQT between scans (T.81 B.2.4.1) cannot change it afterwards.
void SaveQuantTables(DecompressInfo* info) {
  for (int32_t ci = 0; ci < info->CompsInScan; ci++) {
    ComponentInfo* comp = info->CurCompInfo[ci];
    if (comp->SavedQuantTable != nullptr) continue;
    const int32_t slot = comp->QuantTblNo;
    if (slot < 0 || slot >= kNumQuantTables || info->QuantTblPtrs[slot] == nullptr) {
      ReportError(info, ErrNoQuantTable, slot);
    }
    auto* saved =
        static_cast<QuantTable*>(info->Mem->AllocSmall(info, PoolImage, sizeof(QuantTable)));
    *saved = *info->QuantTblPtrs[slot];
    comp->SavedQuantTable = saved;
  }
}

// Starts the input pass of the scan whose header has just been read: from now on the input is
// its entropy-coded data.
void StartInputScan(DecompressInfo* info) {
  ScanSetup(info);
  SaveQuantTables(info);
  info->Entropy->StartPass(info);
  info->CoefCtl->StartInputPass(info);
  info->InputCtl->Consume = info->CoefCtl->ConsumeData;
}

// Reads marker segments up to the next scan header or the end of the image.
int ConsumeMarkers(DecompressInfo* info) {
  InputControllerState* self = StateOf(info);
  if (self->pub.EoiReached) return InputReachedEoi;

  const int status = info->Marker->ReadMarkers(info);
  switch (status) {
  case InputReachedSos:
    if (self->InHeaders) {
      // The first scan itself is started by master control when decompression starts.
      FrameSetup(info);
      self->InHeaders = false;
    } else {
      if (!self->pub.HasMultipleScans) ReportError(info, ErrEoiExpected);
      StartInputScan(info);
    }
    break;
  case InputReachedEoi:
    self->pub.EoiReached = true;
    if (self->InHeaders) {
      // Without a frame the file held only tables, which ReadHeader deals with.
      if (info->Marker->SawSof) ReportError(info, ErrSofNoSos);
    } else if (info->OutputScanNumber > info->InputScanNumber) {
      // The output side must not wait for a scan that will never come.
      info->OutputScanNumber = info->InputScanNumber;
    }
    break;
  default: break;
  }
  return status;
}

// The scan's data is complete: the input is marker segments again.
void FinishInputScan(DecompressInfo* info) {
  info->InputCtl->Consume = ConsumeMarkers;
}

// Prepares for a new image: markers first, and fresh error counters and marker state.
void ResetInputController(DecompressInfo* info) {
  InputControllerState* self = StateOf(info);
  self->pub.Consume = ConsumeMarkers;
  self->pub.HasMultipleScans = false;
  self->pub.EoiReached = false;
  self->InHeaders = true;
  info->Err->ResetErrorManager(info);
  info->Marker->ResetMarkerReader(info);
  info->CoefBits = nullptr;
}

} // namespace

// Creates the input controller in the permanent pool, reading markers first.
void InitInputController(DecompressInfo* info) {
  auto* self = static_cast<InputControllerState*>(
      info->Mem->AllocSmall(info, PoolPermanent, sizeof(InputControllerState)));
  info->InputCtl = &self->pub;
  self->pub.Consume = ConsumeMarkers;
  self->pub.ResetInputController = ResetInputController;
  self->pub.StartInputScan = StartInputScan;
  self->pub.FinishInputScan = FinishInputScan;
  self->pub.HasMultipleScans = false;
  self->pub.EoiReached = false;
  self->InHeaders = true;
}

} // namespace vindral
