// Zig-zag order and Huffman tables of the test writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>

#include "JpegTestWriter.h"

namespace vindral {

namespace testjpeg {
namespace {

std::string Bits(const HuffmanCode& code) {
  std::string s;
  for (int i = code.Length - 1; i >= 0; --i) s += ((code.Code >> i) & 1) ? '1' : '0';
  return s;
}

TEST(ZigzagOrder, FollowsFigureA6) {
  const std::array<int, 64>& zz = ZigzagOrder();
  const int first[] = {0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33, 40};
  for (int i = 0; i < 21; ++i) EXPECT_EQ(zz[i], first[i]) << "position " << i;
  const int last[] = {53, 60, 61, 54, 47, 55, 62, 63};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(zz[56 + i], last[i]) << "position " << 56 + i;
  std::array<int, 64> sorted = zz;
  std::sort(sorted.begin(), sorted.end());
  for (int i = 0; i < 64; ++i) EXPECT_EQ(sorted[i], i);
}

// Codes as listed in T.81 Tables K.3, K.4 and K.5.
TEST(AssignCodes, TypicalTablesGiveTheCodesOfAnnexK) {
  HuffmanCodes dcLuma = AssignCodes(TypicalDcLuminanceTable());
  const char* dcLumaCodes[] = {"00",   "010",   "011",    "100",     "101",      "110",
                               "1110", "11110", "111110", "1111110", "11111110", "111111110"};
  for (int s = 0; s < 12; ++s) EXPECT_EQ(Bits(dcLuma[s]), dcLumaCodes[s]) << "category " << s;

  HuffmanCodes dcChroma = AssignCodes(TypicalDcChrominanceTable());
  EXPECT_EQ(Bits(dcChroma[0]), "00");
  EXPECT_EQ(Bits(dcChroma[2]), "10");
  EXPECT_EQ(Bits(dcChroma[3]), "110");
  EXPECT_EQ(Bits(dcChroma[11]), "11111111110");

  HuffmanCodes acLuma = AssignCodes(TypicalAcLuminanceTable());
  const std::pair<int, const char*> acLumaCodes[] = {{0x00, "1010"},
                                                     {0x01, "00"},
                                                     {0x02, "01"},
                                                     {0x03, "100"},
                                                     {0x04, "1011"},
                                                     {0x05, "11010"},
                                                     {0x06, "1111000"},
                                                     {0x08, "1111110110"},
                                                     {0x09, "1111111110000010"},
                                                     {0x11, "1100"},
                                                     {0x12, "11011"},
                                                     {0x21, "11100"},
                                                     {0xF0, "11111111001"},
                                                     {0xFA, "1111111111111110"}};
  for (auto [symbol, code] : acLumaCodes) EXPECT_EQ(Bits(acLuma[symbol]), code) << symbol;

  // Every AC symbol of 8-bit sequential data has a code: EOB, ZRL, runs 0..15 with sizes 1..10.
  for (const HuffmanTable& table : {TypicalAcLuminanceTable(), TypicalAcChrominanceTable()}) {
    HuffmanCodes codes = AssignCodes(table);
    EXPECT_NE(codes[0x00].Length, 0);
    EXPECT_NE(codes[0xF0].Length, 0);
    for (int run = 0; run < 16; ++run)
      for (int size = 1; size <= 10; ++size) EXPECT_NE(codes[run * 16 + size].Length, 0);
  }
}

TEST(AssignCodes, RefusesTablesThatAreNoPrefixCode) {
  HuffmanTable tooMany;
  tooMany.Counts[0] = 3; // three codes of one bit
  tooMany.Symbols = {1, 2, 3};
  EXPECT_THROW(AssignCodes(tooMany), std::invalid_argument);
  HuffmanTable tooFewSymbols;
  tooFewSymbols.Counts[1] = 3;
  tooFewSymbols.Symbols = {1, 2};
  EXPECT_THROW(AssignCodes(tooFewSymbols), std::invalid_argument);
}

// Frequencies 8, 4, 2, 1 plus the reserved symbol of K.2 merge into lengths 1, 2, 3, 4 (4); the
// reserved code leaves the longest length, so no code is all ones.
TEST(BuildOptimalTable, SmallStatisticsGiveTheHandComputedTable) {
  SymbolCounts counts{};
  counts[5] = 8;
  counts[3] = 4;
  counts[9] = 2;
  counts[1] = 1;
  HuffmanTable table = BuildOptimalTable(counts);
  EXPECT_EQ(table.Symbols, (std::vector<uint8_t>{5, 3, 9, 1}));
  std::array<uint8_t, 16> expected{1, 1, 1, 1};
  EXPECT_EQ(table.Counts, expected);
  HuffmanCodes codes = AssignCodes(table);
  EXPECT_EQ(Bits(codes[1]), "1110");

  SymbolCounts single{};
  single[0x42] = 7;
  HuffmanTable one = BuildOptimalTable(single);
  EXPECT_EQ(one.Symbols, std::vector<uint8_t>{0x42});
  EXPECT_EQ(one.Counts[0], 1);
}

// Fibonacci frequencies make the unlimited tree about half as deep as there are symbols; the
// table must still hold every symbol within 16 bits, as a prefix code without the all-ones code.
TEST(BuildOptimalTable, SkewedStatisticsStayWithin16Bits) {
  for (int symbols : {20, 40, 80}) {
    SymbolCounts counts{};
    uint64_t a = 1, b = 1;
    for (int s = 0; s < symbols; ++s) {
      counts[s] = a;
      uint64_t next = a + b;
      a = b;
      b = next;
    }
    HuffmanTable table = BuildOptimalTable(counts);
    EXPECT_EQ(std::accumulate(table.Counts.begin(), table.Counts.end(), 0), symbols);
    ASSERT_EQ(table.Symbols.size(), static_cast<size_t>(symbols));
    HuffmanCodes codes = AssignCodes(table);
    double kraft = 0.0;
    for (int s = 0; s < symbols; ++s) {
      ASSERT_GE(codes[s].Length, 1) << s;
      ASSERT_LE(codes[s].Length, 16) << s;
      kraft += 1.0 / (1u << codes[s].Length);
      EXPECT_NE(codes[s].Code, (1u << codes[s].Length) - 1) << "all-ones code for " << s;
    }
    EXPECT_LT(kraft, 1.0);
    EXPECT_LE(codes[symbols - 1].Length, 2); // the most frequent symbol stays short
  }
}

} // namespace
} // namespace testjpeg

} // namespace vindral
