// Entropy coding and whole files of the test writer. Expected bytes are worked out by hand from
// the code tables of T.81 Annex K and the coding rules of Annexes F and G.
#include <gtest/gtest.h>

#include "JpegTestWriter.h"

namespace vindral {

namespace testjpeg {
namespace {

// Coefficient `value` at zig-zag position k of a block.
void SetZigzag(Block& block, int k, int32_t value) {
  block[ZigzagOrder()[k]] = value;
}

// A table whose i-th symbol has the code of i ones and a zero: 0, 10, 110, ...
HuffmanTable ChainTable(const std::vector<uint8_t>& symbols) {
  HuffmanTable table;
  for (size_t i = 0; i < symbols.size(); ++i) table.Counts[i] = 1;
  table.Symbols = symbols;
  return table;
}

HuffmanSlots AcOnly(const HuffmanTable& table) {
  HuffmanSlots slots;
  slots.Ac[0] = table;
  return slots;
}

const EncodeOptions Progressive{Coding::Progressive, 0, 0x7FFF};

// One 8x8 grey block with the typical tables: DC difference 0 is "00", EOB "1010", padded with
// "11": 0x2B. DC 5 is category 3 "100" with bits "101"; -1 at position 1 is "00" with bit "0".
TEST(EncodeScan, SequentialBlocksGiveKnownBytes) {
  CoefImage image(8, 8, GreyComponents());
  EXPECT_EQ(EncodeScan(image, MakeScan({0}), TypicalTables(), {}), Bytes{0x2B});
  image.At(0, 0, 0)[0] = 5;
  SetZigzag(image.At(0, 0, 0), 1, -1);
  EXPECT_EQ(EncodeScan(image, MakeScan({0}), TypicalTables(), {}), (Bytes{0x94, 0x57}));

  Bytes file = WriteBaseline(image, {.Tables = TableMode::Typical});
  size_t data = ScanDataOffset(file);
  EXPECT_EQ(Bytes(file.begin() + data, file.end()), (Bytes{0x94, 0x57, 0xFF, marker::EOI}));
}

// Two blocks of DC 3: "011" "11" "1010" each when the predictor restarts at 0, the second
// "00" "1010" without restarts.
TEST(EncodeScan, RestartResetsThePredictor) {
  CoefImage image(16, 8, GreyComponents());
  image.At(0, 0, 0)[0] = 3;
  image.At(0, 1, 0)[0] = 3;
  EXPECT_EQ(EncodeScan(image, MakeScan({0}), TypicalTables(), {Coding::Sequential, 1}),
            (Bytes{0x7D, 0x7F, 0xFF, 0xD0, 0x7D, 0x7F}));
  EXPECT_EQ(EncodeScan(image, MakeScan({0}), TypicalTables(), {}), (Bytes{0x7D, 0x15}));
}

TEST(EncodeScan, RestartMarkersCountModulo8BetweenIntervals) {
  CoefImage image(80, 8, GreyComponents()); // 10 MCUs
  struct Case {
    int interval;
    std::vector<uint8_t> codes;
  };
  const Case cases[] = {{1, {0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD0}},
                        {3, {0xD0, 0xD1, 0xD2}},
                        {5, {0xD0}},
                        {10, {}}};
  for (const Case& c : cases) {
    for (Coding mode : {Coding::Sequential, Coding::Progressive}) {
      Bytes data =
          EncodeScan(image, MakeScan({0}, 0, 0, 0, 0), TypicalTables(), {mode, c.interval, 0x7FFF});
      std::vector<uint8_t> codes;
      for (const MarkerPosition& m : ListMarkers(data)) codes.push_back(m.Code);
      EXPECT_EQ(codes, c.codes) << "interval " << c.interval;
    }
  }
}

// 17 x 9 with Y 2x2 and chroma 1x1: two MCUs of 4 + 1 + 1 blocks. Interleaved scans code the
// padded grid (4 x 2 luminance blocks, dummy ones included), a single-component scan only the
// real 3 x 2 blocks. Luminance DC 1..8 in MCU order (each MCU's 2x2 blocks row by row) give
// differences of 1 throughout.
TEST(EncodeScan, InterleavedScansCodeDummyBlocksInMcuOrder) {
  CoefImage image(17, 9, YCbCrComponents(2, 2));
  int dc = 0;
  for (int mx = 0; mx < 2; ++mx)
    for (int v = 0; v < 2; ++v)
      for (int h = 0; h < 2; ++h) image.At(0, mx * 2 + h, v)[0] = ++dc;
  ScanStatistics all = CountScanSymbols(image, AllComponentsScan(image), {});
  EXPECT_EQ(all.Dc[0][1], 8u);
  EXPECT_EQ(all.Dc[1][0], 4u);
  EXPECT_EQ(all.Ac[0][0x00], 8u);

  ScanStatistics luma = CountScanSymbols(image, MakeScan({0}), {});
  uint64_t blocks = 0;
  for (uint64_t n : luma.Dc[0]) blocks += n;
  EXPECT_EQ(blocks, 6u);
  ScanStatistics chroma = CountScanSymbols(image, MakeScan({1}), {});
  EXPECT_EQ(chroma.Dc[1][0], 2u);
}

// Runs of 16 zeros before a coefficient become ZRL (0xF0); trailing zeros become EOB, and a
// block whose last coefficient is nonzero has none.
TEST(EncodeScan, SequentialZeroRuns) {
  CoefImage image(8, 8, GreyComponents());
  SetZigzag(image.At(0, 0, 0), 63, 1);
  ScanStatistics stats = CountScanSymbols(image, MakeScan({0}), {});
  EXPECT_EQ(stats.Ac[0][0xF0], 3u);
  EXPECT_EQ(stats.Ac[0][0xE1], 1u);
  EXPECT_EQ(stats.Ac[0][0x00], 0u);
  SetZigzag(image.At(0, 0, 0), 63, 0);
  SetZigzag(image.At(0, 0, 0), 17, -2);
  stats = CountScanSymbols(image, MakeScan({0}), {});
  EXPECT_EQ(stats.Ac[0][0xF0], 1u);
  EXPECT_EQ(stats.Ac[0][0x02], 1u);
  EXPECT_EQ(stats.Ac[0][0x00], 1u);
}

// DC first codes DC >> Al with an arithmetic shift (-3 >> 1 = -2: "011" "01"; 5 >> 1 = 2:
// "011" "10"); the refinement sends bit Al raw ("1" padded is 0xFF, stuffed).
TEST(EncodeScan, ProgressiveDcShiftsArithmetically) {
  struct Case {
    int32_t dc;
    Bytes first;
    Bytes refine;
  };
  const Case cases[] = {
      {-3, {0x6F}, {0xFF, 0x00}}, {-4, {0x6F}, {0x7F}}, {5, {0x77}, {0xFF, 0x00}}};
  for (const Case& c : cases) {
    CoefImage image(8, 8, GreyComponents());
    image.At(0, 0, 0)[0] = c.dc;
    EXPECT_EQ(EncodeScan(image, MakeScan({0}, 0, 0, 0, 1), TypicalTables(), Progressive), c.first)
        << c.dc;
    EXPECT_EQ(EncodeScan(image, MakeScan({0}, 0, 0, 1, 0), {}, Progressive), c.refine) << c.dc;
  }
}

// AC first: magnitudes shift, signs stay (-5 with Al 1 is -2: symbol 0x02 with bits "01"), and
// empty bands of consecutive blocks join in one EOBn run: 3 blocks are EOB1 with bit "1", 10
// blocks over two block rows EOB3 with "010", and runs stop at the limit.
TEST(EncodeScan, ProgressiveAcFirstWithEndOfBandRuns) {
  CoefImage one(8, 8, GreyComponents());
  SetZigzag(one.At(0, 0, 0), 1, -5);
  EXPECT_EQ(
      EncodeScan(one, MakeScan({0}, 1, 63, 0, 1), AcOnly(ChainTable({0x00, 0x02})), Progressive),
      (Bytes{0x97})); // "10" "01" "0"

  CoefImage three(8, 24, GreyComponents());
  HuffmanSlots optimal = OptimalTables(CountScanSymbols(three, MakeScan({0}, 1, 63), Progressive));
  ASSERT_TRUE(optimal.Ac[0].has_value());
  EXPECT_EQ(optimal.Ac[0]->Symbols, std::vector<uint8_t>{0x10});
  EXPECT_EQ(EncodeScan(three, MakeScan({0}, 1, 63), optimal, Progressive), Bytes{0x7F});

  CoefImage ten(40, 16, GreyComponents());
  ScanStatistics stats = CountScanSymbols(ten, MakeScan({0}, 1, 63), Progressive);
  EXPECT_EQ(stats.Ac[0][0x30], 1u);
  EXPECT_EQ(EncodeScan(ten, MakeScan({0}, 1, 63), AcOnly(ChainTable({0x30})), Progressive),
            Bytes{0x2F}); // "0" "010"
  stats = CountScanSymbols(ten, MakeScan({0}, 1, 63), {Coding::Progressive, 0, 4});
  EXPECT_EQ(stats.Ac[0][0x20], 2u); // 4 + 4 + 2
  EXPECT_EQ(stats.Ac[0][0x10], 1u);
  stats = CountScanSymbols(ten, MakeScan({0}, 1, 63), {Coding::Progressive, 4, 0x7FFF});
  EXPECT_EQ(stats.Ac[0][0x20], 2u); // restarts end runs: 4, 4, 2
  EXPECT_EQ(stats.Ac[0][0x10], 1u);
}

TEST(EncodeScan, EndOfBandRunsReachTheirLongestLength) {
  CoefImage image(8192, 256, GreyComponents()); // 32768 blocks
  ScanStatistics stats = CountScanSymbols(image, MakeScan({0}, 1, 63), Progressive);
  EXPECT_EQ(stats.Ac[0][0xE0], 1u); // a run of 32767
  EXPECT_EQ(stats.Ac[0][0x00], 1u); // and one of 1
}

// AC refinement, Al 0 after Ah 1, with the table 0x00 "0", then the others "10", "110":
//  - new +1 at 2 after an older 3 at 1: "10" sign "1", correction "1" after the symbol, EOB "0";
//  - the same with -1: sign "0";
//  - new +1 at 20 after an older 3 at 5: ZRL "110" with the correction "1" after it, then
//    run 2 size 1 "10" sign "1", EOB "0";
//  - new +1 at 1 and an older 2 at 30 past it: the correction joins the EOB: "10" "1" "0" "0".
TEST(EncodeScan, ProgressiveAcRefinementCorrectionBits) {
  struct Case {
    std::vector<std::pair<int, int32_t>> coefficients;
    std::vector<uint8_t> symbols;
    Bytes expected;
  };
  const Case cases[] = {
      {{{1, 3}, {2, 1}}, {0x00, 0x01}, {0xB7}},
      {{{1, 3}, {2, -1}}, {0x00, 0x01}, {0x97}},
      {{{5, 3}, {20, 1}}, {0x00, 0x21, 0xF0}, {0xDA}},
      {{{1, 1}, {30, 2}}, {0x00, 0x01}, {0xA7}},
  };
  for (const Case& c : cases) {
    CoefImage image(8, 8, GreyComponents());
    for (auto [k, value] : c.coefficients) SetZigzag(image.At(0, 0, 0), k, value);
    EXPECT_EQ(
        EncodeScan(image, MakeScan({0}, 1, 63, 1, 0), AcOnly(ChainTable(c.symbols)), Progressive),
        c.expected)
        << c.coefficients[1].first;
  }
}

// Two blocks with only older coefficients (2 and 3 at position 1): one EOB run of 2, EOB1 "0"
// with run bit "0", then both blocks' corrections "0" "1".
TEST(EncodeScan, RefinementEndOfBandRunCarriesTheCorrectionsOfItsBlocks) {
  CoefImage image(16, 8, GreyComponents());
  SetZigzag(image.At(0, 0, 0), 1, 2);
  SetZigzag(image.At(0, 1, 0), 1, 3);
  EXPECT_EQ(EncodeScan(image, MakeScan({0}, 1, 63, 1, 0), AcOnly(ChainTable({0x10})), Progressive),
            Bytes{0x1F});
}

TEST(EncodeScan, RefusesWhatItCannotCode) {
  CoefImage image(16, 16, YCbCrComponents(1, 1));
  SetZigzag(image.At(0, 0, 0), 1, 40);
  EXPECT_THROW(EncodeScan(image, MakeScan({0, 1}, 1, 63), TypicalTables(), Progressive),
               std::invalid_argument);
  EXPECT_THROW(EncodeScan(image, MakeScan({0}, 1, 63, 2, 0), TypicalTables(), Progressive),
               std::invalid_argument);
  EXPECT_THROW(EncodeScan(image, MakeScan({3}), TypicalTables(), {}), std::invalid_argument);
  HuffmanSlots missing = TypicalTables();
  missing.Ac[1].reset();
  EXPECT_THROW(EncodeScan(image, AllComponentsScan(image), missing, {}), std::invalid_argument);
  // The typical tables have no EOBn: a run of four blocks cannot be coded with them.
  EXPECT_THROW(EncodeScan(image, MakeScan({1}, 1, 63), TypicalTables(), Progressive),
               std::invalid_argument);
  EXPECT_NO_THROW(
      EncodeScan(image, MakeScan({1}, 1, 63), TypicalTables(), {Coding::Progressive, 0, 1}));
}

// The order of a baseline file's segments, and a progressive file's scan headers.
TEST(WriteJpeg, FilesHaveTheSegmentsAndScansAsked) {
  CoefImage image =
      CoefImageFromPicture(NoisePicture(40, 24, 3, 7), YCbCrComponents(2, 1), TypicalQuantSlots());
  FileOptions options;
  options.Adobe = AdobeInfo{};
  options.Comments = {"made by the test writer"};
  options.RestartInterval = 2;
  options.Tables = TableMode::Typical;
  std::vector<uint8_t> codes;
  for (const MarkerPosition& m : ListMarkers(WriteBaseline(image, options)))
    codes.push_back(m.Code);
  // 3 x 3 MCUs of 16 x 8: restarts after MCUs 2, 4, 6, 8.
  EXPECT_EQ(codes, (std::vector<uint8_t>{marker::SOI, marker::APP0, marker::APP14, marker::COM,
                                         marker::DQT, marker::SOF0, marker::DRI, marker::DHT,
                                         marker::SOS, 0xD0, 0xD1, 0xD2, 0xD3, marker::EOI}));

  std::vector<ScanPlan> script = TypicalProgressiveScript(image);
  Bytes progressive = WriteProgressive(image, script, {.Jfif = std::nullopt, .Quant16Bit = true});
  std::vector<MarkerPosition> markers = ListMarkers(progressive);
  EXPECT_EQ(markers[1].Code, marker::DQT);
  EXPECT_EQ(progressive[markers[1].Offset + 4], 0x10); // 16-bit entries, slot 0
  EXPECT_EQ(progressive[FindMarker(progressive, marker::SOF2) + 1], marker::SOF2);
  size_t scans = 0;
  for (size_t i = 0; i < markers.size(); ++i) {
    if (markers[i].Code != marker::SOS) continue;
    ASSERT_LT(scans, script.size());
    const ScanPlan& s = script[scans++];
    size_t at = markers[i].Offset + 4;
    EXPECT_EQ(progressive[at], s.Components.size());
    size_t params = at + 1 + 2 * s.Components.size();
    EXPECT_EQ(progressive[params], s.Ss);
    EXPECT_EQ(progressive[params + 1], s.Se);
    EXPECT_EQ(progressive[params + 2], s.Ah * 16 + s.Al);
    bool dcRefinement = s.Ss == 0 && s.Ah != 0;
    if (dcRefinement) {
      EXPECT_NE(markers[i - 1].Code, marker::DHT) << "scan " << scans;
    }
  }
  EXPECT_EQ(scans, script.size());
  EXPECT_EQ(markers.back().Code, marker::EOI);
}

TEST(CoefImage, BlockGridsFollowTheSamplingFactors) {
  CoefImage image(17, 9, YCbCrComponents(2, 2));
  EXPECT_EQ(image.McusPerRow(), 2);
  EXPECT_EQ(image.McuRows(), 1);
  EXPECT_EQ(image.BlocksWide(0), 3);
  EXPECT_EQ(image.BlocksHigh(0), 2);
  EXPECT_EQ(image.BlocksWide(1), 2);
  EXPECT_EQ(image.BlocksHigh(1), 1);
  EXPECT_EQ(image.PaddedBlocksWide(0), 4);
  EXPECT_EQ(image.PaddedBlocksHigh(0), 2);
  EXPECT_EQ(image.PaddedBlocksWide(2), 2);
  EXPECT_EQ(image.PaddedBlocksHigh(2), 1);
  EXPECT_THROW(image.At(1, 2, 0), std::out_of_range);
  EXPECT_THROW(CoefImage(8, 8, {{1, 5, 1, 0}}), std::invalid_argument);
}

} // namespace
} // namespace testjpeg

} // namespace vindral
