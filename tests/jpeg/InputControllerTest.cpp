// The input controller: the frame checks and component geometry at the first scan header, the
// MCU geometry of each scan, the saved quantization tables, the alternation between markers and
// scan data, the end of the image, and resumption after a suspension.

#include "JpegInternal.h"
#include "MemorySource.h"
#include "SuspendingSource.h"
#include "TestSupport.h"

#include "JpegTestWriter.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace vindral {

namespace {

using testjpeg::Bytes;
using testjpeg::FrameComponent;
using testjpeg::FrameHeader;
using testjpeg::JpegBuilder;
using testjpeg::SosHeader;
namespace marker = testjpeg::marker;

using testsupport::FlatTable;

FrameHeader Frame(int width, int height, std::vector<FrameComponent> components,
                  uint8_t sof = marker::SOF0) {
  FrameHeader frame;
  frame.Marker = sof;
  frame.Width = width;
  frame.Height = height;
  frame.Components = std::move(components);
  return frame;
}

// A scan header naming the given component identifiers.
SosHeader ScanOf(std::vector<int> ids) {
  SosHeader scan;
  for (int id : ids) scan.Components.push_back({id, 0, 0});
  return scan;
}

// YCbCr with the given luminance factors and chroma 1x1, tables 0 and 1.
std::vector<FrameComponent> Ycc(int h, int v) {
  return {{1, h, v, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}};
}

// SOI, DQT of slots 0 and 1, the frame, the scan header: everything up to the first scan data.
Bytes HeaderOf(const FrameHeader& frame, const SosHeader& scan) {
  JpegBuilder b;
  b.Soi().Dqt({FlatTable(0, 2), FlatTable(1, 3)}).Sof(frame).Sos(scan);
  return b.Take();
}

// Stand-ins for the modules StartInputScan starts. They count their calls; ConsumeData ends the
// scan at once, as the coefficient controller does after the last iMCU row of a scan.
struct FakeEntropy {
  EntropyDecoder pub{}; // the interface the input controller calls
  int startPasses = 0;  // StartPass calls
};

struct FakeCoefController {
  CoefController pub{}; // the interface the input controller calls
  int inputPasses = 0;  // StartInputPass calls
  int consumeCalls = 0; // ConsumeData calls
};

void FakeStartPass(DecompressInfo* info) {
  reinterpret_cast<FakeEntropy*>(info->Entropy)->startPasses++;
}
void FakeStartInputPass(DecompressInfo* info) {
  reinterpret_cast<FakeCoefController*>(info->CoefCtl)->inputPasses++;
}
int FakeConsumeData(DecompressInfo* info) {
  reinterpret_cast<FakeCoefController*>(info->CoefCtl)->consumeCalls++;
  info->InputCtl->FinishInputScan(info);
  return InputScanCompleted;
}

class InputControllerTest : public ::testing::Test {
protected:
  InputControllerTest() {
    entropy_.pub.StartPass = FakeStartPass;
    coef_.pub.StartInputPass = FakeStartInputPass;
    coef_.pub.ConsumeData = FakeConsumeData;
    info().Entropy = &entropy_.pub;
    info().CoefCtl = &coef_.pub;
  }

  DecompressInfo& info() { return decoder_.info; }
  InputController& input() { return *decoder_.info.InputCtl; }

  // Reads the header of bytes through the stream source; returns ReadHeader's result.
  int ReadHeaderOf(const Bytes& bytes) {
    memory_ = std::make_unique<testsupport::MemorySource>(bytes);
    memory_->Attach(&info());
    return ReadHeader(&info(), true);
  }

  // The same through a source that suspends wherever asked; returns the source.
  testsupport::SuspendingSource& Suspending(const Bytes& bytes) {
    suspending_ = std::make_unique<testsupport::SuspendingSource>(bytes);
    suspending_->Attach(&info());
    return *suspending_;
  }

  // The next step of the input, repeated through suspensions; counts them in suspensions.
  int ConsumeThroughSuspensions(int& suspensions) {
    for (int guard = 0; guard < 100000; guard++) {
      const int status = input().Consume(&info());
      if (status != InputSuspended) return status;
      suspensions++;
    }
    ADD_FAILURE() << "the input never got past its suspensions";
    return InputSuspended;
  }

  testsupport::TestDecoder decoder_;
  FakeEntropy entropy_;
  FakeCoefController coef_;
  std::unique_ptr<testsupport::MemorySource> memory_;
  std::unique_ptr<testsupport::SuspendingSource> suspending_;
};

TEST_F(InputControllerTest, DerivesComponentGeometryAtTheFirstScanHeader) {
  ASSERT_EQ(ReadHeaderOf(HeaderOf(Frame(17, 9, Ycc(2, 2)), ScanOf({1, 2, 3}))), HeaderOk);

  EXPECT_EQ(info().MaxHSampFactor, 2);
  EXPECT_EQ(info().MaxVSampFactor, 2);
  EXPECT_EQ(info().MinDctScaledSize, 8);
  EXPECT_EQ(info().TotalIMcuRows, 1u);
  EXPECT_FALSE(input().HasMultipleScans);

  struct Expected {
    uint32_t widthInBlocks, heightInBlocks, downsampledWidth, downsampledHeight;
  };
  // Luminance: ceil(17 * 2 / 16), ceil(9 * 2 / 16), ceil(17 * 2 / 2), ceil(9 * 2 / 2);
  // chroma: ceil(17 / 16), ceil(9 / 16), ceil(17 / 2), ceil(9 / 2).
  const Expected expected[3] = {{3, 2, 17, 9}, {2, 1, 9, 5}, {2, 1, 9, 5}};
  for (int ci = 0; ci < 3; ci++) {
    SCOPED_TRACE(ci);
    const ComponentInfo& comp = info().CompInfo[ci];
    EXPECT_EQ(comp.WidthInBlocks, expected[ci].widthInBlocks);
    EXPECT_EQ(comp.HeightInBlocks, expected[ci].heightInBlocks);
    EXPECT_EQ(comp.DownsampledWidth, expected[ci].downsampledWidth);
    EXPECT_EQ(comp.DownsampledHeight, expected[ci].downsampledHeight);
    EXPECT_EQ(comp.DctScaledSize, 8);
    EXPECT_TRUE(comp.ComponentNeeded);
    EXPECT_EQ(comp.SavedQuantTable, nullptr);
  }
  // The scan is started by master control, not by reading its header.
  EXPECT_EQ(entropy_.startPasses, 0);
  EXPECT_EQ(coef_.inputPasses, 0);
}

TEST_F(InputControllerTest, InterleavedScanSetsUpMcusOfEveryComponent) {
  ASSERT_EQ(ReadHeaderOf(HeaderOf(Frame(17, 9, Ycc(2, 2)), ScanOf({1, 2, 3}))), HeaderOk);
  input().StartInputScan(&info());

  EXPECT_EQ(info().McusPerRow, 2u);    // ceil(17 / 16)
  EXPECT_EQ(info().McuRowsInScan, 1u); // ceil(9 / 16)
  EXPECT_EQ(info().BlocksInMcu, 6);
  const std::vector<int> membership(info().McuMembership, info().McuMembership + 6);
  EXPECT_EQ(membership, (std::vector<int>{0, 0, 0, 0, 1, 2}));

  const ComponentInfo& luma = info().CompInfo[0];
  EXPECT_EQ(luma.McuWidth, 2);
  EXPECT_EQ(luma.McuHeight, 2);
  EXPECT_EQ(luma.McuBlocks, 4);
  EXPECT_EQ(luma.McuSampleWidth, 16);
  EXPECT_EQ(luma.LastColWidth, 1);  // 3 blocks across: the last MCU holds one real column
  EXPECT_EQ(luma.LastRowHeight, 2); // 2 blocks down: the last MCU is full
  const ComponentInfo& chroma = info().CompInfo[1];
  EXPECT_EQ(chroma.McuBlocks, 1);
  EXPECT_EQ(chroma.McuSampleWidth, 8);
  EXPECT_EQ(chroma.LastColWidth, 1);
  EXPECT_EQ(chroma.LastRowHeight, 1);

  // The entropy decoder and the coefficient controller are started, and the scan data is next.
  EXPECT_EQ(entropy_.startPasses, 1);
  EXPECT_EQ(coef_.inputPasses, 1);
  EXPECT_EQ(input().Consume, FakeConsumeData);
}

TEST_F(InputControllerTest, SingleComponentScanHasOneBlockPerMcu) {
  // A 17 x 17 4:2:0 frame: luminance 3 x 3 blocks, of which the last iMCU row holds one row;
  // chroma 2 x 2 blocks, one row in every iMCU row.
  struct Case {
    int id;
    uint32_t mcusPerRow, mcuRows;
    int32_t lastRowHeight;
  };
  const Case cases[] = {{1, 3, 3, 1}, {3, 2, 2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    testsupport::TestDecoder decoder;
    decoder.info.Entropy = &entropy_.pub;
    decoder.info.CoefCtl = &coef_.pub;
    testsupport::MemorySource source(HeaderOf(Frame(17, 17, Ycc(2, 2)), ScanOf({c.id})));
    source.Attach(&decoder.info);
    ASSERT_EQ(ReadHeader(&decoder.info, true), HeaderOk);
    EXPECT_TRUE(decoder.info.InputCtl->HasMultipleScans);
    decoder.info.InputCtl->StartInputScan(&decoder.info);

    EXPECT_EQ(decoder.info.McusPerRow, c.mcusPerRow);
    EXPECT_EQ(decoder.info.McuRowsInScan, c.mcuRows);
    EXPECT_EQ(decoder.info.BlocksInMcu, 1);
    EXPECT_EQ(decoder.info.McuMembership[0], 0);
    const ComponentInfo& comp = *decoder.info.CurCompInfo[0];
    EXPECT_EQ(comp.ComponentId, c.id);
    EXPECT_EQ(comp.McuWidth, 1);
    EXPECT_EQ(comp.McuHeight, 1);
    EXPECT_EQ(comp.McuBlocks, 1);
    EXPECT_EQ(comp.McuSampleWidth, 8);
    EXPECT_EQ(comp.LastColWidth, 1);
    EXPECT_EQ(comp.LastRowHeight, c.lastRowHeight);
  }
}

TEST_F(InputControllerTest, EachDirectionUsesItsOwnLargestFactor) {
  struct Case {
    int width, height, lumaH, lumaV;
    uint32_t luma[4], chroma[4]; // blocks across and down, samples across and down
    uint32_t iMcuRows, mcusPerRow;
    int32_t lumaLastCol, lumaLastRow;
  };
  const Case cases[] = {
      // 4:2:2: ceil(34 / 16), ceil(9 / 8), 17, 9; ceil(17 / 16), ceil(9 / 8), ceil(17 / 2), 9.
      {17, 9, 2, 1, {3, 2, 17, 9}, {2, 2, 9, 9}, 2, 2, 1, 1},
      // Its transpose.
      {9, 17, 1, 2, {2, 3, 9, 17}, {2, 2, 9, 9}, 2, 2, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lumaH << "x" << c.lumaV);
    testsupport::TestDecoder decoder;
    decoder.info.Entropy = &entropy_.pub;
    decoder.info.CoefCtl = &coef_.pub;
    testsupport::MemorySource source(
        HeaderOf(Frame(c.width, c.height, Ycc(c.lumaH, c.lumaV)), ScanOf({1, 2, 3})));
    source.Attach(&decoder.info);
    ASSERT_EQ(ReadHeader(&decoder.info, true), HeaderOk);
    decoder.info.InputCtl->StartInputScan(&decoder.info);

    EXPECT_EQ(decoder.info.MaxHSampFactor, c.lumaH);
    EXPECT_EQ(decoder.info.MaxVSampFactor, c.lumaV);
    for (int ci = 0; ci < 3; ci++) {
      SCOPED_TRACE(ci);
      const ComponentInfo& comp = decoder.info.CompInfo[ci];
      const uint32_t* expected = ci == 0 ? c.luma : c.chroma;
      EXPECT_EQ(comp.WidthInBlocks, expected[0]);
      EXPECT_EQ(comp.HeightInBlocks, expected[1]);
      EXPECT_EQ(comp.DownsampledWidth, expected[2]);
      EXPECT_EQ(comp.DownsampledHeight, expected[3]);
    }
    EXPECT_EQ(decoder.info.TotalIMcuRows, c.iMcuRows);
    EXPECT_EQ(decoder.info.McusPerRow, c.mcusPerRow);
    EXPECT_EQ(decoder.info.McuRowsInScan, c.iMcuRows);
    EXPECT_EQ(decoder.info.BlocksInMcu, c.lumaH * c.lumaV + 2);
    EXPECT_EQ(decoder.info.CompInfo[0].LastColWidth, c.lumaLastCol);
    EXPECT_EQ(decoder.info.CompInfo[0].LastRowHeight, c.lumaLastRow);
  }
}

// A frame header that breaks one of the decoder's limits, or just stays within it.
struct FrameLimitCase {
  const char* name;
  FrameHeader frame;
  int code;         // the fatal error, 0 when the frame is accepted
  const char* text; // its message
};

void PrintTo(const FrameLimitCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<FrameComponent> ManyComponents(int count) {
  std::vector<FrameComponent> components;
  for (int id = 1; id <= count; id++) components.push_back({id, 1, 1, 0});
  return components;
}

const FrameLimitCase kFrameLimitCases[] = {
    {"Width65500", Frame(65500, 8, Ycc(1, 1)), 0, ""},
    {"Height65500", Frame(8, 65500, Ycc(1, 1)), 0, ""},
    {"Width65501", Frame(65501, 8, Ycc(1, 1)), ErrImageTooBig,
     "Maximum supported image dimension is 65500 pixels"},
    {"Height65501", Frame(8, 65501, Ycc(1, 1)), ErrImageTooBig,
     "Maximum supported image dimension is 65500 pixels"},
    {"Precision12",
     [] {
       FrameHeader f = Frame(8, 8, Ycc(1, 1));
       f.Precision = 12;
       return f;
     }(),
     ErrBadPrecision, "Unsupported JPEG data precision 12"},
    {"TenComponents", Frame(8, 8, ManyComponents(10)), 0, ""},
    {"ElevenComponents", Frame(8, 8, ManyComponents(11)), ErrComponentCount,
     "Too many color components: 11, max 10"},
    {"Factors4x4", Frame(8, 8, Ycc(4, 4)), 0, ""},
    {"HorizontalFactor0", Frame(8, 8, Ycc(0, 1)), ErrBadSampling, "Bogus sampling factors"},
    {"VerticalFactor0", Frame(8, 8, Ycc(1, 0)), ErrBadSampling, "Bogus sampling factors"},
    {"HorizontalFactor5", Frame(8, 8, Ycc(5, 1)), ErrBadSampling, "Bogus sampling factors"},
    {"VerticalFactor5", Frame(8, 8, Ycc(1, 5)), ErrBadSampling, "Bogus sampling factors"},
    {"ChromaFactor5", Frame(8, 8, {{1, 1, 1, 0}, {2, 1, 5, 1}, {3, 1, 1, 1}}), ErrBadSampling,
     "Bogus sampling factors"},
};

class FrameLimitTest : public InputControllerTest,
                       public ::testing::WithParamInterface<FrameLimitCase> {};

TEST_P(FrameLimitTest, FrameIsCheckedAtTheFirstScanHeader) {
  const FrameLimitCase& c = GetParam();
  const Bytes header = HeaderOf(c.frame, ScanOf({1}));
  if (c.code == 0) {
    EXPECT_EQ(ReadHeaderOf(header), HeaderOk);
    EXPECT_EQ(info().GlobalState, StateReady);
  } else {
    EXPECT_EQ(testsupport::ExpectFatal(c.code, [&] { ReadHeaderOf(header); }), c.text);
  }
}

INSTANTIATE_TEST_SUITE_P(Limits, FrameLimitTest, ::testing::ValuesIn(kFrameLimitCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(InputControllerTest, InterleavedScanHoldsAtMostTenBlocksPerMcu) {
  // 4 + 4 + 2 blocks.
  ASSERT_EQ(ReadHeaderOf(HeaderOf(Frame(32, 32, {{1, 2, 2, 0}, {2, 2, 2, 1}, {3, 2, 1, 1}}),
                                  ScanOf({1, 2, 3}))),
            HeaderOk);
  input().StartInputScan(&info());
  EXPECT_EQ(info().BlocksInMcu, 10);
  const std::vector<int> membership(info().McuMembership, info().McuMembership + 10);
  EXPECT_EQ(membership, (std::vector<int>{0, 0, 0, 0, 1, 1, 1, 1, 2, 2}));
}

TEST_F(InputControllerTest, InterleavedScanOfTwelveBlocksPerMcuIsRefused) {
  ASSERT_EQ(ReadHeaderOf(HeaderOf(Frame(32, 32, {{1, 2, 2, 0}, {2, 2, 2, 1}, {3, 2, 2, 1}}),
                                  ScanOf({1, 2, 3}))),
            HeaderOk);
  EXPECT_EQ(testsupport::ExpectFatal(ErrBadMcuSize, [&] { input().StartInputScan(&info()); }),
            "Sampling factors too large for interleaved scan");
  // Refused before the scan's data is touched.
  EXPECT_EQ(entropy_.startPasses, 0);
}

TEST_F(InputControllerTest, MultipleScansFollowFromTheFirstScanAndTheFrameType) {
  struct Case {
    const char* name;
    uint8_t sof;
    std::vector<int> firstScan;
    bool multiple;
  };
  const Case cases[] = {
      {"sequential, all components", marker::SOF0, {1, 2, 3}, false},
      {"extended, all components", marker::SOF1, {1, 2, 3}, false},
      {"sequential, one of three", marker::SOF0, {2}, true},
      {"sequential, two of three", marker::SOF1, {1, 3}, true},
      {"progressive, all components", marker::SOF2, {1, 2, 3}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TestDecoder decoder;
    testsupport::MemorySource source(
        HeaderOf(Frame(16, 16, Ycc(1, 1), c.sof), ScanOf(c.firstScan)));
    source.Attach(&decoder.info);
    ASSERT_EQ(ReadHeader(&decoder.info, true), HeaderOk);
    EXPECT_EQ(decoder.info.InputCtl->HasMultipleScans, c.multiple);
  }
}

TEST_F(InputControllerTest, SecondScanOfASingleScanImageIsRefused) {
  JpegBuilder b;
  b.Raw(HeaderOf(Frame(16, 16, Ycc(1, 1)), ScanOf({1, 2, 3}))).Sos(ScanOf({1})).Eoi();
  ASSERT_EQ(ReadHeaderOf(b.Take()), HeaderOk);
  input().StartInputScan(&info());
  ASSERT_EQ(input().Consume(&info()), InputScanCompleted);

  EXPECT_EQ(testsupport::ExpectFatal(ErrEoiExpected, [&] { input().Consume(&info()); }),
            "Didn't expect more than one scan");
  EXPECT_EQ(entropy_.startPasses, 1);
}

TEST_F(InputControllerTest, ScansAlternateWithMarkersUntilTheEndOfTheImage) {
  JpegBuilder b;
  b.Raw(HeaderOf(Frame(16, 16, Ycc(1, 1)), ScanOf({1}))).Sos(ScanOf({2})).Sos(ScanOf({3})).Eoi();
  ASSERT_EQ(ReadHeaderOf(b.Take()), HeaderOk);
  ASSERT_TRUE(input().HasMultipleScans);

  input().StartInputScan(&info()); // as master control does for the first scan
  for (int scan = 2; scan <= 3; scan++) {
    SCOPED_TRACE(scan);
    EXPECT_EQ(input().Consume(&info()), InputScanCompleted);
    EXPECT_EQ(input().Consume(&info()), InputReachedSos);
    EXPECT_EQ(info().InputScanNumber, scan);
    EXPECT_EQ(info().CurCompInfo[0], &info().CompInfo[scan - 1]);
    EXPECT_EQ(entropy_.startPasses, scan);
    EXPECT_EQ(coef_.inputPasses, scan);
    EXPECT_EQ(input().Consume, FakeConsumeData);
  }
  EXPECT_EQ(input().Consume(&info()), InputScanCompleted);

  // The output side waits for scan 7, which will never come.
  info().OutputScanNumber = 7;
  EXPECT_EQ(input().Consume(&info()), InputReachedEoi);
  EXPECT_TRUE(input().EoiReached);
  EXPECT_EQ(info().OutputScanNumber, 3);

  // After the end of the image nothing more is read: a read would meet the end of the data.
  EXPECT_EQ(input().Consume(&info()), InputReachedEoi);
  EXPECT_TRUE(decoder_.errors.messages.empty());
}

TEST_F(InputControllerTest, OutputScanNumberWithinTheScansReadIsKeptAtTheEnd) {
  JpegBuilder b;
  b.Raw(HeaderOf(Frame(16, 16, Ycc(1, 1)), ScanOf({1}))).Sos(ScanOf({2})).Eoi();
  ASSERT_EQ(ReadHeaderOf(b.Take()), HeaderOk);
  input().StartInputScan(&info());
  info().OutputScanNumber = 1;
  EXPECT_EQ(input().Consume(&info()), InputScanCompleted);
  EXPECT_EQ(input().Consume(&info()), InputReachedSos);
  EXPECT_EQ(input().Consume(&info()), InputScanCompleted);
  EXPECT_EQ(input().Consume(&info()), InputReachedEoi);
  EXPECT_EQ(info().OutputScanNumber, 1);
}

TEST_F(InputControllerTest, FrameWithoutScanIsRefusedAtTheEndOfTheImage) {
  JpegBuilder b;
  b.Soi().Dqt({FlatTable(0, 1)}).Sof(Frame(8, 8, Ycc(1, 1))).Eoi();
  EXPECT_EQ(testsupport::ExpectFatal(ErrSofNoSos, [&] { ReadHeaderOf(b.Take()); }),
            "Invalid JPEG file structure: missing SOS marker");
}

TEST_F(InputControllerTest, QuantizationTableMustBeDefinedByTheComponentsFirstScan) {
  struct Case {
    int slot;
    const char* text; // "%02x" pads with a blank
  };
  const Case cases[] = {{1, "Quantization table $ 1 was not defined"},
                        {3, "Quantization table $ 3 was not defined"},
                        {4, "Quantization table $ 4 was not defined"},
                        {200, "Quantization table $C8 was not defined"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot);
    testsupport::TestDecoder decoder;
    decoder.info.Entropy = &entropy_.pub;
    decoder.info.CoefCtl = &coef_.pub;
    JpegBuilder b;
    // Slot 0 only before the scan; the second component names the slot under test, which the
    // file defines (where it can) only after the scan header, too late.
    b.Soi().Dqt({FlatTable(0, 1)}).Sof(Frame(8, 8, {{1, 1, 1, 0}, {2, 1, 1, c.slot}}));
    b.Sos(ScanOf({1, 2})).Dqt({FlatTable(c.slot & 3, 1)}).Eoi();
    testsupport::MemorySource source(b.Take());
    source.Attach(&decoder.info);
    ASSERT_EQ(ReadHeader(&decoder.info, true), HeaderOk);
    EXPECT_EQ(testsupport::ExpectFatal(
                  ErrNoQuantTable, [&] { decoder.info.InputCtl->StartInputScan(&decoder.info); }),
              c.text);
  }
}

TEST_F(InputControllerTest, ComponentKeepsTheQuantizationTableOfItsFirstScan) {
  JpegBuilder b;
  b.Soi().Dqt({FlatTable(0, 2)}).Sof(Frame(8, 8, {{1, 1, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}}));
  b.Sos(ScanOf({1})).Dqt({FlatTable(0, 5)}).Sos(ScanOf({1, 2})).Eoi();
  ASSERT_EQ(ReadHeaderOf(b.Take()), HeaderOk);

  input().StartInputScan(&info());
  const QuantTable* first = info().CompInfo[0].SavedQuantTable;
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first, info().QuantTblPtrs[0]); // a copy, not the slot's table
  EXPECT_EQ(first->QuantValues[0], 2);
  EXPECT_EQ(first->QuantValues[63], 2);

  // Between the scans the slot is redefined with 5s.
  EXPECT_EQ(input().Consume(&info()), InputScanCompleted);
  EXPECT_EQ(input().Consume(&info()), InputReachedSos);
  EXPECT_EQ(info().QuantTblPtrs[0]->QuantValues[0], 5);
  EXPECT_EQ(info().CompInfo[0].SavedQuantTable, first);
  EXPECT_EQ(first->QuantValues[0], 2);
  EXPECT_EQ(first->QuantValues[63], 2);
  ASSERT_NE(info().CompInfo[1].SavedQuantTable, nullptr);
  EXPECT_EQ(info().CompInfo[1].SavedQuantTable->QuantValues[0], 5);
  EXPECT_EQ(info().CompInfo[1].SavedQuantTable->QuantValues[63], 5);
  EXPECT_EQ(info().CompInfo[2].SavedQuantTable, nullptr); // no scan of its own yet
}

TEST_F(InputControllerTest, HeaderReadResumesWhereItWasSuspended) {
  JpegBuilder b;
  b.Soi().Jfif().Com("a comment").Dqt({FlatTable(0, 2), FlatTable(1, 3)});
  b.Sof(Frame(17, 9, Ycc(2, 2))).Dri(5).Sos(ScanOf({1, 2, 3}));
  const Bytes header = b.Take();

  testsupport::SuspendingSource& source = Suspending(header);
  source.SuspendAtEveryByte();
  int result = 0;
  int suspensions = 0;
  while ((result = ReadHeader(&info(), true)) == 0 && suspensions < 100000) {
    EXPECT_EQ(info().GlobalState, StateInHeader);
    suspensions++;
  }
  ASSERT_EQ(result, HeaderOk);
  EXPECT_EQ(suspensions, source.Suspensions());
  // Once at every byte read; the comment's 9 bytes are skipped without reading.
  EXPECT_EQ(suspensions, static_cast<int>(header.size() - 9));
  EXPECT_EQ(source.InitSourceCalls(), 1); // the input side was reset once, not at every resume
  EXPECT_EQ(source.Position(), header.size());
  EXPECT_TRUE(decoder_.errors.messages.empty());

  // The same facts as from a header read in one go.
  EXPECT_EQ(info().ImageWidth, 17u);
  EXPECT_EQ(info().ImageHeight, 9u);
  EXPECT_EQ(info().RestartInterval, 5u);
  EXPECT_TRUE(info().SawJfifMarker);
  EXPECT_EQ(info().CompInfo[0].WidthInBlocks, 3u);
  EXPECT_EQ(info().CompInfo[1].DownsampledHeight, 5u);
  EXPECT_EQ(info().TotalIMcuRows, 1u);
  EXPECT_FALSE(input().HasMultipleScans);
}

TEST_F(InputControllerTest, LaterScanHeaderResumesWhereItWasSuspended) {
  JpegBuilder b;
  b.Raw(HeaderOf(Frame(16, 16, Ycc(1, 1)), ScanOf({1})));
  const size_t firstScanEnd = b.Size();
  b.Dqt({FlatTable(1, 4)}).Com("between the scans").Sos(ScanOf({2, 3})).Eoi();
  const Bytes file = b.Take();

  testsupport::SuspendingSource& source = Suspending(file);
  source.SuspendAtEveryByte(firstScanEnd);
  ASSERT_EQ(ReadHeader(&info(), true), HeaderOk);
  input().StartInputScan(&info());

  int suspensions = 0;
  EXPECT_EQ(ConsumeThroughSuspensions(suspensions), InputScanCompleted);
  EXPECT_EQ(ConsumeThroughSuspensions(suspensions), InputReachedSos);
  // The second scan was started once, however often its header was interrupted.
  EXPECT_EQ(entropy_.startPasses, 2);
  EXPECT_EQ(coef_.inputPasses, 2);
  EXPECT_EQ(info().InputScanNumber, 2);
  EXPECT_EQ(info().CompsInScan, 2);
  EXPECT_EQ(info().BlocksInMcu, 2);
  EXPECT_EQ(ConsumeThroughSuspensions(suspensions), InputScanCompleted);
  EXPECT_EQ(ConsumeThroughSuspensions(suspensions), InputReachedEoi);
  EXPECT_EQ(suspensions, source.Suspensions());
  // Once at every byte read; the comment's 17 bytes are skipped without reading.
  EXPECT_EQ(suspensions, static_cast<int>(file.size() - firstScanEnd - 17));
  EXPECT_EQ(source.Position(), file.size());
  EXPECT_TRUE(decoder_.errors.messages.empty());
}

TEST_F(InputControllerTest, NewImageResetsTheInputSide) {
  JpegBuilder b;
  b.Raw(HeaderOf(Frame(16, 16, Ycc(1, 1)), ScanOf({1}))).Sos(ScanOf({2})).Eoi();
  const Bytes file = b.Take();
  ASSERT_EQ(ReadHeaderOf(file), HeaderOk);
  input().StartInputScan(&info());
  EXPECT_EQ(input().Consume(&info()), InputScanCompleted);
  EXPECT_EQ(input().Consume(&info()), InputReachedSos);
  EXPECT_EQ(input().Consume(&info()), InputScanCompleted);
  EXPECT_EQ(input().Consume(&info()), InputReachedEoi);

  // Abandon the image and read a new one on the same object.
  AbortDecompress(&info());
  int32_t coefBits[3][64] = {};
  info().CoefBits = coefBits;
  decoder_.errors.NumWarnings = 4;
  JpegBuilder next;
  next.Raw(HeaderOf(Frame(8, 24, {{1, 1, 1, 0}}), ScanOf({1}))).Eoi();
  ASSERT_EQ(ReadHeaderOf(next.Take()), HeaderOk);
  EXPECT_FALSE(input().EoiReached);
  EXPECT_FALSE(input().HasMultipleScans);
  EXPECT_EQ(info().CoefBits, nullptr);
  EXPECT_EQ(decoder_.errors.NumWarnings, 0);
  EXPECT_EQ(info().InputScanNumber, 1);
  EXPECT_EQ(info().TotalIMcuRows, 3u); // a new frame setup
  input().StartInputScan(&info());
  EXPECT_EQ(input().Consume(&info()), InputScanCompleted);
  EXPECT_EQ(input().Consume(&info()), InputReachedEoi);
}

} // namespace

} // namespace vindral
