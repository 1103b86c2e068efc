// Pixel and stream blocks: contents kept through growth, and the large blocks let go handed to the
// next request they fit, within a fixed number, from any thread.
#include "base/Blocks.h"
#include "base/Bitmap.h"
#include "base/Streams.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <thread>
#include <vector>

namespace vindral {

namespace {

constexpr size_t MiB = size_t(1) << 20;

// Every test starts with nothing kept.
class Blocks : public testing::Test {
protected:
  void SetUp() override { ReleaseKeptBlocks(); }
  void TearDown() override { ReleaseKeptBlocks(); }
};

// Fills a block with a pattern that depends on the seed.
void Fill(uint8_t* block, size_t bytes, uint8_t seed) {
  for (size_t i = 0; i < bytes; ++i) block[i] = uint8_t(i * 7 + seed);
}
bool Holds(const uint8_t* block, size_t bytes, uint8_t seed) {
  for (size_t i = 0; i < bytes; ++i)
    if (block[i] != uint8_t(i * 7 + seed)) return false;
  return true;
}

TEST_F(Blocks, GrowingKeepsTheContentsFromSmallToLargeAndBeyond) {
  struct Step {
    size_t from, to; // bytes before and after
  };
  for (const Step step :
       {Step{100, 5000}, Step{5000, 3 * MiB}, Step{3 * MiB, 9 * MiB}, Step{2 * MiB, 2 * MiB + 1}}) {
    SCOPED_TRACE(testing::Message() << step.from << " -> " << step.to);
    uint8_t* block = AllocateBlock(step.from);
    ASSERT_GE(BlockCapacity(block), step.from);
    Fill(block, step.from, 3);
    block = GrowBlock(block, step.from, step.to);
    ASSERT_GE(BlockCapacity(block), step.to);
    EXPECT_TRUE(Holds(block, step.from, 3));
    // The whole new length can be written.
    std::memset(block + step.from, 0xAB, step.to - step.from);
    ReleaseBlock(block);
  }
  EXPECT_EQ(AllocateBlock(0), nullptr);
}

// A mapped block that must move to grow stays 64 bytes after a huge-page boundary, so that its
// huge pages move whole.
TEST_F(Blocks, AMappedBlockThatMovesToGrowStaysOnAHugePageBoundary) {
  if (!LargeBlocksMapped)
    GTEST_SKIP() << "large blocks are heap blocks under the address sanitizer";
  constexpr uintptr_t HugePage = 2 * MiB;
  constexpr uintptr_t Header = 64;
  uint8_t* block = AllocateBlock(8 * MiB);
  ASSERT_EQ((reinterpret_cast<uintptr_t>(block) - Header) % HugePage, 0u);
  Fill(block, 8 * MiB, 5);
  // Addresses taken right after the block: it cannot grow where it stands.
  uint8_t* end = block + BlockCapacity(block);
  void* fence =
      mmap(end, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  ASSERT_EQ(fence, end);
  uint8_t* grown = GrowBlock(block, 8 * MiB, 20 * MiB);
  EXPECT_NE(grown, block);
  EXPECT_EQ((reinterpret_cast<uintptr_t>(grown) - Header) % HugePage, 0u);
  EXPECT_TRUE(Holds(grown, 8 * MiB, 5));
  std::memset(grown + 8 * MiB, 0xCD, 12 * MiB);
  munmap(fence, 4096);
  ReleaseBlock(grown);
}

TEST_F(Blocks, ALargeBlockLetGoServesTheNextRequestItFits) {
  uint8_t* first = AllocateBlock(40 * MiB);
  ReleaseBlock(first);
  EXPECT_EQ(KeptBlockCount(), 1);
  EXPECT_GE(KeptBlockBytes(), 40 * MiB);
  // A 24-bit picture's file where its 32-bit copy was: the same block, nothing new.
  uint8_t* second = AllocateBlock(30 * MiB + 54);
  EXPECT_EQ(second, first);
  EXPECT_EQ(KeptBlockCount(), 0);
  // Growing within what it holds does not move it.
  EXPECT_EQ(GrowBlock(second, 30 * MiB, 40 * MiB), second);
  ReleaseBlock(second);
}

TEST_F(Blocks, SmallBlocksAndBlocksFarTooLargeAreNotHandedOut) {
  uint8_t* small = AllocateBlock(LargeBlockBytes - 1);
  ReleaseBlock(small);
  EXPECT_EQ(KeptBlockCount(), 0); // back to the heap at once
  uint8_t* big = AllocateBlock(40 * MiB);
  ReleaseBlock(big);
  // Less than half of the kept block: a small picture does not hold a large one's memory.
  uint8_t* other = AllocateBlock(19 * MiB);
  EXPECT_NE(other, big);
  ReleaseBlock(other);
}

TEST_F(Blocks, AtMostTwoAreKeptAndTheSmallestGoes) {
  // A picture's two blocks, then a file's smaller one: the picture's stay.
  uint8_t* blocks[3] = {AllocateBlock(6 * MiB), AllocateBlock(5 * MiB), AllocateBlock(1 * MiB)};
  for (uint8_t* block : blocks) ReleaseBlock(block);
  EXPECT_EQ(MaxKeptBlocks, 2);
  EXPECT_EQ(KeptBlockCount(), 2);
  EXPECT_GE(KeptBlockBytes(), 11 * MiB);
  EXPECT_LT(KeptBlockBytes(), 12 * MiB);
  // A larger one pushes the smallest kept out.
  ReleaseBlock(AllocateBlock(7 * MiB));
  EXPECT_EQ(KeptBlockCount(), 2);
  EXPECT_GE(KeptBlockBytes(), 13 * MiB);
  EXPECT_LT(KeptBlockBytes(), 14 * MiB);
}

TEST_F(Blocks, AKeptBlockPassedOverAgainAndAgainIsGivenBack) {
  ReleaseBlock(AllocateBlock(40 * MiB));
  std::vector<uint8_t*> others;
  for (int i = 0; i < 3; ++i) others.push_back(AllocateBlock(2 * MiB));
  EXPECT_EQ(KeptBlockCount(), 1);
  others.push_back(AllocateBlock(2 * MiB));
  EXPECT_EQ(KeptBlockCount(), 0);
  for (uint8_t* block : others) ReleaseBlock(block);
}

TEST_F(Blocks, ThreadsLetGoAndTakeBlocksTogether) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) {
        const size_t bytes = size_t(1 + (t + i) % 3) * MiB;
        uint8_t* block = AllocateBlock(bytes);
        Fill(block, 4096, uint8_t(t));
        EXPECT_TRUE(Holds(block, 4096, uint8_t(t)));
        ReleaseBlock(block);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_LE(KeptBlockCount(), MaxKeptBlocks);
}

TEST_F(Blocks, APictureLetGoGivesItsMemoryToTheNextDecodesFile) {
  // A BMP file's rows taken over by a bitmap, widened to 32 bits, then let go: the next file of
  // the same size is written into the same memory.
  const int width = 1200, height = 500;
  TMemoryStream file;
  {
    TBitmap picture;
    picture.SetSize(width, height);
    picture.SaveToStream(file);
  }
  ReleaseKeptBlocks();
  const uint8_t* widened = nullptr;
  {
    TBitmap picture;
    file.SetPosition(0);
    picture.TakeFromStream(file);
    picture.SetPixelFormat(pf32bit);
    widened = picture.ScanLine(height - 1);
    EXPECT_EQ(picture.Pixel(width - 1, height - 1), clWhite);
  }
  EXPECT_EQ(KeptBlockCount(), 1);
  TMemoryStream next;
  next.SetSize(int64_t(width) * height * 3 + 54);
  EXPECT_TRUE(widened >= next.Memory() && widened < next.Memory() + next.Size());
}

} // namespace

} // namespace vindral
