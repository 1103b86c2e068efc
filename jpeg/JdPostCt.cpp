// The post-processing controller: routes the upsampled, colour-converted rows straight to the
// caller, through a strip buffer into the one-pass colour quantizer, or, for two-pass
// quantization, into a whole-image store during the prescan and back out of it, quantized,
// during the final pass.

#include "JpegInternal.h"

namespace vindral {

namespace {

// The controller's record: the interface, then its own state.
struct PostControllerImpl {
  PostController pub;            // StartPass, ProcessRows
  VirtualSampleArray ImageStore; // whole-image store for two-pass quantization, or null
  SampleArray StripBuffer;       // rows of the current strip: its own array, or a store window
  uint32_t StripHeight;          // rows per strip: MaxVSampFactor
  uint32_t StripStartRow;        // image row at which the current strip of the store begins
  uint32_t NextStripRow;         // next row of the current strip to fill or to emit
};

PostControllerImpl* ControllerOf(DecompressInfo* info) {
  return reinterpret_cast<PostControllerImpl*>(info->Post);
}

// The caller's rows still free: output rows available less the rows already filled.
uint32_t RoomLeft(uint32_t outRowCtr, uint32_t outRowsAvail) {
  return outRowsAvail > outRowCtr ? outRowsAvail - outRowCtr : 0;
}

// One-pass quantization: a strip of rows through the strip buffer into the quantizer, which
// writes the caller's rows.
void ProcessOnePass(DecompressInfo* info, SampleImage inputBuf, uint32_t* inRowGroupCtr,
                    uint32_t inRowGroupsAvail, SampleArray outputBuf, uint32_t* outRowCtr,
                    uint32_t outRowsAvail) {
  PostControllerImpl* post = ControllerOf(info);
  uint32_t maxRows = RoomLeft(*outRowCtr, outRowsAvail);
  if (maxRows > post->StripHeight) maxRows = post->StripHeight;
  uint32_t rows = 0;
  info->Upsample->UpsampleRows(info, inputBuf, inRowGroupCtr, inRowGroupsAvail, post->StripBuffer,
                               &rows, maxRows);
  info->CQuantize->QuantizeRows(info, post->StripBuffer, outputBuf + *outRowCtr,
                                static_cast<int32_t>(rows));
  *outRowCtr += rows;
}

// Prescan of two-pass quantization: rows go into the store and the quantizer counts their
// colours; the caller's rows are not touched, but its counter advances by the rows stored.
void ProcessPrescan(DecompressInfo* info, SampleImage inputBuf, uint32_t* inRowGroupCtr,
                    uint32_t inRowGroupsAvail, SampleArray /*outputBuf*/, uint32_t* outRowCtr,
                    uint32_t /*outRowsAvail*/) {
  PostControllerImpl* post = ControllerOf(info);
  if (post->NextStripRow == 0) {
    post->StripBuffer = info->Mem->AccessVirtualSampleArray(
        info, post->ImageStore, post->StripStartRow, post->StripHeight, true);
  }
  const uint32_t firstNewRow = post->NextStripRow;
  info->Upsample->UpsampleRows(info, inputBuf, inRowGroupCtr, inRowGroupsAvail, post->StripBuffer,
                               &post->NextStripRow, post->StripHeight);
  if (post->NextStripRow > firstNewRow) {
    const uint32_t rows = post->NextStripRow - firstNewRow;
    info->CQuantize->QuantizeRows(info, post->StripBuffer + firstNewRow, nullptr,
                                  static_cast<int32_t>(rows));
    *outRowCtr += rows;
  }
  if (post->NextStripRow >= post->StripHeight) {
    post->StripStartRow += post->StripHeight;
    post->NextStripRow = 0;
  }
}

// Final pass of two-pass quantization: the stored rows, mapped to the colormap, into the
// caller's rows.
void ProcessSecondPass(DecompressInfo* info, SampleImage /*inputBuf*/, uint32_t* /*inRowGroupCtr*/,
                       uint32_t /*inRowGroupsAvail*/, SampleArray outputBuf, uint32_t* outRowCtr,
                       uint32_t outRowsAvail) {
  PostControllerImpl* post = ControllerOf(info);
  if (post->NextStripRow == 0) {
    post->StripBuffer = info->Mem->AccessVirtualSampleArray(
        info, post->ImageStore, post->StripStartRow, post->StripHeight, false);
  }
  uint32_t rows = post->StripHeight - post->NextStripRow;
  const uint32_t room = RoomLeft(*outRowCtr, outRowsAvail);
  if (rows > room) rows = room;
  // The store's last strip may reach beyond the image.
  const uint32_t imageRowsLeft =
      info->OutputHeight > post->StripStartRow ? info->OutputHeight - post->StripStartRow : 0;
  if (rows > imageRowsLeft) rows = imageRowsLeft;

  info->CQuantize->QuantizeRows(info, post->StripBuffer + post->NextStripRow,
                                outputBuf + *outRowCtr, static_cast<int32_t>(rows));
  *outRowCtr += rows;
  post->NextStripRow += rows;
  if (post->NextStripRow >= post->StripHeight) {
    post->StripStartRow += post->StripHeight;
    post->NextStripRow = 0;
  }
}

// Installs the routine of the pass and rewinds the strip position.
void StartPass(DecompressInfo* info, BufferMode mode) {
  PostControllerImpl* post = ControllerOf(info);
  switch (mode) {
  case BufferMode::PassThrough:
    // Without quantization the upsampler serves the main controller directly.
    if (!info->QuantizeColors) {
      post->pub.ProcessRows = info->Upsample->UpsampleRows;
      break;
    }
    // A controller made for the whole-image store has no strip buffer of its own.
    if (post->StripBuffer == nullptr) ReportError(info, ErrBadBufferMode);
    post->pub.ProcessRows = ProcessOnePass;
    break;
  case BufferMode::StoreAndScan:
    if (post->ImageStore == nullptr) ReportError(info, ErrBadBufferMode);
    post->pub.ProcessRows = ProcessPrescan;
    break;
  case BufferMode::ReplayStored:
    if (post->ImageStore == nullptr) ReportError(info, ErrBadBufferMode);
    post->pub.ProcessRows = ProcessSecondPass;
    break;
  default: ReportError(info, ErrBadBufferMode);
  }
  post->StripStartRow = 0;
  post->NextStripRow = 0;
}

} // namespace

// Creates the post-processing controller; with quantization also its strip buffer, or for the
// two-pass quantizer (needFullBuffer) the whole-image store, realized later with the others.
void InitPostController(DecompressInfo* info, bool needFullBuffer) {
  auto* post = static_cast<PostControllerImpl*>(
      info->Mem->AllocSmall(info, PoolImage, sizeof(PostControllerImpl)));
  info->Post = &post->pub;
  post->pub.StartPass = StartPass;
  post->pub.ProcessRows = nullptr;
  post->ImageStore = nullptr;
  post->StripBuffer = nullptr;
  post->StripHeight = 0;
  post->StripStartRow = 0;
  post->NextStripRow = 0;

  if (!info->QuantizeColors) return;
  post->StripHeight = static_cast<uint32_t>(info->MaxVSampFactor);
  const uint32_t rowWidth = info->OutputWidth * static_cast<uint32_t>(info->OutColorComponents);
  if (needFullBuffer) {
    const auto rows = static_cast<uint32_t>(RoundUp(info->OutputHeight, post->StripHeight));
    post->ImageStore = info->Mem->RequestVirtualSampleArray(info, PoolImage, false, rowWidth, rows,
                                                            post->StripHeight);
  } else {
    post->StripBuffer = info->Mem->AllocSampleArray(info, PoolImage, rowWidth, post->StripHeight);
  }
}

} // namespace vindral
