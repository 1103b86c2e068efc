// The memory manager: two pools (permanent and image) released only as a whole, small objects
// packed into blocks, large objects and row arrays in chunks of their own, and whole-image
// "virtual" arrays that modules request first and that are allocated together once every request
// is known.
//
// Every size is computed in 64 bits and checked against the largest object before it reaches
// the system layer, so that no request, however large, can wrap round to a small allocation.

#include "JMemMgr.h"

#include "JAddonMessages.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace vindral {

namespace {

// ErrBadPoolId unless pool names one of the two pools.
void CheckPool(DecompressInfo* info, int pool) {
  if (pool < 0 || pool >= kNumPools) ReportError(info, ErrBadPoolId, pool);
}

size_t AlignSize(size_t size) {
  return (size + kAllocAlignment - 1) & ~(kAllocAlignment - 1);
}

uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  uint64_t sum;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<uint64_t>::max() : sum;
}

uint64_t SaturatingMultiply(uint64_t a, uint64_t b) {
  uint64_t product;
  return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<uint64_t>::max() : product;
}

// ErrOverBudget unless extra more bytes from the system layer keep the pools plus the reserved
// bytes within the budget. The message names the frame, the whole need and the budget.
void CheckBudget(DecompressInfo* info, uint64_t extra) {
  const MemoryManagerState* mem = MemoryManagerOf(info);
  const uint64_t need = SaturatingAdd(
      SaturatingAdd(static_cast<uint64_t>(mem->TotalSpaceAllocated), mem->ReservedBytes), extra);
  if (need <= mem->MemoryBudget) return;
  ReportOverBudget(info, need, mem->MemoryBudget);
}

// A new small-object block with room for size bytes plus the pool's slop; the slop is halved
// while the system layer refuses, down to the minimum.
PoolHeader* NewSmallBlock(DecompressInfo* info, int pool, size_t size, bool firstOfPool) {
  MemoryManagerState* mem = MemoryManagerOf(info);
  size_t slop = firstOfPool ? kFirstPoolSlop[pool] : kExtraPoolSlop[pool];
  slop = std::min(slop, kMaxObjectSize - size);
  CheckBudget(info, size + kPoolHeaderSize);
  // The slop is a convenience: it shrinks rather than push the pools over the budget.
  const uint64_t room = mem->MemoryBudget - (static_cast<uint64_t>(mem->TotalSpaceAllocated) +
                                             mem->ReservedBytes + size + kPoolHeaderSize);
  slop = static_cast<size_t>(std::min<uint64_t>(slop, room));
  void* block;
  while ((block = mem->System.GetSmall(info, size + slop + kPoolHeaderSize)) == nullptr) {
    slop /= 2;
    if (slop < kMinPoolSlop) ReportError(info, ErrOutOfMemory, 2);
  }
  mem->TotalSpaceAllocated += static_cast<int64_t>(size + slop + kPoolHeaderSize);
  auto* header = static_cast<PoolHeader*>(block);
  header->Next = nullptr;
  header->BytesUsed = 0;
  header->BytesLeft = static_cast<uint32_t>(size + slop);
  return header;
}

// An object that lives until its pool is released, packed into the pool's blocks.
void* AllocSmall(DecompressInfo* info, int pool, size_t size) {
  MemoryManagerState* mem = MemoryManagerOf(info);
  if (size > kMaxObjectSize) ReportError(info, ErrOutOfMemory, 1);
  size = AlignSize(size);
  CheckPool(info, pool);

  // The first block, oldest first, with room enough; a new one at the end of the list otherwise.
  PoolHeader* last = nullptr;
  PoolHeader* header = mem->SmallPools[pool];
  while (header != nullptr && header->BytesLeft < size) {
    last = header;
    header = header->Next;
  }
  if (header == nullptr) {
    header = NewSmallBlock(info, pool, size, last == nullptr);
    if (last == nullptr) {
      mem->SmallPools[pool] = header;
    } else {
      last->Next = header;
    }
  }

  void* object = PoolSpace(header) + header->BytesUsed;
  header->BytesUsed += static_cast<uint32_t>(size);
  header->BytesLeft -= static_cast<uint32_t>(size);
  return object;
}

// An object in a block of its own, released with its pool; *zeroed tells whether the system
// layer gave fresh memory that reads as zero.
void* AllocLargeBlock(DecompressInfo* info, int pool, size_t size, bool* zeroed) {
  MemoryManagerState* mem = MemoryManagerOf(info);
  if (size > kMaxObjectSize) ReportError(info, ErrOutOfMemory, 3);
  size = AlignSize(size);
  CheckPool(info, pool);
  CheckBudget(info, size + kPoolHeaderSize);

  auto* header = static_cast<PoolHeader*>(mem->System.GetLarge(info, size + kPoolHeaderSize));
  if (header == nullptr) ReportError(info, ErrOutOfMemory, 4);
  *zeroed = mem->System.LargeComesZeroed != nullptr &&
            mem->System.LargeComesZeroed(info, size + kPoolHeaderSize);
  mem->TotalSpaceAllocated += static_cast<int64_t>(size + kPoolHeaderSize);
  header->Next = mem->LargePools[pool];
  header->BytesUsed = static_cast<uint32_t>(size);
  header->BytesLeft = 0;
  mem->LargePools[pool] = header;
  return PoolSpace(header);
}

void* AllocLarge(DecompressInfo* info, int pool, size_t size) {
  bool zeroed;
  return AllocLargeBlock(info, pool, size, &zeroed);
}

// A two-dimensional array of rows of rowBytes each: a small array of row pointers, the rows in
// as few large chunks as the largest object allows, consecutive within a chunk.
template <typename Row>
Row* AllocRows(DecompressInfo* info, int pool, uint64_t rowBytes, uint32_t rows) {
  MemoryManagerState* mem = MemoryManagerOf(info);
  if (rowBytes > kMaxObjectSize) ReportError(info, ErrWidthOverflow);
  // Rows of no bytes all fit in one (empty) chunk.
  uint64_t rowsPerChunk = rowBytes == 0 ? rows : kMaxObjectSize / rowBytes;
  rowsPerChunk = std::min<uint64_t>(rowsPerChunk, rows);
  mem->LastRowsPerChunk = static_cast<uint32_t>(rowsPerChunk);

  auto* result = static_cast<Row*>(AllocSmall(info, pool, uint64_t{rows} * sizeof(Row)));
  bool allZeroed = true;
  uint32_t current = 0;
  while (current < rows) {
    const auto count = static_cast<uint32_t>(std::min<uint64_t>(rowsPerChunk, rows - current));
    bool zeroed;
    auto* chunk = static_cast<char*>(AllocLargeBlock(info, pool, count * rowBytes, &zeroed));
    allZeroed = allZeroed && zeroed;
    for (uint32_t i = 0; i < count; i++) {
      result[current++] = reinterpret_cast<Row>(chunk);
      chunk += rowBytes;
    }
  }
  mem->LastRowsComeZeroed = allZeroed;
  return result;
}

SampleArray AllocSampleArray(DecompressInfo* info, int pool, uint32_t samplesPerRow,
                             uint32_t rows) {
  return AllocRows<SampleRow>(info, pool, uint64_t{samplesPerRow} * sizeof(Sample), rows);
}

BlockArray AllocBlockArray(DecompressInfo* info, int pool, uint32_t blocksPerRow, uint32_t rows) {
  return AllocRows<BlockRow>(info, pool, uint64_t{blocksPerRow} * sizeof(Block), rows);
}

// What tells the two kinds of virtual array apart: elements per row, their size, their rows.
uint32_t RowElements(const VirtualSampleArrayControl* array) {
  return array->SamplesPerRow;
}
uint32_t RowElements(const VirtualBlockArrayControl* array) {
  return array->BlocksPerRow;
}
uint64_t RowBytes(const VirtualSampleArrayControl* array) {
  return uint64_t{RowElements(array)} * sizeof(Sample);
}
uint64_t RowBytes(const VirtualBlockArrayControl* array) {
  return uint64_t{RowElements(array)} * sizeof(Block);
}
SampleArray AllocArrayRows(DecompressInfo* info, const VirtualSampleArrayControl* array,
                           uint32_t rows) {
  return AllocSampleArray(info, PoolImage, array->SamplesPerRow, rows);
}
BlockArray AllocArrayRows(DecompressInfo* info, const VirtualBlockArrayControl* array,
                          uint32_t rows) {
  return AllocBlockArray(info, PoolImage, array->BlocksPerRow, rows);
}
VirtualSampleArrayControl*& VirtualList(MemoryManagerState* mem, VirtualSampleArrayControl*) {
  return mem->VirtualSampleArrays;
}
VirtualBlockArrayControl*& VirtualList(MemoryManagerState* mem, VirtualBlockArrayControl*) {
  return mem->VirtualBlockArrays;
}

// Registers a whole-image array in the image pool; its rows are allocated by
// RealizeVirtualArrays.
template <typename Control>
Control* RequestVirtualArray(DecompressInfo* info, int pool, bool preZero, uint32_t rowElements,
                             uint32_t rows, uint32_t maxAccess) {
  if (pool != PoolImage) ReportError(info, ErrBadPoolId, pool);
  auto* array = static_cast<Control*>(AllocSmall(info, pool, sizeof(Control)));
  *array = Control{};
  array->MemBuffer = nullptr;
  array->RowsInArray = rows;
  if constexpr (std::is_same_v<Control, VirtualSampleArrayControl>) {
    array->SamplesPerRow = rowElements;
  } else {
    array->BlocksPerRow = rowElements;
  }
  array->MaxAccess = maxAccess;
  array->PreZero = preZero;
  array->BackingStoreOpen = false;
  Control*& list = VirtualList(MemoryManagerOf(info), array);
  array->Next = list;
  list = array;
  return array;
}

VirtualSampleArray RequestVirtualSampleArray(DecompressInfo* info, int pool, bool preZero,
                                             uint32_t samplesPerRow, uint32_t rows,
                                             uint32_t maxAccess) {
  return RequestVirtualArray<VirtualSampleArrayControl>(info, pool, preZero, samplesPerRow, rows,
                                                        maxAccess);
}

VirtualBlockArray RequestVirtualBlockArray(DecompressInfo* info, int pool, bool preZero,
                                           uint32_t blocksPerRow, uint32_t rows,
                                           uint32_t maxAccess) {
  return RequestVirtualArray<VirtualBlockArrayControl>(info, pool, preZero, blocksPerRow, rows,
                                                       maxAccess);
}

// Adds the space of the unrealized arrays of one list: per minimum height (MaxAccess rows each)
// and in all. The sums saturate; the allocation itself then refuses what cannot be had.
template <typename Control>
void AddUnrealizedSpace(const Control* array, uint64_t& perMinHeight, uint64_t& maximum) {
  for (; array != nullptr; array = array->Next) {
    if (array->MemBuffer != nullptr) continue;
    perMinHeight =
        SaturatingAdd(perMinHeight, SaturatingMultiply(array->MaxAccess, RowBytes(array)));
    maximum = SaturatingAdd(maximum, SaturatingMultiply(array->RowsInArray, RowBytes(array)));
  }
}

// Allocates the rows of the unrealized arrays of one list, newest first.
template <typename Control>
void RealizeList(DecompressInfo* info, Control* array, uint64_t maxHeights) {
  for (; array != nullptr; array = array->Next) {
    if (array->MemBuffer != nullptr) continue;
    // Windows of MaxAccess rows that the whole array spans (an empty array spans none; a zero
    // MaxAccess, which no access can use, counts as 1 so that nothing divides by zero).
    const uint64_t rows = array->RowsInArray;
    const uint64_t heightsNeeded =
        rows == 0 ? 0 : (rows - 1) / std::max<uint64_t>(array->MaxAccess, 1) + 1;
    if (heightsNeeded <= maxHeights) {
      array->RowsInMem = array->RowsInArray;
    } else {
      // Part of the array would have to live in a backing store, which this system layer
      // refuses (ErrBackingStoreNotSupported).
      array->RowsInMem = static_cast<uint32_t>(
          std::min<uint64_t>(maxHeights * array->MaxAccess, array->RowsInArray));
      OpenBackingStore(
          info, &array->BackingStore,
          static_cast<int64_t>(std::min<uint64_t>(SaturatingMultiply(rows, RowBytes(array)),
                                                  std::numeric_limits<int64_t>::max())));
    }
    array->MemBuffer = AllocArrayRows(info, array, array->RowsInMem);
    array->RowsPerChunk = MemoryManagerOf(info)->LastRowsPerChunk;
    array->ComesZeroed = MemoryManagerOf(info)->LastRowsComeZeroed;
    array->CurStartRow = 0;
    array->FirstUndefRow = 0;
    array->FirstUnseenRow = 0;
    array->Dirty = false;
  }
}

// Allocates every registered array not yet allocated; run once per image after all modules
// have made their requests.
void RealizeVirtualArrays(DecompressInfo* info) {
  MemoryManagerState* mem = MemoryManagerOf(info);
  uint64_t perMinHeight = 0;
  uint64_t maximum = 0;
  AddUnrealizedSpace(mem->VirtualSampleArrays, perMinHeight, maximum);
  AddUnrealizedSpace(mem->VirtualBlockArrays, perMinHeight, maximum);
  if (perMinHeight == 0) return;
  // All of it is held in memory (see MemoryAvailable), so the whole of it must fit the budget;
  // a file that claims a huge frame is refused here, before any of its arrays is allocated.
  CheckBudget(info, maximum);

  constexpr uint64_t kInt64Max = std::numeric_limits<int64_t>::max();
  const int64_t available =
      MemoryAvailable(info, static_cast<int64_t>(std::min(perMinHeight, kInt64Max)),
                      static_cast<int64_t>(std::min(maximum, kInt64Max)), mem->TotalSpaceAllocated);
  uint64_t maxHeights = kUnlimitedHeights;
  if (available < 0 || static_cast<uint64_t>(available) < std::min(maximum, kInt64Max)) {
    maxHeights = std::max<uint64_t>(
        static_cast<uint64_t>(std::max<int64_t>(available, 0)) / perMinHeight, 1);
  }
  RealizeList(info, mem->VirtualSampleArrays, maxHeights);
  RealizeList(info, mem->VirtualBlockArrays, maxHeights);
}

// The window of rows startRow .. startRow + rows - 1 of a realized array. Rows are handed out
// in order: a writer may not skip undefined rows, and undefined rows read as zero only with
// PreZero.
template <typename Control>
auto AccessVirtualArray(DecompressInfo* info, Control* array, uint32_t startRow, uint32_t rows,
                        bool writable) -> decltype(array->MemBuffer) {
  const uint64_t end = uint64_t{startRow} + rows;
  if (end > array->RowsInArray || rows > array->MaxAccess || array->MemBuffer == nullptr) {
    ReportError(info, ErrBadVirtualAccess);
  }
  // No backing store is ever open (OpenBackingStore refuses), so a window that is not in memory
  // cannot be paged in.
  if (startRow < array->CurStartRow || end > uint64_t{array->CurStartRow} + array->RowsInMem) {
    ReportError(info, ErrVirtualBug);
  }

  if (array->FirstUndefRow < end) {
    uint32_t undefStart;
    if (array->FirstUndefRow < startRow) {
      if (writable) ReportError(info, ErrBadVirtualAccess);
      undefStart = startRow;
    } else {
      undefStart = array->FirstUndefRow;
    }
    if (writable) array->FirstUndefRow = static_cast<uint32_t>(end);
    if (array->PreZero) {
      // Rows of fresh zero memory that no access has handed out yet still read as zero.
      uint64_t zeroEnd = end;
      if (array->ComesZeroed) {
        zeroEnd = std::min<uint64_t>(end, std::max<uint64_t>(undefStart, array->FirstUnseenRow));
      }
      const size_t rowBytes = RowBytes(array);
      for (uint64_t row = undefStart; row < zeroEnd; row++) {
        ZeroMemory(array->MemBuffer[row - array->CurStartRow], rowBytes);
      }
    } else if (!writable) {
      ReportError(info, ErrBadVirtualAccess);
    }
  }
  if (end > array->FirstUnseenRow) array->FirstUnseenRow = static_cast<uint32_t>(end);
  if (writable) array->Dirty = true;
  return array->MemBuffer + (startRow - array->CurStartRow);
}

SampleArray AccessVirtualSampleArray(DecompressInfo* info, VirtualSampleArray array,
                                     uint32_t startRow, uint32_t rows, bool writable) {
  return AccessVirtualArray(info, array, startRow, rows, writable);
}

BlockArray AccessVirtualBlockArray(DecompressInfo* info, VirtualBlockArray array, uint32_t startRow,
                                   uint32_t rows, bool writable) {
  return AccessVirtualArray(info, array, startRow, rows, writable);
}

// Closes every open backing store of one list of virtual arrays.
template <typename Control> void CloseBackingStores(DecompressInfo* info, Control* array) {
  for (; array != nullptr; array = array->Next) {
    if (array->BackingStoreOpen) {
      array->BackingStoreOpen = false;
      array->BackingStore.CloseBackingStore(info, &array->BackingStore);
    }
  }
}

// Returns every block of a list to the system layer; the list is emptied first.
void ReleaseBlocks(DecompressInfo* info, PoolHeader*& list,
                   void (*release)(DecompressInfo*, void*, size_t)) {
  MemoryManagerState* mem = MemoryManagerOf(info);
  PoolHeader* header = list;
  list = nullptr;
  while (header != nullptr) {
    PoolHeader* next = header->Next;
    const size_t size = size_t{header->BytesUsed} + header->BytesLeft + kPoolHeaderSize;
    release(info, header, size);
    mem->TotalSpaceAllocated -= static_cast<int64_t>(size);
    header = next;
  }
}

// Releases a whole pool: its virtual arrays (image pool), large objects and small blocks.
void FreePool(DecompressInfo* info, int pool) {
  MemoryManagerState* mem = MemoryManagerOf(info);
  CheckPool(info, pool);
  if (pool == PoolImage) {
    CloseBackingStores(info, mem->VirtualSampleArrays);
    CloseBackingStores(info, mem->VirtualBlockArrays);
    mem->VirtualSampleArrays = nullptr;
    mem->VirtualBlockArrays = nullptr;
  }
  ReleaseBlocks(info, mem->LargePools[pool], mem->System.FreeLarge);
  ReleaseBlocks(info, mem->SmallPools[pool], mem->System.FreeSmall);
}

// Releases everything, the manager itself included.
void SelfDestruct(DecompressInfo* info) {
  FreePool(info, PoolImage);
  FreePool(info, PoolPermanent);
  FreeSmall(info, info->Mem, sizeof(MemoryManagerState));
  info->Mem = nullptr;
  MemoryTerm(info);
}

} // namespace

void InitMemoryManager(DecompressInfo* info) {
  info->Mem = nullptr;
  MemoryInit(info);
  auto* mem = static_cast<MemoryManagerState*>(GetSmall(info, sizeof(MemoryManagerState)));
  if (mem == nullptr) {
    MemoryTerm(info);
    ReportError(info, ErrOutOfMemory, 0);
  }
  mem->pub.AllocSmall = AllocSmall;
  mem->pub.AllocLarge = AllocLarge;
  mem->pub.AllocSampleArray = AllocSampleArray;
  mem->pub.AllocBlockArray = AllocBlockArray;
  mem->pub.RequestVirtualSampleArray = RequestVirtualSampleArray;
  mem->pub.RequestVirtualBlockArray = RequestVirtualBlockArray;
  mem->pub.RealizeVirtualArrays = RealizeVirtualArrays;
  mem->pub.AccessVirtualSampleArray = AccessVirtualSampleArray;
  mem->pub.AccessVirtualBlockArray = AccessVirtualBlockArray;
  mem->pub.FreePool = FreePool;
  mem->pub.SelfDestruct = SelfDestruct;
  for (int pool = 0; pool < kNumPools; pool++) {
    mem->SmallPools[pool] = nullptr;
    mem->LargePools[pool] = nullptr;
  }
  mem->VirtualSampleArrays = nullptr;
  mem->VirtualBlockArrays = nullptr;
  mem->TotalSpaceAllocated = sizeof(MemoryManagerState);
  mem->LastRowsPerChunk = 0;
  mem->LastRowsComeZeroed = false;
  mem->System = {GetSmall, FreeSmall, GetLarge, FreeLarge, LargeBlockComesZeroed};
  mem->MemoryBudget = kDefaultMemoryBudget;
  mem->ReservedBytes = 0;
  info->Mem = &mem->pub;
}

void SetMemoryBudget(DecompressInfo* info, uint64_t budget) {
  MemoryManagerOf(info)->MemoryBudget = budget;
}

void ReserveMemoryOutsidePools(DecompressInfo* info, uint64_t bytes) {
  MemoryManagerState* mem = MemoryManagerOf(info);
  mem->ReservedBytes = 0;
  CheckBudget(info, bytes);
  mem->ReservedBytes = bytes;
}

} // namespace vindral
