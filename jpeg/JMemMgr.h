#pragma once
// The memory manager's own records and limits: the pool header, the virtual-array control
// records, the manager's private state and the constants that govern pools and slop. Modules
// need none of this (they use the MemoryManager interface); the manager and its tests do.

#include "JpegInternal.h"

#include <cstddef>
#include <cstdint>

namespace vindral {

// ---------------------------------------------------------------------------------------------
// Limits

// No single request to the system layer may reach this many bytes.
constexpr size_t kMaxAllocChunk = 1000000000;
// Every object size is rounded up to a multiple of this.
constexpr size_t kAllocAlignment = 8;
// Extra room given to the first small-object block of each pool (permanent, image).
constexpr size_t kFirstPoolSlop[kNumPools] = {1600, 16000};
// Extra room given to each later small-object block of each pool.
constexpr size_t kExtraPoolSlop[kNumPools] = {0, 5000};
// The slop is halved on allocation failure until it would fall below this.
constexpr size_t kMinPoolSlop = 50;
// Marks "every row fits in memory" when virtual arrays are realized.
constexpr uint32_t kUnlimitedHeights = 1000000000;

// The header at the start of every block obtained from the system layer; the usable space
// starts right after it, aligned also where pointers are 4 bytes (the header then has padding).
struct alignas(kAllocAlignment) PoolHeader {
  PoolHeader* Next;   // next header of the same list
  uint32_t BytesUsed; // bytes of the usable space handed out
  uint32_t BytesLeft; // bytes of the usable space still free
};

constexpr size_t kPoolHeaderSize = sizeof(PoolHeader);
// The largest object: the maximum chunk less the header that precedes it.
constexpr size_t kMaxObjectSize = kMaxAllocChunk - kPoolHeaderSize;

static_assert(kMaxAllocChunk % kAllocAlignment == 0, "the maximum chunk must be aligned");
static_assert(kPoolHeaderSize % kAllocAlignment == 0, "objects must start aligned");

// ---------------------------------------------------------------------------------------------
// Virtual arrays

// A backing store for the rows of a virtual array that do not fit in memory. The system layer
// here has none (OpenBackingStore refuses), so no store is ever open.
struct BackingStoreInfo {
  void (*ReadBackingStore)(DecompressInfo* info, BackingStoreInfo* store, void* buffer,
                           int64_t fileOffset, int64_t byteCount); // store to memory
  void (*WriteBackingStore)(DecompressInfo* info, BackingStoreInfo* store, void* buffer,
                            int64_t fileOffset, int64_t byteCount);         // memory to store
  void (*CloseBackingStore)(DecompressInfo* info, BackingStoreInfo* store); // release it
  void* Handle; // the store's own handle
};

// A whole-image sample array, reached a window of rows at a time.
struct VirtualSampleArrayControl {
  SampleArray MemBuffer;           // the rows held in memory; null until realized
  uint32_t RowsInArray;            // rows of the whole array
  uint32_t SamplesPerRow;          // samples in each row
  uint32_t MaxAccess;              // most rows a single access may ask for
  uint32_t RowsInMem;              // rows held in MemBuffer
  uint32_t RowsPerChunk;           // rows per large chunk of MemBuffer
  uint32_t CurStartRow;            // array row held in memory row 0
  uint32_t FirstUndefRow;          // rows from here on were never written
  uint32_t FirstUnseenRow;         // rows from here on were never handed out
  bool PreZero;                    // undefined rows read as zero
  bool ComesZeroed;                // MemBuffer is fresh zero memory (rows never handed out)
  bool Dirty;                      // memory rows differ from the backing store
  bool BackingStoreOpen;           // BackingStore has been opened
  VirtualSampleArrayControl* Next; // next registered sample array
  BackingStoreInfo BackingStore;   // where rows outside memory would live
};

// A whole-image coefficient-block array, reached a window of rows at a time.
struct VirtualBlockArrayControl {
  BlockArray MemBuffer;           // the rows held in memory; null until realized
  uint32_t RowsInArray;           // rows of the whole array
  uint32_t BlocksPerRow;          // blocks in each row
  uint32_t MaxAccess;             // most rows a single access may ask for
  uint32_t RowsInMem;             // rows held in MemBuffer
  uint32_t RowsPerChunk;          // rows per large chunk of MemBuffer
  uint32_t CurStartRow;           // array row held in memory row 0
  uint32_t FirstUndefRow;         // rows from here on were never written
  uint32_t FirstUnseenRow;        // rows from here on were never handed out
  bool PreZero;                   // undefined rows read as zero
  bool ComesZeroed;               // MemBuffer is fresh zero memory (rows never handed out)
  bool Dirty;                     // memory rows differ from the backing store
  bool BackingStoreOpen;          // BackingStore has been opened
  VirtualBlockArrayControl* Next; // next registered block array
  BackingStoreInfo BackingStore;  // where rows outside memory would live
};

// ---------------------------------------------------------------------------------------------
// The manager's record

// The system-layer routines the manager obtains and releases its blocks with (jmemnobs by
// default). Kept per manager so that a test can watch or refuse the heap calls of one object.
struct PoolAllocator {
  void* (*GetSmall)(DecompressInfo* info, size_t size);
  void (*FreeSmall)(DecompressInfo* info, void* block, size_t size);
  void* (*GetLarge)(DecompressInfo* info, size_t size);
  void (*FreeLarge)(DecompressInfo* info, void* block, size_t size);
  // Whether the block GetLarge returns for size bytes is fresh memory that reads as zero; when
  // null, none is, and pre-zeroed arrays are always cleared.
  bool (*LargeComesZeroed)(DecompressInfo* info, size_t size);
};

// The system layer's answer for its own GetLarge: blocks it maps afresh read as zero.
bool LargeBlockComesZeroed(DecompressInfo* info, size_t size);

// The memory manager: the public operations first, then the pools. Its size counts towards the
// budget like a block's, so it too is a multiple of the alignment (where pointers are 4 bytes, its
// 64-bit fields alone do not make it one).
struct alignas(kAllocAlignment) MemoryManagerState {
  MemoryManager pub;                              // the operations every module calls
  PoolHeader* SmallPools[kNumPools];              // per pool, small-object blocks, oldest first
  PoolHeader* LargePools[kNumPools];              // per pool, large objects, newest first
  VirtualSampleArrayControl* VirtualSampleArrays; // registered sample arrays, newest first
  VirtualBlockArrayControl* VirtualBlockArrays;   // registered block arrays, newest first
  int64_t TotalSpaceAllocated; // bytes from the system layer, headers and this record included
  uint32_t LastRowsPerChunk;   // rows per chunk of the last sample or block array
  bool LastRowsComeZeroed;     // every chunk of the last sample or block array reads as zero
  PoolAllocator System;        // the system-layer routines in use
  uint64_t MemoryBudget;       // the most the pools and ReservedBytes together may hold
  uint64_t ReservedBytes;      // memory the decode holds outside the pools (its output)
};

// Sets the budget of info's decode: from now on no allocation may bring the pools plus the
// reserved bytes above budget bytes; one that would fails with ErrOverBudget before it is made.
void SetMemoryBudget(DecompressInfo* info, uint64_t budget);

// Counts bytes that the decode will hold outside the pools (an output held in memory, the
// caller's own copies) in the budget, replacing an earlier reservation; ErrOverBudget at once
// when the pools already held plus these exceed the budget.
void ReserveMemoryOutsidePools(DecompressInfo* info, uint64_t bytes);

// The manager of info, for the manager itself and for tests that inspect or steer its pools.
inline MemoryManagerState* MemoryManagerOf(DecompressInfo* info) {
  return reinterpret_cast<MemoryManagerState*>(info->Mem);
}

// The usable space of a block: it starts right after the header.
inline char* PoolSpace(PoolHeader* header) {
  return reinterpret_cast<char*>(header) + kPoolHeaderSize;
}

} // namespace vindral
