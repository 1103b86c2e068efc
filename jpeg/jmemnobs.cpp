// The system allocation layer under the memory manager: the general heap, with a ceiling on
// what one decompression object may hold, and no backing store.

#include "JMemMgr.h"

#include <cstdlib>

namespace {

// Whether one more block of size bytes keeps the object within kMaxMemoryInUse. A file's header
// can ask for whole-image arrays of tens of gigabytes; refusing them here turns that into
// "Insufficient memory" instead of a process killed for lack of memory.
bool WithinLimit(DecompressInfo* info, size_t size) {
  const MemoryManagerState* mem = MemoryManagerOf(info);
  const int64_t inUse = mem ? mem->TotalSpaceAllocated : 0;
  return size <= kMaxMemoryInUse && static_cast<int64_t>(size) <= kMaxMemoryInUse - inUse;
}

} // namespace

void* GetSmall(DecompressInfo* info, size_t size) {
  return WithinLimit(info, size) ? std::malloc(size) : nullptr;
}

void FreeSmall(DecompressInfo*, void* block, size_t) {
  std::free(block);
}

void* GetLarge(DecompressInfo* info, size_t size) {
  return WithinLimit(info, size) ? std::malloc(size) : nullptr;
}

void FreeLarge(DecompressInfo*, void* block, size_t) {
  std::free(block);
}

// Everything asked for is available, so every virtual array is held wholly in memory (within
// the ceiling that GetSmall and GetLarge keep).
int64_t MemoryAvailable(DecompressInfo*, int64_t, int64_t maxBytesNeeded, int64_t) {
  return maxBytesNeeded;
}

void OpenBackingStore(DecompressInfo* info, BackingStoreInfo*, int64_t) {
  ReportError(info, ErrBackingStoreNotSupported);
}

// The memory figure the manager reports as MaxMemoryToUse; nothing reads it.
int32_t MemoryInit(DecompressInfo*) {
  return 300000;
}

void MemoryTerm(DecompressInfo*) {}
