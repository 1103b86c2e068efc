// The progressive Huffman decoder: coefficient-exact round trips of progressive scripts through
// the test writer, the scan checks and progression status, and corrupt refinement data.

#include "CoefficientReader.h"
#include "JAddonMessages.h"
#include "JdHuff.h"
#include "JpegTestWriter.h"
#include "SuspendingSource.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace vindral {

namespace {

using testjpeg::Bytes;
using testjpeg::CoefImage;
using testjpeg::FileOptions;
using testjpeg::MakeScan;
using testjpeg::ScanPlan;
using testjpeg::TypicalProgressiveScript;
using testsupport::CoefficientDecode;
using testsupport::DecodeCoefficients;
using testsupport::ExpectFatal;
using testsupport::ExpectSameCoefficients;
using testsupport::FillPattern;
using testsupport::SamplingLayout;
using testsupport::SamplingLayouts;

// The DC scans of the writer's typical script (components grouped into interleaved scans of at
// most 4 components and 10 blocks), with the given successive approximation.
std::vector<ScanPlan> DcScans(const CoefImage& image, int ah, int al) {
  std::vector<ScanPlan> scans;
  for (ScanPlan scan : testjpeg::TypicalProgressiveScript(image)) {
    if (scan.Ss != 0 || scan.Ah != 0) continue;
    scan.Ah = ah;
    scan.Al = al;
    scans.push_back(scan);
  }
  return scans;
}

// DC interleaved at full precision; per component AC bands 1..5 and 6..63, each first sent with
// Al 1 and then refined to Al 0.
std::vector<ScanPlan> BandsScript(const CoefImage& image) {
  std::vector<ScanPlan> script = DcScans(image, 0, 0);
  for (int ci = 0; ci < image.NumComponents(); ci++) {
    script.push_back(MakeScan({ci}, 1, 5, 0, 1));
    script.push_back(MakeScan({ci}, 6, 63, 0, 1));
  }
  for (int ci = 0; ci < image.NumComponents(); ci++) {
    script.push_back(MakeScan({ci}, 1, 5, 1, 0));
    script.push_back(MakeScan({ci}, 6, 63, 1, 0));
  }
  return script;
}

// Decodes and expects exactly the image's blocks and no warning. Dummy blocks take part only in
// the interleaved DC scans, where they are zero like everything else the image leaves out.
void ExpectRoundTrip(const CoefImage& image, const Bytes& file,
                     const testsupport::DecodeSetup& setup = {}) {
  const CoefficientDecode decoded = DecodeCoefficients(file, setup);
  ExpectSameCoefficients(image, decoded.Image, true);
  EXPECT_EQ(decoded.Warnings, 0);
  EXPECT_TRUE(decoded.Messages.empty());
}

class ProgressiveRoundTrip : public ::testing::TestWithParam<SamplingLayout> {
protected:
  void SetUp() override {
    const SamplingLayout& layout = GetParam();
    image.emplace(layout.Width, layout.Height, layout.Components);
    FillPattern(*image, 11, false);
  }
  std::optional<CoefImage> image;
};

TEST_P(ProgressiveRoundTrip, TypicalScriptGivesBackEveryBlock) {
  ExpectRoundTrip(*image, testjpeg::WriteProgressive(*image, TypicalProgressiveScript(*image)));
}

TEST_P(ProgressiveRoundTrip, BandsRefinedFromAl1GiveBackEveryBlock) {
  ExpectRoundTrip(*image, testjpeg::WriteProgressive(*image, BandsScript(*image)));
}

// Restart markers inside every kind of scan; the intervals leave a short last interval.
TEST_P(ProgressiveRoundTrip, RestartIntervalsInEveryScanKind) {
  for (int interval : {1, 3, 7}) {
    SCOPED_TRACE(interval);
    FileOptions options;
    options.RestartInterval = interval;
    ExpectRoundTrip(*image,
                    testjpeg::WriteProgressive(*image, TypicalProgressiveScript(*image), options));
  }
}

// Without end-of-band runs longer than one block.
TEST_P(ProgressiveRoundTrip, SingleBlockEndOfBandRuns) {
  FileOptions options;
  options.MaxEobRun = 1;
  ExpectRoundTrip(*image, testjpeg::WriteProgressive(*image, BandsScript(*image), options));
}

INSTANTIATE_TEST_SUITE_P(Layouts, ProgressiveRoundTrip, ::testing::ValuesIn(SamplingLayouts()),
                         [](const auto& info) { return std::string(info.param.Name); });

// A grey picture 48 blocks wide and 4 high whose AC bands are empty almost everywhere: the first
// AC scan codes one end-of-band run of 189 blocks over three rows, and the refinement scan runs
// through the coefficients that already are nonzero with correction bits.
CoefImage SparseImage() {
  CoefImage image(48 * 8, 4 * 8, testjpeg::GreyComponents());
  for (int by = 0; by < 4; by++) {
    for (int bx = 0; bx < 48; bx++) image.At(0, bx, by)[0] = (bx * 7 + by * 13) % 50 - 25;
  }
  image.At(0, 0, 0)[1] = 5;    // 2 at Al 1, then the correction bit 1
  image.At(0, 30, 2)[16] = 1;  // 0 at Al 1: newly nonzero in the refinement
  image.At(0, 47, 3)[63] = -2; // -1 at Al 1, then the correction bit 0 inside a run
  image.At(0, 12, 1)[8] = -3;  // -1 at Al 1, correction bit 1 inside a run
  return image;
}

std::vector<ScanPlan> SparseScript() {
  return {MakeScan({0}, 0, 0, 0, 0), MakeScan({0}, 1, 63, 0, 1), MakeScan({0}, 1, 63, 1, 0)};
}

TEST(ProgressiveDecoder, EndOfBandRunsLongerThanARowOfBlocks) {
  const CoefImage image = SparseImage();
  ExpectRoundTrip(image, testjpeg::WriteProgressive(image, SparseScript()));
}

// Restarts cut the runs: each interval starts with no run pending.
TEST(ProgressiveDecoder, RestartsInsideEndOfBandRuns) {
  const CoefImage image = SparseImage();
  for (int interval : {5, 48, 50}) {
    SCOPED_TRACE(interval);
    FileOptions options;
    options.RestartInterval = interval;
    ExpectRoundTrip(image, testjpeg::WriteProgressive(image, SparseScript(), options));
  }
}

// An end-of-band run that claims more blocks than its restart interval has left ends at the
// marker: the next interval decodes its own blocks.
TEST(ProgressiveDecoder, RestartEndsAPendingEndOfBandRun) {
  CoefImage image(32, 8, testjpeg::GreyComponents());
  FileOptions options;
  options.Mode = testjpeg::Coding::Progressive;
  options.RestartInterval = 2;
  testjpeg::FileWriter writer(image, options);
  writer.Headers();
  writer.Scan(MakeScan({0}, 0, 0, 0, 0));
  // "0" end-of-band run with 2 more bits (4 blocks), "10" run 0 size 1, "11" end of band.
  writer.Builder().Dht(
      {{testjpeg::AcClass, 0, testsupport::MakeTable({{1, 1}, {2, 2}}, {0x20, 0x01, 0x00})}});
  writer.Builder().Sos({{{1, 0, 0}}, 1, 63, 0, 0});
  testjpeg::BitWriter bits;
  bits.PutBits(0b000, 3); // block 0: a run of 4 blocks
  bits.PutMarker(testjpeg::marker::RST0);
  bits.PutBits(0b101, 3); // block 2: +1 at zig-zag 1
  bits.PutBits(0b11, 2);  // end of band
  bits.PutBits(0b11, 2);  // block 3: end of band
  writer.Builder().Raw(bits.Take());
  const CoefficientDecode decoded = DecodeCoefficients(writer.End().Take());
  EXPECT_EQ(decoded.Warnings, 0);
  const testsupport::DecodedImage::Component& comp = decoded.Image.Components[0];
  for (uint32_t bx = 0; bx < 4; bx++) {
    testsupport::CoefBlock expected{};
    if (bx == 2) expected[1] = 1;
    EXPECT_EQ(comp.At(bx, 0), expected) << bx;
  }
}

// A DC refinement scan reads bare bits: its components may name a table slot nothing defines.
TEST(ProgressiveDecoder, DcRefinementNeedsNoHuffmanTable) {
  CoefImage image(29, 17, testjpeg::YCbCrComponents(2, 1));
  FillPattern(image, 12, false);
  std::vector<ScanPlan> script = DcScans(image, 0, 1);
  for (ScanPlan scan : DcScans(image, 1, 0)) {
    for (testjpeg::ScanComponent& c : scan.Components) c.DcSlot = 3;
    script.push_back(scan);
  }
  for (int ci = 0; ci < 3; ci++) script.push_back(MakeScan({ci}, 1, 63, 0, 0));
  const Bytes file = testjpeg::WriteProgressive(image, script);
  ExpectRoundTrip(image, file);
}

// A source that suspends at every byte: MCUs, AC refinement blocks among them, are given up in
// the middle and decoded again, and the coefficients come out the same.
TEST(ProgressiveDecoder, SuspensionAnywhereResumesToTheSameCoefficients) {
  CoefImage image(37, 21, testjpeg::YCbCrComponents(2, 2));
  // Magnitudes 1 to 3 only: the refinements make many coefficients newly nonzero and give many
  // correction bits of 1.
  FillPattern(image, 13, false, 3);
  FileOptions options;
  options.RestartInterval = 4;
  for (const std::vector<ScanPlan>& script :
       {BandsScript(image), TypicalProgressiveScript(image)}) {
    const Bytes file = testjpeg::WriteProgressive(image, script, options);
    testsupport::DecodeSetup setup;
    setup.Source = [](testsupport::SuspendingSource& s) { s.SuspendAtEveryByte(); };
    const CoefficientDecode decoded = DecodeCoefficients(file, setup);
    ExpectSameCoefficients(image, decoded.Image, true);
    EXPECT_EQ(decoded.Warnings, 0);
    EXPECT_GT(decoded.Suspensions, static_cast<int>(file.size()) / 2);
  }
}

TEST(ProgressiveDecoder, SuspensionInsideRefinementRunsResumesToTheSameCoefficients) {
  const CoefImage image = SparseImage();
  const Bytes file = testjpeg::WriteProgressive(image, SparseScript());
  testsupport::DecodeSetup setup;
  setup.Source = [](testsupport::SuspendingSource& s) { s.SuspendAtEveryByte(); };
  ExpectRoundTrip(image, file, setup);
}

// ---------------------------------------------------------------------------------------------
// End-of-band runs handed over whole against the same blocks one by one

// One DC scan, then per component every AC coefficient on its own from Al 3 down to Al 0: the
// longest kind of script, with runs in every band.
std::vector<ScanPlan> SingleCoefficientScript(const CoefImage& image) {
  std::vector<ScanPlan> script = DcScans(image, 0, 0);
  for (int ci = 0; ci < image.NumComponents(); ci++) {
    for (int k = 1; k <= 63; k++) {
      script.push_back(MakeScan({ci}, k, k, 0, 3));
      for (int al = 2; al >= 0; al--) script.push_back(MakeScan({ci}, k, k, al + 1, al));
    }
  }
  return script;
}

// A band sent twice before its refinement (WrnBogusProgression): the second first scan writes over
// the values of the first.
std::vector<ScanPlan> RepeatedBandScript(const CoefImage& image) {
  std::vector<ScanPlan> script = DcScans(image, 0, 0);
  script.push_back(MakeScan({0}, 1, 63, 0, 1));
  script.push_back(MakeScan({0}, 1, 63, 0, 1));
  script.push_back(MakeScan({0}, 1, 63, 1, 0));
  return script;
}

// A picture whose high bands are mostly empty, so that long runs cross rows of blocks.
CoefImage RunsImage() {
  CoefImage image(61, 43, testjpeg::YCbCrComponents(2, 1));
  FillPattern(image, 21, false, 3);
  for (int ci = 0; ci < image.NumComponents(); ci++) {
    for (int by = 0; by < image.BlocksHigh(ci); by++) {
      for (int bx = 0; bx < image.BlocksWide(ci); bx++) {
        testjpeg::Block& block = image.At(ci, bx, by);
        if ((bx + by) % 5 != 0) {
          for (int i = 1; i < 64; i++) block[i] = 0;
        }
      }
    }
  }
  return image;
}

// A photograph-like picture of the given layout: small coefficients everywhere, so that the first
// scans code some, every refinement makes coefficients newly nonzero and corrects many, and runs
// stay short.
CoefImage DenseImage(int width, int height, std::vector<testjpeg::FrameComponent> components) {
  CoefImage image(width, height, std::move(components));
  FillPattern(image, 5, false, 12);
  return image;
}

CoefImage Dense444() {
  return DenseImage(83, 41, testjpeg::YCbCrComponents(1, 1));
}

CoefImage Dense420() {
  return DenseImage(83, 41, testjpeg::YCbCrComponents(2, 2));
}

CoefImage DenseGrey() {
  return DenseImage(83, 41, testjpeg::GreyComponents());
}

// The bytes of entropy-coded data from start up to the marker that ends the scan (restart
// markers belong to the data).
size_t ScanDataLength(const Bytes& file, size_t start) {
  size_t at = start;
  while (at + 1 < file.size() &&
         !(file[at] == 0xFF && file[at + 1] != 0x00 && (file[at + 1] & 0xF8) != 0xD0)) {
    at++;
  }
  return at - start;
}

struct RunsCase {
  const char* Name;
  std::function<Bytes()> File;
  bool Damaged = false; // the decode warns (cut, or poked into bad codes)
};

void PrintTo(const RunsCase& c, std::ostream* os) {
  *os << c.Name;
}

std::vector<RunsCase> RunsCases() {
  auto write = [](std::vector<ScanPlan> (*script)(const CoefImage&), int restart) {
    return [script, restart] {
      const CoefImage image = RunsImage();
      FileOptions options;
      options.RestartInterval = restart;
      return testjpeg::WriteProgressive(image, script(image), options);
    };
  };
  auto sparse = [] { return testjpeg::WriteProgressive(SparseImage(), SparseScript()); };
  // Cut inside the refinement scan, and a poked byte in its data.
  auto cut = [] {
    const Bytes file = testjpeg::WriteProgressive(SparseImage(), SparseScript());
    return testjpeg::CutAt(file, testjpeg::ScanDataOffset(file, 2) + 3);
  };
  auto poked = [] {
    Bytes file = testjpeg::WriteProgressive(SparseImage(), SparseScript());
    testjpeg::Poke(file, testjpeg::ScanDataOffset(file, 2) + 1, 0x00);
    return file;
  };
  auto pokedBands = [] {
    const CoefImage image = RunsImage();
    Bytes file = testjpeg::WriteProgressive(image, SingleCoefficientScript(image));
    for (int scan : {40, 41, 300, 301}) {
      const size_t at = testjpeg::ScanDataOffset(file, scan);
      testjpeg::Poke(file, at, static_cast<uint8_t>(file[at] ^ 0x5A));
    }
    return file;
  };
  auto dense = [](CoefImage (*picture)(), std::vector<ScanPlan> (*script)(const CoefImage&),
                  int restart) {
    return [picture, script, restart] {
      const CoefImage image = picture();
      FileOptions options;
      options.RestartInterval = restart;
      return testjpeg::WriteProgressive(image, script(image), options);
    };
  };
  // The typical script of the 4:4:4 picture, cut or poked in the given scans: 1 is the first AC
  // scan of band 1..5 of Y, 7 and 11 its refinements (Ah 2 Al 1, Ah 1 Al 0). A cut leaves the
  // careful reader's zero fill for the rest of the scan; a poked byte gives wrong codes, sizes
  // other than 1 in refinements and codes longer than any in the table.
  auto cut444 = [](int scan, int percent) {
    return [scan, percent] {
      const CoefImage image = Dense444();
      const Bytes file = testjpeg::WriteProgressive(image, TypicalProgressiveScript(image));
      const size_t start = testjpeg::ScanDataOffset(file, scan);
      const size_t length = ScanDataLength(file, start);
      return testjpeg::CutAt(file, start + length * static_cast<size_t>(percent) / 100);
    };
  };
  auto poked444 = [](std::vector<int> scans) {
    return [scans] {
      const CoefImage image = Dense444();
      Bytes file = testjpeg::WriteProgressive(image, TypicalProgressiveScript(image));
      for (int scan : scans) {
        const size_t start = testjpeg::ScanDataOffset(file, scan);
        const size_t length = ScanDataLength(file, start);
        for (size_t into : {length / 9, length / 3, length / 3 + 1, length * 2 / 3}) {
          // Bits changed in the data only: no byte of a stuffed 0xFF or marker is touched, and
          // none is made.
          size_t at = start + into;
          while (file[at] == 0xFF || file[at - 1] == 0xFF || file[at] == 0x00) at++;
          testjpeg::Poke(file, at, static_cast<uint8_t>(~file[at]));
        }
      }
      return file;
    };
  };
  auto singleBlockRuns = [] {
    const CoefImage image = Dense420();
    FileOptions options;
    options.MaxEobRun = 1;
    return testjpeg::WriteProgressive(image, BandsScript(image), options);
  };
  return {
      {"Dense444Typical", dense(Dense444, TypicalProgressiveScript, 0)},
      {"Dense444TypicalRestart5", dense(Dense444, TypicalProgressiveScript, 5)},
      {"Dense420Typical", dense(Dense420, TypicalProgressiveScript, 0)},
      {"Dense420BandsRestart2", dense(Dense420, BandsScript, 2)},
      {"DenseGreyTypical", dense(DenseGrey, TypicalProgressiveScript, 0)},
      {"DenseGreyBandsRestart11", dense(DenseGrey, BandsScript, 11)},
      {"Dense420SingleBlockRuns", singleBlockRuns},
      {"Dense444CutInFirstAcScan", cut444(1, 60), true},
      {"Dense444CutInFirstRefinement", cut444(7, 45), true},
      {"Dense444CutInLastRefinement", cut444(11, 30), true},
      {"Dense444CutAtLastRefinementStart", cut444(11, 0), true},
      {"Dense444PokedFirstAcScans", poked444({1, 2}), true},
      {"Dense444PokedRefinements", poked444({7, 11}), true},
      {"SparseRunsOverRows", sparse},
      {"SingleCoefficientBands", write(SingleCoefficientScript, 0)},
      {"SingleCoefficientBandsRestart7", write(SingleCoefficientScript, 7)},
      {"TypicalScriptRestart3", write(TypicalProgressiveScript, 3)},
      {"BandsRestart40", write(BandsScript, 40)},
      {"RepeatedBand", write(RepeatedBandScript, 0)},
      {"CutInsideARefinementRun", cut, true},
      {"PokedRefinementData", poked},
      {"PokedSingleCoefficientBands", pokedBands, true},
  };
}

class EndOfBandRuns : public ::testing::TestWithParam<std::tuple<RunsCase, bool>> {};

// What the source finds at each of its refills: the decoder's saved position (as an offset into
// the data) and the bytes it says are left there. A suspending source goes back to that point.
struct RefillLog {
  const uint8_t* Base = nullptr;                     // the data's first byte
  bool (*Fill)(DecompressInfo*) = nullptr;           // the source's own refill
  std::vector<std::pair<ptrdiff_t, int32_t>> Seen{}; // by refill
};
RefillLog* gRefillLog = nullptr;

bool LoggingFill(DecompressInfo* info) {
  gRefillLog->Seen.emplace_back(info->Src->NextInputByte - gRefillLog->Base,
                                info->Src->BytesInBuffer);
  return gRefillLog->Fill(info);
}

// Decodes the file, every AC block through DecodeMcu when withoutRuns, with the refills logged.
std::pair<CoefficientDecode, RefillLog> DecodeLogged(const Bytes& file, bool suspend,
                                                     bool withoutRuns) {
  RefillLog log;
  gRefillLog = &log;
  testsupport::DecodeSetup setup;
  setup.WithoutRuns = withoutRuns;
  setup.Source = [suspend, &log](testsupport::SuspendingSource& s) {
    if (suspend) s.SuspendAtEveryByte();
    log.Base = s.NextInputByte;
    log.Fill = s.FillInputBuffer;
    s.FillInputBuffer = LoggingFill;
  };
  CoefficientDecode decoded = DecodeCoefficients(file, setup);
  gRefillLog = nullptr;
  return {std::move(decoded), std::move(log)};
}

// Coefficients, messages, suspensions and the state the source finds at every refill are the
// same whether the coefficient controller hands a row's blocks over together or one at a time;
// with a suspending source, coefficients and messages are also those of a whole decode.
TEST_P(EndOfBandRuns, DecodeAsBlockByBlock) {
  const auto& [c, suspend] = GetParam();
  const Bytes file = c.File();
  const auto [runs, runsLog] = DecodeLogged(file, suspend, false);
  const auto [plain, plainLog] = DecodeLogged(file, suspend, true);
  ASSERT_EQ(runs.Image.Components.size(), plain.Image.Components.size());
  for (size_t ci = 0; ci < plain.Image.Components.size(); ci++) {
    EXPECT_EQ(runs.Image.Components[ci].Blocks, plain.Image.Components[ci].Blocks) << ci;
  }
  EXPECT_EQ(runs.Messages, plain.Messages);
  EXPECT_EQ(runs.Warnings, plain.Warnings);
  EXPECT_EQ(runs.Suspensions, plain.Suspensions);
  EXPECT_EQ(runsLog.Seen, plainLog.Seen);
  if (suspend) {
    EXPECT_GT(plainLog.Seen.size(), file.size() / 2);
    const CoefficientDecode whole = DecodeLogged(file, false, false).first;
    for (size_t ci = 0; ci < whole.Image.Components.size(); ci++) {
      EXPECT_EQ(runs.Image.Components[ci].Blocks, whole.Image.Components[ci].Blocks) << ci;
    }
    EXPECT_EQ(runs.Messages, whole.Messages);
    EXPECT_EQ(runs.Warnings, whole.Warnings);
  }
  if (c.Damaged) {
    EXPECT_GT(plain.Warnings, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, EndOfBandRuns,
                         ::testing::Combine(::testing::ValuesIn(RunsCases()), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).Name) +
                                  (std::get<1>(info.param) ? "Suspending" : "");
                         });

// The longest script decodes to the coded blocks.
TEST(ProgressiveDecoder, SingleCoefficientBandsGiveBackEveryBlock) {
  const CoefImage image = RunsImage();
  ExpectRoundTrip(image, testjpeg::WriteProgressive(image, SingleCoefficientScript(image)));
}

// ---------------------------------------------------------------------------------------------
// The nonzero positions of a block, portable and vector forms

struct NonzeroCase {
  const char* Name;
  std::function<void(Block&)> Fill;
};

void PrintTo(const NonzeroCase& c, std::ostream* os) {
  *os << c.Name;
}

std::vector<NonzeroCase> NonzeroCases() {
  auto random = [](uint32_t seed, int oneIn) {
    return [seed, oneIn](Block& b) {
      uint32_t state = seed;
      for (Coef& c : b) {
        state = state * 1664525u + 1013904223u;
        c = (state >> 8) % static_cast<uint32_t>(oneIn) == 0 ? static_cast<Coef>(state) : 0;
      }
    };
  };
  return {
      {"AllZero", [](Block&) {}},
      {"AllNonzero",
       [](Block& b) {
         for (Coef& c : b) c = -1;
       }},
      {"OnlyFirst", [](Block& b) { b[0] = 7; }},
      {"OnlyLast", [](Block& b) { b[63] = 1; }},
      {"ExtremeValues",
       [](Block& b) {
         b[1] = INT32_MIN;
         b[8] = INT32_MAX;
         b[16] = 65536;
         b[62] = -65536;
       }},
      {"EveryOtherNatural",
       [](Block& b) {
         for (int i = 0; i < 64; i += 2) b[i] = i + 1;
       }},
      {"FirstColumn",
       [](Block& b) {
         for (int v = 0; v < 8; v++) b[v * 8] = 3;
       }},
      {"SparseRandom", random(1, 9)},
      {"DenseRandom", random(2, 2)},
  };
}

class NonzeroPositions : public ::testing::TestWithParam<NonzeroCase> {};

// Bit k is set exactly where the coefficient at zig-zag position k (T.81 Figure A.6) is not
// zero, in every form the build holds.
TEST_P(NonzeroPositions, MarkTheZigzagPositionsOfNonzeroCoefficients) {
  Block block{};
  GetParam().Fill(block);
  uint64_t expected = 0;
  for (int k = 0; k < 64; k++) {
    if (block[testjpeg::ZigzagOrder()[k]] != 0) expected |= uint64_t{1} << k;
  }
  EXPECT_EQ(NonzeroPositionsPortable(block), expected);
#if VINDRAL_SIMD_SSE2
  EXPECT_EQ(NonzeroPositionsSse2(block), NonzeroPositionsPortable(block));
#endif
}

INSTANTIATE_TEST_SUITE_P(Blocks, NonzeroPositions, ::testing::ValuesIn(NonzeroCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------------------------
// The caller's limit on the scans of one image

// The longest legal script of a three-component image: one interleaved DC scan, then for each
// component each AC coefficient on its own, first at Al 13 and refined down to Al 0 (2,647
// scans); its first count scans are a legal script too.
std::vector<ScanPlan> LongestScript(const CoefImage& image, size_t count) {
  std::vector<ScanPlan> script = DcScans(image, 0, 0);
  for (int ci = 0; ci < image.NumComponents(); ci++) {
    for (int k = 1; k <= 63; k++) {
      script.push_back(MakeScan({ci}, k, k, 0, 13));
      for (int al = 12; al >= 0; al--) script.push_back(MakeScan({ci}, k, k, al + 1, al));
    }
  }
  script.resize(std::min(script.size(), count));
  return script;
}

// One block per component: the typical tables serve every scan (an end-of-band run is one
// block), and the file needs no table segment per scan.
FileOptions TypicalTables() {
  FileOptions options;
  options.Tables = testjpeg::TableMode::Typical;
  options.MaxEobRun = 1;
  return options;
}

// Decodes with the add-on messages and the given limit.
CoefficientDecode DecodeWithScanLimit(const Bytes& file, int32_t maxScans) {
  testsupport::DecodeSetup setup;
  setup.BeforeStart = [maxScans](DecompressInfo* info) {
    InstallAddonMessages(info->Err);
    info->MaxScans = maxScans;
  };
  return DecodeCoefficients(file, setup);
}

TEST(ScanLimit, AtTheLimitDecodesOneOverIsRefused) {
  CoefImage image(8, 8, testjpeg::YCbCrComponents(1, 1));
  image.At(0, 0, 0)[0] = 100;
  // Zig-zag 5 of component 1 is complete within 1,000 scans: Al 13 makes it -1, and 13
  // refinements give it back.
  image.At(1, 0, 0)[ZigzagToNatural[5]] = -9000;
  const Bytes atLimit =
      testjpeg::WriteProgressive(image, LongestScript(image, 1000), TypicalTables());
  const CoefficientDecode decoded = DecodeWithScanLimit(atLimit, 1000);
  EXPECT_EQ(decoded.Warnings, 0);
  EXPECT_EQ(decoded.Image.Components[1].At(0, 0)[ZigzagToNatural[5]], -9000);

  const Bytes over = testjpeg::WriteProgressive(image, LongestScript(image, 1001), TypicalTables());
  const std::string text = ExpectFatal(ErrTooManyScans, [&] { DecodeWithScanLimit(over, 1000); });
  EXPECT_EQ(text, "Too many scans in progressive JPEG file (more than 1000)");
}

// A file that is not progressive is refused with its own text: the scans of a sequential frame
// whose first scan leaves components out, each component sent again and again.
TEST(ScanLimit, ASequentialFileOverTheLimitIsRefusedAsAJpegFile) {
  CoefImage image(16, 8, testjpeg::YCbCrComponents(1, 1));
  FillPattern(image, 3, false, 100);
  std::vector<ScanPlan> scans;
  for (int i = 0; i < 7; i++) scans.push_back(MakeScan({i % 3}));
  const Bytes file = testjpeg::WriteJpeg(image, scans);
  ExpectSameCoefficients(image, DecodeWithScanLimit(file, 7).Image, false);
  const std::string text =
      ExpectFatal(ErrTooManySequentialScans, [&] { DecodeWithScanLimit(file, 6); });
  EXPECT_EQ(text, "Too many scans in JPEG file (more than 6)");
}

// Without a limit the longest legal script decodes.
TEST(ScanLimit, NoLimitTakesTheLongestLegalScript) {
  CoefImage image(8, 8, testjpeg::YCbCrComponents(1, 1));
  FillPattern(image, 31, false, 16000);
  const std::vector<ScanPlan> script = LongestScript(image, 100000);
  ASSERT_EQ(script.size(), 2647u);
  const Bytes file = testjpeg::WriteProgressive(image, script, TypicalTables());
  ExpectRoundTrip(image, file);
}

// An AC scan before the component's DC scan: WrnBogusProgression for coefficient 0, and decoding
// goes on to the same coefficients.
TEST(ProgressiveDecoder, AcBeforeDcWarnsBogusProgressionAndDecodes) {
  CoefImage image(16, 16, testjpeg::GreyComponents());
  FillPattern(image, 14, false);
  const Bytes file =
      testjpeg::WriteProgressive(image, {MakeScan({0}, 1, 63, 0, 0), MakeScan({0}, 0, 0, 0, 0)});
  const CoefficientDecode decoded = DecodeCoefficients(file);
  ExpectSameCoefficients(image, decoded.Image, true);
  EXPECT_EQ(decoded.Messages, std::vector<int>{WrnBogusProgression});
  EXPECT_EQ(decoded.Warnings, 1);
}

// ---------------------------------------------------------------------------------------------
// Scan start, on the header of a three-component progressive file

class ProgressiveStartPass : public ::testing::Test {
protected:
  void SetUp() override {
    CoefImage image(16, 16, testjpeg::YCbCrComponents(1, 1));
    file = testjpeg::WriteProgressive(image, testjpeg::TypicalProgressiveScript(image));
    source.emplace(file);
    source->Attach(info);
    testsupport::CoefficientReader reader(info);
    reader.ReadHeader();
    InitProgressiveDecoder(info);
    // The first scan's header defines only DC tables; AC tables for slots 0 and 1.
    HuffTable* ac = AllocHuffTable(info);
    for (uint8_t& count : ac->CodeCounts) count = 0;
    ac->CodeCounts[1] = 1;
    ac->Symbols[0] = 0x00;
    info->AcHuffTblPtrs[0] = info->AcHuffTblPtrs[1] = ac;
  }

  // Sets the scan parameters for comps frame components from first on and starts the scan.
  void StartScan(int ss, int se, int ah, int al, int comps = 1, int first = 0) {
    info->Ss = ss;
    info->Se = se;
    info->Ah = ah;
    info->Al = al;
    info->CompsInScan = comps;
    for (int i = 0; i < comps; i++) info->CurCompInfo[i] = &info->CompInfo[first + i];
    info->Entropy->StartPass(info);
  }

  testsupport::TestDecoder dec;
  DecompressInfo* info = &dec.info;
  Bytes file;
  std::optional<testsupport::SuspendingSource> source;
};

TEST_F(ProgressiveStartPass, RefusesScansOutsideTheRules) {
  struct Case {
    int ss, se, ah, al, comps;
  };
  const Case refused[] = {
      {0, 1, 0, 0, 1},  // DC scan with Se 1
      {5, 4, 0, 0, 1},  // AC band ending before it starts
      {1, 64, 0, 0, 1}, // AC band past coefficient 63
      {1, 5, 0, 0, 2},  // AC scan of two components
      {0, 0, 3, 1, 3},  // refinement by two bits
      {1, 63, 1, 1, 1}, // refinement with Al = Ah
      {0, 0, 0, 14, 3}, // Al 14
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(testing::Message() << c.ss << " " << c.se << " " << c.ah << " " << c.al);
    const std::string text =
        ExpectFatal(ErrBadProgression, [&] { StartScan(c.ss, c.se, c.ah, c.al, c.comps); });
    EXPECT_EQ(text, "Invalid progressive parameters Ss=" + std::to_string(c.ss) +
                        " Se=" + std::to_string(c.se) + " Ah=" + std::to_string(c.ah) +
                        " Al=" + std::to_string(c.al));
  }
  EXPECT_TRUE(dec.errors.messages.empty());
}

TEST_F(ProgressiveStartPass, AcceptsAl13AndRecordsTheProgression) {
  StartScan(0, 0, 0, 13, 3);
  StartScan(0, 0, 13, 12, 3);
  EXPECT_TRUE(dec.errors.messages.empty());
  for (int j = 0; j < 3; j++) {
    EXPECT_EQ(info->CoefBits[j][0], 12);
    for (int k = 1; k < 64; k++) EXPECT_EQ(info->CoefBits[j][k], -1);
  }
}

// A refinement of a band that was never sent: WrnBogusProgression for every coefficient, and the
// status is updated anyway.
TEST_F(ProgressiveStartPass, OutOfOrderRefinementWarnsBogusProgressionPerCoefficient) {
  StartScan(0, 0, 0, 0, 3);
  StartScan(1, 5, 1, 0, 1, 1);
  ASSERT_EQ(dec.errors.messages.size(), 1u);
  EXPECT_EQ(dec.errors.messages[0].code, WrnBogusProgression);
  EXPECT_EQ(dec.errors.messages[0].text,
            "Inconsistent progression sequence for component 1 coefficient 1");
  EXPECT_EQ(dec.errors.NumWarnings, 5);
  for (int k = 1; k <= 5; k++) EXPECT_EQ(info->CoefBits[1][k], 0);
  EXPECT_EQ(info->CoefBits[1][6], -1);
  EXPECT_EQ(info->CoefBits[0][1], -1);
}

TEST_F(ProgressiveStartPass, UndefinedTableIsErrNoHuffTable) {
  StartScan(0, 0, 0, 0, 3);
  info->CompInfo[0].AcTblNo = 2;
  const std::string text = ExpectFatal(ErrNoHuffTable, [&] { StartScan(1, 63, 0, 0); });
  EXPECT_EQ(text, "Huffman table $ 2 was not defined");
  info->CompInfo[0].DcTblNo = 7;
  ExpectFatal(ErrNoHuffTable, [&] { StartScan(0, 0, 0, 0, 3); });
}

// ---------------------------------------------------------------------------------------------
// Corrupt refinement data

// The header of the AC refinement 1..63 from Al 1 to Al 0 of component 1 with AC table 1.
testjpeg::SosHeader LastRefinementHeader() {
  testjpeg::SosHeader refine;
  refine.Components = {{1, 0, 1}};
  refine.Ss = 1;
  refine.Se = 63;
  refine.Ah = 1;
  refine.Al = 0;
  return refine;
}

// A newly nonzero coefficient coded with size 2 in a refinement scan: WrnHuffBadCode, and the sign
// bit still gives +-2^Al.
TEST(ProgressiveDecoderCorruptData, NewCoefficientOfSizeOtherThanOneWarnsHuffBadCode) {
  CoefImage image(8, 8, testjpeg::GreyComponents());
  image.At(0, 0, 0)[0] = 5;
  FileOptions options;
  options.Mode = testjpeg::Coding::Progressive;
  testjpeg::FileWriter writer(image, options);
  writer.Headers();
  writer.Scan(MakeScan({0}, 0, 0, 0, 0));
  writer.Scan(MakeScan({0}, 1, 63, 0, 1)); // an empty band: end of band
  // The refinement by hand: "0" run 0 size 2, "10" end of band.
  writer.Builder().Dht(
      {{testjpeg::AcClass, 1, testsupport::MakeTable({{1, 1}, {2, 1}}, {0x02, 0x00})}});
  const testjpeg::SosHeader refine = LastRefinementHeader();
  testjpeg::BitWriter bits;
  bits.PutBits(0b0, 1);  // run 0, size 2
  bits.PutBits(0b1, 1);  // sign: positive
  bits.PutBits(0b10, 2); // end of band
  writer.Builder().Sos(refine).Raw(bits.Take());
  const CoefficientDecode decoded = DecodeCoefficients(writer.End().Take());
  EXPECT_EQ(decoded.Messages, std::vector<int>{WrnHuffBadCode});
  EXPECT_EQ(decoded.Warnings, 1);
  testsupport::CoefBlock expected{};
  expected[0] = 5;
  expected[1] = 1;
  EXPECT_EQ(decoded.Image.Components[0].At(0, 0), expected);
}

// ---------------------------------------------------------------------------------------------
// Bad codes in MCUs decoded again after a suspension

// The ways a test decodes a file: whole; suspending at every byte, so that the reader gets one
// byte per refill and stays careful; and for each position from first on, suspending there
// alone, with everything before it handed out in one refill for the fast reader. Each both with
// the rows of AC blocks handed over together and one block at a time.
std::vector<std::pair<std::string, testsupport::DecodeSetup>> SuspensionSchedules(size_t first,
                                                                                  size_t size) {
  std::vector<std::pair<std::string, testsupport::DecodeSetup>> schedules;
  std::vector<std::pair<std::string, std::function<void(testsupport::SuspendingSource&)>>> sources =
      {{"whole", nullptr}, {"suspending at every byte", [](testsupport::SuspendingSource& s) {
                              s.SuspendAtEveryByte();
                            }}};
  for (size_t p = first; p <= size; p++) {
    sources.push_back({"suspending at byte " + std::to_string(p),
                       [p](testsupport::SuspendingSource& s) { s.SuspendAt({p}); }});
  }
  for (const auto& [name, source] : sources) {
    for (const bool withoutRuns : {false, true}) {
      testsupport::DecodeSetup setup;
      setup.Source = source;
      setup.WithoutRuns = withoutRuns;
      schedules.push_back({name + (withoutRuns ? ", block by block" : ""), setup});
    }
  }
  return schedules;
}

// Decodes the file under every schedule from the scan-th scan's data on: warnings bad codes are
// counted, the first one shown is WrnHuffBadCode, and component 0's blocks are the expected ones.
void ExpectEachBadCodeWarnedOnce(const Bytes& file, int scan, int badCodes,
                                 const std::vector<testsupport::CoefBlock>& expected) {
  for (const auto& [how, setup] :
       SuspensionSchedules(testjpeg::ScanDataOffset(file, scan), file.size())) {
    SCOPED_TRACE(how);
    const CoefficientDecode decoded = DecodeCoefficients(file, setup);
    EXPECT_EQ(decoded.Warnings, badCodes);
    EXPECT_EQ(decoded.Messages, std::vector<int>{WrnHuffBadCode});
    const testsupport::DecodedImage::Component& comp = decoded.Image.Components[0];
    for (uint32_t bx = 0; bx < expected.size(); bx++) EXPECT_EQ(comp.At(bx, 0), expected[bx]) << bx;
  }
}

// Seventeen one bits: no code of the tables below is their prefix (a bad code, the symbol 0).
void PutBadCode(testjpeg::BitWriter& bits) {
  bits.PutBits(0x1FFFF, 17);
}

// Interleaved DC scans whose MCUs of six blocks go on after bad codes, both long codes and a
// category above 15: each is reported once, also where a suspension later in the same MCU has
// it decoded anew, and the next MCU's still count. A bad code is a zero difference (T.81
// G.1.2.1 with F.2.2.1).
TEST(ProgressiveDecoderCorruptData, BadDcCodesWarnOnceWhenTheirMcuIsDecodedAgain) {
  testjpeg::FrameHeader frame;
  frame.Marker = testjpeg::marker::SOF2;
  frame.Width = 32;
  frame.Height = 16;
  frame.Components = {{1, 2, 2, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}};
  testjpeg::SosHeader scan;
  scan.Components = {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
  scan.Se = 0;
  scan.Al = 1;
  // "0" category 11, "10" category 0, "110" category 16.
  const std::vector<testjpeg::DhtTable> tables = {
      {testjpeg::DcClass, 0, testsupport::MakeTable({{1, 1}, {2, 1}, {3, 1}}, {11, 0, 16})}};

  for (int interval : {0, 1}) {
    SCOPED_TRACE(interval == 0 ? "without restarts" : "a restart after every MCU");
    testjpeg::BitWriter bits;
    auto category11 = [&bits](uint32_t magnitude) { bits.PutBits(magnitude, 12); };
    // MCU 0: Y bad, +1024, category 16, -2047; Cb bad; Cr +2047.
    PutBadCode(bits);
    category11(0b10000000000);
    bits.PutBits(0b110, 3);
    category11(0b00000000000);
    PutBadCode(bits);
    category11(0b11111111111);
    if (interval != 0) bits.PutMarker(testjpeg::marker::RST0);
    // MCU 1: Y 0, bad, +2047, -1024; Cb +1025; Cr category 16.
    bits.PutBits(0b10, 2);
    PutBadCode(bits);
    category11(0b11111111111);
    category11(0b01111111111);
    category11(0b10000000001);
    bits.PutBits(0b110, 3);
    const Bytes file = testsupport::FileAroundScan(frame, tables, scan, bits.Take(), interval);

    // The predictors, by block in MCU order, scaled by 2^Al; with restarts MCU 1 starts from 0.
    const int32_t y1 = interval == 0 ? -1023 : 0;
    const int32_t mcu0[6] = {0, 1024, 1024, -1023, 0, 2047};
    const int32_t mcu1[6] = {y1, y1, y1 + 2047, y1 + 1023, 1025, interval == 0 ? 2047 : 0};
    const uint32_t yAt[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}}; // Y blocks of an MCU
    for (const auto& [how, setup] :
         SuspensionSchedules(testjpeg::ScanDataOffset(file), file.size())) {
      if (setup.WithoutRuns) continue; // DC scans go block by block anyway
      SCOPED_TRACE(how);
      const CoefficientDecode decoded = DecodeCoefficients(file, setup);
      EXPECT_EQ(decoded.Warnings, 5);
      EXPECT_EQ(decoded.Messages, std::vector<int>{WrnHuffBadCode});
      for (uint32_t mcu = 0; mcu < 2; mcu++) {
        const int32_t* dc = mcu == 0 ? mcu0 : mcu1;
        for (int b = 0; b < 4; b++) {
          EXPECT_EQ(decoded.Image.Components[0].At(2 * mcu + yAt[b][0], yAt[b][1])[0], dc[b] * 2)
              << mcu << " " << b;
        }
        EXPECT_EQ(decoded.Image.Components[1].At(mcu, 0)[0], dc[4] * 2) << mcu;
        EXPECT_EQ(decoded.Image.Components[2].At(mcu, 0)[0], dc[5] * 2) << mcu;
      }
    }
  }
}

// First AC scans: a bad code is the symbol 0, an end of band with a run of one block, so that
// its block ends with it. Each is reported once however the blocks are given up and decoded
// again around it, with runs of blocks and one by one.
TEST(ProgressiveDecoderCorruptData, BadCodesOfAFirstAcScanWarnOnce) {
  constexpr int kBlocks = 6;
  CoefImage image(kBlocks * 8, 8, testjpeg::GreyComponents());
  for (int bx = 0; bx < kBlocks; bx++) image.At(0, bx, 0)[0] = 3 * bx - 5;
  FileOptions options;
  options.Mode = testjpeg::Coding::Progressive;
  testjpeg::FileWriter writer(image, options);
  writer.Headers();
  writer.Scan(MakeScan({0}, 0, 0, 0, 0));
  // "0" run 0 size 1, "10" end of band.
  writer.Builder().Dht(
      {{testjpeg::AcClass, 1, testsupport::MakeTable({{1, 1}, {2, 1}}, {0x01, 0x00})}});
  testjpeg::SosHeader first = LastRefinementHeader();
  first.Ah = 0;
  testjpeg::BitWriter bits;
  auto ones = [&bits](int count, uint32_t sign) { // run 0 size 1, +1 or -1
    for (int i = 0; i < count; i++) bits.PutBits(0b00 | sign, 2);
  };
  ones(10, 1); // block 0: +1 at zig-zag 1..10, then a bad code
  PutBadCode(bits);
  PutBadCode(bits); // block 1: a bad code at once
  ones(63, 0);      // block 2: -1 at zig-zag 1..63
  ones(5, 1);       // block 3: +1 at zig-zag 1..5, then a bad code
  PutBadCode(bits);
  bits.PutBits(0b1010, 4); // blocks 4 and 5: end of band
  writer.Builder().Sos(first).Raw(bits.Take());
  const Bytes file = writer.End().Take();

  std::vector<testsupport::CoefBlock> expected(kBlocks);
  const std::array<int, 64>& zigzag = testjpeg::ZigzagOrder();
  for (int bx = 0; bx < kBlocks; bx++) expected[bx][0] = 3 * bx - 5;
  for (int k = 1; k <= 63; k++) {
    if (k <= 10) expected[0][zigzag[k]] = 1;
    expected[2][zigzag[k]] = -1;
    if (k <= 5) expected[3][zigzag[k]] = 1;
  }
  ExpectEachBadCodeWarnedOnce(file, 1, 3, expected);
}

// AC refinement scans, where correction bits follow a bad code within its block: a long code
// (the symbol 0, an end of band whose block takes correction bits still) and new coefficients of
// size 2 (their sign bit and the walk follow). Each is reported once however the blocks are
// given up and decoded again, with runs of blocks and one by one.
TEST(ProgressiveDecoderCorruptData, BadCodesOfARefinementScanWarnOnce) {
  constexpr int kBlocks = 6;
  constexpr int kNonzero = 40; // zig-zag 1..40 of every block are 2 after the first scan
  const std::array<int, 64>& zigzag = testjpeg::ZigzagOrder();
  CoefImage image(kBlocks * 8, 8, testjpeg::GreyComponents());
  for (int bx = 0; bx < kBlocks; bx++) {
    image.At(0, bx, 0)[0] = 3 * bx - 5;
    for (int k = 1; k <= kNonzero; k++) image.At(0, bx, 0)[zigzag[k]] = 2;
  }
  FileOptions options;
  options.Mode = testjpeg::Coding::Progressive;
  testjpeg::FileWriter writer(image, options);
  writer.Headers();
  writer.Scan(MakeScan({0}, 0, 0, 0, 0));
  writer.Scan(MakeScan({0}, 1, 63, 0, 1));
  // "0" end of band, "10" run 0 size 1, "110" run 0 size 2.
  writer.Builder().Dht({{testjpeg::AcClass, 1,
                         testsupport::MakeTable({{1, 1}, {2, 1}, {3, 1}}, {0x00, 0x01, 0x02})}});
  testjpeg::BitWriter bits;
  auto corrections = [&bits](auto bit) {
    for (int i = 0; i < kNonzero; i++) bits.PutBits(bit(i), 1);
  };
  // Block 0: a bad code, then a correction bit of 1 for each coefficient.
  PutBadCode(bits);
  corrections([](int) { return 1u; });
  // Block 1: size 2 with a positive sign, correction bits of 0, +1 at zig-zag 41; end of band.
  bits.PutBits(0b1101, 4);
  corrections([](int) { return 0u; });
  bits.PutBits(0b0, 1);
  // Block 2: a bad code, then correction bits 1, 0, 1, 0, ...
  PutBadCode(bits);
  corrections([](int i) { return static_cast<uint32_t>(i % 2 == 0); });
  // Block 3: size 1 negative, correction bits of 1, -1 at zig-zag 41; end of band.
  bits.PutBits(0b100, 3);
  corrections([](int) { return 1u; });
  bits.PutBits(0b0, 1);
  // Block 4: end of band, correction bits of 0.
  bits.PutBits(0b0, 1);
  corrections([](int) { return 0u; });
  // Block 5: size 2 negative, correction bits of 1, -1 at zig-zag 41; size 2 positive, +1 at
  // zig-zag 42; end of band.
  bits.PutBits(0b1100, 4);
  corrections([](int) { return 1u; });
  bits.PutBits(0b1101, 4);
  bits.PutBits(0b0, 1);
  writer.Builder().Sos(LastRefinementHeader()).Raw(bits.Take());
  const Bytes file = writer.End().Take();

  // A correction bit of 1 makes 2 a 3 (T.81 G.1.2.3); new coefficients are +-1.
  std::vector<testsupport::CoefBlock> expected(kBlocks);
  for (int bx = 0; bx < kBlocks; bx++) {
    expected[bx][0] = 3 * bx - 5;
    for (int k = 1; k <= kNonzero; k++) {
      const bool corrected = bx == 0 || bx == 3 || bx == 5 || (bx == 2 && k % 2 == 1);
      expected[bx][zigzag[k]] = corrected ? 3 : 2;
    }
  }
  expected[1][zigzag[41]] = 1;
  expected[3][zigzag[41]] = -1;
  expected[5][zigzag[41]] = -1;
  expected[5][zigzag[42]] = 1;
  ExpectEachBadCodeWarnedOnce(file, 2, 5, expected);
}

// ---------------------------------------------------------------------------------------------
// Refinement symbols by code length

// A refinement scan of many blocks, each one newly nonzero coefficient at zig-zag position 1
// (run 0, size Size: a size other than 1 is WrnHuffBadCode) with its sign bit, then end of
// band, coded with a table that gives the symbol Length bits: a sign bit inside the decoder's
// lookahead or beyond it, and codes longer than the lookahead.
struct RefineCodeCase {
  const char* Name;
  int Size;   // the symbol's size (its low four bits)
  int Length; // its code length
};

void PrintTo(const RefineCodeCase& c, std::ostream* os) {
  *os << c.Name;
}

class RefineCodeLengths : public ::testing::TestWithParam<RefineCodeCase> {};

TEST_P(RefineCodeLengths, GiveTheSignedBitOfEveryBlock) {
  const RefineCodeCase& c = GetParam();
  constexpr int kBlocksWide = 24;
  constexpr int kBlocksHigh = 11;
  CoefImage image(kBlocksWide * 8, kBlocksHigh * 8, testjpeg::GreyComponents());
  for (int by = 0; by < kBlocksHigh; by++) {
    for (int bx = 0; bx < kBlocksWide; bx++) image.At(0, bx, by)[0] = bx - by;
  }
  FileOptions options;
  options.Mode = testjpeg::Coding::Progressive;
  testjpeg::FileWriter writer(image, options);
  writer.Headers();
  writer.Scan(MakeScan({0}, 0, 0, 0, 0));
  writer.Scan(MakeScan({0}, 1, 63, 0, 1)); // empty bands: one end-of-band run
  // Codes of lengths 1 .. Length - 1 (end of band the first, fillers never used) and two of
  // Length: the symbol's, then a filler's.
  const uint8_t symbol = static_cast<uint8_t>(c.Size);
  std::vector<std::pair<int, int>> counts;
  std::vector<uint8_t> symbols;
  for (int length = 1; length < c.Length; length++) {
    counts.emplace_back(length, 1);
    symbols.push_back(length == 1 ? 0x00 : static_cast<uint8_t>(0x10 * length + 4));
  }
  counts.emplace_back(c.Length, 2);
  symbols.push_back(symbol);
  symbols.push_back(c.Length == 1 ? 0x00 : 0xF3);
  writer.Builder().Dht({{testjpeg::AcClass, 1, testsupport::MakeTable(counts, symbols)}});
  const testjpeg::HuffmanCodes codes =
      testjpeg::AssignCodes(testsupport::MakeTable(counts, symbols));
  const testjpeg::SosHeader refine = LastRefinementHeader();
  testjpeg::BitWriter bits;
  for (int b = 0; b < kBlocksWide * kBlocksHigh; b++) {
    bits.PutCode(codes[symbol]);
    bits.PutBits(static_cast<uint32_t>(b % 3 == 0), 1); // the sign: 1 positive
    bits.PutCode(codes[0x00]);
  }
  bits.AlignWithOnes();
  writer.Builder().Sos(refine).Raw(bits.Take());
  const Bytes file = writer.End().Take();

  for (const bool suspend : {false, true}) {
    SCOPED_TRACE(suspend ? "suspending" : "whole");
    testsupport::DecodeSetup setup;
    if (suspend) setup.Source = [](testsupport::SuspendingSource& s) { s.SuspendAtEveryByte(); };
    const CoefficientDecode decoded = DecodeCoefficients(file, setup);
    for (int by = 0; by < kBlocksHigh; by++) {
      for (int bx = 0; bx < kBlocksWide; bx++) {
        testsupport::CoefBlock expected{};
        expected[0] = bx - by;
        expected[1] = (by * kBlocksWide + bx) % 3 == 0 ? 1 : -1; // natural 1: zig-zag 1
        EXPECT_EQ(decoded.Image.Components[0].At(bx, by), expected) << bx << ", " << by;
      }
    }
    // Each block's symbol of a size other than 1 is a bad code, and nothing else is; a block
    // given up by a suspension and decoded anew does not warn again.
    EXPECT_EQ(decoded.Warnings, c.Size == 1 ? 0 : kBlocksWide * kBlocksHigh);
    if (c.Size != 1) {
      ASSERT_FALSE(decoded.Messages.empty());
      EXPECT_EQ(decoded.Messages[0], WrnHuffBadCode);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codes, RefineCodeLengths,
    ::testing::Values(RefineCodeCase{"Size1Length1", 1, 1}, RefineCodeCase{"Size1Length2", 1, 2},
                      RefineCodeCase{"Size1Length9", 1, 9}, RefineCodeCase{"Size1Length10", 1, 10},
                      RefineCodeCase{"Size1Length11", 1, 11},
                      RefineCodeCase{"Size1Length16", 1, 16}, RefineCodeCase{"Size2Length1", 2, 1},
                      RefineCodeCase{"Size2Length8", 2, 8}, RefineCodeCase{"Size2Length9", 2, 9},
                      RefineCodeCase{"Size3Length12", 3, 12},
                      RefineCodeCase{"Size15Length4", 15, 4}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace

} // namespace vindral
