// Memory blocks for pixels and streams: heap blocks, mapped large blocks, and the large blocks kept
// for reuse.
#include "base/Blocks.h"

#include "base/Exception.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

namespace vindral {

namespace {

// What precedes every block's bytes: 64 bytes, so that a mapped block's bytes start on a cache
// line and a heap block's keep the heap's alignment.
struct BlockHeader {
  size_t capacity; // bytes the block can hold
  size_t mapped;   // bytes of the mapping that holds header and block; 0 for the heap
  unsigned char unused[64 - 2 * sizeof(size_t)]; // up to 64 bytes, whatever a size_t holds
};
constexpr size_t HeaderBytes = sizeof(BlockHeader);
static_assert(HeaderBytes == 64);

// How many large requests a kept block may be passed over for before it is given back: a block
// of a picture size the viewer has moved away from does not stay for ever.
constexpr int PassesKept = 3;

[[noreturn]] void OutOfMemory() {
  throw Exception("Out of memory");
}

BlockHeader* HeaderOf(const uint8_t* block) {
  return reinterpret_cast<BlockHeader*>(const_cast<uint8_t*>(block) - HeaderBytes);
}
uint8_t* BytesOf(BlockHeader* header) {
  return reinterpret_cast<uint8_t*>(header) + HeaderBytes;
}

size_t PageBytes() {
  static const size_t bytes = size_t(sysconf(_SC_PAGESIZE));
  return bytes;
}

// Whether the system backs a mapping with huge pages when asked to.
bool HugePagesOnRequest() {
  static const bool granted = [] {
    std::FILE* file = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r");
    if (!file) return false;
    char text[128] = {};
    const size_t length = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    const std::string_view setting(text, length);
    return setting.find("[always]") != setting.npos || setting.find("[madvise]") != setting.npos;
  }();
  return granted;
}

// Makes the pages of [start, start + bytes) present and written to, in one call rather than one
// fault per page, where pages are small. Huge pages are left to fault in as they are touched:
// only a few hundred faults, and each clears its page just before it is written, while the
// clearing of all at once would have pushed the first of them out of the caches again.
void MakePresent(uint8_t* start, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  if (bytes > 0 && !HugePagesOnRequest()) (void)madvise(start, bytes, MADV_POPULATE_WRITE);
#else
  (void)start;
  (void)bytes;
#endif
}

// A new mapped block of at least `bytes` bytes, its pages present; nullptr when the system has
// no memory for it. Mapped blocks are backed by huge pages where the system grants them: a
// picture's block then costs a few dozen page faults.
uint8_t* MapBlock(size_t bytes) {
  const size_t page = PageBytes();
  if (bytes > SIZE_MAX - HeaderBytes - HugePageBytes) return nullptr;
  const size_t length = (HeaderBytes + bytes + page - 1) / page * page;
  uint8_t* start = MapAligned(length, PROT_READ | PROT_WRITE);
  if (!start) return nullptr;
#ifdef MADV_HUGEPAGE
  (void)madvise(start, length, MADV_HUGEPAGE);
#endif
  MakePresent(start, length);
  auto* header = reinterpret_cast<BlockHeader*>(start);
  header->capacity = length - HeaderBytes;
  header->mapped = length;
  return BytesOf(header);
}

// Makes the mapping at `start` (`length` bytes, starting on a huge-page boundary) `grown` bytes
// long: where it stands if the addresses after it are free, else moved whole to a new place on a
// huge-page boundary, so that its huge pages move as they are instead of being split up. Returns
// the mapping's start, or MAP_FAILED with the mapping left as it was.
void* MoveMapping(void* start, size_t length, size_t grown) {
  void* here = mremap(start, length, grown, 0);
  if (here != MAP_FAILED) return here;
  // The new place: addresses reserved without memory, which the move then takes over.
  uint8_t* place = MapAligned(grown, PROT_NONE);
  if (!place) return MAP_FAILED;
  void* moved = mremap(start, length, grown, MREMAP_MAYMOVE | MREMAP_FIXED, place);
  if (moved == MAP_FAILED) munmap(place, grown);
  return moved;
}

// A new heap block of at least `bytes` bytes; nullptr when there is none.
uint8_t* HeapBlock(size_t bytes) {
  if (bytes > SIZE_MAX - HeaderBytes) return nullptr;
  auto* header = static_cast<BlockHeader*>(std::malloc(HeaderBytes + bytes));
  if (!header) return nullptr;
  header->capacity = bytes;
  header->mapped = 0;
  return BytesOf(header);
}

// Gives a block back to the system.
void FreeBlock(uint8_t* block) noexcept {
  BlockHeader* header = HeaderOf(block);
  if (header->mapped > 0)
    munmap(header, header->mapped);
  else
    std::free(header);
}

// Whether a kept block of `capacity` bytes is right for a request of `bytes`: large enough, and
// not so large that a small picture would hold a large one's memory.
bool Fits(size_t capacity, size_t bytes) {
  return capacity >= bytes && capacity / 2 <= bytes;
}

// The large blocks released last.
class KeptBlocks {
public:
  // A kept block that fits `bytes` (the smallest of them), or nullptr. Blocks passed over too
  // often are given back.
  uint8_t* Take(size_t bytes) {
    uint8_t* stale[MaxKeptBlocks] = {};
    int staleCount = 0;
    uint8_t* taken = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      int best = -1;
      for (int i = 0; i < count_; ++i) {
        const size_t capacity = HeaderOf(blocks_[i].block)->capacity;
        if (Fits(capacity, bytes) &&
            (best < 0 || capacity < HeaderOf(blocks_[best].block)->capacity))
          best = i;
      }
      if (best >= 0) {
        taken = blocks_[best].block;
        RemoveAt(best);
      }
      for (int i = 0; i < count_;) {
        if (taken == nullptr && ++blocks_[i].passes > PassesKept) {
          stale[staleCount++] = blocks_[i].block;
          RemoveAt(i);
        } else {
          ++i;
        }
      }
    }
    for (int i = 0; i < staleCount; ++i) FreeBlock(stale[i]);
    return taken;
  }

  // Keeps a released block. When there are too many, the smallest of them goes back to the
  // system (the new one among them): a file's bytes let go do not push a picture's rows out.
  void Keep(uint8_t* block) noexcept {
    uint8_t* evicted = block;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (count_ < MaxKeptBlocks) {
        blocks_[count_++] = {block, 0};
        evicted = nullptr;
      } else {
        int smallest = 0;
        for (int i = 1; i < count_; ++i)
          if (HeaderOf(blocks_[i].block)->capacity < HeaderOf(blocks_[smallest].block)->capacity)
            smallest = i;
        if (HeaderOf(blocks_[smallest].block)->capacity < HeaderOf(block)->capacity) {
          evicted = blocks_[smallest].block;
          RemoveAt(smallest);
          blocks_[count_++] = {block, 0};
        }
      }
    }
    if (evicted) FreeBlock(evicted);
  }

  void ReleaseAll() noexcept {
    Entry all[MaxKeptBlocks];
    int count = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      count = count_;
      std::copy(blocks_, blocks_ + count_, all);
      count_ = 0;
    }
    for (int i = 0; i < count; ++i) FreeBlock(all[i].block);
  }

  size_t Bytes() noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t bytes = 0;
    for (int i = 0; i < count_; ++i) bytes += HeaderOf(blocks_[i].block)->capacity;
    return bytes;
  }

  int Count() noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }

private:
  struct Entry {
    uint8_t* block; // the kept block
    int passes;     // large requests it did not fit since it was kept
  };
  void RemoveAt(int index) {
    std::copy(blocks_ + index + 1, blocks_ + count_, blocks_ + index);
    --count_;
  }

  std::mutex mutex_;              // guards what follows
  Entry blocks_[MaxKeptBlocks]{}; // the kept blocks
  int count_ = 0;                 // how many are kept
};

// Never destroyed: blocks may be released while the program's other statics go away.
KeptBlocks& Kept() {
  static KeptBlocks* kept = new KeptBlocks;
  return *kept;
}

// A new large block, from the kept ones when one fits.
uint8_t* LargeBlock(size_t bytes) {
  if (uint8_t* block = Kept().Take(bytes)) return block;
  return LargeBlocksMapped ? MapBlock(bytes) : HeapBlock(bytes);
}

} // namespace

uint8_t* MapAligned(size_t length, int protection) {
  if (length > SIZE_MAX - HugePageBytes) return nullptr;
  // Room to move the start onto a boundary; the rest is unmapped again at once.
  void* area =
      mmap(nullptr, length + HugePageBytes, protection, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) return nullptr;
  auto* raw = static_cast<uint8_t*>(area);
  const uintptr_t address = reinterpret_cast<uintptr_t>(raw);
  uint8_t* start = raw + ((HugePageBytes - address % HugePageBytes) % HugePageBytes);
  if (start > raw) munmap(raw, size_t(start - raw));
  const size_t tail = size_t(raw + length + HugePageBytes - (start + length));
  if (tail > 0) munmap(start + length, tail);
  return start;
}

uint8_t* AllocateBlock(size_t bytes) {
  if (bytes == 0) return nullptr;
  uint8_t* block = bytes >= LargeBlockBytes ? LargeBlock(bytes) : HeapBlock(bytes);
  if (!block) OutOfMemory();
  return block;
}

uint8_t* GrowBlock(uint8_t* block, size_t used, size_t bytes) {
  if (!block) return AllocateBlock(bytes);
  BlockHeader* header = HeaderOf(block);
  if (bytes <= header->capacity) return block;
  used = std::min(used, header->capacity);
  if (header->mapped > 0) {
    // The pages move with the mapping: nothing is copied.
    const size_t page = PageBytes();
    if (bytes > SIZE_MAX - HeaderBytes - page) OutOfMemory();
    const size_t length = (HeaderBytes + bytes + page - 1) / page * page;
    void* moved = MoveMapping(header, header->mapped, length);
    if (moved == MAP_FAILED) OutOfMemory();
    auto* grown = static_cast<BlockHeader*>(moved);
    MakePresent(reinterpret_cast<uint8_t*>(grown) + grown->mapped, length - grown->mapped);
    grown->capacity = length - HeaderBytes;
    grown->mapped = length;
    return BytesOf(grown);
  }
  if (bytes < LargeBlockBytes || !LargeBlocksMapped) {
    auto* grown = static_cast<BlockHeader*>(std::realloc(header, HeaderBytes + bytes));
    if (!grown) OutOfMemory();
    grown->capacity = bytes;
    return BytesOf(grown);
  }
  uint8_t* grown = AllocateBlock(bytes);
  if (used > 0) std::memcpy(grown, block, used);
  ReleaseBlock(block);
  return grown;
}

void ReleaseBlock(uint8_t* block) noexcept {
  if (!block) return;
  if (HeaderOf(block)->capacity >= LargeBlockBytes)
    Kept().Keep(block);
  else
    FreeBlock(block);
}

size_t BlockCapacity(const uint8_t* block) noexcept {
  return block ? HeaderOf(block)->capacity : 0;
}

void ReleaseKeptBlocks() noexcept {
  Kept().ReleaseAll();
}

size_t KeptBlockBytes() noexcept {
  return Kept().Bytes();
}

int KeptBlockCount() noexcept {
  return Kept().Count();
}

} // namespace vindral
