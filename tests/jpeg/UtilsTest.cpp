// The shared utilities: the zig-zag order, rounding, row copies, and the range-limit table.

#include "JMemMgr.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vindral {

namespace {

// The zig-zag order of T.81 Figure A.6, walked here along the anti-diagonals: on an even
// diagonal the walk goes up and to the right, on an odd one down and to the left.
std::vector<int> ZigzagOrder() {
  std::vector<int> order;
  for (int diagonal = 0; diagonal < 15; diagonal++) {
    const int low = std::max(0, diagonal - 7);
    const int high = std::min(diagonal, 7);
    for (int i = 0; i <= high - low; i++) {
      const int row = diagonal % 2 == 0 ? high - i : low + i;
      order.push_back(row * 8 + (diagonal - row));
    }
  }
  return order;
}

TEST(ZigzagTest, FollowsFigureA6AndClampsTheOverflowEntries) {
  const std::vector<int> order = ZigzagOrder();
  ASSERT_EQ(order.size(), 64u);
  for (int k = 0; k < 64; k++) EXPECT_EQ(ZigzagToNatural[k], order[k]) << "position " << k;
  // The start and end of the order as T.81 draws it.
  const int start[] = {0, 1, 8, 16, 9, 2, 3, 10};
  for (int k = 0; k < 8; k++) EXPECT_EQ(ZigzagToNatural[k], start[k]);
  EXPECT_EQ(ZigzagToNatural[62], 62);
  EXPECT_EQ(ZigzagToNatural[63], 63);
  // A corrupt run can carry the position up to 78: it stays inside the block.
  for (int k = 64; k < 80; k++) EXPECT_EQ(ZigzagToNatural[k], 63) << "position " << k;
}

TEST(RoundingTest, DivRoundUpAndRoundUp) {
  const struct {
    int64_t a, b, quotient, multiple;
  } cases[] = {
      {0, 8, 0, 0},
      {1, 8, 1, 8},
      {7, 8, 1, 8},
      {8, 8, 1, 8},
      {9, 8, 2, 16},
      {13, 3, 5, 15},
      {15, 3, 5, 15},
      {5, 1, 5, 5},
      {100, 64, 2, 128},
      {65500, 32, 2047, 65504},
      {4294967295, 8, 536870912, 4294967296},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DivRoundUp(c.a, c.b), c.quotient) << c.a << "/" << c.b;
    EXPECT_EQ(RoundUp(c.a, c.b), c.multiple) << c.a << "/" << c.b;
  }
}

// Rows of distinct bytes, each followed by sentinel bytes that a copy must not touch.
struct RowSet {
  static constexpr int kRows = 6;
  static constexpr int kWidth = 12;
  Sample bytes[kRows][kWidth];
  SampleRow rows[kRows];

  explicit RowSet(int seed) {
    for (int r = 0; r < kRows; r++) {
      for (int c = 0; c < kWidth; c++) bytes[r][c] = static_cast<Sample>(seed + r * 16 + c);
      rows[r] = bytes[r];
    }
  }
};

TEST(RowCopyTest, CopySampleRowsCopiesTheColumnsOfEachRow) {
  const struct {
    int sourceRow, destRow, rowCount;
    uint32_t columns;
  } cases[] = {{1, 2, 3, 5}, {0, 0, 6, 12}, {4, 0, 2, 1}, {0, 3, 0, 12}, {2, 2, 1, 0}};
  for (const auto& c : cases) {
    RowSet input(0x10), output(0x80);
    const RowSet untouched(0x80);
    CopySampleRows(input.rows, c.sourceRow, output.rows, c.destRow, c.rowCount, c.columns);
    for (int r = 0; r < RowSet::kRows; r++) {
      for (int col = 0; col < RowSet::kWidth; col++) {
        const bool copied =
            r >= c.destRow && r < c.destRow + c.rowCount && col < static_cast<int>(c.columns);
        const Sample expected =
            copied ? input.bytes[r - c.destRow + c.sourceRow][col] : untouched.bytes[r][col];
        EXPECT_EQ(output.bytes[r][col], expected) << "row " << r << " column " << col;
      }
    }
  }
}

TEST(RowCopyTest, CopyBlockRowCopiesWholeBlocksOnly) {
  Block input[4], output[4];
  for (int b = 0; b < 4; b++) {
    for (int k = 0; k < 64; k++) {
      input[b][k] = b * 1000 - k;
      output[b][k] = -1;
    }
  }
  CopyBlockRow(input, output, 3);
  for (int b = 0; b < 4; b++) {
    for (int k = 0; k < 64; k++) EXPECT_EQ(output[b][k], b < 3 ? b * 1000 - k : -1);
  }
  CopyBlockRow(input, output + 3, 0);
  EXPECT_EQ(output[3][0], -1);
}

TEST(RowCopyTest, ZeroMemoryClearsExactlyTheBytes) {
  unsigned char bytes[32];
  std::memset(bytes, 0xEE, sizeof bytes);
  ZeroMemory(bytes + 3, 17);
  for (int i = 0; i < 32; i++) EXPECT_EQ(bytes[i], i >= 3 && i < 20 ? 0 : 0xEE) << i;
}

// ---------------------------------------------------------------------------------------------
// Range-limit table

// A block from the heap filled with a pattern, so that a byte the table leaves unset shows.
void* PoisonedGetSmall(DecompressInfo*, size_t size) {
  void* block = std::malloc(size);
  std::memset(block, 0x5A, size);
  return block;
}

class RangeLimitTest : public ::testing::Test {
protected:
  testsupport::RecordingErrors errors;
  DecompressInfo info{};

  void SetUp() override {
    info.Err = &errors;
    InitMemoryManager(&info);
    MemoryManagerOf(&info)->System.GetSmall = PoisonedGetSmall;
    BuildRangeLimitTable(&info);
  }
  void TearDown() override { info.Mem->SelfDestruct(&info); }

  int Entry(int j) const { return info.SampleRangeLimit[j]; }
};

TEST_F(RangeLimitTest, EveryByteOfTheTable) {
  for (int j = 0; j < 1408; j++) {
    int expected;
    if (j < 256) {
      expected = 0;
    } else if (j < 512) {
      expected = j - 256;
    } else if (j < 896) {
      expected = 255;
    } else if (j < 1280) {
      expected = 0;
    } else {
      expected = j - 1280;
    }
    ASSERT_EQ(Entry(j), expected) << "byte " << j;
  }
}

TEST_F(RangeLimitTest, TableLivesInTheImagePool) {
  PoolHeader* block = MemoryManagerOf(&info)->SmallPools[PoolImage];
  ASSERT_NE(block, nullptr);
  const char* space = PoolSpace(block);
  const char* table = reinterpret_cast<const char*>(info.SampleRangeLimit);
  EXPECT_GE(table, space);
  EXPECT_LE(table + 1408, space + block->BytesUsed);
  EXPECT_EQ(MemoryManagerOf(&info)->SmallPools[PoolPermanent], nullptr);
}

// The clamping view: entry 256 + v is v clamped to 0 .. 255.
TEST_F(RangeLimitTest, ClampingView) {
  for (int v = -256; v <= 639; v++) {
    ASSERT_EQ(Entry(256 + v), std::clamp(v, 0, 255)) << "v = " << v;
  }
  EXPECT_EQ(Entry(256 + (-1)), 0);
  EXPECT_EQ(Entry(256 + 300), 255);
}

// The inverse-DCT view: entry 384 + (v AND 1023) is v + 128 clamped, for v = -512 .. 511, and
// stays inside the table for every v.
TEST_F(RangeLimitTest, InverseDctView) {
  for (int v = -512; v <= 511; v++) {
    ASSERT_EQ(Entry(384 + (v & 1023)), std::clamp(v + 128, 0, 255)) << "v = " << v;
  }
  EXPECT_LT(384 + 1023, 1408);
  EXPECT_EQ(Entry(384 + (-129 & 1023)), 0);
  EXPECT_EQ(Entry(384 + (200 & 1023)), 255);
  EXPECT_EQ(Entry(384 + (-1 & 1023)), 127);
  // Beyond -512 .. 511 the value wraps modulo 1024.
  EXPECT_EQ(Entry(384 + ((1024 + 5) & 1023)), 133);
}

} // namespace

} // namespace vindral
