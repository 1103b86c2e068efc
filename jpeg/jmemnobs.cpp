// The system allocation layer under the memory manager: the general heap and no backing store.
// The ceiling on what one decompression object may hold is the manager's budget.

#include "JMemMgr.h"

#include <sys/mman.h>

#include <cstdlib>

namespace {

// Large blocks from this size on (whole-image coefficient and sample arrays, in practice) are
// aligned to and backed by 2 MiB pages where the kernel allows: touched once per decode, they
// would otherwise cost a page fault every 4 KiB.
constexpr size_t kHugePageSize = size_t{2} << 20;

} // namespace

void* GetSmall(DecompressInfo*, size_t size) {
  return std::malloc(size);
}

void FreeSmall(DecompressInfo*, void* block, size_t) {
  std::free(block);
}

void* GetLarge(DecompressInfo*, size_t size) {
  if (size < kHugePageSize) return std::malloc(size);
  void* block = nullptr;
  if (posix_memalign(&block, kHugePageSize, size) != 0) return nullptr;
#ifdef MADV_HUGEPAGE
  // Only advice: where it is refused the block is used with small pages.
  madvise(block, size / kHugePageSize * kHugePageSize, MADV_HUGEPAGE);
#endif
  return block;
}

void FreeLarge(DecompressInfo*, void* block, size_t) {
  std::free(block);
}

// Everything asked for is available, so every virtual array is held wholly in memory (within
// the budget that the manager keeps).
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
