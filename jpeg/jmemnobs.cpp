// The system allocation layer under the memory manager: the general heap, fresh mappings for
// large blocks and no backing store. The ceiling on what one decompression object may hold is
// the manager's budget.
//
// The mappings come from the platform's MapAligned (base/Blocks.h), which also maps the large
// blocks of pixels and streams; unlike those, a block here is never kept for reuse when it is
// freed (Blocks.h says why the two differ).

#include "JMemMgr.h"
#include "base/Blocks.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace vindral {

namespace {

// Large blocks from this size on (whole-image coefficient and sample arrays, in practice) are
// aligned to and backed by 2 MiB pages where the kernel allows: touched once per decode, they
// would otherwise cost a page fault every 4 KiB. Smaller ones come from the heap, which reuses
// them cheaply within a decode.
constexpr size_t kHugePageSize = HugePageBytes;

} // namespace

void* GetSmall(DecompressInfo*, size_t size) {
  return std::malloc(size);
}

void FreeSmall(DecompressInfo*, void* block, size_t) {
  std::free(block);
}

// Blocks from kHugePageSize on are mapped afresh from the kernel, aligned to kHugePageSize:
// fresh anonymous memory reads as zero, which LargeBlockComesZeroed tells the manager, and no
// block of the heap is ever reused for them.
void* GetLarge(DecompressInfo*, size_t size) {
  if (size < kHugePageSize) return std::malloc(size);
  const size_t pageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t length = (size + pageSize - 1) / pageSize * pageSize;
  if (length < size) return nullptr;
  uint8_t* block = MapAligned(length, PROT_READ | PROT_WRITE);
  if (block == nullptr) return nullptr;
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

void MemoryInit(DecompressInfo*) {}

void MemoryTerm(DecompressInfo*) {}

} // namespace vindral
