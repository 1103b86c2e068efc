// The main buffer controller: owns the sample buffer between the coefficient controller, which
// fills it an iMCU row at a time, and the post-processing controller, which takes it row group
// by row group. When the upsampler needs the rows above and below each row group, two lists of
// row pointers let the neighbouring iMCU rows be reached without copying a sample.

#include "JpegInternal.h"

namespace vindral {

namespace {

// States of the context routine.
constexpr int32_t kPrepareIMcuRow = 0; // about to hand on a freshly decoded iMCU row
constexpr int32_t kProcessIMcuRow = 1; // handing on the row groups of the iMCU row
constexpr int32_t kPostponedGroup = 2; // handing on the last group of the previous iMCU row

// The controller's record: the interface, then its own state.
struct MainControllerImpl {
  MainController pub;                    // StartPass, ProcessData
  SampleArray Workspace[kMaxComponents]; // per component: M row groups, M + 2 in context mode
  bool BufferFull;                       // an iMCU row has been received, not yet fully handed on
  uint32_t RowGroupIndex;                // next row group to hand on (advanced by the post side)
  SampleImage PointerLists[2];           // context mode: per component, the two row-pointer lists
  int32_t WhichList;                     // 0 or 1: the list that holds the current iMCU row
  int32_t ContextState;                  // kPrepareIMcuRow, kProcessIMcuRow or kPostponedGroup
  uint32_t RowGroupsAvailable;           // row groups that may be handed on in the current step
  uint32_t IMcuRowsRead;                 // iMCU rows received so far in this pass
};

MainControllerImpl* ControllerOf(DecompressInfo* info) {
  return reinterpret_cast<MainControllerImpl*>(info->Main);
}

// Sample rows of a component in one row group.
uint32_t RowGroupHeight(const DecompressInfo* info, const ComponentInfo& comp) {
  return static_cast<uint32_t>(comp.VSampFactor * comp.DctScaledSize / info->MinDctScaledSize);
}

// Row groups in one iMCU row.
uint32_t GroupsPerIMcuRow(const DecompressInfo* info) {
  return static_cast<uint32_t>(info->MinDctScaledSize);
}

// Allocates both pointer lists of every component: per component one block holding both lists,
// each list of M + 4 row groups addressed from row group -1, so that the lists' own pointer
// points at row group 0.
void AllocPointerLists(DecompressInfo* info, MainControllerImpl* main) {
  const uint32_t m = GroupsPerIMcuRow(info);
  auto* lists = static_cast<SampleArray*>(info->Mem->AllocSmall(
      info, PoolImage, 2 * static_cast<size_t>(info->NumComponents) * sizeof(SampleArray)));
  main->PointerLists[0] = lists;
  main->PointerLists[1] = lists + info->NumComponents;
  for (int32_t ci = 0; ci < info->NumComponents; ci++) {
    const size_t rgroup = RowGroupHeight(info, info->CompInfo[ci]);
    const size_t listRows = rgroup * (m + 4);
    auto* rows = static_cast<SampleArray>(
        info->Mem->AllocSmall(info, PoolImage, 2 * listRows * sizeof(SampleRow)));
    main->PointerLists[0][ci] = rows + rgroup;
    main->PointerLists[1][ci] = rows + listRows + rgroup;
  }
}

// Builds the two lists at the start of a pass: both address the workspace in order, except
// that list 1 swaps the last two row groups of an iMCU row with the two extra ones, and list 0
// makes the top row of the image its own context above.
void BuildPointerLists(DecompressInfo* info, MainControllerImpl* main) {
  const uint32_t m = GroupsPerIMcuRow(info);
  for (int32_t ci = 0; ci < info->NumComponents; ci++) {
    const uint32_t rgroup = RowGroupHeight(info, info->CompInfo[ci]);
    const SampleArray work = main->Workspace[ci];
    const SampleArray list0 = main->PointerLists[0][ci];
    const SampleArray list1 = main->PointerLists[1][ci];
    const int64_t first = -int64_t{rgroup};
    const int64_t end = int64_t{rgroup} * (m + 3);
    // Positions that nothing below sets yet (group -1 and group M + 2) start at the top row,
    // so that no list ever holds a stray pointer; the wraparound step gives them their rows.
    for (int64_t i = first; i < end; i++) {
      list0[i] = work[0];
      list1[i] = work[0];
    }
    for (uint32_t i = 0; i < rgroup * (m + 2); i++) {
      list0[i] = work[i];
      list1[i] = work[i];
    }
    for (uint32_t i = 0; i < 2 * rgroup; i++) {
      list1[rgroup * (m - 2) + i] = work[rgroup * m + i];
      list1[rgroup * m + i] = work[rgroup * (m - 2) + i];
    }
    // The rows above list 0's first group are already the top row itself.
  }
}

// After the first iMCU row: each list's context above becomes the last row group of the
// previous iMCU row (position M + 1 of the same list), and its context below the first group
// of the next one (position 0).
void SetWraparoundPointers(DecompressInfo* info, MainControllerImpl* main) {
  const uint32_t m = GroupsPerIMcuRow(info);
  for (int32_t ci = 0; ci < info->NumComponents; ci++) {
    const int64_t rgroup = RowGroupHeight(info, info->CompInfo[ci]);
    for (int list = 0; list < 2; list++) {
      const SampleArray rows = main->PointerLists[list][ci];
      for (int64_t i = 0; i < rgroup; i++) {
        rows[i - rgroup] = rows[rgroup * (m + 1) + i];
        rows[rgroup * (m + 2) + i] = rows[i];
      }
    }
  }
}

// The last iMCU row: only its real row groups are handed on, and the last real row of each
// component is repeated below it, padding the last partial row group and giving it a context
// row below.
void SetBottomPointers(DecompressInfo* info, MainControllerImpl* main) {
  for (int32_t ci = 0; ci < info->NumComponents; ci++) {
    const ComponentInfo& comp = info->CompInfo[ci];
    const uint32_t rgroup = RowGroupHeight(info, comp);
    const uint32_t imcuHeight = static_cast<uint32_t>(comp.VSampFactor * comp.DctScaledSize);
    uint32_t rowsLeft = comp.DownsampledHeight % imcuHeight;
    if (rowsLeft == 0) rowsLeft = imcuHeight;
    if (ci == 0) main->RowGroupsAvailable = (rowsLeft - 1) / rgroup + 1;
    const SampleArray rows = main->PointerLists[main->WhichList][ci];
    const SampleRow lastRow = rows[rowsLeft - 1];
    for (uint32_t i = 0; i < 2 * rgroup; i++) rows[rowsLeft + i] = lastRow;
  }
}

// Simple mode: decode an iMCU row into the workspace, then hand its row groups on.
void ProcessDataSimple(DecompressInfo* info, SampleArray outputBuf, uint32_t* outRowCtr,
                       uint32_t outRowsAvail) {
  MainControllerImpl* main = ControllerOf(info);
  const uint32_t m = GroupsPerIMcuRow(info);
  if (!main->BufferFull) {
    if (info->CoefCtl->DecompressData(info, main->Workspace) == InputSuspended) return;
    main->BufferFull = true;
  }
  // Row groups below the image are offered too; the post-processing side stops at the image's
  // last row by itself.
  info->Post->ProcessRows(info, main->Workspace, &main->RowGroupIndex, m, outputBuf, outRowCtr,
                          outRowsAvail);
  if (main->RowGroupIndex >= m) {
    main->BufferFull = false;
    main->RowGroupIndex = 0;
  }
}

// Context mode: as the simple mode, but each iMCU row's last row group waits until the next
// iMCU row has arrived to serve as its context below.
void ProcessDataContext(DecompressInfo* info, SampleArray outputBuf, uint32_t* outRowCtr,
                        uint32_t outRowsAvail) {
  MainControllerImpl* main = ControllerOf(info);
  const uint32_t m = GroupsPerIMcuRow(info);
  if (!main->BufferFull) {
    if (info->CoefCtl->DecompressData(info, main->PointerLists[main->WhichList]) ==
        InputSuspended) {
      return;
    }
    main->BufferFull = true;
    main->IMcuRowsRead++;
  }

  if (main->ContextState == kPostponedGroup) {
    info->Post->ProcessRows(info, main->PointerLists[main->WhichList], &main->RowGroupIndex,
                            main->RowGroupsAvailable, outputBuf, outRowCtr, outRowsAvail);
    if (main->RowGroupIndex < main->RowGroupsAvailable) return; // the caller's rows are full
    main->ContextState = kPrepareIMcuRow;
    if (*outRowCtr >= outRowsAvail) return;
  }

  if (main->ContextState == kPrepareIMcuRow) {
    main->RowGroupIndex = 0;
    main->RowGroupsAvailable = m - 1; // the last group waits for its context below
    if (main->IMcuRowsRead == info->TotalIMcuRows) SetBottomPointers(info, main);
    main->ContextState = kProcessIMcuRow;
  }

  // kProcessIMcuRow
  info->Post->ProcessRows(info, main->PointerLists[main->WhichList], &main->RowGroupIndex,
                          main->RowGroupsAvailable, outputBuf, outRowCtr, outRowsAvail);
  if (main->RowGroupIndex < main->RowGroupsAvailable) return;
  if (main->IMcuRowsRead == 1) SetWraparoundPointers(info, main);
  // The postponed group M - 1 of this iMCU row is found at position M + 1 of the other list,
  // into which the next iMCU row is decoded.
  main->WhichList = 1 - main->WhichList;
  main->BufferFull = false;
  main->RowGroupIndex = m + 1;
  main->RowGroupsAvailable = m + 2;
  main->ContextState = kPostponedGroup;
}

// The final pass of two-pass quantization: the post-processing controller replays its own
// store, no input is needed.
void ProcessDataCrank(DecompressInfo* info, SampleArray outputBuf, uint32_t* outRowCtr,
                      uint32_t outRowsAvail) {
  uint32_t dummyRowGroup = 0;
  info->Post->ProcessRows(info, nullptr, &dummyRowGroup, 0, outputBuf, outRowCtr, outRowsAvail);
}

// Prepares an output pass.
void StartPass(DecompressInfo* info, BufferMode mode) {
  MainControllerImpl* main = ControllerOf(info);
  switch (mode) {
  case BufferMode::PassThrough:
    if (info->Upsample->NeedsContextRows) {
      main->pub.ProcessData = ProcessDataContext;
      BuildPointerLists(info, main);
      main->WhichList = 0;
      main->ContextState = kPrepareIMcuRow;
      main->IMcuRowsRead = 0;
    } else {
      main->pub.ProcessData = ProcessDataSimple;
    }
    main->BufferFull = false;
    main->RowGroupIndex = 0;
    break;
  case BufferMode::ReplayStored: main->pub.ProcessData = ProcessDataCrank; break;
  default: ReportError(info, ErrBadBufferMode);
  }
}

} // namespace

// Creates the main controller and its sample buffer: one iMCU row of every component, with two
// extra row groups and the pointer lists when the upsampler needs context rows.
void InitMainController(DecompressInfo* info, bool needFullBuffer) {
  auto* main = static_cast<MainControllerImpl*>(
      info->Mem->AllocSmall(info, PoolImage, sizeof(MainControllerImpl)));
  info->Main = &main->pub;
  main->pub.StartPass = StartPass;
  main->pub.ProcessData = ProcessDataSimple;
  main->BufferFull = false;
  main->RowGroupIndex = 0;
  main->PointerLists[0] = nullptr;
  main->PointerLists[1] = nullptr;
  main->WhichList = 0;
  main->ContextState = kPrepareIMcuRow;
  main->RowGroupsAvailable = 0;
  main->IMcuRowsRead = 0;
  for (SampleArray& rows : main->Workspace) rows = nullptr;

  // A whole-image sample buffer is never needed by this decoder.
  if (needFullBuffer) ReportError(info, ErrBadBufferMode);

  uint32_t groups = GroupsPerIMcuRow(info);
  if (info->Upsample->NeedsContextRows) {
    // The list layout needs at least two row groups per iMCU row.
    if (info->MinDctScaledSize < 2) ReportError(info, ErrNotImplemented);
    AllocPointerLists(info, main);
    groups += 2;
  }

  for (int32_t ci = 0; ci < info->NumComponents; ci++) {
    const ComponentInfo& comp = info->CompInfo[ci];
    const uint32_t width = comp.WidthInBlocks * static_cast<uint32_t>(comp.DctScaledSize);
    const uint32_t rows = RowGroupHeight(info, comp) * groups;
    main->Workspace[ci] = info->Mem->AllocSampleArray(info, PoolImage, width, rows);
    // The rows below the image's last block row are never written by the inverse DCT; clearing
    // them once keeps what the upsampler reads there defined.
    for (uint32_t r = 0; r < rows; r++) ZeroMemory(main->Workspace[ci][r], width);
  }
}

} // namespace vindral
