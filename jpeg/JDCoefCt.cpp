// The coefficient controller: has the entropy decoder fill MCUs and the inverse DCT turn them
// into samples, an iMCU row at a time; in whole-image mode it keeps every coefficient of the
// image and can smooth blocks whose low-frequency coefficients have not yet arrived, estimating
// them from the DC values around each block (the AC prediction of T.81 Annex K).

#include "JdBands.h"

#include <new>

namespace vindral {

namespace {

constexpr int kLatchEntries = 6;      // latched progression entries per component; 1..5 are used
constexpr uint32_t kPrefetchMcus = 8; // how far ahead ConsumeData has an MCU's blocks fetched
// iMCU rows of the lane's ring, the one in use included: with two threads two (the lane fills one
// while the calling thread empties the other), a third where helpers share the transform, so
// that the lane need not wait while the team catches up.
constexpr uint32_t kRingRowsAlone = 2;
constexpr uint32_t kRingRowsWithTeam = 3;

// The controller's record.
struct CoefControllerImpl {
  CoefController pub;                           // the operations and CoefArrays
  uint32_t McuColumn;                           // next MCU column to decode in the current MCU row
  int32_t McuRowOffset;                         // MCU row within the current iMCU row
  int32_t McuRowsPerIMcuRow;                    // MCU rows of the current iMCU row
  BlockRow McuBuffer[kMaxBlocksInMcu];          // the blocks of the MCU being decoded
  VirtualBlockArray WholeImage[kMaxComponents]; // whole-image mode: one array per component
  int32_t* CoefBitsLatch;                       // block smoothing: kLatchEntries per component
  // Single-pass mode on decode threads: the lane decodes into a ring of iMCU rows, each its MCUs'
  // blocks in decoding order.
  Block* Ring;            // RingRows rows of RingRowBlocks blocks, or null
  uint32_t RingRows;      // rows of the ring
  uint32_t RingRowBlocks; // blocks of one ring row
  bool LaneStarted;       // the lane runs the scan's entropy decode
  bool LaneSuspended;     // the lane waits for the calling thread after a suspension
  // Or restart-marker bands decoded by the helpers, a wave of bands at a time.
  struct BandRing* Bands; // or null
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

// MCU rows of the scan's iMCU row row: one for an interleaved scan, the component's block rows
// in it otherwise.
int32_t McuRowsInIMcuRow(const DecompressInfo* info, uint32_t row) {
  if (info->CompsInScan > 1) return 1;
  if (row < info->TotalIMcuRows - 1) return info->CurCompInfo[0]->VSampFactor;
  return info->CurCompInfo[0]->LastRowHeight;
}

// Sets up the MCU rows of the iMCU row the input side starts now.
void StartIMcuRow(DecompressInfo* info) {
  CoefControllerImpl* coef = ControllerOf(info);
  coef->McuRowsPerIMcuRow = McuRowsInIMcuRow(info, info->InputIMcuRow);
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

// Transforms the needed blocks of one decoded MCU (its blocks in order from blocks on) into the
// output strips (single-pass mode). Inlined into both its callers, so that the one-thread decode's
// loop costs what it did before the lane's came beside it.
__attribute__((always_inline)) inline void TransformMcu(DecompressInfo* info, const Block* blocks,
                                                        SampleImage outputBuf, bool lastIMcuRow,
                                                        int32_t mcuRow, uint32_t mcuColumn) {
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
          method(info, comp, blocks[b + x], outputRows, outputColumn);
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
      TransformMcu(info, coef->McuBuffer[0], outputBuf,
                   info->InputIMcuRow >= info->TotalIMcuRows - 1, r, m);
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

// ---------------------------------------------------------------------------------------------
// Single-pass mode on decode threads: the lane decodes the scan's MCUs into a ring of iMCU rows,
// the calling thread and the team transform them and clear their blocks for the lane's next use
// of the row, so that the lane writes only the coefficients it decodes.

Block* RingRow(const CoefControllerImpl* coef, uint32_t row) {
  return coef->Ring + size_t{row % coef->RingRows} * coef->RingRowBlocks;
}

// The lane's job: every MCU of the scan in order, as DecompressOnePass has them decoded, into the
// zeroed blocks of its ring row; after a suspension the same MCU again, its blocks cleared of what
// the suspended try wrote.
void DecodeRowsAhead(DecompressInfo* laneInfo, void* context) {
  const auto* coef = static_cast<const CoefControllerImpl*>(context);
  const int32_t blocksInMcu = laneInfo->BlocksInMcu;
  for (uint32_t row = 0; row < laneInfo->TotalIMcuRows; row++) {
    LaneBeginUnit(laneInfo, row, coef->RingRows);
    Block* mcu = RingRow(coef, row);
    const auto mcus = static_cast<uint32_t>(McuRowsInIMcuRow(laneInfo, row)) * laneInfo->McusPerRow;
    for (uint32_t i = 0; i < mcus; i++, mcu += blocksInMcu) {
      BlockRow pointers[kMaxBlocksInMcu];
      for (int32_t b = 0; b < blocksInMcu; b++) pointers[b] = mcu + b;
      while (!laneInfo->Entropy->DecodeMcu(laneInfo, pointers)) {
        LaneSuspend(laneInfo);
        ZeroMemory(mcu, static_cast<size_t>(blocksInMcu) * sizeof(Block));
      }
    }
    LaneEndUnit(laneInfo, row);
  }
}

// The transform of one ring row, split by MCU columns among the team's parts.
struct RingRowJob {
  DecompressInfo* Info;  // the decompression object
  Block* Blocks;         // the ring row
  SampleImage OutputBuf; // the output strips
  int32_t McuRows;       // MCU rows in the iMCU row
  bool LastIMcuRow;      // it is the image's last
};

// The block columns [First, End) of width columns that part of parts takes.
ColumnSpan PartOf(uint32_t width, int32_t part, int32_t parts) {
  return {static_cast<uint32_t>(uint64_t{width} * part / parts),
          static_cast<uint32_t>(uint64_t{width} * (part + 1) / parts)};
}

void TransformRingRowPart(void* context, int32_t part, int32_t parts) {
  const auto* job = static_cast<const RingRowJob*>(context);
  DecompressInfo* info = job->Info;
  const auto blocksInMcu = static_cast<size_t>(info->BlocksInMcu);
  const uint32_t columns = info->McusPerRow;
  const ColumnSpan mcus = PartOf(columns, part, parts);
  for (int32_t r = 0; r < job->McuRows; r++) {
    for (uint32_t m = mcus.First; m < mcus.End; m++) {
      Block* mcu = job->Blocks + (size_t{static_cast<uint32_t>(r)} * columns + m) * blocksInMcu;
      TransformMcu(info, mcu, job->OutputBuf, job->LastIMcuRow, r, m);
      ZeroMemory(mcu, blocksInMcu * sizeof(Block));
    }
  }
}

// Single-pass mode with the lane: waits for the iMCU row (replaying what its decode reported),
// transforms it and hands its ring row back to the lane.
int DecompressAhead(DecompressInfo* info, SampleImage outputBuf) {
  CoefControllerImpl* coef = ControllerOf(info);
  const uint32_t row = info->InputIMcuRow;
  if (!coef->LaneStarted) {
    if (!StartLane(info, DecodeRowsAhead, coef)) {
      coef->pub.DecompressData = DecompressOnePass;
      return DecompressOnePass(info, outputBuf);
    }
    coef->LaneStarted = true;
  } else if (coef->LaneSuspended) {
    coef->LaneSuspended = false;
    LaneResume(info);
  }
  const bool complete = LaneAwait(info, row);
  const bool lastIMcuRow = row >= info->TotalIMcuRows - 1;
  // The marker the lane met is the object's once the lane has stopped: suspended, or at the
  // scan's end.
  if (!complete || lastIMcuRow) info->UnreadMarker = LaneInfo(info)->UnreadMarker;
  if (!complete) {
    coef->LaneSuspended = true;
    return InputSuspended;
  }
  RingRowJob job{info, RingRow(coef, row), outputBuf, McuRowsInIMcuRow(info, row), lastIMcuRow};
  RunTeam(info, TransformRingRowPart, &job, TeamSize(info));
  LaneRelease(info, row);
  info->OutputIMcuRow++;
  return FinishIMcuRow(info);
}

// Blocks of one ring row: an iMCU row of the scan.
uint32_t RowBlocks(const DecompressInfo* info) {
  const uint32_t mcuRows = info->CompsInScan > 1 ? 1 : info->CurCompInfo[0]->VSampFactor;
  return mcuRows * info->McusPerRow * static_cast<uint32_t>(info->BlocksInMcu);
}

// A ring of rows rows for the threads, zeroed; false where it cannot be had.
bool AllocRing(DecompressInfo* info, CoefControllerImpl* coef, uint32_t rows) {
  coef->RingRowBlocks = RowBlocks(info);
  coef->RingRows = rows;
  const size_t bytes = size_t{rows} * coef->RingRowBlocks * sizeof(Block);
  coef->Ring = static_cast<Block*>(AllocThreadMemory(info, bytes));
  if (coef->Ring == nullptr) return false;
  ZeroMemory(coef->Ring, bytes);
  return true;
}

// Sets single-pass mode up for the lane, where the decode has threads and their ring can be had.
void PrepareLane(DecompressInfo* info, CoefControllerImpl* coef) {
  if (AllocRing(info, coef, DecodeThreadCount(info) > 2 ? kRingRowsWithTeam : kRingRowsAlone)) {
    coef->pub.DecompressData = DecompressAhead;
  }
}

// ---------------------------------------------------------------------------------------------
// Single-pass mode with restart-marker bands: the helpers decode and transform a wave of bands
// (two for each helper) into sample rows of their own while the calling thread hands the rows
// of the wave before on, copied into the main buffer, with the traces of their restarts; the
// bands no helper has taken by then the calling thread decodes itself.

// The most memory a helper's share of the bands may take: two bands' blocks and the sample rows
// of four bands.
constexpr size_t kBandBytesPerHelper = size_t{2} << 20;

// The bands' memory, outside the pools, in one block: this record, then the ring's row images
// (two waves of bands' iMCU rows), their row pointers and samples, then each part's blocks.
struct BandRing {
  RestartBands Bands;
  // The object, its error manager and its source as the posted wave's bands read them, so that
  // the calling thread may go on changing its own meanwhile.
  DecompressInfo Snapshot;
  ErrorManager SnapshotErr;
  SourceManager SnapshotSrc;
  uint32_t WaveBands;        // bands of a wave: two for each helper
  uint32_t RowBlocks;        // blocks of one iMCU row
  uint32_t First;            // the posted wave: its first band
  uint32_t Count;            // and its bands; 0 when none is posted
  uint32_t Used;             // bands from the scan's first on that decoded cleanly
  bool Clean[kMaxWaveBands]; // by band of the posted wave: it decoded cleanly
  SampleArray* RowImages;    // by ring row, kMaxComponents entries: its rows by component
  Block* Blocks;             // by part: one band's blocks, zeroed between bands
};

size_t AlignUp64(size_t bytes) {
  return (bytes + 63) & ~size_t{63};
}

// Sample rows and samples of one iMCU row, over the components a transform writes.
struct RowSamples {
  size_t Rows = 0;
  size_t Bytes = 0;
};

RowSamples SamplesOfRow(const DecompressInfo* info) {
  RowSamples row;
  for (int32_t ci = 0; ci < info->NumComponents; ci++) {
    const ComponentInfo& comp = info->CompInfo[ci];
    if (!comp.ComponentNeeded) continue;
    const size_t rows = static_cast<size_t>(comp.VSampFactor) * comp.DctScaledSize;
    row.Rows += rows;
    row.Bytes += rows * comp.WidthInBlocks * static_cast<size_t>(comp.DctScaledSize);
  }
  return row;
}

// Points every ring row's image at its rows and samples, carved from memory.
void LayRingRows(const DecompressInfo* info, BandRing* ring, uint32_t ringRows, uint8_t* memory,
                 size_t pointerBytes) {
  auto* pointers = reinterpret_cast<SampleRow*>(memory);
  Sample* samples = memory + pointerBytes;
  for (uint32_t r = 0; r < ringRows; r++) {
    SampleArray* image = ring->RowImages + size_t{r} * kMaxComponents;
    for (int32_t ci = 0; ci < kMaxComponents; ci++) {
      image[ci] = nullptr;
      if (ci >= info->NumComponents || !info->CompInfo[ci].ComponentNeeded) continue;
      const ComponentInfo& comp = info->CompInfo[ci];
      const auto width = static_cast<size_t>(comp.WidthInBlocks) * comp.DctScaledSize;
      image[ci] = pointers;
      for (int32_t y = 0; y < comp.VSampFactor * comp.DctScaledSize; y++) {
        *pointers++ = samples;
        samples += width;
      }
    }
  }
}

// The bands' memory for a wave of waveBands bands; null where bands cannot serve the scan or
// their memory cannot be had.
BandRing* MakeBandRing(DecompressInfo* info, uint32_t waveBands) {
  RestartBands bands;
  const uint32_t rowBlocks = RowBlocks(info);
  if (!PlanRestartBands(info, rowBlocks, bands)) return nullptr;
  const uint32_t ringRows = 2 * waveBands * bands.BandRows;
  const RowSamples row = SamplesOfRow(info);
  const size_t imageBytes = AlignUp64(size_t{ringRows} * kMaxComponents * sizeof(SampleArray));
  const size_t pointerBytes = AlignUp64(size_t{ringRows} * row.Rows * sizeof(SampleRow));
  const size_t sampleBytes = AlignUp64(size_t{ringRows} * row.Bytes);
  const size_t blockBytes = size_t{waveBands} * bands.BandRows * rowBlocks * sizeof(Block);
  if (sampleBytes + blockBytes > kBandBytesPerHelper * waveBands / 2) return nullptr;
  const size_t headBytes = AlignUp64(sizeof(BandRing));
  auto* memory = static_cast<uint8_t*>(
      AllocThreadMemory(info, headBytes + imageBytes + pointerBytes + sampleBytes + blockBytes));
  if (memory == nullptr) return nullptr;
  auto* ring = new (memory) BandRing{};
  ring->Bands = bands;
  ring->WaveBands = waveBands;
  ring->RowBlocks = rowBlocks;
  ring->RowImages = reinterpret_cast<SampleArray*>(memory + headBytes);
  LayRingRows(info, ring, ringRows, memory + headBytes + imageBytes, pointerBytes);
  ring->Blocks =
      reinterpret_cast<Block*>(memory + headBytes + imageBytes + pointerBytes + sampleBytes);
  ZeroMemory(ring->Blocks, blockBytes);
  return ring;
}

// The image of the ring row that holds row j of band.
SampleImage BandRowImage(const BandRing* ring, uint32_t band, uint32_t j) {
  const uint32_t slot = band % (2 * ring->WaveBands);
  return ring->RowImages + (size_t{slot} * ring->Bands.BandRows + j) * kMaxComponents;
}

// A part of the posted wave: each of its bands decoded into the part's blocks, then,
// where it decoded cleanly, transformed into its ring rows; the blocks are left zeroed.
void DecodeBandsPart(void* context, int32_t part, int32_t parts) {
  auto* ring = static_cast<BandRing*>(context);
  DecompressInfo* info = &ring->Snapshot;
  const uint32_t bandRows = ring->Bands.BandRows;
  Block* const blocks =
      ring->Blocks + size_t{static_cast<uint32_t>(part)} * bandRows * ring->RowBlocks;
  for (auto i = static_cast<uint32_t>(part); i < ring->Count; i += static_cast<uint32_t>(parts)) {
    const uint32_t band = ring->First + i;
    ring->Clean[i] = DecodeBand(info, ring->Bands, band, blocks);
    if (!ring->Clean[i]) {
      ZeroMemory(blocks, size_t{bandRows} * ring->RowBlocks * sizeof(Block));
      continue;
    }
    for (uint32_t j = 0; j < bandRows; j++) {
      RingRowJob job{info, blocks + size_t{j} * ring->RowBlocks, BandRowImage(ring, band, j),
                     McuRowsInIMcuRow(info, band * bandRows + j), false};
      TransformRingRowPart(&job, 0, 1);
    }
  }
}

// Posts the wave of bands from first on, as many as a wave has and the markers allow.
void PostWave(DecompressInfo* info, BandRing* ring, uint32_t first) {
  ring->First = first;
  ring->Count = FindBands(ring->Bands, first + ring->WaveBands) - first;
  if (ring->Count == 0) return;
  ring->Snapshot = *info;
  ring->SnapshotErr = *info->Err;
  ring->SnapshotSrc = *info->Src;
  ring->Snapshot.Err = &ring->SnapshotErr;
  ring->Snapshot.Src = &ring->SnapshotSrc;
  PostTeam(info, DecodeBandsPart, ring, static_cast<int32_t>(ring->Count));
}

// Waits for the posted wave: the bands used grow by its clean ones from its first on.
void AwaitWave(DecompressInfo* info, BandRing* ring) {
  AwaitTeam(info);
  uint32_t clean = 0;
  while (clean < ring->Count && ring->Clean[clean]) clean++;
  ring->Used = ring->First + clean;
  ring->Count = 0;
}

// Copies a ring row's samples into the main buffer's rows.
void CopyRingRow(const DecompressInfo* info, SampleImage from, SampleImage to) {
  for (int32_t ci = 0; ci < info->NumComponents; ci++) {
    if (from[ci] == nullptr) continue;
    const ComponentInfo& comp = info->CompInfo[ci];
    CopySampleRows(from[ci], 0, to[ci], 0, comp.VSampFactor * comp.DctScaledSize,
                   comp.WidthInBlocks * static_cast<uint32_t>(comp.DctScaledSize));
  }
}

// Single-pass mode with bands: at a wave's first row, waits for it and posts the next; hands
// the row on from the ring; from the first band not decoded cleanly on, the one-thread decode.
int DecompressBands(DecompressInfo* info, SampleImage outputBuf) {
  CoefControllerImpl* coef = ControllerOf(info);
  BandRing* ring = coef->Bands;
  const uint32_t row = info->InputIMcuRow;
  const uint32_t band = row / ring->Bands.BandRows;
  if (ring->Count > 0 && band == ring->First) {
    const uint32_t next = ring->First + ring->Count;
    AwaitWave(info, ring);
    if (ring->Used == next && next < ring->Bands.Bands) PostWave(info, ring, next);
  }
  if (band >= ring->Used) {
    ResumeAtBand(info, ring->Bands, band);
    coef->pub.DecompressData = DecompressOnePass;
    return DecompressOnePass(info, outputBuf);
  }
  ReplayRowRestarts(info, ring->Bands, row);
  CopyRingRow(info, BandRowImage(ring, band, row % ring->Bands.BandRows), outputBuf);
  info->OutputIMcuRow++;
  return FinishIMcuRow(info);
}

// Sets single-pass mode up for restart-marker bands, where the scan has them, there are
// helpers and the bands' memory can be had; posts the first wave.
bool PrepareBands(DecompressInfo* info, CoefControllerImpl* coef) {
  const int32_t helpers = DecodeThreadCount(info) - 1;
  if (helpers < 1) return false;
  coef->Bands = MakeBandRing(info, 2 * static_cast<uint32_t>(helpers));
  if (coef->Bands == nullptr) return false;
  coef->pub.DecompressData = DecompressBands;
  PostWave(info, coef->Bands, 0);
  return true;
}

// Single-pass mode on decode threads, at the scan's first row: bands where they serve, the lane
// otherwise, the one-thread decode where neither can be had.
int DecompressThreaded(DecompressInfo* info, SampleImage outputBuf) {
  CoefControllerImpl* coef = ControllerOf(info);
  coef->pub.DecompressData = DecompressOnePass;
  if (!PrepareBands(info, coef)) PrepareLane(info, coef);
  return coef->pub.DecompressData(info, outputBuf);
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

// The transform of one iMCU row of the whole-image arrays, split by block columns among the
// team's parts: for each needed component, the window of its array that the row reads.
struct OutputRowJob {
  DecompressInfo* Info;               // the decompression object
  CoefControllerImpl* Coef;           // the controller
  SampleImage OutputBuf;              // the output strips
  BlockArray Windows[kMaxComponents]; // by component: the row's first block row, or null
  bool FirstIMcuRow, LastIMcuRow;     // the row is the image's first, its last
};

// Opens the windows of the iMCU row being output: its own block rows, and with smoothing also
// those of the rows above (when there is one) and below.
void OpenOutputWindows(OutputRowJob& job, bool smoothing) {
  DecompressInfo* info = job.Info;
  job.FirstIMcuRow = info->OutputIMcuRow == 0;
  job.LastIMcuRow = info->OutputIMcuRow >= info->TotalIMcuRows - 1;
  for (int32_t ci = 0; ci < info->NumComponents; ci++) {
    const ComponentInfo* comp = &info->CompInfo[ci];
    job.Windows[ci] = nullptr;
    if (!comp->ComponentNeeded) continue;
    const uint32_t v = static_cast<uint32_t>(comp->VSampFactor);
    uint32_t start = info->OutputIMcuRow * v;
    uint32_t rows = v;
    if (smoothing) {
      rows = job.LastIMcuRow ? static_cast<uint32_t>(BlockRowsInOutputRow(info, comp)) : 2 * v;
      if (!job.FirstIMcuRow) {
        start -= v;
        rows += v;
      }
    }
    job.Windows[ci] =
        info->Mem->AccessVirtualBlockArray(info, job.Coef->WholeImage[ci], start, rows, false);
    if (smoothing && !job.FirstIMcuRow) job.Windows[ci] += v;
  }
}

void TransformOutputRowPart(void* context, int32_t part, int32_t parts) {
  const auto* job = static_cast<const OutputRowJob*>(context);
  DecompressInfo* info = job->Info;
  for (int32_t ci = 0; ci < info->NumComponents; ci++) {
    if (job->Windows[ci] == nullptr) continue;
    ComponentInfo* comp = &info->CompInfo[ci];
    const InverseDctMethod method = info->Idct->Method[ci];
    const int32_t size = comp->DctScaledSize;
    const ColumnSpan columns = PartOf(comp->WidthInBlocks, part, parts);
    SampleArray outputRows = job->OutputBuf[ci];
    for (int32_t r = 0; r < BlockRowsInOutputRow(info, comp); r++) {
      const BlockRow row = job->Windows[ci][r];
      uint32_t outputColumn = columns.First * static_cast<uint32_t>(size);
      for (uint32_t bx = columns.First; bx < columns.End; bx++) {
        method(info, comp, row[bx], outputRows, outputColumn);
        outputColumn += static_cast<uint32_t>(size);
      }
      outputRows += size;
    }
  }
}

// Whole-image mode without smoothing: transforms one iMCU row of the arrays.
int DecompressData(DecompressInfo* info, SampleImage outputBuf) {
  if (!WaitForOutputRow(info)) return InputSuspended;
  OutputRowJob job{info, ControllerOf(info), outputBuf, {}, false, false};
  OpenOutputWindows(job, false);
  RunTeam(info, TransformOutputRowPart, &job, DecodeThreadCount(info));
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

// Transforms the block columns of one block row with smoothing; above and below are the
// neighbouring block rows (or this row itself at the image's edges). The window starts with the
// column left of the first (the first itself at the image's left edge) and the first.
void SmoothBlockRow(DecompressInfo* info, ComponentInfo* comp, const int32_t* latch, BlockRow above,
                    BlockRow row, BlockRow below, SampleArray outputRows, ColumnSpan columns) {
  const InverseDctMethod method = info->Idct->Method[comp->ComponentIndex];
  const uint16_t* q = comp->SavedQuantTable->QuantValues;
  const uint32_t lastColumn = comp->WidthInBlocks - 1;
  const uint32_t first = columns.First;
  const uint32_t left = first == 0 ? 0 : first - 1;
  DcWindow dc;
  dc.Dc1 = above[left][0];
  dc.Dc2 = dc.Dc3 = above[first][0];
  dc.Dc4 = row[left][0];
  dc.Dc5 = dc.Dc6 = row[first][0];
  dc.Dc7 = below[left][0];
  dc.Dc8 = dc.Dc9 = below[first][0];
  uint32_t outputColumn = first * static_cast<uint32_t>(comp->DctScaledSize);
  for (uint32_t bx = first; bx < columns.End; bx++) {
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

void SmoothOutputRowPart(void* context, int32_t part, int32_t parts) {
  const auto* job = static_cast<const OutputRowJob*>(context);
  DecompressInfo* info = job->Info;
  for (int32_t ci = 0; ci < info->NumComponents; ci++) {
    const BlockArray window = job->Windows[ci];
    if (window == nullptr) continue;
    ComponentInfo* comp = &info->CompInfo[ci];
    const int32_t blockRows = BlockRowsInOutputRow(info, comp);
    const ColumnSpan columns = PartOf(comp->WidthInBlocks, part, parts);
    if (columns.First == columns.End) continue;
    const int32_t* latch = job->Coef->CoefBitsLatch + ci * kLatchEntries;
    SampleArray outputRows = job->OutputBuf[ci];
    for (int32_t r = 0; r < blockRows; r++) {
      const BlockRow row = window[r];
      const BlockRow above = (job->FirstIMcuRow && r == 0) ? row : window[r - 1];
      const BlockRow below = (job->LastIMcuRow && r == blockRows - 1) ? row : window[r + 1];
      SmoothBlockRow(info, comp, latch, above, row, below, outputRows, columns);
      outputRows += comp->DctScaledSize;
    }
  }
}

// Whole-image mode with block smoothing: transforms one iMCU row of the arrays.
int DecompressSmoothData(DecompressInfo* info, SampleImage outputBuf) {
  if (!WaitForSmoothingRows(info)) return InputSuspended;
  OutputRowJob job{info, ControllerOf(info), outputBuf, {}, false, false};
  OpenOutputWindows(job, true);
  RunTeam(info, SmoothOutputRowPart, &job, DecodeThreadCount(info));
  return FinishOutputRow(info);
}

void StartOutputPass(DecompressInfo* info) {
  CoefControllerImpl* coef = ControllerOf(info);
  if (coef->pub.CoefArrays != nullptr) {
    const bool smooth = info->DoBlockSmoothing && SmoothingOk(info);
    coef->pub.DecompressData = smooth ? DecompressSmoothData : DecompressData;
  } else if (info->Threads != nullptr && coef->Ring == nullptr && coef->Bands == nullptr) {
    coef->pub.DecompressData = DecompressThreaded;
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
  coef->Ring = nullptr;
  coef->RingRows = 0;
  coef->RingRowBlocks = 0;
  coef->LaneStarted = false;
  coef->LaneSuspended = false;
  coef->Bands = nullptr;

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
