// The public operations of the output side: starting decompression (with the preload of a
// multi-scan file and the dummy passes), reading rows, and finishing the image.

#include "JpegInternal.h"

namespace vindral {

namespace {

// ErrBadState: the operation is not allowed in the object's present state.
[[noreturn]] void ReportBadState(DecompressInfo* info) {
  ReportError(info, ErrBadState, info->GlobalState);
}

// Tells the caller's progress hook how far the current output pass has got.
void ReportOutputProgress(DecompressInfo* info) {
  ProgressMonitor* progress = info->Progress;
  if (progress == nullptr) return;
  progress->PassCounter = static_cast<int32_t>(info->OutputScanline);
  progress->PassLimit = static_cast<int32_t>(info->OutputHeight);
  progress->ProgressHook(info);
}

// Absorbs every scan of a multi-scan file into the coefficient arrays; false when the source
// suspended (the next call resumes here).
bool PreloadAllScans(DecompressInfo* info) {
  ProgressMonitor* progress = info->Progress;
  for (;;) {
    if (progress != nullptr) progress->ProgressHook(info);
    const int status = info->InputCtl->Consume(info);
    if (status == InputSuspended) return false;
    if (status == InputReachedEoi) return true;
    if (progress != nullptr && (status == InputReachedSos || status == InputRowCompleted)) {
      // The file may have more scans than master control estimated.
      if (++progress->PassCounter >= progress->PassLimit) {
        progress->PassLimit += static_cast<int32_t>(info->TotalIMcuRows);
      }
    }
  }
}

// Runs the prescan passes of two-pass quantization, whose rows feed the quantizer instead of
// the caller, and prepares the pass that delivers rows; false when the source suspended.
bool OutputPassSetup(DecompressInfo* info) {
  if (info->GlobalState != StatePrescan) {
    info->Master->PrepareForOutputPass(info);
    info->OutputScanline = 0;
    info->GlobalState = StatePrescan;
  }
  while (info->Master->IsDummyPass) {
    while (info->OutputScanline < info->OutputHeight) {
      ReportOutputProgress(info);
      const uint32_t lastScanline = info->OutputScanline;
      info->Main->ProcessData(info, nullptr, &info->OutputScanline, 0);
      if (info->OutputScanline == lastScanline) return false;
    }
    info->Master->FinishOutputPass(info);
    info->Master->PrepareForOutputPass(info);
    info->OutputScanline = 0;
  }
  info->GlobalState = info->RawDataOut ? StateRawOk : StateScanning;
  return true;
}

} // namespace

// Creates the modules, absorbs a multi-scan file and runs any dummy pass; true when rows can be
// read, false when the source suspended (call again).
bool StartDecompress(DecompressInfo* info) {
  if (info->GlobalState == StateReady) {
    InitMasterControl(info);
    if (info->BufferedImage) {
      info->GlobalState = StateBufferedImage;
      return true;
    }
    info->GlobalState = StatePreload;
  }
  if (info->GlobalState == StatePreload) {
    if (info->InputCtl->HasMultipleScans && !PreloadAllScans(info)) return false;
    info->OutputScanNumber = info->InputScanNumber;
  } else if (info->GlobalState != StatePrescan) {
    ReportBadState(info);
  }
  return OutputPassSetup(info);
}

// Decodes up to maxLines rows into the caller's rows; returns the rows delivered (0 before the
// end: the source suspended).
uint32_t ReadScanlines(DecompressInfo* info, SampleArray scanlines, uint32_t maxLines) {
  if (info->GlobalState != StateScanning) ReportBadState(info);
  if (info->OutputScanline >= info->OutputHeight) {
    ReportWarning(info, WrnTooMuchData);
    return 0;
  }
  ReportOutputProgress(info);
  uint32_t rows = 0;
  info->Main->ProcessData(info, scanlines, &rows, maxLines);
  info->OutputScanline += rows;
  return rows;
}

// Ends the image: checks that every row was read, reads the input to its end-of-image marker
// and releases the image's memory; false when the source suspended (call again).
bool FinishDecompress(DecompressInfo* info) {
  const int32_t state = info->GlobalState;
  if (state == StateScanning || (state == StateRawOk && !info->BufferedImage)) {
    if (info->OutputScanline < info->OutputHeight) ReportError(info, ErrTooLittleData);
    info->Master->FinishOutputPass(info);
    info->GlobalState = StateStopping;
  } else if (state == StateBufferedImage) {
    info->GlobalState = StateStopping;
  } else if (state != StateStopping) {
    ReportBadState(info);
  }
  while (!info->InputCtl->EoiReached) {
    if (info->InputCtl->Consume(info) == InputSuspended) return false;
  }
  info->Src->TermSource(info);
  AbortDecompress(info);
  return true;
}

} // namespace vindral
