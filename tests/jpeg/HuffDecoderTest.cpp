// The sequential Huffman decoder and the table builder and bit reader it shares with the
// progressive decoder: coefficient-exact round trips through the test writer, and hand-made
// streams for the corrupt cases.

#include "CoefficientReader.h"
#include "JdHuff.h"
#include "JpegTestWriter.h"
#include "SuspendingSource.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vindral {

namespace {

using testjpeg::AcClass;
using testjpeg::BitWriter;
using testjpeg::Bytes;
using testjpeg::CoefImage;
using testjpeg::DcClass;
using testjpeg::FileOptions;
using testjpeg::FrameHeader;
using testjpeg::SosHeader;
using testsupport::DecodeCoefficients;
using testsupport::ExpectFatal;
using testsupport::ExpectSameCoefficients;
using testsupport::FileAroundScan;
using testsupport::FillPattern;
using testsupport::MakeTable;
using testsupport::SamplingLayout;
using testsupport::SamplingLayouts;

// ---------------------------------------------------------------------------------------------
// Decoding tables

class DecodeTableTest : public ::testing::Test {
protected:
  // Sets the table's counts (counts[L - 1]) and symbols 0, 1, 2, ... and builds it.
  void Build(const std::vector<int>& counts) {
    int symbols = 0;
    for (uint8_t& count : table.CodeCounts) count = 0;
    for (size_t l = 0; l < counts.size(); l++) {
      table.CodeCounts[l + 1] = static_cast<uint8_t>(counts[l]);
      symbols += counts[l];
    }
    for (int i = 0; i < 256; i++) table.Symbols[i] = static_cast<uint8_t>(i < symbols ? i : 0);
    BuildDecodeTable(&dec.info, &table, &slot);
  }

  testsupport::TestDecoder dec;
  HuffTable table{};
  HuffDecodeTable* slot = nullptr;
};

// The typical DC luminance table of T.81 Table K.3, with the codes the standard lists for each
// category.
TEST_F(DecodeTableTest, TypicalLuminanceDcTableGetsTheCodesOfTableK3) {
  Build({0, 1, 5, 1, 1, 1, 1, 1, 1});
  const char* const codes[12] = {"00",   "010",   "011",    "100",     "101",      "110",
                                 "1110", "11110", "111110", "1111110", "11111110", "111111110"};
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->Source, &table);

  // Bounds by length.
  EXPECT_EQ(slot->LastCode[1], -1);
  EXPECT_EQ(slot->FirstCode[2], 0b00);
  EXPECT_EQ(slot->LastCode[2], 0b00);
  EXPECT_EQ(slot->FirstSymbol[2], 0);
  EXPECT_EQ(slot->FirstCode[3], 0b010);
  EXPECT_EQ(slot->LastCode[3], 0b110);
  EXPECT_EQ(slot->FirstSymbol[3], 1);
  EXPECT_EQ(slot->FirstCode[9], 0b111111110);
  EXPECT_EQ(slot->LastCode[9], 0b111111110);
  EXPECT_EQ(slot->FirstSymbol[9], 11);
  for (int l = 10; l <= 16; l++) EXPECT_EQ(slot->LastCode[l], -1) << l;
  EXPECT_EQ(slot->LastCode[17], 0xFFFFF);

  // Look-ahead: every 8-bit value that starts with one of the codes of up to 8 bits.
  int expectedLength[256] = {};
  int expectedSymbol[256] = {};
  for (int symbol = 0; symbol < 12; symbol++) {
    const std::string code = codes[symbol];
    if (code.size() > 8) continue;
    const int value = std::stoi(code, nullptr, 2);
    const int spread = 1 << (8 - code.size());
    for (int j = 0; j < spread; j++) {
      expectedLength[value * spread + j] = static_cast<int>(code.size());
      expectedSymbol[value * spread + j] = symbol;
    }
  }
  for (int look = 0; look < 256; look++) {
    EXPECT_EQ(slot->LookLength[look], expectedLength[look]) << look;
    if (expectedLength[look] != 0) {
      EXPECT_EQ(slot->LookSymbol[look], expectedSymbol[look]) << look;
    }
  }
  EXPECT_EQ(slot->LookLength[0xFF], 0); // the 9-bit code of category 11
}

// An AC step entry of an AC table, read through its documented fields.
struct AcStep {
  int Consume; // code and magnitude bits; 0 when the step is not resolved by one lookup
  int Advance; // zig-zag positions advanced: run + 1, or beyond 64 for an end of block
  int Value;   // the coefficient stored at the position before the advanced one
  int Row;     // code length x 16 + magnitude bits
};

AcStep StepAt(const HuffDecodeTable* table, uint32_t look) {
  const uint32_t e = table->AcStep[look];
  return {static_cast<int>(e & kAcStepConsumeMask),
          static_cast<int>((e >> kAcStepAdvanceShift) & kAcStepAdvanceMask),
          static_cast<int32_t>(e) >> kAcStepValueShift,
          static_cast<int>((e >> kAcStepRowShift) & 255)};
}

// AC steps of a small table with canonical codes (T.81 Figure C.2): "00" run 0 size 1, "01" end
// of block, "100" run 2 size 3, "1010" run 3 size 0 (no such symbol: it ends the block),
// "10110000000" sixteen zeros, "1011000000100000" run 0 size 10. A step's value is its magnitude
// bits sign-extended (Figure F.12); a step needs its code and magnitude within the look-ahead.
TEST_F(DecodeTableTest, AcStepsResolveCodeRunAndValueTogether) {
  for (uint8_t& count : table.CodeCounts) count = 0;
  table.CodeCounts[2] = 2;
  table.CodeCounts[3] = 1;
  table.CodeCounts[4] = 1;
  table.CodeCounts[11] = 1;
  table.CodeCounts[16] = 1;
  const uint8_t symbols[] = {0x01, 0x00, 0x23, 0x30, 0xF0, 0x0A};
  for (size_t i = 0; i < sizeof symbols; i++) table.Symbols[i] = symbols[i];
  BuildDecodeTable(&dec.info, &table, &slot, HuffUsage::Ac);
  constexpr int bits = kHuffAcFastBits;
  auto look = [](uint32_t prefix, int length) { return prefix << (bits - length); };

  struct Case {
    uint32_t Prefix; // code and magnitude bits
    int Length;
    AcStep Expected;
  };
  const Case cases[] = {
      {0b001, 3, {3, 1, 1, 2 * 16 + 1}},         // +1
      {0b000, 3, {3, 1, -1, 2 * 16 + 1}},        // -1
      {0b01, 2, {2, 65, 0, 2 * 16}},             // end of block
      {0b100111, 6, {6, 3, 7, 3 * 16 + 3}},      // two zeros, then +7
      {0b100000, 6, {6, 3, -7, 3 * 16 + 3}},     // two zeros, then -7
      {0b100100, 6, {6, 3, 4, 3 * 16 + 3}},      // two zeros, then +4
      {0b100011, 6, {6, 3, -4, 3 * 16 + 3}},     // two zeros, then -4
      {0b1010, 4, {4, 65, 0, 4 * 16}},           // run 3 size 0 ends the block
      {0b10110000000, 11, {11, 16, 0, 11 * 16}}, // sixteen zeros
      {0b10110000001, 11, {0, 0, 0, 0}},         // a 16-bit code: not resolved
      {0b11, 2, {0, 0, 0, 0}},                   // no code
  };
  for (const Case& c : cases) {
    for (uint32_t tail = 0; tail < (1u << (bits - c.Length)); tail++) {
      const AcStep step = StepAt(slot, look(c.Prefix, c.Length) | tail);
      SCOPED_TRACE(testing::Message() << "prefix " << c.Prefix << " tail " << tail);
      EXPECT_EQ(step.Consume, c.Expected.Consume);
      EXPECT_EQ(step.Advance, c.Expected.Advance);
      EXPECT_EQ(step.Value, c.Expected.Value);
      if (c.Expected.Consume != 0) {
        EXPECT_EQ(step.Row, c.Expected.Row);
      }
    }
  }

  // A magnitude of 10 bits after a 2-bit code still fits; after 3 bits no longer.
  table.Symbols[0] = 0x0A;
  BuildDecodeTable(&dec.info, &table, &slot, HuffUsage::Ac);
  EXPECT_EQ(StepAt(slot, 0b00111111111).Consume, 0);
  table.CodeCounts[2] = 1;
  table.CodeCounts[1] = 1; // "0" run 0 size 10, "10" end of block, ...
  BuildDecodeTable(&dec.info, &table, &slot, HuffUsage::Ac);
  const AcStep largest = StepAt(slot, 0b01111111111);
  EXPECT_EQ(largest.Consume, 11);
  EXPECT_EQ(largest.Advance, 1);
  EXPECT_EQ(largest.Value, 1023);
  EXPECT_EQ(largest.Row, 1 * 16 + 10);
  EXPECT_EQ(StepAt(slot, 0b00000000000).Value, -1023);
}

TEST_F(DecodeTableTest, IsRebuiltInPlaceForTheSameSlot) {
  Build({0, 1, 5, 1, 1, 1, 1, 1, 1});
  HuffDecodeTable* first = slot;
  Build({2});
  EXPECT_EQ(slot, first);
  EXPECT_EQ(slot->LastCode[1], 1);
  EXPECT_EQ(slot->LastCode[2], -1);
  EXPECT_EQ(slot->LookLength[0x80], 1);
  EXPECT_EQ(slot->LookSymbol[0x80], 1);
}

// Counts that do not form a prefix code would give codes longer than their length; such tables
// are refused, complete and empty ones accepted.
TEST_F(DecodeTableTest, RefusesCountsThatDoNotFormAPrefixCode) {
  const std::vector<std::vector<int>> overfull = {
      {3},                                              // three 1-bit codes
      {1, 3},                                           // 0, 10, 11 and one more of 2 bits
      {0, 4, 1},                                        // four 2-bit codes fill the tree already
      {0, 0, 0, 0, 0, 0, 127, 1, 3},                    // overflows at 9 bits
      {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, // overflows at 16 bits
  };
  for (const std::vector<int>& counts : overfull) {
    SCOPED_TRACE(counts.size());
    slot = nullptr;
    ExpectFatal(ErrDhtCounts, [&] { Build(counts); });
  }
}

TEST_F(DecodeTableTest, AcceptsCompleteAndEmptyTables) {
  Build({2}); // the all-ones code "1" is a valid code
  EXPECT_EQ(slot->LastCode[1], 1);
  Build({0, 0, 0, 0, 0, 0, 127, 1, 2}); // exactly full at 9 bits
  EXPECT_EQ(slot->LastCode[9], 511);
  Build({});
  for (int l = 1; l <= 16; l++) EXPECT_EQ(slot->LastCode[l], -1);
  for (int look = 0; look < 256; look++) EXPECT_EQ(slot->LookLength[look], 0);
}

// ---------------------------------------------------------------------------------------------
// Round trips

class SequentialRoundTrip : public ::testing::TestWithParam<SamplingLayout> {};

TEST_P(SequentialRoundTrip, InterleavedScanGivesBackEveryBlock) {
  const SamplingLayout& layout = GetParam();
  if (layout.Components.size() > 4) GTEST_SKIP();
  CoefImage image(layout.Width, layout.Height, layout.Components);
  FillPattern(image, 1);
  const testsupport::CoefficientDecode decoded = DecodeCoefficients(testjpeg::WriteBaseline(image));
  ExpectSameCoefficients(image, decoded.Image, true); // dummy blocks are coded too
  EXPECT_TRUE(decoded.Messages.empty());
}

TEST_P(SequentialRoundTrip, OneScanPerComponentGivesBackEveryBlock) {
  const SamplingLayout& layout = GetParam();
  CoefImage image(layout.Width, layout.Height, layout.Components);
  FillPattern(image, 2, false);
  const testsupport::CoefficientDecode decoded =
      DecodeCoefficients(testjpeg::WriteSequentialPerComponent(image));
  // Non-interleaved scans code only the real blocks; the dummy blocks stay zero.
  ExpectSameCoefficients(image, decoded.Image, true);
  EXPECT_TRUE(decoded.Messages.empty());
}

TEST_P(SequentialRoundTrip, RestartIntervalsGiveBackEveryBlock) {
  const SamplingLayout& layout = GetParam();
  if (layout.Components.size() > 4) GTEST_SKIP();
  CoefImage image(layout.Width, layout.Height, layout.Components);
  FillPattern(image, 3);
  const int mcus = image.McusPerRow() * image.McuRows();
  for (int interval : {1, 2, 5, mcus - 1}) {
    if (interval < 1) continue;
    SCOPED_TRACE(interval);
    FileOptions options;
    options.RestartInterval = interval;
    const testsupport::CoefficientDecode decoded =
        DecodeCoefficients(testjpeg::WriteBaseline(image, options));
    ExpectSameCoefficients(image, decoded.Image, true);
    EXPECT_TRUE(decoded.Messages.empty()); // no warning, also where the last interval is short
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, SequentialRoundTrip, ::testing::ValuesIn(SamplingLayouts()),
                         [](const auto& info) { return std::string(info.param.Name); });

// Restarts inside non-interleaved scans count blocks as MCUs.
TEST(SequentialDecoder, RestartsInOneScanPerComponent) {
  CoefImage image(37, 21, testjpeg::YCbCrComponents(2, 2));
  FillPattern(image, 4, false);
  FileOptions options;
  options.RestartInterval = 3;
  const testsupport::CoefficientDecode decoded =
      DecodeCoefficients(testjpeg::WriteSequentialPerComponent(image, options));
  ExpectSameCoefficients(image, decoded.Image, true);
  EXPECT_TRUE(decoded.Messages.empty());
}

// Tables whose shortest codes have 12 and 9 bits: every symbol takes the bit-by-bit path.
TEST(SequentialDecoder, TablesWithoutCodesOfEightBitsOrFewer) {
  std::vector<uint8_t> dcSymbols;
  for (int s = 0; s < 16; s++) dcSymbols.push_back(static_cast<uint8_t>(s));
  std::vector<uint8_t> acSymbols;
  for (int r = 0; r < 16; r++) {
    for (int s = 0; s <= 10; s++) acSymbols.push_back(static_cast<uint8_t>(r << 4 | s));
  }
  FileOptions options;
  options.Tables = testjpeg::TableMode::Given;
  for (int slot = 0; slot < 2; slot++) {
    options.GivenTables.Dc[slot] = MakeTable({{12, 16}}, dcSymbols);
    options.GivenTables.Ac[slot] = MakeTable({{9, 100}, {16, 76}}, acSymbols);
  }
  CoefImage image(37, 21, testjpeg::YCbCrComponents(2, 1));
  FillPattern(image, 5);
  const testsupport::CoefficientDecode decoded =
      DecodeCoefficients(testjpeg::WriteBaseline(image, options));
  ExpectSameCoefficients(image, decoded.Image, true);
  EXPECT_TRUE(decoded.Messages.empty());
}

// A source that suspends at every byte: each MCU is given up and decoded again many times, also
// in the middle of its blocks and at restart markers, and the coefficients come out the same.
TEST(SequentialDecoder, SuspensionAnywhereResumesToTheSameCoefficients) {
  CoefImage image(37, 21, testjpeg::YCbCrComponents(2, 2));
  FillPattern(image, 6);
  FileOptions options;
  options.RestartInterval = 2;
  const Bytes file = testjpeg::WriteBaseline(image, options);
  testsupport::DecodeSetup setup;
  setup.Source = [](testsupport::SuspendingSource& s) { s.SuspendAtEveryByte(); };
  const testsupport::CoefficientDecode decoded = DecodeCoefficients(file, setup);
  ExpectSameCoefficients(image, decoded.Image, true);
  EXPECT_TRUE(decoded.Messages.empty());
  EXPECT_GT(decoded.Suspensions, static_cast<int>(file.size()) / 2);
}

// Components the output does not need are decoded but not stored; with an output block size of 1
// only the DC coefficients are stored.
TEST(SequentialDecoder, ComponentsNotNeededAndDcOnlyComponents) {
  CoefImage image(37, 21, testjpeg::YCbCrComponents(2, 2));
  FillPattern(image, 7);
  testsupport::DecodeSetup setup;
  setup.BeforeStart = [](DecompressInfo* info) {
    info->CompInfo[0].DctScaledSize = 1;
    info->CompInfo[2].ComponentNeeded = false;
  };
  const testsupport::CoefficientDecode decoded =
      DecodeCoefficients(testjpeg::WriteBaseline(image), setup);
  EXPECT_TRUE(decoded.Messages.empty());
  for (int ci = 0; ci < 3; ci++) {
    const testsupport::DecodedImage::Component& comp = decoded.Image.Components[ci];
    for (int by = 0; by < image.PaddedBlocksHigh(ci); by++) {
      for (int bx = 0; bx < image.PaddedBlocksWide(ci); bx++) {
        const testjpeg::Block& coded = image.At(ci, bx, by);
        const testsupport::CoefBlock& got = comp.At(bx, by);
        for (int i = 0; i < 64; i++) {
          const int32_t want = ci == 2 ? 0 : (ci == 0 && i > 0) ? 0 : coded[i];
          ASSERT_EQ(got[i], want) << ci << " " << bx << " " << by << " " << i;
        }
      }
    }
  }
}

// Progressive parameters in a sequential frame: WrnNotSequential, then a full sequential scan.
TEST(SequentialDecoder, ProgressiveScanParametersWarnAndDecodeSequentially) {
  CoefImage image(29, 17, testjpeg::YCbCrComponents(1, 1));
  FillPattern(image, 8);
  const Bytes file = testjpeg::WriteJpeg(image, {testjpeg::MakeScan({0, 1, 2}, 1, 63, 0, 0)});
  const testsupport::CoefficientDecode decoded = DecodeCoefficients(file);
  ExpectSameCoefficients(image, decoded.Image, true);
  EXPECT_EQ(decoded.Messages, std::vector<int>{WrnNotSequential});
}

// A scan that names a table slot outside 0..3, or an undefined one: ErrNoHuffTable with the slot.
TEST(SequentialDecoder, UndefinedTableSlotIsErrNoHuffTable) {
  CoefImage image(16, 16, testjpeg::GreyComponents());
  FillPattern(image, 9);
  const Bytes file = testjpeg::WriteBaseline(image);
  const size_t tableByte = testjpeg::FindMarker(file, testjpeg::marker::SOS) + 6;
  struct Case {
    uint8_t tables;
    int slot;
  };
  for (const Case& c : {Case{0x04, 4}, Case{0x10, 1}, Case{0x0F, 15}}) {
    Bytes bad = file;
    testjpeg::Poke(bad, tableByte, c.tables);
    const std::string text = ExpectFatal(ErrNoHuffTable, [&] { DecodeCoefficients(bad); });
    if (c.slot == 4) {
      EXPECT_EQ(text, "Huffman table $ 4 was not defined");
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The bit reader's two modes

// What a decode gives: every component's coefficients and every message shown, with its text.
struct ReadOutcome {
  std::vector<std::vector<testsupport::CoefBlock>> Blocks; // by component, row by row
  std::vector<std::string> Messages;                       // in order
};

// Decodes file with the source handing out at most chunk bytes per refill, and suspending once
// at every suspendEvery-th byte when that is not 0. Every warning is recorded; a fatal error is
// recorded as the last message.
ReadOutcome DecodeInChunks(const Bytes& file, size_t chunk, size_t suspendEvery = 0) {
  testsupport::TestDecoder decoder;
  // Every warning recorded, not only the first.
  decoder.errors.EmitMessage = [](DecompressInfo* info, int32_t level) {
    if (level >= 0) return;
    info->Err->NumWarnings++;
    testsupport::RecordingErrors::Of(info).messages.push_back(
        {info->Err->MsgCode, MessageText(info)});
  };
  testsupport::SuspendingSource source(file);
  source.SetChunkSize(chunk);
  if (suspendEvery != 0) {
    std::vector<size_t> positions;
    for (size_t p = 0; p < file.size(); p += suspendEvery) positions.push_back(p);
    source.SuspendAt(positions);
  }
  source.Attach(&decoder.info);
  testsupport::CoefficientReader reader(&decoder.info);
  ReadOutcome outcome;
  try {
    const testsupport::DecodedImage image = reader.DecodeAll();
    for (const auto& comp : image.Components) outcome.Blocks.push_back(comp.Blocks);
  } catch (const testsupport::FatalError& e) {
    decoder.errors.messages.push_back({e.code, "fatal: " + e.text});
  }
  for (const auto& m : decoder.errors.messages) outcome.Messages.push_back(m.text);
  return outcome;
}

// One byte per refill keeps the reader in its careful mode, a byte at a time as T.81 F.2.2.5
// describes it; with more bytes at hand it reads ahead 8 at a time. The modes must agree on the
// coefficients and on every message: how many bytes a restart or the next marker finds
// extraneous depends on where the careful reader stands, and so do the points where the data
// runs out. Suspending sources take part too: an MCU decoded anew after a suspension gives no
// message twice.
void ExpectModesAgree(const Bytes& file, const std::string& what) {
  const ReadOutcome careful = DecodeInChunks(file, 1);
  for (const auto& [chunk, suspendEvery] : std::vector<std::pair<size_t, size_t>>{
           {file.size(), 0}, {4096, 0}, {23, 0}, {64, 7}, {4096, 29}}) {
    const ReadOutcome fast = DecodeInChunks(file, chunk, suspendEvery);
    const std::string how =
        ", chunks of " + std::to_string(chunk) +
        (suspendEvery != 0 ? ", suspending every " + std::to_string(suspendEvery) + " bytes" : "");
    EXPECT_EQ(fast.Blocks, careful.Blocks) << what << how;
    EXPECT_EQ(fast.Messages, careful.Messages) << what << how;
  }
}

// A picture's file with bytes put before every restart marker and before the end of image.
Bytes WithBytesBeforeMarkers(const Bytes& file, const Bytes& extra) {
  Bytes damaged = file;
  const std::vector<testjpeg::MarkerPosition> markers = testjpeg::ListMarkers(file);
  for (auto m = markers.rbegin(); m != markers.rend(); ++m) {
    const bool restart = m->Code >= testjpeg::marker::RST0 && m->Code <= testjpeg::marker::RST7;
    if (restart || m->Code == testjpeg::marker::EOI)
      testjpeg::InsertBytes(damaged, m->Offset, extra);
  }
  return damaged;
}

class ReadingModes : public ::testing::Test {
protected:
  // A noisy 4:2:0 picture, baseline and progressive, with restart intervals.
  void SetUp() override {
    const testjpeg::Picture picture = testjpeg::NoisePicture(80, 48, 3, 9);
    image.emplace(testjpeg::CoefImageFromPicture(picture, testjpeg::YCbCrComponents(2, 2),
                                                 testjpeg::TypicalQuantSlots()));
    FileOptions options;
    options.RestartInterval = 2;
    files = {{"baseline", testjpeg::WriteBaseline(*image, options)},
             {"progressive", testjpeg::WriteProgressive(
                                 *image, testjpeg::TypicalProgressiveScript(*image), options)}};
  }

  std::optional<CoefImage> image;
  std::vector<std::pair<std::string, Bytes>> files;
};

TEST_F(ReadingModes, AgreeOnIntactFiles) {
  for (const auto& [name, file] : files) {
    ExpectModesAgree(file, name);
    const ReadOutcome outcome = DecodeInChunks(file, file.size());
    EXPECT_TRUE(outcome.Messages.empty()) << name;
  }
}

// Bytes between the data of a restart segment and its marker: plain ones, stuffed zeros (one
// byte for the bit reader, two for the marker reader, so the count depends on who took them),
// stuffed zeros after 0xFF fill, and 0xFF fill alone (no extraneous byte at all).
TEST_F(ReadingModes, AgreeOnBytesBeforeMarkers) {
  const std::vector<Bytes> extras = {{0x12, 0x34, 0x56},
                                     {0xFF, 0x00},
                                     {0x21, 0xFF, 0x00, 0x43},
                                     {0xFF, 0xFF, 0x00},
                                     {0x00, 0xFF, 0x00, 0xFF, 0x00, 0x07},
                                     {0xFF, 0xFF}};
  for (const auto& [name, file] : files) {
    for (const Bytes& extra : extras) {
      ExpectModesAgree(WithBytesBeforeMarkers(file, extra),
                       name + " with " + std::to_string(extra.size()) + " bytes");
    }
  }
}

// Plain bytes before a restart marker are extraneous whoever takes them, since a restart counts
// the whole bytes left in the bit buffer too: every restart reports exactly those three. At the
// end of the scan the bytes left in the buffer are not counted, so the end of the image reports
// what the careful reader had not fetched, here 2.
TEST_F(ReadingModes, PlainBytesBeforeMarkersAreCountedExactly) {
  const Bytes file = WithBytesBeforeMarkers(files[0].second, {0x12, 0x34, 0x56});
  const ReadOutcome outcome = DecodeInChunks(file, file.size());
  ASSERT_EQ(outcome.Messages.size(), 8u); // 15 MCUs: 7 restarts, then the end of the image
  for (size_t i = 0; i + 1 < outcome.Messages.size(); i++) {
    EXPECT_EQ(outcome.Messages[i],
              "Corrupt JPEG data: 3 extraneous bytes before marker $D" + std::to_string(i % 8))
        << i;
  }
  EXPECT_EQ(outcome.Messages.back(), "Corrupt JPEG data: 2 extraneous bytes before marker $D9");
}

// Data that ends early: cut inside the scan (the source inserts an end of image), and restart
// segments whose last bytes are missing, so that zero bits stand in for them.
TEST_F(ReadingModes, AgreeWhereTheDataRunsOut) {
  for (const auto& [name, file] : files) {
    const size_t scan = testjpeg::ScanDataOffset(file);
    for (size_t cut : {scan + 5, scan + 111, (scan + file.size()) / 2}) {
      ExpectModesAgree(testjpeg::CutAt(file, cut), name + " cut at " + std::to_string(cut));
    }
    Bytes shortened = file;
    const std::vector<testjpeg::MarkerPosition> markers = testjpeg::ListMarkers(file);
    for (auto m = markers.rbegin(); m != markers.rend(); ++m) {
      if (m->Code >= testjpeg::marker::RST0 && m->Code <= testjpeg::marker::RST7 &&
          shortened[m->Offset - 1] != 0xFF && shortened[m->Offset - 2] != 0xFF) {
        testjpeg::EraseBytes(shortened, m->Offset - 2, 2);
      }
    }
    ExpectModesAgree(shortened, name + " with short segments");
  }
}

// Every sampling layout the tests know: an interleaved scan with and without restarts, and one
// scan per component.
TEST(ReadingModesLayouts, AgreeOnEveryLayout) {
  for (const SamplingLayout& layout : SamplingLayouts()) {
    CoefImage image(layout.Width, layout.Height, layout.Components);
    FillPattern(image, 7);
    std::vector<std::pair<std::string, Bytes>> files;
    if (layout.Components.size() <= 4) {
      files.push_back({"interleaved", testjpeg::WriteBaseline(image)});
      FileOptions options;
      options.RestartInterval = 3;
      files.push_back({"restarts", testjpeg::WriteBaseline(image, options)});
    }
    files.push_back({"per component", testjpeg::WriteSequentialPerComponent(image)});
    for (const auto& [name, file] : files) {
      ExpectModesAgree(file, std::string(layout.Name) + ", " + name);
    }
  }
}

// A grey picture has an MCU of one block: the state is saved and taken up again after every
// block, at every bit position and after every kind of step, so that any point where the two
// modes' notions of the bits held part would show.
TEST(ReadingModesGrey, AgreeAtTheEndOfEveryBlock) {
  for (uint32_t seed : {11u, 12u, 13u}) {
    CoefImage image(256, 96, testjpeg::GreyComponents());
    FillPattern(image, seed, true, seed == 11 ? 40 : 900);
    ExpectModesAgree(testjpeg::WriteBaseline(image), "seed " + std::to_string(seed));
  }
}

// Coefficients whose magnitude bits are all ones, most of them large: the data holds a stuffed
// zero every few bytes, at every bit position of the MCUs and next to the markers.
CoefImage AllOnesImage() {
  CoefImage image(72, 40, testjpeg::YCbCrComponents(2, 2));
  uint32_t n = 0;
  for (int ci = 0; ci < image.NumComponents(); ci++) {
    for (int by = 0; by < image.PaddedBlocksHigh(ci); by++) {
      for (int bx = 0; bx < image.PaddedBlocksWide(ci); bx++) {
        testjpeg::Block& block = image.At(ci, bx, by);
        const int last = static_cast<int>(8 + n % 56); // the rest of the block stays zero
        for (int i = 0; i <= last; i++, n++) {
          if (n % 5 == 0) continue; // runs of zeros
          const int size = 1 + static_cast<int>(n % 10);
          block[i] = (1 << size) - 1;
        }
      }
    }
  }
  return image;
}

TEST(ReadingModesStuffing, AgreeWhereTheDataHoldsManyStuffedZeros) {
  const CoefImage image = AllOnesImage();
  for (int interval : {0, 1, 4}) {
    FileOptions options;
    options.RestartInterval = interval;
    const Bytes file = testjpeg::WriteBaseline(image, options);
    const size_t scan = testjpeg::ScanDataOffset(file);
    size_t stuffed = 0;
    for (size_t i = scan; i + 1 < file.size(); i++) stuffed += file[i] == 0xFF && file[i + 1] == 0;
    ASSERT_GT(stuffed, (file.size() - scan) / 40) << "the fixture must be dense in stuffed zeros";

    const std::string what = "restart interval " + std::to_string(interval);
    const testsupport::CoefficientDecode decoded = DecodeCoefficients(file);
    ExpectSameCoefficients(image, decoded.Image, true);
    EXPECT_TRUE(decoded.Messages.empty()) << what;
    ExpectModesAgree(file, what);
    for (size_t cut : {scan + 77, (scan + file.size()) / 2 + 1}) {
      ExpectModesAgree(testjpeg::CutAt(file, cut), what + ", cut at " + std::to_string(cut));
    }
  }
}

// Bytes of the data changed at many points of the MCUs: 16 one bits, a code no typical table
// holds (WrnHuffBadCode), zero bits, other odd bits, and stray restart markers, with restarts
// whose recovery passes over markers and data.
TEST(ReadingModesCorrupt, AgreeOnCorruptData) {
  const testjpeg::Picture picture = testjpeg::NoisePicture(80, 48, 3, 9);
  const CoefImage image = testjpeg::CoefImageFromPicture(picture, testjpeg::YCbCrComponents(2, 2),
                                                         testjpeg::TypicalQuantSlots());
  const std::vector<Bytes> patterns = {
      {0xFF, 0x00, 0xFF, 0x00}, {0x00, 0x00}, {0xA5}, {0x5A, 0xC3}, {0xFF, 0xD3}};
  bool badCodeSeen = false;
  for (int interval : {0, 2}) {
    FileOptions options;
    options.Tables = testjpeg::TableMode::Typical;
    options.RestartInterval = interval;
    const Bytes file = testjpeg::WriteBaseline(image, options);
    const size_t scan = testjpeg::ScanDataOffset(file);
    for (size_t step : {53, 211}) {
      for (size_t p = 0; p < patterns.size(); p++) {
        Bytes bad = file;
        for (size_t at = scan + step; at + 8 < bad.size(); at += 3 * step) {
          if (bad[at - 1] != 0xFF) testjpeg::Poke(bad, at, patterns[p]);
        }
        const std::string what = "interval " + std::to_string(interval) + ", every " +
                                 std::to_string(3 * step) + " bytes pattern " + std::to_string(p);
        bool badCode = false;
        for (const std::string& m : DecodeInChunks(bad, bad.size()).Messages) {
          badCode |= m == "Corrupt JPEG data: bad Huffman code";
        }
        badCodeSeen |= badCode;
        ExpectModesAgree(bad, what);
      }
    }
  }
  EXPECT_TRUE(badCodeSeen) << "the fixture must reach WrnHuffBadCode";
}

// ---------------------------------------------------------------------------------------------
// Hand-made streams

FrameHeader GreyFrame(int width, int height) {
  FrameHeader frame;
  frame.Marker = testjpeg::marker::SOF0;
  frame.Width = width;
  frame.Height = height;
  frame.Components = {{1, 1, 1, 0}};
  return frame;
}

SosHeader GreyScan() {
  SosHeader scan;
  scan.Components = {{1, 0, 0}};
  return scan;
}

// DC: "0" category 0, "10" category 2. AC: "0" end of block, "10" run 0 size 1.
std::vector<testjpeg::DhtTable> SmallTables() {
  return {{DcClass, 0, MakeTable({{1, 1}, {2, 1}}, {0, 2})},
          {AcClass, 0, MakeTable({{1, 1}, {2, 1}}, {0x00, 0x01})}};
}

// One block in exactly 8 bits: DC category 2 "10" with "11" (+3), AC "10" with "1" (+1 at
// zig-zag 1), end of block "0".
constexpr uint8_t kWholeBlock = 0b10111010;

TEST(SequentialDecoderCorruptData, BadCodeWarnsHuffBadCodeAndDecodesAsSymbolZero) {
  BitWriter bits;
  bits.PutBits(0x1FFFF, 17); // no code of up to 16 bits matches
  bits.PutBits(0b0, 1);      // end of block
  bits.PutBits(0b10, 2);     // next block: category 2
  bits.PutBits(0b11, 2);     // +3
  bits.PutBits(0b0, 1);      // end of block
  const Bytes file = FileAroundScan(GreyFrame(16, 8), SmallTables(), GreyScan(), bits.Take());
  const testsupport::CoefficientDecode decoded = DecodeCoefficients(file);
  EXPECT_EQ(decoded.Messages, std::vector<int>{WrnHuffBadCode});
  EXPECT_EQ(decoded.Warnings, 1);
  testsupport::CoefBlock first{}, second{};
  second[0] = 3; // the bad code was a zero DC difference
  EXPECT_EQ(decoded.Image.Components[0].At(0, 0), first);
  EXPECT_EQ(decoded.Image.Components[0].At(1, 0), second);
}

// The data ends after the first of twenty blocks: one WrnHitMarker, and the other blocks read
// zero bits (category 0, end of block), so they keep the DC predictor.
TEST(SequentialDecoderCorruptData, PrematureEndWarnsHitMarkerOnceAndReadsZeroBits) {
  const Bytes file = FileAroundScan(GreyFrame(160, 8), SmallTables(), GreyScan(), {kWholeBlock});
  const testsupport::CoefficientDecode decoded = DecodeCoefficients(file);
  EXPECT_EQ(decoded.Messages, std::vector<int>{WrnHitMarker});
  EXPECT_EQ(decoded.Warnings, 1); // not one per missing byte or block
  testsupport::CoefBlock whole{}, rest{};
  whole[0] = 3;
  whole[1] = 1;
  rest[0] = 3;
  EXPECT_EQ(decoded.Image.Components[0].At(0, 0), whole);
  for (uint32_t bx = 1; bx < 20; bx++) EXPECT_EQ(decoded.Image.Components[0].At(bx, 0), rest);
}

// Two restart segments of ten blocks, each cut short after its first block: one warning per
// segment, and the predictor starts again at 0 after the marker.
TEST(SequentialDecoderCorruptData, PrematureEndWarnsOncePerRestartSegment) {
  const Bytes data = {kWholeBlock, 0xFF, 0xD0, kWholeBlock};
  const Bytes file = FileAroundScan(GreyFrame(160, 8), SmallTables(), GreyScan(), data, 10);
  const testsupport::CoefficientDecode decoded = DecodeCoefficients(file);
  // The error manager shows the first warning and counts the others.
  EXPECT_EQ(decoded.Messages, std::vector<int>{WrnHitMarker});
  EXPECT_EQ(decoded.Warnings, 2);
  testsupport::CoefBlock whole{}, rest{};
  whole[0] = 3;
  whole[1] = 1;
  rest[0] = 3;
  const testsupport::DecodedImage::Component& comp = decoded.Image.Components[0];
  for (uint32_t bx = 0; bx < 20; bx++) {
    // Block 10 starts the second segment: 0 + 3, not 3 + 3.
    EXPECT_EQ(comp.At(bx, 0), bx % 10 == 0 ? whole : rest) << bx;
  }
}

// With the standard handlers the first warning ends the decode with its text.
TEST(SequentialDecoderCorruptData, StandardHandlersEndTheDecodeAtTheFirstWarning) {
  const Bytes file = FileAroundScan(GreyFrame(160, 8), SmallTables(), GreyScan(), {kWholeBlock});
  ErrorManager err{};
  DecompressInfo info{};
  info.Err = StdError(&err);
  CreateDecompress(&info);
  testsupport::SuspendingSource source(file);
  source.Attach(&info);
  testsupport::CoefficientReader reader(&info);
  try {
    reader.DecodeAll();
    ADD_FAILURE() << "the decode went on after the warning";
  } catch (const EJPEGException& e) {
    EXPECT_EQ(e.Message(), "Corrupt JPEG data: premature end of data segment");
  }
  EXPECT_EQ(info.GlobalState, 0); // destroyed before the exception left
  DestroyDecompress(&info);
}

// A run that carries the position past 63 stores the coefficient at natural index 63, and the
// next block decodes in step.
TEST(SequentialDecoderCorruptData, RunPastTheEndOfTheBlockStoresAtIndex63) {
  // DC: "0" category 0. AC: "00" end of block, "01" 15 zeros + size 1, "10" 15 zeros + size 2.
  const std::vector<testjpeg::DhtTable> tables = {
      {DcClass, 0, MakeTable({{1, 1}}, {0})},
      {AcClass, 0, MakeTable({{2, 3}}, {0x00, 0xF1, 0xF2})}};
  BitWriter bits;
  bits.PutBits(0b0, 1);    // block 0: DC category 0
  bits.PutBits(0b011, 3);  // zig-zag 16: +1
  bits.PutBits(0b010, 3);  // zig-zag 32: -1
  bits.PutBits(0b011, 3);  // zig-zag 48: +1
  bits.PutBits(0b1011, 4); // position 49 + 15 = 64: +3, no end of block after it
  bits.PutBits(0b0, 1);    // block 1: DC category 0
  bits.PutBits(0b011, 3);  // zig-zag 16: +1
  bits.PutBits(0b00, 2);   // end of block
  const Bytes file = FileAroundScan(GreyFrame(16, 8), tables, GreyScan(), bits.Take());
  const testsupport::CoefficientDecode decoded = DecodeCoefficients(file);
  EXPECT_TRUE(decoded.Messages.empty());
  const std::array<int, 64>& zigzag = testjpeg::ZigzagOrder();
  testsupport::CoefBlock first{}, second{};
  first[zigzag[16]] = 1;
  first[zigzag[32]] = -1;
  first[zigzag[48]] = 1;
  first[63] = 3;
  second[zigzag[16]] = 1;
  EXPECT_EQ(decoded.Image.Components[0].At(0, 0), first);
  EXPECT_EQ(decoded.Image.Components[0].At(1, 0), second);
}

// A DC category above 15 cannot be decoded: WrnHuffBadCode and a zero difference.
TEST(SequentialDecoderCorruptData, DcCategoryAbove15IsABadCode) {
  const std::vector<testjpeg::DhtTable> tables = {
      {DcClass, 0, MakeTable({{1, 1}, {2, 1}}, {16, 2})},
      {AcClass, 0, MakeTable({{1, 1}}, {0x00})}};
  BitWriter bits;
  bits.PutBits(0b0, 1);  // block 0: category 16
  bits.PutBits(0b0, 1);  // end of block
  bits.PutBits(0b10, 2); // block 1: category 2
  bits.PutBits(0b10, 2); // +2
  bits.PutBits(0b0, 1);  // end of block
  const Bytes file = FileAroundScan(GreyFrame(16, 8), tables, GreyScan(), bits.Take());
  const testsupport::CoefficientDecode decoded = DecodeCoefficients(file);
  EXPECT_EQ(decoded.Messages, std::vector<int>{WrnHuffBadCode});
  EXPECT_EQ(decoded.Image.Components[0].At(0, 0)[0], 0);
  EXPECT_EQ(decoded.Image.Components[0].At(1, 0)[0], 2);
}

// The ways a test source hands out a file: whole; suspending at every byte, so that the reader
// gets one byte per refill and stays careful; and for each position from first on, suspending
// there alone, with everything before it handed out in one refill for the fast reader.
std::vector<std::pair<std::string, testsupport::DecodeSetup>> SuspensionSchedules(size_t first,
                                                                                  size_t size) {
  std::vector<std::pair<std::string, testsupport::DecodeSetup>> schedules;
  schedules.push_back({"whole", {}});
  testsupport::DecodeSetup everyByte;
  everyByte.Source = [](testsupport::SuspendingSource& s) { s.SuspendAtEveryByte(); };
  schedules.push_back({"suspending at every byte", everyByte});
  for (size_t p = first; p <= size; p++) {
    testsupport::DecodeSetup once;
    once.Source = [p](testsupport::SuspendingSource& s) { s.SuspendAt({p}); };
    schedules.push_back({"suspending at byte " + std::to_string(p), once});
  }
  return schedules;
}

// Bad codes of every kind in MCUs whose data goes on for many bytes after them: each is reported
// once, also where a suspension later in the same MCU has it decoded anew from its start, and
// the bad codes of the next MCU still count. A bad code is the symbol 0: a zero DC difference,
// or the end of the block.
TEST(SequentialDecoderCorruptData, BadCodesWarnOnceWhenTheirMcuIsDecodedAgain) {
  // DC: "0" category 0, "10" category 2, "110" category 16. AC: "0" end of block, "10" run 0
  // size 1. Seventeen one bits match no code of either.
  const std::vector<testjpeg::DhtTable> tables = {
      {DcClass, 0, MakeTable({{1, 1}, {2, 1}, {3, 1}}, {0, 2, 16})},
      {AcClass, 0, MakeTable({{1, 1}, {2, 1}}, {0x00, 0x01})}};
  FrameHeader frame;
  frame.Width = 16;
  frame.Height = 8;
  frame.Components = {{1, 1, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}};
  SosHeader scan;
  scan.Components = {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
  const std::array<int, 64>& zigzag = testjpeg::ZigzagOrder();

  for (int interval : {0, 1}) {
    SCOPED_TRACE(interval == 0 ? "without restarts" : "a restart after every MCU");
    BitWriter bits;
    auto badCode = [&bits] { bits.PutBits(0x1FFFF, 17); };
    auto ones = [&bits](int count, uint32_t sign) { // run 0 size 1, +1 or -1
      for (int i = 0; i < count; i++) bits.PutBits(0b100 | sign, 3);
    };
    // MCU 0. Y: bad DC code, then +1 at zig-zag 1..63.
    badCode();
    ones(63, 1);
    // Cb: category 16, then -1 at zig-zag 1..20 and a bad AC code.
    bits.PutBits(0b110, 3);
    ones(20, 0);
    badCode();
    // Cr: category 2 with +3, then +1 at zig-zag 1..63.
    bits.PutBits(0b1011, 4);
    ones(63, 1);
    if (interval != 0) bits.PutMarker(testjpeg::marker::RST0);
    // MCU 1. Y: category 0, +1 at zig-zag 1..30, end of block.
    bits.PutBits(0b0, 1);
    ones(30, 1);
    bits.PutBits(0b0, 1);
    // Cb: bad DC code, then -1 at zig-zag 1..63.
    badCode();
    ones(63, 0);
    // Cr: category 0, end of block.
    bits.PutBits(0b00, 2);
    const Bytes file = FileAroundScan(frame, tables, scan, bits.Take(), interval);

    // What T.81 F.2.2 gives with symbol 0 for each bad code; the DC predictors start again at
    // the restart.
    std::vector<std::array<testsupport::CoefBlock, 2>> expected(3); // by component, then MCU
    for (int k = 1; k < 64; k++) {
      expected[0][0][zigzag[k]] = 1;
      expected[2][0][zigzag[k]] = 1;
      expected[1][1][zigzag[k]] = -1;
      if (k <= 20) expected[1][0][zigzag[k]] = -1;
      if (k <= 30) expected[0][1][zigzag[k]] = 1;
    }
    expected[2][0][0] = 3;
    expected[2][1][0] = interval == 0 ? 3 : 0;

    for (const auto& [how, setup] :
         SuspensionSchedules(testjpeg::ScanDataOffset(file), file.size())) {
      SCOPED_TRACE(how);
      const testsupport::CoefficientDecode decoded = DecodeCoefficients(file, setup);
      EXPECT_EQ(decoded.Warnings, 4);
      EXPECT_EQ(decoded.Messages, std::vector<int>{WrnHuffBadCode});
      for (int ci = 0; ci < 3; ci++) {
        for (uint32_t mcu = 0; mcu < 2; mcu++) {
          EXPECT_EQ(decoded.Image.Components[ci].At(mcu, 0), expected[ci][mcu]) << ci << " " << mcu;
        }
      }
    }
  }
}

} // namespace

} // namespace vindral
