// The system allocation layer under the memory manager: the general heap, fresh mappings for
// large blocks and no backing store. The ceiling on what one decompression object may hold is
// the manager's budget.

#include "JMemMgr.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace vindral {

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

// Blocks from kHugePageSize on are mapped afresh from the kernel, aligned to kHugePageSize (a
// mapping of one page more, trimmed at both ends): fresh anonymous memory reads as zero, which
// LargeBlockComesZeroed tells the manager, and no block of the heap is ever reused for them.
void* GetLarge(DecompressInfo*, size_t size) {
  if (size < kHugePageSize) return std::malloc(size);
  const size_t pageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t length = (size + pageSize - 1) / pageSize * pageSize;
  if (length < size || length > SIZE_MAX - kHugePageSize) return nullptr;
  void* mapping = mmap(nullptr, length + kHugePageSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(mapping);
  const uintptr_t aligned = (start + kHugePageSize - 1) & ~(uintptr_t{kHugePageSize} - 1);
  if (aligned > start) munmap(mapping, aligned - start);
  const uintptr_t tail = start + length + kHugePageSize - (aligned + length);
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + length), tail);
  void* block = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
  // Only advice: where it is refused the block is used with small pages.
  madvise(block, size / kHugePageSize * kHugePageSize, MADV_HUGEPAGE);
#endif
  return block;
}

void FreeLarge(DecompressInfo*, void* block, size_t size) {
  if (size < kHugePageSize) {
    std::free(block);
  } else {
    munmap(block, size);
  }
}

bool LargeBlockComesZeroed(DecompressInfo*, size_t size) {
  return size >= kHugePageSize;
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

} // namespace vindral
