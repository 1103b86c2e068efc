// The coefficient controller: has the entropy decoder fill MCUs and the inverse DCT turn them
// into samples, an iMCU row at a time; in whole-image mode it keeps every coefficient of the
// image and can smooth blocks whose low-frequency coefficients have not yet arrived, estimating
// them from the DC values around each block (the AC prediction of T.81 Annex K).

#include "JpegInternal.h"

namespace vindral {

namespace {

constexpr int kLatchEntries = 6;      // latched progression entries per component; 1..5 are used
constexpr uint32_t kPrefetchMcus = 8; // how far ahead ConsumeData has an MCU's blocks fetched

// The controller's record.
struct CoefControllerImpl {
  CoefController pub;                           // the operations and CoefArrays
  uint32_t McuColumn;                           // next MCU column to decode in the current MCU row
  int32_t McuRowOffset;                         // MCU row within the current iMCU row
  int32_t McuRowsPerIMcuRow;                    // MCU rows of the current iMCU row
  BlockRow McuBuffer[kMaxBlocksInMcu];          // the blocks of the MCU being decoded
  VirtualBlockArray WholeImage[kMaxComponents]; // whole-image mode: one array per component
  int32_t* CoefBitsLatch;                       // block smoothing: kLatchEntries per component
};

CoefControllerImpl* ControllerOf(DecompressInfo* info) {
  return reinterpret_cast<CoefControllerImpl*>(info->CoefCtl);
}

// Block rows of the component that hold image data in the iMCU row being output.
int32_t BlockRowsInOutputRow(const DecompressInfo* info, const ComponentInfo* comp) {
  if (info->OutputIMcuRow < info->TotalIMcuRows - 1) return comp->VSampFactor;
  const int32_t rows = static_cast<int32_t>(comp->HeightInBlocks % comp->VSampFactor);
  return rows == 0 ? comp->VSampFactor : rows;
}

// Sets up the MCU rows of the iMCU row the input side starts now.
void StartIMcuRow(DecompressInfo* info) {
  CoefControllerImpl* coef = ControllerOf(info);
  if (info->CompsInScan > 1) {
    coef->McuRowsPerIMcuRow = 1;
  } else if (info->InputIMcuRow < info->TotalIMcuRows - 1) {
    coef->McuRowsPerIMcuRow = info->CurCompInfo[0]->VSampFactor;
  } else {
    coef->McuRowsPerIMcuRow = info->CurCompInfo[0]->LastRowHeight;
  }
  coef->McuColumn = 0;
  coef->McuRowOffset = 0;
}

// Ends an iMCU row of the input side: the next row, or the end of the scan.
int FinishIMcuRow(DecompressInfo* info) {
  info->InputIMcuRow++;
  if (info->InputIMcuRow < info->TotalIMcuRows) {
    StartIMcuRow(info);
    return InputRowCompleted;
  }
  info->InputCtl->FinishInputScan(info);
  return InputScanCompleted;
}

// Ends an iMCU row of the output side.
int FinishOutputRow(DecompressInfo* info) {
  info->OutputIMcuRow++;
  return info->OutputIMcuRow < info->TotalIMcuRows ? InputRowCompleted : InputScanCompleted;
}

void StartInputPass(DecompressInfo* info) {
  info->InputIMcuRow = 0;
  StartIMcuRow(info);
}

// Transforms the needed blocks of one decoded MCU into the output strips (single-pass mode).
void TransformMcu(DecompressInfo* info, CoefControllerImpl* coef, SampleImage outputBuf,
                  int32_t mcuRow, uint32_t mcuColumn) {
  const bool lastIMcuRow = info->InputIMcuRow >= info->TotalIMcuRows - 1;
  const bool lastColumn = mcuColumn == info->McusPerRow - 1;
  int32_t b = 0;
  for (int32_t ci = 0; ci < info->CompsInScan; ci++) {
    ComponentInfo* comp = info->CurCompInfo[ci];
    if (!comp->ComponentNeeded) {
      b += comp->McuBlocks;
      continue;
    }
    const InverseDctMethod method = info->Idct->Method[comp->ComponentIndex];
    const int32_t usefulWidth = lastColumn ? comp->LastColWidth : comp->McuWidth;
    const int32_t size = comp->DctScaledSize;
    SampleArray outputRows = outputBuf[comp->ComponentIndex] + mcuRow * size;
    const uint32_t startColumn = mcuColumn * static_cast<uint32_t>(comp->McuSampleWidth);
    for (int32_t y = 0; y < comp->McuHeight; y++) {
      if (!lastIMcuRow || mcuRow + y < comp->LastRowHeight) {
        uint32_t outputColumn = startColumn;
        for (int32_t x = 0; x < usefulWidth; x++) {
          method(info, comp, *coef->McuBuffer[b + x], outputRows, outputColumn);
          outputColumn += static_cast<uint32_t>(size);
        }
      }
      b += comp->McuWidth;
      outputRows += size;
    }
  }
}

// Single-pass mode: decodes one iMCU row and transforms it at once.
int DecompressOnePass(DecompressInfo* info, SampleImage outputBuf) {
  CoefControllerImpl* coef = ControllerOf(info);
  for (int32_t r = coef->McuRowOffset; r < coef->McuRowsPerIMcuRow; r++) {
    for (uint32_t m = coef->McuColumn; m < info->McusPerRow; m++) {
      ZeroMemory(coef->McuBuffer[0], static_cast<size_t>(info->BlocksInMcu) * sizeof(Block));
      if (!info->Entropy->DecodeMcu(info, coef->McuBuffer)) {
        coef->McuRowOffset = r;
        coef->McuColumn = m;
        return InputSuspended;
      }
      TransformMcu(info, coef, outputBuf, r, m);
    }
    coef->McuColumn = 0;
  }
  info->OutputIMcuRow++;
  return FinishIMcuRow(info);
}

// Single-pass mode has no input side of its own.
int DummyConsumeData(DecompressInfo*) {
  return InputSuspended;
}

// Whole-image mode: decodes one iMCU row of the current scan into the arrays.
int ConsumeData(DecompressInfo* info) {
  CoefControllerImpl* coef = ControllerOf(info);
  BlockArray windows[kMaxCompsInScan];
  for (int32_t ci = 0; ci < info->CompsInScan; ci++) {
    const ComponentInfo* comp = info->CurCompInfo[ci];
    const uint32_t v = static_cast<uint32_t>(comp->VSampFactor);
    windows[ci] = info->Mem->AccessVirtualBlockArray(info, coef->WholeImage[comp->ComponentIndex],
                                                     info->InputIMcuRow * v, v, true);
  }

  for (int32_t r = coef->McuRowOffset; r < coef->McuRowsPerIMcuRow; r++) {
    // Where each block of the MCU lies in MCU column 0, and how far one column moves it: the
    // pointers of the MCU in column m are then first + m x step.
    BlockRow first[kMaxBlocksInMcu];
    uint32_t step[kMaxBlocksInMcu];
    int32_t b = 0;
    for (int32_t ci = 0; ci < info->CompsInScan; ci++) {
      const ComponentInfo* comp = info->CurCompInfo[ci];
      for (int32_t y = 0; y < comp->McuHeight; y++) {
        for (int32_t x = 0; x < comp->McuWidth; x++, b++) {
          first[b] = windows[ci][y + r] + x;
          step[b] = static_cast<uint32_t>(comp->McuWidth);
        }
      }
    }
    const int32_t blocks = b;
    // A progressive AC scan has one block per MCU, so the MCUs of a row are consecutive blocks,
    // which go to the entropy decoder together.
    const auto decodeBlocks = blocks == 1 ? info->Entropy->DecodeBlocks : nullptr;
    if (decodeBlocks != nullptr) {
      uint32_t done = 0;
      const uint32_t m = coef->McuColumn;
      if (!decodeBlocks(info, first[0] + m, info->McusPerRow - m, &done)) {
        coef->McuRowOffset = r;
        coef->McuColumn = m + done;
        return InputSuspended;
      }
      coef->McuColumn = 0;
      continue;
    }
    // Past the end of the scan's data the entropy decoder may pass over MCUs at once.
    if (info->Entropy->PassMcus != nullptr) {
      coef->McuColumn += info->Entropy->PassMcus(info, info->McusPerRow - coef->McuColumn);
    }
    for (uint32_t m = coef->McuColumn; m < info->McusPerRow; m++) {
      for (b = 0; b < blocks; b++) coef->McuBuffer[b] = first[b] + m * step[b];
      // The blocks a few MCUs ahead are fetched into the cache meanwhile: a DC scan touches one
      // line of each block, too sparse a pattern for the hardware to follow.
      if (m + kPrefetchMcus < info->McusPerRow) {
        for (b = 0; b < blocks; b++) {
          __builtin_prefetch(first[b] + (m + kPrefetchMcus) * step[b], 1);
        }
      }
      if (!info->Entropy->DecodeMcu(info, coef->McuBuffer)) {
        coef->McuRowOffset = r;
        coef->McuColumn = m;
        return InputSuspended;
      }
    }
    coef->McuColumn = 0;
  }
  return FinishIMcuRow(info);
}

// Has the input side consume until the iMCU row to be output has been decoded; false when it
// suspended.
bool WaitForOutputRow(DecompressInfo* info) {
  while (info->InputScanNumber < info->OutputScanNumber ||
         (info->InputScanNumber == info->OutputScanNumber &&
          info->InputIMcuRow <= info->OutputIMcuRow)) {
    if (info->InputCtl->Consume(info) == InputSuspended) return false;
  }
  return true;
}

// Whole-image mode without smoothing: transforms one iMCU row of the arrays.
int DecompressData(DecompressInfo* info, SampleImage outputBuf) {
  CoefControllerImpl* coef = ControllerOf(info);
  if (!WaitForOutputRow(info)) return InputSuspended;

  for (int32_t ci = 0; ci < info->NumComponents; ci++) {
    ComponentInfo* comp = &info->CompInfo[ci];
    if (!comp->ComponentNeeded) continue;
    const uint32_t v = static_cast<uint32_t>(comp->VSampFactor);
    const BlockArray window = info->Mem->AccessVirtualBlockArray(info, coef->WholeImage[ci],
                                                                 info->OutputIMcuRow * v, v, false);
    const InverseDctMethod method = info->Idct->Method[ci];
    const int32_t size = comp->DctScaledSize;
    const int32_t blockRows = BlockRowsInOutputRow(info, comp);
    SampleArray outputRows = outputBuf[ci];
    for (int32_t r = 0; r < blockRows; r++) {
      const BlockRow row = window[r];
      uint32_t outputColumn = 0;
      for (uint32_t bx = 0; bx < comp->WidthInBlocks; bx++) {
        method(info, comp, row[bx], outputRows, outputColumn);
        outputColumn += static_cast<uint32_t>(size);
      }
      outputRows += size;
    }
  }
  return FinishOutputRow(info);
}

// Whether block smoothing can help this output pass; latches the progression status of the
// first five AC coefficients of every component for the pass.
bool SmoothingOk(DecompressInfo* info) {
  CoefControllerImpl* coef = ControllerOf(info);
  if (!info->ProgressiveMode || info->CoefBits == nullptr) return false;
  if (coef->CoefBitsLatch == nullptr) {
    coef->CoefBitsLatch = static_cast<int32_t*>(info->Mem->AllocSmall(
        info, PoolImage,
        static_cast<size_t>(info->NumComponents) * kLatchEntries * sizeof(int32_t)));
  }
  bool smoothingUseful = false;
  for (int32_t ci = 0; ci < info->NumComponents; ci++) {
    const ComponentInfo* comp = &info->CompInfo[ci];
    const QuantTable* qtable = comp->SavedQuantTable;
    if (qtable == nullptr) return false;
    const uint16_t* q = qtable->QuantValues;
    if (q[0] == 0 || q[1] == 0 || q[8] == 0 || q[16] == 0 || q[9] == 0 || q[2] == 0) return false;
    const int32_t* coefBits = info->CoefBits[ci];
    if (coefBits[0] < 0) return false;
    int32_t* latch = coef->CoefBitsLatch + ci * kLatchEntries;
    for (int32_t k = 1; k <= 5; k++) {
      latch[k] = coefBits[k];
      if (latch[k] != 0) smoothingUseful = true;
    }
  }
  return smoothingUseful;
}

// One coefficient estimate from the DC gradient: num / (Q x 256) rounded, limited to
// what the missing low bits can hold when al > 0. 32-bit arithmetic with wrap-around.
inline Coef EstimateCoefficient(int32_t num, int32_t q, int32_t al) {
  const bool negative = num < 0;
  if (negative) num = -num;
  int32_t pred = (q * 128 + num) / (q * 256);
  if (al > 0 && pred >= (1 << al)) pred = (1 << al) - 1;
  return negative ? -pred : pred;
}

// The DC values around the current block: DC1..DC9 row by row, DC5 the block itself.
struct DcWindow {
  int32_t Dc1, Dc2, Dc3; // the block row above
  int32_t Dc4, Dc5, Dc6; // this block row
  int32_t Dc7, Dc8, Dc9; // the block row below
};

// Estimates the missing low-frequency coefficients of a work block from its neighbours' DC
// values, where the latched status says they are not yet exact and the block holds none.
void EstimateBlock(Block& work, const DcWindow& dc, const int32_t* latch, const uint16_t* q) {
  const int32_t q00 = q[0];
  const int32_t q01 = q[1];
  const int32_t q02 = q[2];
  const int32_t q10 = q[8];
  const int32_t q11 = q[9];
  const int32_t q20 = q[16];
  if (latch[1] != 0 && work[1] == 0) {
    work[1] = EstimateCoefficient(36 * q00 * (dc.Dc4 - dc.Dc6), q01, latch[1]);
  }
  if (latch[2] != 0 && work[8] == 0) {
    work[8] = EstimateCoefficient(36 * q00 * (dc.Dc2 - dc.Dc8), q10, latch[2]);
  }
  if (latch[3] != 0 && work[16] == 0) {
    work[16] = EstimateCoefficient(9 * q00 * (dc.Dc2 + dc.Dc8 - 2 * dc.Dc5), q20, latch[3]);
  }
  if (latch[4] != 0 && work[9] == 0) {
    work[9] = EstimateCoefficient(5 * q00 * (dc.Dc1 - dc.Dc3 - dc.Dc7 + dc.Dc9), q11, latch[4]);
  }
  if (latch[5] != 0 && work[2] == 0) {
    work[2] = EstimateCoefficient(9 * q00 * (dc.Dc4 + dc.Dc6 - 2 * dc.Dc5), q02, latch[5]);
  }
}

// Transforms one block row with smoothing; above and below are the neighbouring block rows
// (or this row itself at the image's edges).
void SmoothBlockRow(DecompressInfo* info, ComponentInfo* comp, const int32_t* latch, BlockRow above,
                    BlockRow row, BlockRow below, SampleArray outputRows) {
  const InverseDctMethod method = info->Idct->Method[comp->ComponentIndex];
  const uint16_t* q = comp->SavedQuantTable->QuantValues;
  const uint32_t lastColumn = comp->WidthInBlocks - 1;
  DcWindow dc;
  dc.Dc1 = dc.Dc2 = dc.Dc3 = above[0][0];
  dc.Dc4 = dc.Dc5 = dc.Dc6 = row[0][0];
  dc.Dc7 = dc.Dc8 = dc.Dc9 = below[0][0];
  uint32_t outputColumn = 0;
  for (uint32_t bx = 0; bx <= lastColumn; bx++) {
    Block work;
    CopyBlockRow(&row[bx], &work, 1);
    if (bx < lastColumn) {
      dc.Dc3 = above[bx + 1][0];
      dc.Dc6 = row[bx + 1][0];
      dc.Dc9 = below[bx + 1][0];
    }
    EstimateBlock(work, dc, latch, q);
    method(info, comp, work, outputRows, outputColumn);
    outputColumn += static_cast<uint32_t>(comp->DctScaledSize);
    dc.Dc1 = dc.Dc2;
    dc.Dc2 = dc.Dc3;
    dc.Dc4 = dc.Dc5;
    dc.Dc5 = dc.Dc6;
    dc.Dc7 = dc.Dc8;
    dc.Dc8 = dc.Dc9;
  }
}

// Has the input side consume until the block rows that smoothing reads around the iMCU row to
// be output are complete, or the image has ended; false when it suspended.
bool WaitForSmoothingRows(DecompressInfo* info) {
  while (info->InputScanNumber <= info->OutputScanNumber && !info->InputCtl->EoiReached) {
    if (info->InputScanNumber == info->OutputScanNumber) {
      const uint32_t delta = info->Ss == 0 ? 1 : 0;
      if (info->InputIMcuRow > info->OutputIMcuRow + delta) break;
    }
    if (info->InputCtl->Consume(info) == InputSuspended) return false;
  }
  return true;
}

// Whole-image mode with block smoothing: transforms one iMCU row of the arrays.
int DecompressSmoothData(DecompressInfo* info, SampleImage outputBuf) {
  CoefControllerImpl* coef = ControllerOf(info);
  if (!WaitForSmoothingRows(info)) return InputSuspended;

  const bool lastIMcuRow = info->OutputIMcuRow >= info->TotalIMcuRows - 1;
  for (int32_t ci = 0; ci < info->NumComponents; ci++) {
    ComponentInfo* comp = &info->CompInfo[ci];
    if (!comp->ComponentNeeded) continue;
    const uint32_t v = static_cast<uint32_t>(comp->VSampFactor);
    const int32_t blockRows = BlockRowsInOutputRow(info, comp);
    uint32_t accessRows = lastIMcuRow ? static_cast<uint32_t>(blockRows) : 2 * v;
    const bool firstIMcuRow = info->OutputIMcuRow == 0;
    BlockArray window;
    if (!firstIMcuRow) {
      accessRows += v;
      window = info->Mem->AccessVirtualBlockArray(info, coef->WholeImage[ci],
                                                  (info->OutputIMcuRow - 1) * v, accessRows, false);
      window += v;
    } else {
      window = info->Mem->AccessVirtualBlockArray(info, coef->WholeImage[ci], 0, accessRows, false);
    }
    const int32_t* latch = coef->CoefBitsLatch + ci * kLatchEntries;
    SampleArray outputRows = outputBuf[ci];
    for (int32_t r = 0; r < blockRows; r++) {
      const BlockRow row = window[r];
      const BlockRow above = (firstIMcuRow && r == 0) ? row : window[r - 1];
      const BlockRow below = (lastIMcuRow && r == blockRows - 1) ? row : window[r + 1];
      SmoothBlockRow(info, comp, latch, above, row, below, outputRows);
      outputRows += comp->DctScaledSize;
    }
  }
  return FinishOutputRow(info);
}

void StartOutputPass(DecompressInfo* info) {
  CoefControllerImpl* coef = ControllerOf(info);
  if (coef->pub.CoefArrays != nullptr) {
    const bool smooth = info->DoBlockSmoothing && SmoothingOk(info);
    coef->pub.DecompressData = smooth ? DecompressSmoothData : DecompressData;
  }
  info->OutputIMcuRow = 0;
}

} // namespace

void InitCoefController(DecompressInfo* info, bool needFullBuffer) {
  CoefControllerImpl* coef = static_cast<CoefControllerImpl*>(
      info->Mem->AllocSmall(info, PoolImage, sizeof(CoefControllerImpl)));
  info->CoefCtl = &coef->pub;
  coef->pub.StartInputPass = StartInputPass;
  coef->pub.StartOutputPass = StartOutputPass;
  coef->CoefBitsLatch = nullptr;

  if (needFullBuffer) {
    for (int32_t ci = 0; ci < info->NumComponents; ci++) {
      const ComponentInfo* comp = &info->CompInfo[ci];
      uint32_t accessRows = static_cast<uint32_t>(comp->VSampFactor);
      // Smoothing reads the previous, current and next iMCU rows at once.
      if (info->ProgressiveMode) accessRows *= 3;
      coef->WholeImage[ci] = info->Mem->RequestVirtualBlockArray(
          info, PoolImage, true,
          static_cast<uint32_t>(RoundUp(comp->WidthInBlocks, comp->HSampFactor)),
          static_cast<uint32_t>(RoundUp(comp->HeightInBlocks, comp->VSampFactor)), accessRows);
    }
    coef->pub.ConsumeData = ConsumeData;
    coef->pub.DecompressData = DecompressData;
    coef->pub.CoefArrays = coef->WholeImage;
  } else {
    Block* buffer = static_cast<Block*>(
        info->Mem->AllocLarge(info, PoolImage, kMaxBlocksInMcu * sizeof(Block)));
    for (int i = 0; i < kMaxBlocksInMcu; i++) coef->McuBuffer[i] = buffer + i;
    coef->pub.ConsumeData = DummyConsumeData;
    coef->pub.DecompressData = DecompressOnePass;
    coef->pub.CoefArrays = nullptr;
  }
}

} // namespace vindral
