// The memory manager: pools and slop, large objects, row arrays in chunks, virtual arrays and
// their access rules, releasing pools, and the common operations built on the manager.

#include "JAddonMessages.h"
#include "JMemMgr.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace vindral {

namespace {

using testsupport::ExpectFatal;
using testsupport::RecordingErrors;

constexpr uint8_t kPoison = 0xA5; // fills every fresh block, so that zeroing shows

// The heap calls of the manager under test: every request is recorded, every release is checked
// against the size the block was obtained with, and requests can be refused. Requests above
// kSparseAbove get a small real buffer: the manager writes only the header of such a block, and
// the tests that make them only look at sizes and addresses.
struct HeapWatch {
  static constexpr size_t kSparseAbove = 1 << 20;
  static constexpr size_t kSparseBytes = 4096;

  std::vector<size_t> smallRequests;
  std::vector<size_t> largeRequests;
  std::map<void*, size_t> live; // block -> size asked for
  size_t refuseSmallAbove = SIZE_MAX;
  bool refuseLarge = false;
  bool claimZeroed = false; // what LargeComesZeroed answers (the blocks are poisoned all the same)
  int releaseMismatches = 0;

  static HeapWatch* current;

  void* Get(size_t size) {
    const size_t real = size > kSparseAbove ? kSparseBytes : size;
    void* block = std::malloc(real == 0 ? 1 : real);
    std::memset(block, kPoison, real);
    live[block] = size;
    return block;
  }
  void Release(void* block, size_t size) {
    auto it = live.find(block);
    if (it == live.end() || it->second != size) releaseMismatches++;
    if (it != live.end()) live.erase(it);
    std::free(block);
  }

  static void* GetSmall(DecompressInfo*, size_t size) {
    current->smallRequests.push_back(size);
    return size > current->refuseSmallAbove ? nullptr : current->Get(size);
  }
  static void* GetLarge(DecompressInfo*, size_t size) {
    current->largeRequests.push_back(size);
    return current->refuseLarge ? nullptr : current->Get(size);
  }
  static void Free(DecompressInfo*, void* block, size_t size) { current->Release(block, size); }
  static bool LargeComesZeroed(DecompressInfo*, size_t) { return current->claimZeroed; }
};

HeapWatch* HeapWatch::current = nullptr;

// A decompression object that has only its memory manager (and the recording error manager),
// with the manager's heap calls watched.
class MemoryManagerTest : public ::testing::Test {
protected:
  RecordingErrors errors;
  DecompressInfo info{};
  HeapWatch heap;

  void SetUp() override {
    info.Err = &errors;
    InstallAddonMessages(&errors);
    InitMemoryManager(&info);
    HeapWatch::current = &heap;
    State().System = {HeapWatch::GetSmall, HeapWatch::Free, HeapWatch::GetLarge, HeapWatch::Free,
                      HeapWatch::LargeComesZeroed};
  }
  void TearDown() override {
    if (info.Mem != nullptr) info.Mem->SelfDestruct(&info);
    EXPECT_TRUE(heap.live.empty()) << heap.live.size() << " blocks never released";
    EXPECT_EQ(heap.releaseMismatches, 0) << "blocks released with a size they were not given";
    HeapWatch::current = nullptr;
  }

  MemoryManagerState& State() { return *MemoryManagerOf(&info); }
  MemoryManager& Mem() { return *info.Mem; }
  void* Small(int pool, size_t size) { return Mem().AllocSmall(&info, pool, size); }
  void* Large(int pool, size_t size) { return Mem().AllocLarge(&info, pool, size); }

  // The small-object blocks of a pool, oldest first.
  std::vector<PoolHeader*> SmallBlocks(int pool) {
    std::vector<PoolHeader*> blocks;
    for (PoolHeader* h = State().SmallPools[pool]; h != nullptr; h = h->Next) blocks.push_back(h);
    return blocks;
  }
  std::vector<PoolHeader*> LargeBlocks(int pool) {
    std::vector<PoolHeader*> blocks;
    for (PoolHeader* h = State().LargePools[pool]; h != nullptr; h = h->Next) blocks.push_back(h);
    return blocks;
  }
};

TEST_F(MemoryManagerTest, StartsEmpty) {
  EXPECT_EQ(State().TotalSpaceAllocated, static_cast<int64_t>(sizeof(MemoryManagerState)));
  for (int pool = 0; pool < kNumPools; pool++) {
    EXPECT_EQ(State().SmallPools[pool], nullptr);
    EXPECT_EQ(State().LargePools[pool], nullptr);
  }
  EXPECT_EQ(State().VirtualSampleArrays, nullptr);
  EXPECT_EQ(State().VirtualBlockArrays, nullptr);
  // The header holds a pointer and two 32-bit counts, and keeps objects aligned.
  EXPECT_GE(kPoolHeaderSize, sizeof(void*) + 8);
  EXPECT_EQ(kPoolHeaderSize % 8, 0u);
  EXPECT_EQ(kMaxObjectSize, 1000000000u - kPoolHeaderSize);
}

// The first small object of each pool creates a block with the pool's first-block slop.
TEST_F(MemoryManagerTest, FirstBlockOfEachPoolHasItsSlop) {
  const struct {
    int pool;
    size_t slop;
  } cases[] = {{PoolPermanent, 1600}, {PoolImage, 16000}};
  int64_t total = State().TotalSpaceAllocated;
  for (const auto& c : cases) {
    char* object = static_cast<char*>(Small(c.pool, 0));
    ASSERT_EQ(SmallBlocks(c.pool).size(), 1u);
    PoolHeader* block = SmallBlocks(c.pool)[0];
    EXPECT_EQ(heap.smallRequests.back(), c.slop + kPoolHeaderSize);
    EXPECT_EQ(object, PoolSpace(block)) << "a 0-byte object points into the block";
    EXPECT_EQ(block->BytesUsed, 0u) << "a 0-byte object uses no space";
    EXPECT_EQ(block->BytesLeft, c.slop);
    total += static_cast<int64_t>(c.slop + kPoolHeaderSize);
    EXPECT_EQ(State().TotalSpaceAllocated, total);
  }
}

// Sizes are rounded up to multiples of 8 and objects are packed one after the other.
TEST_F(MemoryManagerTest, SmallObjectsArePackedInMultiplesOfEight) {
  const size_t sizes[] = {1, 8, 9, 15, 16, 17, 100};
  const size_t rounded[] = {8, 8, 16, 16, 16, 24, 104};
  char* expected = nullptr;
  size_t used = 0;
  for (size_t i = 0; i < std::size(sizes); i++) {
    char* object = static_cast<char*>(Small(PoolImage, sizes[i]));
    if (expected == nullptr) expected = object;
    EXPECT_EQ(object, expected) << "object " << i;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(object) % 8, 0u);
    std::memset(object, static_cast<int>(i), sizes[i]); // the object is usable
    expected += rounded[i];
    used += rounded[i];
  }
  ASSERT_EQ(SmallBlocks(PoolImage).size(), 1u);
  EXPECT_EQ(SmallBlocks(PoolImage)[0]->BytesUsed, used);
  // The block was made for the first object (8 bytes) plus the slop.
  EXPECT_EQ(SmallBlocks(PoolImage)[0]->BytesLeft, 8 + 16000 - used);
}

// An object that fits in no block opens a new one at the end of the list, with the extra-block
// slop; later objects still go into the oldest block with room.
TEST_F(MemoryManagerTest, LaterBlocksHaveTheExtraSlopAndOldestBlocksFillFirst) {
  const struct {
    int pool;
    size_t firstSlop;
    size_t extraSlop;
  } cases[] = {{PoolPermanent, 1600, 0}, {PoolImage, 16000, 5000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pool);
    char* first = static_cast<char*>(Small(c.pool, 40));
    const size_t big = c.firstSlop + 8; // no longer fits beside the first object
    char* second = static_cast<char*>(Small(c.pool, big));
    std::vector<PoolHeader*> blocks = SmallBlocks(c.pool);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(second, PoolSpace(blocks[1]));
    EXPECT_EQ(heap.smallRequests.back(), big + c.extraSlop + kPoolHeaderSize);
    EXPECT_EQ(blocks[1]->BytesUsed, big);
    EXPECT_EQ(blocks[1]->BytesLeft, c.extraSlop);

    char* third = static_cast<char*>(Small(c.pool, 24));
    EXPECT_EQ(third, first + 40) << "the oldest block with room is used first";
    EXPECT_EQ(SmallBlocks(c.pool).size(), 2u);
  }
}

// The slop never carries a block beyond the maximum chunk.
TEST_F(MemoryManagerTest, SlopIsCutSoThatNoBlockExceedsTheMaximumChunk) {
  Small(PoolImage, kMaxObjectSize - 96);
  EXPECT_EQ(heap.smallRequests.back(), kMaxAllocChunk);
  Small(PoolImage, kMaxObjectSize);
  EXPECT_EQ(heap.smallRequests.back(), kMaxAllocChunk);
  EXPECT_EQ(SmallBlocks(PoolImage).back()->BytesLeft, 0u);
}

// When the heap refuses, the slop is halved (down to no less than 50) and the block retried.
TEST_F(MemoryManagerTest, RefusedBlockIsRetriedWithHalvedSlop) {
  heap.refuseSmallAbove = 64 + 100 + kPoolHeaderSize;
  Small(PoolImage, 64);
  const std::vector<size_t> slops = {16000, 8000, 4000, 2000, 1000, 500, 250, 125, 62};
  ASSERT_EQ(heap.smallRequests.size(), slops.size());
  for (size_t i = 0; i < slops.size(); i++) {
    EXPECT_EQ(heap.smallRequests[i], 64 + slops[i] + kPoolHeaderSize);
  }
  EXPECT_EQ(SmallBlocks(PoolImage)[0]->BytesLeft, 62u);
  EXPECT_EQ(State().TotalSpaceAllocated,
            static_cast<int64_t>(sizeof(MemoryManagerState) + 64 + 62 + kPoolHeaderSize));
}

TEST_F(MemoryManagerTest, SmallBlockRefusedEvenWithLeastSlopIsOutOfMemoryCase2) {
  heap.refuseSmallAbove = 0;
  EXPECT_EQ(ExpectFatal(ErrOutOfMemory, [&] { Small(PoolImage, 8); }),
            "Insufficient memory (case 2)");
  // 16000 halved down to 62; 31 is below the minimum and is not tried.
  EXPECT_EQ(heap.smallRequests.size(), 9u);
  EXPECT_EQ(heap.smallRequests.back(), 8 + 62 + kPoolHeaderSize);

  // A later permanent block has no slop to halve: one attempt.
  heap.refuseSmallAbove = SIZE_MAX;
  Small(PoolPermanent, 8);
  heap.refuseSmallAbove = 0;
  heap.smallRequests.clear();
  ExpectFatal(ErrOutOfMemory, [&] { Small(PoolPermanent, 2000); });
  EXPECT_EQ(heap.smallRequests, std::vector<size_t>{2000 + kPoolHeaderSize});
}

TEST_F(MemoryManagerTest, OversizedRequestsAreOutOfMemoryBeforeAnyHeapCall) {
  const struct {
    bool large;
    size_t size;
    const char* text;
  } cases[] = {
      {false, kMaxObjectSize + 1, "Insufficient memory (case 1)"},
      {false, SIZE_MAX, "Insufficient memory (case 1)"},
      {true, kMaxObjectSize + 1, "Insufficient memory (case 3)"},
      {true, SIZE_MAX, "Insufficient memory (case 3)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExpectFatal(ErrOutOfMemory,
                          [&] { c.large ? Large(PoolImage, c.size) : Small(PoolImage, c.size); }),
              c.text);
  }
  EXPECT_TRUE(heap.smallRequests.empty());
  EXPECT_TRUE(heap.largeRequests.empty());
}

TEST_F(MemoryManagerTest, InvalidPoolIsErrBadPoolIdWithThePool) {
  EXPECT_EQ(ExpectFatal(ErrBadPoolId, [&] { Small(2, 8); }), "Invalid memory pool code 2");
  EXPECT_EQ(ExpectFatal(ErrBadPoolId, [&] { Large(-1, 8); }), "Invalid memory pool code -1");
  EXPECT_EQ(ExpectFatal(ErrBadPoolId, [&] { Mem().AllocSampleArray(&info, 7, 10, 2); }),
            "Invalid memory pool code 7");
  EXPECT_EQ(ExpectFatal(ErrBadPoolId, [&] { Mem().FreePool(&info, 2); }),
            "Invalid memory pool code 2");
  // Virtual arrays live in the image pool only.
  EXPECT_EQ(
      ExpectFatal(ErrBadPoolId,
                  [&] { Mem().RequestVirtualSampleArray(&info, PoolPermanent, false, 8, 8, 1); }),
      "Invalid memory pool code 0");
  EXPECT_EQ(
      ExpectFatal(ErrBadPoolId, [&] { Mem().RequestVirtualBlockArray(&info, 5, false, 8, 8, 1); }),
      "Invalid memory pool code 5");
  EXPECT_TRUE(heap.smallRequests.empty());
  EXPECT_TRUE(heap.largeRequests.empty());
}

// Large objects get a block each, exactly their (rounded) size, newest at the head of the list.
TEST_F(MemoryManagerTest, LargeObjectsHaveABlockEach) {
  char* a = static_cast<char*>(Large(PoolImage, 100));
  char* b = static_cast<char*>(Large(PoolImage, 0));
  EXPECT_EQ(heap.largeRequests, (std::vector<size_t>{104 + kPoolHeaderSize, kPoolHeaderSize}));
  std::vector<PoolHeader*> blocks = LargeBlocks(PoolImage);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(PoolSpace(blocks[0]), b);
  EXPECT_EQ(PoolSpace(blocks[1]), a);
  EXPECT_EQ(blocks[1]->BytesUsed, 104u);
  EXPECT_EQ(blocks[1]->BytesLeft, 0u);
  EXPECT_EQ(State().TotalSpaceAllocated,
            static_cast<int64_t>(sizeof(MemoryManagerState) + 104 + 2 * kPoolHeaderSize));
  EXPECT_TRUE(SmallBlocks(PoolImage).empty());
}

TEST_F(MemoryManagerTest, RefusedLargeObjectIsOutOfMemoryCase4) {
  heap.refuseLarge = true;
  EXPECT_EQ(ExpectFatal(ErrOutOfMemory, [&] { Large(PoolPermanent, 5000); }),
            "Insufficient memory (case 4)");
  EXPECT_TRUE(LargeBlocks(PoolPermanent).empty());
  EXPECT_EQ(State().TotalSpaceAllocated, static_cast<int64_t>(sizeof(MemoryManagerState)));
}

// Rows of an array are consecutive in one chunk when the size limit allows.
TEST_F(MemoryManagerTest, ArrayRowsAreContiguousInOneChunk) {
  SampleArray samples = Mem().AllocSampleArray(&info, PoolImage, 100, 5);
  EXPECT_EQ(State().LastRowsPerChunk, 5u);
  BlockArray blocks = Mem().AllocBlockArray(&info, PoolImage, 3, 4);
  EXPECT_EQ(State().LastRowsPerChunk, 4u);
  EXPECT_EQ(heap.largeRequests,
            (std::vector<size_t>{504 + kPoolHeaderSize, 4 * 3 * 256 + kPoolHeaderSize}));
  for (int row = 0; row + 1 < 5; row++) EXPECT_EQ(samples[row + 1], samples[row] + 100);
  for (int row = 0; row + 1 < 4; row++) EXPECT_EQ(blocks[row + 1], blocks[row] + 3);
  // Every byte of every row is usable.
  for (int row = 0; row < 5; row++) std::memset(samples[row], row, 100);
  for (int row = 0; row < 4; row++) std::memset(blocks[row], row, 3 * sizeof(Block));
  EXPECT_EQ(samples[4][99], 4);
  EXPECT_EQ(blocks[3][2][63], 0x03030303);
}

// Rows too wide to share a chunk: as many per chunk as the largest object holds.
TEST_F(MemoryManagerTest, WideRowsAreSplitOverChunks) {
  const uint32_t rowBytes = 400000000; // two rows per largest object
  SampleArray rows = Mem().AllocSampleArray(&info, PoolImage, rowBytes, 5);
  EXPECT_EQ(State().LastRowsPerChunk, 2u);
  const size_t two = 2 * size_t{rowBytes} + kPoolHeaderSize;
  EXPECT_EQ(heap.largeRequests, (std::vector<size_t>{two, two, rowBytes + kPoolHeaderSize}));
  std::vector<PoolHeader*> chunks = LargeBlocks(PoolImage); // newest first
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(rows[0], reinterpret_cast<Sample*>(PoolSpace(chunks[2])));
  EXPECT_EQ(rows[2], reinterpret_cast<Sample*>(PoolSpace(chunks[1])));
  EXPECT_EQ(rows[4], reinterpret_cast<Sample*>(PoolSpace(chunks[0])));

  Mem().AllocBlockArray(&info, PoolImage, kMaxObjectSize / 256, 2);
  EXPECT_EQ(State().LastRowsPerChunk, 1u);
}

TEST_F(MemoryManagerTest, RowWiderThanTheLargestObjectIsErrWidthOverflow) {
  const uint32_t maxBlocks = kMaxObjectSize / sizeof(Block);
  EXPECT_EQ(ExpectFatal(ErrWidthOverflow,
                        [&] { Mem().AllocSampleArray(&info, PoolImage, kMaxObjectSize + 1, 1); }),
            "Image too wide for this implementation");
  ExpectFatal(ErrWidthOverflow, [&] { Mem().AllocBlockArray(&info, PoolImage, maxBlocks + 1, 1); });
  ExpectFatal(ErrWidthOverflow,
              [&] { Mem().AllocBlockArray(&info, PoolImage, UINT32_MAX, UINT32_MAX); });
  EXPECT_TRUE(heap.largeRequests.empty());
}

// The row-pointer array of a huge row count is refused, not wrapped round to a small one.
TEST_F(MemoryManagerTest, HugeRowCountIsRefusedNotWrapped) {
  EXPECT_EQ(
      ExpectFatal(ErrOutOfMemory, [&] { Mem().AllocSampleArray(&info, PoolImage, 1, UINT32_MAX); }),
      "Insufficient memory (case 1)");
  EXPECT_TRUE(heap.largeRequests.empty());
}

// ---------------------------------------------------------------------------------------------
// Virtual arrays

// Every unrealized array is held wholly in memory after RealizeVirtualArrays; arrays requested
// later wait for the next call.
TEST_F(MemoryManagerTest, RealizeHoldsEveryArrayInMemory) {
  VirtualSampleArray s = Mem().RequestVirtualSampleArray(&info, PoolImage, false, 30, 20, 4);
  VirtualBlockArray b = Mem().RequestVirtualBlockArray(&info, PoolImage, true, 5, 12, 2);
  EXPECT_EQ(s->MemBuffer, nullptr);
  EXPECT_EQ(b->MemBuffer, nullptr);
  EXPECT_TRUE(heap.largeRequests.empty()) << "no row memory before realization";
  EXPECT_EQ(State().VirtualSampleArrays, s);
  EXPECT_EQ(State().VirtualBlockArrays, b);

  Mem().RealizeVirtualArrays(&info);
  EXPECT_EQ(s->RowsInMem, 20u);
  EXPECT_EQ(b->RowsInMem, 12u);
  EXPECT_EQ(s->RowsPerChunk, 20u);
  EXPECT_EQ(b->RowsPerChunk, 12u);
  EXPECT_FALSE(s->BackingStoreOpen);
  EXPECT_FALSE(b->BackingStoreOpen);
  ASSERT_NE(s->MemBuffer, nullptr);
  ASSERT_NE(b->MemBuffer, nullptr);
  EXPECT_EQ(s->MemBuffer[19], s->MemBuffer[0] + 19 * 30);
  EXPECT_EQ(b->MemBuffer[11], b->MemBuffer[0] + 11 * 5);

  SampleArray before = s->MemBuffer;
  VirtualSampleArray later = Mem().RequestVirtualSampleArray(&info, PoolImage, false, 8, 3, 1);
  EXPECT_EQ(later->Next, s) << "newest first";
  Mem().RealizeVirtualArrays(&info);
  EXPECT_EQ(s->MemBuffer, before) << "a realized array is left alone";
  EXPECT_NE(later->MemBuffer, nullptr);
}

// Degenerate requests realize without dividing by zero or wrapping: an empty array, and an
// array whose MaxAccess of 0 no access can use.
TEST_F(MemoryManagerTest, DegenerateArraysRealizeSafely) {
  VirtualBlockArray empty = Mem().RequestVirtualBlockArray(&info, PoolImage, true, 4, 0, 1);
  VirtualBlockArray noAccess = Mem().RequestVirtualBlockArray(&info, PoolImage, true, 4, 3, 0);
  Mem().RequestVirtualBlockArray(&info, PoolImage, true, 4, 3, 1);
  Mem().RealizeVirtualArrays(&info);
  EXPECT_EQ(empty->RowsInMem, 0u);
  EXPECT_EQ(noAccess->RowsInMem, 3u);
  ExpectFatal(ErrBadVirtualAccess,
              [&] { Mem().AccessVirtualBlockArray(&info, noAccess, 0, 1, true); });
  ExpectFatal(ErrBadVirtualAccess,
              [&] { Mem().AccessVirtualBlockArray(&info, empty, 0, 1, false); });
}

// An array of more windows than the unlimited-heights mark would need a backing store, which
// this system does not have.
TEST_F(MemoryManagerTest, ArrayNeedingABackingStoreIsErrBackingStoreNotSupported) {
  Mem().RequestVirtualSampleArray(&info, PoolImage, false, 1, kUnlimitedHeights + 1, 1);
  EXPECT_EQ(ExpectFatal(ErrBackingStoreNotSupported, [&] { Mem().RealizeVirtualArrays(&info); }),
            "Backing store not supported");
}

// Sizes of hostile requests saturate instead of wrapping; the rows are then refused.
TEST_F(MemoryManagerTest, HugeVirtualArrayIsRefusedNotWrapped) {
  // Within any budget the sum of their sizes saturates and is refused; with none, each row is
  // still wider than the largest object.
  for (uint64_t budget : {kDefaultMemoryBudget, UINT64_MAX}) {
    SCOPED_TRACE(budget);
    SetMemoryBudget(&info, budget);
    Mem().RequestVirtualBlockArray(&info, PoolImage, false, UINT32_MAX, UINT32_MAX, UINT32_MAX);
    Mem().RequestVirtualBlockArray(&info, PoolImage, false, UINT32_MAX, UINT32_MAX, UINT32_MAX);
    ExpectFatal(budget == UINT64_MAX ? int(ErrWidthOverflow) : int(ErrOverBudget),
                [&] { Mem().RealizeVirtualArrays(&info); });
    EXPECT_TRUE(heap.largeRequests.empty());
    Mem().FreePool(&info, PoolImage);
  }
}

// With PreZero, rows read as zero until written; written rows read back unchanged.
TEST_F(MemoryManagerTest, PreZeroedBlocksReadAsZeroUntilWritten) {
  VirtualBlockArray array = Mem().RequestVirtualBlockArray(&info, PoolImage, true, 3, 10, 4);
  Mem().RealizeVirtualArrays(&info);
  ASSERT_EQ(array->MemBuffer[0][0][0], static_cast<Coef>(0xA5A5A5A5)) << "fresh memory is poisoned";

  BlockArray rows = Mem().AccessVirtualBlockArray(&info, array, 0, 4, true);
  for (int r = 0; r < 4; r++) {
    for (int b = 0; b < 3; b++) {
      for (int k = 0; k < 64; k++) {
        ASSERT_EQ(rows[r][b][k], 0) << r << " " << b << " " << k;
        rows[r][b][k] = r * 1000 + b * 100 + k;
      }
    }
  }
  EXPECT_EQ(array->FirstUndefRow, 4u);
  EXPECT_TRUE(array->Dirty);

  // Rows 2..5: two written rows come back as written, two undefined rows as zero.
  BlockArray again = Mem().AccessVirtualBlockArray(&info, array, 2, 4, false);
  EXPECT_EQ(again, array->MemBuffer + 2);
  EXPECT_EQ(again[0][2][63], 2 * 1000 + 200 + 63);
  EXPECT_EQ(again[1][0][5], 3 * 1000 + 5);
  for (int k = 0; k < 64; k++) EXPECT_EQ(again[2][2][k], 0);
  for (int k = 0; k < 64; k++) EXPECT_EQ(again[3][1][k], 0);
  EXPECT_EQ(array->FirstUndefRow, 4u) << "reading defines nothing";

  // A read-only access beyond the defined rows is allowed with PreZero, and zeroes them.
  array->MemBuffer[8][0][0] = 77;
  BlockArray far = Mem().AccessVirtualBlockArray(&info, array, 7, 3, false);
  EXPECT_EQ(far[1][0][0], 0);
}

TEST_F(MemoryManagerTest, PreZeroedSampleRowsAreZeroedOverTheirFullWidth) {
  VirtualSampleArray array = Mem().RequestVirtualSampleArray(&info, PoolImage, true, 37, 6, 3);
  Mem().RealizeVirtualArrays(&info);
  SampleArray rows = Mem().AccessVirtualSampleArray(&info, array, 0, 3, true);
  for (int r = 0; r < 3; r++) {
    for (int c = 0; c < 37; c++) ASSERT_EQ(rows[r][c], 0) << r << " " << c;
  }
  std::memset(rows[2], 9, 37);
  rows = Mem().AccessVirtualSampleArray(&info, array, 2, 3, true);
  EXPECT_EQ(rows[0][36], 9) << "a defined row is not cleared again";
  EXPECT_EQ(rows[1][36], 0);
  EXPECT_EQ(rows[2][0], 0);
  EXPECT_EQ(array->FirstUndefRow, 5u);
}

// Where the system layer says a chunk is fresh zero memory, rows that no access has handed out
// are not cleared again (the watched heap poisons them, so that the skip shows); a row once handed
// out, even read-only, is cleared as on any other memory when it is first defined.
TEST_F(MemoryManagerTest, PreZeroedRowsOfFreshZeroMemoryAreClearedOnlyOnceHandedOut) {
  heap.claimZeroed = true;
  VirtualBlockArray array = Mem().RequestVirtualBlockArray(&info, PoolImage, true, 3, 10, 4);
  Mem().RealizeVirtualArrays(&info);
  EXPECT_TRUE(array->ComesZeroed);
  const auto poison = static_cast<Coef>(0xA5A5A5A5);

  BlockArray rows = Mem().AccessVirtualBlockArray(&info, array, 0, 4, true);
  EXPECT_EQ(rows[0][0][0], poison) << "fresh rows are not cleared";
  EXPECT_EQ(rows[3][2][63], poison);
  for (int r = 0; r < 4; r++) rows[r][1][7] = r + 1;

  // A reader looks ahead at rows 4..7 and scribbles on one of them.
  BlockArray ahead = Mem().AccessVirtualBlockArray(&info, array, 4, 4, false);
  EXPECT_EQ(array->FirstUndefRow, 4u);
  ahead[1][0][3] = 99;

  // Defining rows 3..6: row 3 keeps what was written, rows 4..6 have been handed out and are
  // cleared; row 7, handed out too, is cleared when a read reaches it; rows 8 and 9 never were.
  rows = Mem().AccessVirtualBlockArray(&info, array, 3, 4, true);
  EXPECT_EQ(rows[0][1][7], 4);
  for (int r = 1; r < 4; r++) {
    for (int b = 0; b < 3; b++) {
      for (int k = 0; k < 64; k++) ASSERT_EQ(rows[r][b][k], 0) << r << " " << b << " " << k;
    }
  }
  BlockArray tail = Mem().AccessVirtualBlockArray(&info, array, 6, 4, false);
  for (int k = 0; k < 64; k++) ASSERT_EQ(tail[1][2][k], 0) << k;
  EXPECT_EQ(tail[2][0][0], poison);
  EXPECT_EQ(tail[3][2][63], poison);
  EXPECT_EQ(array->FirstUnseenRow, 10u);
}

// Where the system layer says nothing of a chunk, or the array has no PreZero, nothing changes.
TEST_F(MemoryManagerTest, RowsAreClearedUnlessTheirMemoryIsKnownFresh) {
  VirtualSampleArray plain = Mem().RequestVirtualSampleArray(&info, PoolImage, true, 16, 4, 2);
  Mem().RealizeVirtualArrays(&info);
  EXPECT_FALSE(plain->ComesZeroed);
  SampleArray rows = Mem().AccessVirtualSampleArray(&info, plain, 0, 2, true);
  for (int c = 0; c < 16; c++) EXPECT_EQ(rows[1][c], 0) << c;

  heap.claimZeroed = true;
  VirtualSampleArray unzeroed = Mem().RequestVirtualSampleArray(&info, PoolImage, false, 8, 4, 2);
  Mem().RealizeVirtualArrays(&info);
  EXPECT_TRUE(unzeroed->ComesZeroed);
  EXPECT_EQ(ExpectFatal(ErrBadVirtualAccess,
                        [&] { Mem().AccessVirtualSampleArray(&info, unzeroed, 0, 2, false); }),
            "Bogus virtual array access")
      << "undefined rows without PreZero cannot be read, fresh memory or not";
}

// Without PreZero, written rows are returned as they are and rows are not cleared.
TEST_F(MemoryManagerTest, RowsWithoutPreZeroAreLeftAsWritten) {
  VirtualSampleArray array = Mem().RequestVirtualSampleArray(&info, PoolImage, false, 8, 4, 2);
  Mem().RealizeVirtualArrays(&info);
  SampleArray rows = Mem().AccessVirtualSampleArray(&info, array, 0, 2, true);
  EXPECT_EQ(rows[1][7], kPoison) << "no clearing without PreZero";
  rows[1][7] = 42;
  rows = Mem().AccessVirtualSampleArray(&info, array, 1, 1, false);
  EXPECT_EQ(rows[0][7], 42);
}

// Every refused access, on both kinds of array.
TEST_F(MemoryManagerTest, BogusVirtualAccessesAreErrBadVirtualAccess) {
  VirtualSampleArray unrealized = Mem().RequestVirtualSampleArray(&info, PoolImage, true, 8, 10, 3);
  EXPECT_EQ(ExpectFatal(ErrBadVirtualAccess,
                        [&] { Mem().AccessVirtualSampleArray(&info, unrealized, 0, 1, true); }),
            "Bogus virtual array access");
  Mem().RealizeVirtualArrays(&info);

  const struct {
    const char* what;
    bool preZero;
    uint32_t firstWrite; // rows 0 .. firstWrite - 1 are written first
    uint32_t start, rows;
    bool writable;
  } cases[] = {
      {"beyond the array", true, 0, 8, 3, false},
      {"start beyond the array", true, 0, 10, 1, true},
      {"window wrapping 32 bits", true, 0, UINT32_MAX, 2, false},
      {"more rows than MaxAccess", true, 0, 0, 4, true},
      {"writing past undefined rows", true, 2, 3, 1, true},
      {"writing with nothing defined", false, 0, 1, 2, true},
      {"reading undefined rows", false, 0, 0, 1, false},
      {"reading partly undefined rows", false, 2, 1, 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VirtualSampleArray s = Mem().RequestVirtualSampleArray(&info, PoolImage, c.preZero, 8, 10, 3);
    VirtualBlockArray b = Mem().RequestVirtualBlockArray(&info, PoolImage, c.preZero, 2, 10, 3);
    Mem().RealizeVirtualArrays(&info);
    if (c.firstWrite > 0) {
      Mem().AccessVirtualSampleArray(&info, s, 0, c.firstWrite, true);
      Mem().AccessVirtualBlockArray(&info, b, 0, c.firstWrite, true);
    }
    ExpectFatal(ErrBadVirtualAccess,
                [&] { Mem().AccessVirtualSampleArray(&info, s, c.start, c.rows, c.writable); });
    ExpectFatal(ErrBadVirtualAccess,
                [&] { Mem().AccessVirtualBlockArray(&info, b, c.start, c.rows, c.writable); });
  }
}

// A window outside the rows in memory cannot be paged in without a backing store: ErrVirtualBug.
// (Arrays are always held whole here, so the partial holding is arranged by hand.)
TEST_F(MemoryManagerTest, WindowOutsideMemoryWithoutBackingStoreIsFatal68) {
  VirtualBlockArray b = Mem().RequestVirtualBlockArray(&info, PoolImage, true, 2, 10, 3);
  VirtualSampleArray s = Mem().RequestVirtualSampleArray(&info, PoolImage, true, 8, 10, 3);
  Mem().RealizeVirtualArrays(&info);
  b->RowsInMem = 6;
  s->RowsInMem = 6;
  Mem().AccessVirtualBlockArray(&info, b, 0, 3, true); // still inside memory
  Mem().AccessVirtualBlockArray(&info, b, 3, 3, true);
  EXPECT_EQ(
      ExpectFatal(ErrVirtualBug, [&] { Mem().AccessVirtualBlockArray(&info, b, 5, 2, false); }),
      "Virtual array controller messed up");
  ExpectFatal(ErrVirtualBug, [&] { Mem().AccessVirtualSampleArray(&info, s, 7, 3, false); });
}

// ---------------------------------------------------------------------------------------------
// Releasing

TEST_F(MemoryManagerTest, FreePoolReleasesOnlyThatPool) {
  auto* keep = static_cast<char*>(Small(PoolPermanent, 200));
  std::memset(keep, 7, 200);
  Large(PoolPermanent, 3000);
  const int64_t permanentTotal = State().TotalSpaceAllocated;

  Small(PoolImage, 100);
  Small(PoolImage, 20000);
  Large(PoolImage, 70000);
  Mem().AllocSampleArray(&info, PoolImage, 50, 50);
  Mem().RequestVirtualBlockArray(&info, PoolImage, true, 4, 4, 4);
  Mem().RequestVirtualSampleArray(&info, PoolImage, true, 4, 4, 4);
  Mem().RealizeVirtualArrays(&info);
  const size_t liveBefore = heap.live.size();

  Mem().FreePool(&info, PoolImage);
  EXPECT_EQ(State().TotalSpaceAllocated, permanentTotal);
  EXPECT_EQ(State().SmallPools[PoolImage], nullptr);
  EXPECT_EQ(State().LargePools[PoolImage], nullptr);
  EXPECT_EQ(State().VirtualSampleArrays, nullptr);
  EXPECT_EQ(State().VirtualBlockArrays, nullptr);
  EXPECT_EQ(heap.live.size(), 2u) << "of " << liveBefore << " blocks, the permanent two remain";
  EXPECT_EQ(keep[199], 7);

  // The image pool starts afresh: its next block is again a first block.
  Small(PoolImage, 8);
  EXPECT_EQ(heap.smallRequests.back(), 8 + 16000 + kPoolHeaderSize);
  Mem().FreePool(&info, PoolImage);
  Mem().FreePool(&info, PoolImage); // an empty pool releases nothing
  EXPECT_EQ(State().TotalSpaceAllocated, permanentTotal);
}

TEST_F(MemoryManagerTest, SelfDestructReleasesEverything) {
  Small(PoolPermanent, 100);
  Large(PoolPermanent, 100);
  Small(PoolImage, 100);
  Mem().AllocBlockArray(&info, PoolImage, 2, 2);
  Mem().SelfDestruct(&info);
  EXPECT_EQ(info.Mem, nullptr);
  EXPECT_TRUE(heap.live.empty());
}

// The same behaviour on the real heap, with every row written end to end.
TEST(MemoryManagerHeapTest, ArraysOnTheHeapAreUsableAndReleased) {
  RecordingErrors errors;
  DecompressInfo info{};
  info.Err = &errors;
  InitMemoryManager(&info);
  MemoryManager* mem = info.Mem;
  VirtualBlockArray coefs = mem->RequestVirtualBlockArray(&info, PoolImage, true, 125, 63, 2);
  mem->RealizeVirtualArrays(&info);
  for (uint32_t row = 0; row < 63; row += 2) {
    const uint32_t rows = row + 2 <= 63 ? 2 : 1;
    BlockArray window = mem->AccessVirtualBlockArray(&info, coefs, row, rows, true);
    for (uint32_t r = 0; r < rows; r++) std::memset(window[r], 1, 125 * sizeof(Block));
  }
  SampleArray samples = mem->AllocSampleArray(&info, PoolPermanent, 4001, 17);
  for (int r = 0; r < 17; r++) std::memset(samples[r], 2, 4001);
  mem->SelfDestruct(&info);
  EXPECT_EQ(info.Mem, nullptr);
}

// Pre-zeroed arrays on the real system layer read as zero whether their chunks come from the
// heap (small: perhaps a block just released dirty) or are mapped afresh (from 2 MiB on), in a
// first image and in the next one after the first image's arrays were dirtied and released.
TEST(MemoryManagerHeapTest, PreZeroedArraysReadAsZeroOnFreshAndReusedMemory) {
  RecordingErrors errors;
  DecompressInfo info{};
  info.Err = &errors;
  InitMemoryManager(&info);
  MemoryManager* mem = info.Mem;
  struct Case {
    uint32_t blocksPerRow, rows, samplesPerRow;
    bool fresh;
  };
  // 40 x 31 blocks (310 KiB) and 4001 x 31 samples on the heap; 200 x 45 blocks (2.2 MiB) and
  // 70001 x 31 samples (2.07 MiB) mapped.
  for (const Case& c : {Case{40, 31, 4001, false}, Case{200, 45, 70001, true}}) {
    for (int image = 0; image < 3; image++) {
      SCOPED_TRACE(testing::Message() << c.blocksPerRow << " blocks, image " << image);
      VirtualBlockArray coefs =
          mem->RequestVirtualBlockArray(&info, PoolImage, true, c.blocksPerRow, c.rows, 3);
      VirtualSampleArray samples =
          mem->RequestVirtualSampleArray(&info, PoolImage, true, c.samplesPerRow, c.rows, 3);
      mem->RealizeVirtualArrays(&info);
      EXPECT_EQ(coefs->ComesZeroed, c.fresh);
      EXPECT_EQ(samples->ComesZeroed, c.fresh);
      for (uint32_t row = 0; row < c.rows; row += 3) {
        const uint32_t n = std::min<uint32_t>(3, c.rows - row);
        BlockArray blocks = mem->AccessVirtualBlockArray(&info, coefs, row, n, true);
        SampleArray lines = mem->AccessVirtualSampleArray(&info, samples, row, n, true);
        for (uint32_t r = 0; r < n; r++) {
          const Coef* coef = blocks[r][0];
          ASSERT_TRUE(std::all_of(coef, coef + c.blocksPerRow * 64, [](Coef v) { return v == 0; }))
              << "block row " << row + r;
          ASSERT_TRUE(
              std::all_of(lines[r], lines[r] + c.samplesPerRow, [](Sample v) { return v == 0; }))
              << "sample row " << row + r;
          std::memset(blocks[r], 0x6B, c.blocksPerRow * sizeof(Block));
          std::memset(lines[r], 0x6B, c.samplesPerRow);
        }
      }
      mem->FreePool(&info, PoolImage);
    }
  }
  mem->SelfDestruct(&info);
}

TEST(SystemLayerTest, EverythingAskedForIsAvailableAndThereIsNoBackingStore) {
  RecordingErrors errors;
  DecompressInfo info{};
  info.Err = &errors;
  EXPECT_EQ(MemoryAvailable(&info, 10, 123456789012, 99), 123456789012);
  BackingStoreInfo store{};
  EXPECT_EQ(
      ExpectFatal(ErrBackingStoreNotSupported, [&] { OpenBackingStore(&info, &store, 1000); }),
      "Backing store not supported");
}

TEST(SystemLayerTest, LargeBlocksAreWholeAndAlignedForLargePages) {
  RecordingErrors errors;
  DecompressInfo info{};
  info.Err = &errors;
  for (size_t size : {size_t{100}, (size_t{2} << 20) - 1, size_t{2} << 20, (size_t{5} << 20) + 3}) {
    SCOPED_TRACE(size);
    const bool mapped = size >= (size_t{2} << 20);
    EXPECT_EQ(LargeBlockComesZeroed(&info, size), mapped);
    // A mapped block reads as zero, the second time too, after the first was dirtied.
    for (int round = 0; round < (mapped ? 2 : 1); round++) {
      auto* block = static_cast<uint8_t*>(GetLarge(&info, size));
      ASSERT_NE(block, nullptr);
      if (mapped) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % (2 << 20), 0u);
        EXPECT_TRUE(std::all_of(block, block + size, [](uint8_t v) { return v == 0; }));
      }
      std::memset(block, 0x5A, size);
      EXPECT_EQ(block[size - 1], 0x5A);
      FreeLarge(&info, block, size);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The budget: pools plus reserved bytes, checked before the heap is asked

constexpr uint64_t kMB = uint64_t{1} << 20;

TEST_F(MemoryManagerTest, ObjectWithoutABudgetOfItsOwnHasTheDecodersCeiling) {
  EXPECT_EQ(State().MemoryBudget, kDefaultMemoryBudget);
  EXPECT_EQ(State().ReservedBytes, 0u);
}

TEST_F(MemoryManagerTest, LargeObjectBeyondTheBudgetIsRefusedBeforeTheHeapIsAsked) {
  const uint64_t held = uint64_t(State().TotalSpaceAllocated);
  SetMemoryBudget(&info, 3 * kMB);
  // Exactly up to the budget fits.
  Large(PoolImage, 3 * kMB - held - kPoolHeaderSize);
  ASSERT_EQ(heap.largeRequests.size(), 1u);
  // 8 more bytes do not: the need is 3 MB + 8 + a header, 4 MB rounded up; the frame is not
  // known yet.
  EXPECT_EQ(ExpectFatal(ErrOverBudget, [&] { Large(PoolImage, 8); }),
            "Image of 0 x 0 pixels needs 4 MB, more than the budget of 3 MB");
  EXPECT_EQ(heap.largeRequests.size(), 1u);
}

TEST_F(MemoryManagerTest, SmallBlockBeyondTheBudgetIsRefusedAndSlopShrinksToFit) {
  const uint64_t held = uint64_t(State().TotalSpaceAllocated);
  // Room for the object and its header and 100 bytes: the first image block gets 100 bytes of
  // slop instead of 16000.
  SetMemoryBudget(&info, held + 800 + kPoolHeaderSize + 100);
  Small(PoolImage, 800);
  ASSERT_EQ(SmallBlocks(PoolImage).size(), 1u);
  EXPECT_EQ(SmallBlocks(PoolImage)[0]->BytesLeft, 100u);
  ExpectFatal(ErrOverKilobyteBudget, [&] { Small(PoolImage, 200); });
  EXPECT_EQ(heap.smallRequests.size(), 1u);
}

TEST_F(MemoryManagerTest, ReservedBytesCountAgainstTheBudget) {
  const uint64_t held = uint64_t(State().TotalSpaceAllocated);
  SetMemoryBudget(&info, 10 * kMB);
  info.ImageWidth = 640;
  info.ImageHeight = 480;
  // More than the budget leaves: refused at once, and nothing stays reserved.
  EXPECT_EQ(ExpectFatal(ErrOverBudget, [&] { ReserveMemoryOutsidePools(&info, 10 * kMB); }),
            "Image of 640 x 480 pixels needs 11 MB, more than the budget of 10 MB");
  EXPECT_EQ(State().ReservedBytes, 0u);
  // A reservation replaces the one before; what it leaves is what the pools may still take.
  ReserveMemoryOutsidePools(&info, 9 * kMB);
  ReserveMemoryOutsidePools(&info, 8 * kMB);
  EXPECT_EQ(State().ReservedBytes, 8 * kMB);
  Large(PoolImage, 2 * kMB - held - kPoolHeaderSize);
  ExpectFatal(ErrOverBudget, [&] { Large(PoolImage, 8); });
}

TEST_F(MemoryManagerTest, VirtualArraysBeyondTheBudgetAreRefusedBeforeAnyIsAllocated) {
  SetMemoryBudget(&info, 100 * kMB);
  info.ImageWidth = 4000;
  info.ImageHeight = 3000;
  // Two arrays of 60 MB each: either fits, both do not.
  Mem().RequestVirtualSampleArray(&info, PoolImage, false, 6000, 10000, 1);
  Mem().RequestVirtualBlockArray(&info, PoolImage, false, 1000, 240, 1);
  const std::string text = ExpectFatal(ErrOverBudget, [&] { Mem().RealizeVirtualArrays(&info); });
  EXPECT_EQ(text.rfind("Image of 4000 x 3000 pixels needs 116 MB,", 0), 0u) << text;
  EXPECT_TRUE(heap.largeRequests.empty());
}

// Sizes are told in MB where the budget is at least 1 MB, else in KB, and a budget under 1 KB in
// bytes, so that none reads as 0: the need rounded up, the budget down.
TEST_F(MemoryManagerTest, MessageGivesSizesInTheUnitOfTheBudget) {
  const uint64_t held = uint64_t(State().TotalSpaceAllocated);
  struct Case {
    uint64_t budget;  // bytes
    uint64_t reserve; // bytes reserved beyond what the pools hold: the need is held + reserve
    int code;
    std::string needAndBudget;
  };
  const std::vector<Case> cases = {
      {kMB, kMB - held + 1, ErrOverBudget, "2 MB, more than the budget of 1 MB"},
      {kMB - 1, kMB - held, ErrOverKilobyteBudget, "1024 KB, more than the budget of 1023 KB"},
      {kMB - 1, kMB - held + 1, ErrOverKilobyteBudget, "1025 KB, more than the budget of 1023 KB"},
      {1024, 1025, ErrOverKilobyteBudget,
       std::to_string((held + 1025 + 1023) / 1024) + " KB, more than the budget of 1 KB"},
      {1023, 1024, ErrOverByteBudget,
       std::to_string((held + 1024 + 1023) / 1024) + " KB, more than the budget of 1023 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.budget);
    SetMemoryBudget(&info, c.budget);
    EXPECT_EQ(ExpectFatal(c.code, [&] { ReserveMemoryOutsidePools(&info, c.reserve); }),
              "Image of 0 x 0 pixels needs " + c.needAndBudget);
  }
}

TEST_F(MemoryManagerTest, MessageSaturatesAtTheLargestMegabyteCount) {
  SetMemoryBudget(&info, UINT64_MAX - 1);
  ReserveMemoryOutsidePools(&info, UINT64_MAX / 2);
  EXPECT_EQ(ExpectFatal(ErrOverBudget, [&] { ReserveMemoryOutsidePools(&info, UINT64_MAX); }),
            "Image of 0 x 0 pixels needs 2147483647 MB, more than the budget of 2147483647 MB");
}

// ---------------------------------------------------------------------------------------------
// Common operations on the object

class CommonOperationsTest : public MemoryManagerTest {};

TEST_F(CommonOperationsTest, TablesAreAllocatedInThePermanentPool) {
  QuantTable* quant = AllocQuantTable(&info);
  HuffTable* huff = AllocHuffTable(&info);
  EXPECT_FALSE(quant->SentTable) << "fresh memory is poisoned, so this was set";
  EXPECT_FALSE(huff->SentTable);
  EXPECT_EQ(State().SmallPools[PoolImage], nullptr);
  std::vector<PoolHeader*> blocks = SmallBlocks(PoolPermanent);
  ASSERT_EQ(blocks.size(), 1u);
  const char* space = PoolSpace(blocks[0]);
  EXPECT_GE(reinterpret_cast<char*>(quant), space);
  EXPECT_LE(reinterpret_cast<char*>(huff + 1), space + blocks[0]->BytesUsed);
  quant->QuantValues[63] = 99;
  huff->Symbols[255] = 5;
  AbortDecompress(&info);
  EXPECT_EQ(quant->QuantValues[63], 99) << "tables survive an abort";
  EXPECT_EQ(huff->Symbols[255], 5);
}

TEST_F(CommonOperationsTest, AbortReleasesTheImagePoolAndRestarts) {
  info.IsDecompressor = true;
  info.GlobalState = StateScanning;
  Small(PoolPermanent, 64);
  Small(PoolImage, 64);
  Large(PoolImage, 64);
  AbortDecompress(&info);
  EXPECT_EQ(info.GlobalState, StateStart);
  EXPECT_EQ(State().SmallPools[PoolImage], nullptr);
  EXPECT_EQ(State().LargePools[PoolImage], nullptr);
  EXPECT_NE(State().SmallPools[PoolPermanent], nullptr);

  info.IsDecompressor = false;
  AbortDecompress(&info);
  EXPECT_EQ(info.GlobalState, 100);
}

TEST_F(CommonOperationsTest, DestroyReleasesEverythingAndTwiceIsHarmless) {
  info.GlobalState = StateReady;
  Small(PoolPermanent, 64);
  Large(PoolImage, 64);
  DestroyDecompress(&info);
  EXPECT_EQ(info.Mem, nullptr);
  EXPECT_EQ(info.GlobalState, 0);
  EXPECT_TRUE(heap.live.empty());
  DestroyDecompress(&info);
  EXPECT_EQ(info.Mem, nullptr);
  EXPECT_EQ(info.GlobalState, 0);
  AbortDecompress(&info); // nothing left to release
  EXPECT_EQ(info.Mem, nullptr);
}

} // namespace

} // namespace vindral
