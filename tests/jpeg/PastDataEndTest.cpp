// Blocks past the end of a scan's data, where the careful bit reader supplies zero bits: what the
// entropy decoders do there without reading bit by bit (blocks whose zero bits change nothing
// passed at once, restarts that only meet the marker that ended the data counted in bulk, blocks
// decoded from the zero codes of their tables) must be what reading the zero bits gives, with
// the same coefficients, messages and warning count; and the decode's allowance of blocks that
// zero bits write.

#include "CoefficientReader.h"
#include "JAddonMessages.h"
#include "JpegTestWriter.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace vindral {

namespace {

using testjpeg::Bytes;
using testjpeg::CoefImage;
using testjpeg::FileOptions;
using testjpeg::MakeScan;
using testjpeg::ScanPlan;
using testsupport::CoefficientDecode;
using testsupport::DecodeCoefficients;

// A table of every symbol whose code of all zero bits, the first code of its shortest length
// (T.81 Figure C.2), is zero's: 255 codes of 8 bits, then one of 9, so that none is all ones.
testjpeg::HuffmanTable TableWithZeroCode(uint8_t zero) {
  testjpeg::HuffmanTable table;
  table.Counts[7] = 255;
  table.Counts[8] = 1;
  table.Symbols.push_back(zero);
  for (int s = 0; s < 256; s++) {
    if (s != zero) table.Symbols.push_back(static_cast<uint8_t>(s));
  }
  return table;
}

FileOptions Tables(uint8_t dcZero, uint8_t acZero) {
  FileOptions options;
  options.Tables = testjpeg::TableMode::Given;
  for (int slot = 0; slot < 4; slot++) {
    options.GivenTables.Dc[slot] = TableWithZeroCode(dcZero);
    options.GivenTables.Ac[slot] = TableWithZeroCode(acZero);
  }
  return options;
}

// MCUs of a scan of the image: its one component's blocks, or the frame's MCUs.
int ScanMcus(const CoefImage& image, const ScanPlan& scan) {
  if (scan.Components.size() > 1) return image.McusPerRow() * image.McuRows();
  const int ci = scan.Components[0].Index;
  return image.BlocksWide(ci) * image.BlocksHigh(ci);
}

int BlocksPerMcu(const CoefImage& image, const ScanPlan& scan) {
  if (scan.Components.size() == 1) return 1;
  int blocks = 0;
  for (const testjpeg::ScanComponent& c : scan.Components) {
    blocks += image.Components()[c.Index].H * image.Components()[c.Index].V;
  }
  return blocks;
}

bool IsRestart(const Bytes& data, size_t at) {
  return data[at] == 0xFF && (data[at + 1] & 0xF8) == 0xD0;
}

// A file with every scan's entropy-coded data cut to its first keep bytes, restart markers among
// them, and the same file with the rest of each scan given as zero bytes, its restart markers in
// place: what the cut file's bit reader reads past the end of each scan's data, read for real.
struct CutScans {
  Bytes Cut;        // every scan ends early
  Bytes ZeroFilled; // the missing data zero bytes, the missing restart markers in place
};

CutScans CutEveryScan(const CoefImage& image, const std::vector<ScanPlan>& scans,
                      const FileOptions& options, size_t keep) {
  const Bytes file = testjpeg::WriteJpeg(image, scans, options);
  CutScans cut{file, file};
  for (int s = static_cast<int>(scans.size()) - 1; s >= 0; s--) {
    const size_t start = testjpeg::ScanDataOffset(file, s);
    size_t end = start;
    while (!(file[end] == 0xFF && file[end + 1] != 0x00 && !IsRestart(file, end))) end++;
    // A cut right after a 0xFF would read as a stuffed byte once zeros follow.
    size_t kept = std::min(keep, end - start);
    while (kept > 0 && file[start + kept - 1] == 0xFF) kept--;
    if (kept == end - start) continue;
    int interval = 0; // the restart interval the cut falls in
    for (size_t at = start; at + 1 < start + kept; at++) interval += IsRestart(file, at);
    const int mcus = ScanMcus(image, scans[s]);
    const int perInterval = options.RestartInterval == 0 ? mcus : options.RestartInterval;
    const int intervals = (mcus + perInterval - 1) / perInterval;
    // At most 16 bits a code and 16 a magnitude, 64 of each a block.
    const size_t zeros = static_cast<size_t>(perInterval) * BlocksPerMcu(image, scans[s]) * 256;
    Bytes rest;
    for (int i = interval; i < intervals; i++) {
      rest.insert(rest.end(), zeros, 0x00);
      if (i + 1 < intervals) rest.insert(rest.end(), {0xFF, testjpeg::marker::RST(i % 8)});
    }
    cut.Cut.erase(cut.Cut.begin() + static_cast<ptrdiff_t>(start + kept),
                  cut.Cut.begin() + static_cast<ptrdiff_t>(end));
    cut.ZeroFilled.erase(cut.ZeroFilled.begin() + static_cast<ptrdiff_t>(start + kept),
                         cut.ZeroFilled.begin() + static_cast<ptrdiff_t>(end));
    cut.ZeroFilled.insert(cut.ZeroFilled.begin() + static_cast<ptrdiff_t>(start + kept),
                          rest.begin(), rest.end());
  }
  return cut;
}

// An EmitMessage that shows every warning and counts it: no warning is then only counted, so
// that the decoders report each as it comes.
void ShowEveryWarning(DecompressInfo* info, int32_t level) {
  if (level >= 0) return;
  info->Err->OutputMessage(info);
  info->Err->NumWarnings++;
}

// The decode of every block on its own (no rows of blocks, no MCUs passed at once), every warning
// shown: the plain walk.
CoefficientDecode DecodePlainly(const Bytes& file) {
  testsupport::DecodeSetup setup;
  setup.WithoutRuns = true;
  setup.BeforeStart = [](DecompressInfo* info) { info->Err->EmitMessage = ShowEveryWarning; };
  return DecodeCoefficients(file, setup);
}

void ExpectSameBlocks(const CoefficientDecode& a, const CoefficientDecode& b,
                      const std::string& what) {
  ASSERT_EQ(a.Image.Components.size(), b.Image.Components.size()) << what;
  for (size_t ci = 0; ci < a.Image.Components.size(); ci++) {
    EXPECT_EQ(a.Image.Components[ci].Blocks, b.Image.Components[ci].Blocks)
        << what << ", component " << ci;
  }
}

struct TailCase {
  const char* Name;
  std::function<CutScans()> Files;
};

void PrintTo(const TailCase& c, std::ostream* os) {
  *os << c.Name;
}

class ZeroTails : public testing::TestWithParam<TailCase> {};

// The decode as a viewer's tolerant decode runs it (rows of blocks, the first warning shown and
// the rest counted) against the plain walk: the same coefficients, the same warning count, the
// same first warning.
TEST_P(ZeroTails, DecodeAsThePlainWalk) {
  const CutScans files = GetParam().Files();
  const CoefficientDecode fast = DecodeCoefficients(files.Cut);
  const CoefficientDecode plain = DecodePlainly(files.Cut);
  ExpectSameBlocks(fast, plain, "fast and plain");
  EXPECT_EQ(fast.Warnings, plain.Warnings);
  EXPECT_EQ(plain.Messages.size(), static_cast<size_t>(plain.Warnings));
  ASSERT_FALSE(plain.Messages.empty());
  EXPECT_EQ(fast.Messages, std::vector<int>{plain.Messages.front()});
}

// Zero bits supplied past the end of the data decode as zero bytes read for real.
TEST_P(ZeroTails, DecodeAsZeroBytesWould) {
  const CutScans files = GetParam().Files();
  ExpectSameBlocks(DecodeCoefficients(files.Cut), DecodeCoefficients(files.ZeroFilled),
                   "cut and zero-filled");
}

CoefImage Noise(int width, int height, std::vector<testjpeg::FrameComponent> components) {
  CoefImage image(width, height, std::move(components));
  testsupport::FillPattern(image, 7, false, 12);
  return image;
}

// A progressive script with every scan kind: DC first (interleaved) and refinement, and per
// component AC bands first sent with Al 1 and then refined.
std::vector<ScanPlan> EveryKindScript(const CoefImage& image) {
  std::vector<int> all;
  for (int ci = 0; ci < image.NumComponents(); ci++) all.push_back(ci);
  std::vector<ScanPlan> script = {MakeScan(all, 0, 0, 0, 1)};
  for (int ci = 0; ci < image.NumComponents(); ci++) {
    script.push_back(MakeScan({ci}, 1, 5, 0, 1));
    script.push_back(MakeScan({ci}, 6, 63, 0, 1));
  }
  script.push_back(MakeScan(all, 0, 0, 1, 0));
  for (int ci = 0; ci < image.NumComponents(); ci++) script.push_back(MakeScan({ci}, 1, 63, 1, 0));
  return script;
}

std::vector<ScanPlan> PerComponentScans(const CoefImage& image) {
  std::vector<ScanPlan> scans;
  for (int ci = 0; ci < image.NumComponents(); ci++) scans.push_back(MakeScan({ci}));
  return scans;
}

// Each case cuts every scan of a file; a zero code is named by its symbol: 0x00 (end of block or
// band), 0x30 (a run of 8 blocks), 0xF0 (sixteen zeros), 0x01 and 0x21 (a value: written; in a
// refinement a new coefficient), 0x05 (in a refinement a bad code), DC categories 0, 3 and 17 (a
// bad code).
std::vector<TailCase> TailCases() {
  auto progressive = [](std::vector<testjpeg::FrameComponent> (*components)(), uint8_t dcZero,
                        uint8_t acZero, int restart, size_t keep) {
    return [=] {
      const CoefImage image = Noise(43, 29, components());
      FileOptions options = Tables(dcZero, acZero);
      options.Mode = testjpeg::Coding::Progressive;
      options.RestartInterval = restart;
      return CutEveryScan(image, EveryKindScript(image), options, keep);
    };
  };
  auto sequential = [](uint8_t dcZero, uint8_t acZero, int restart, size_t keep) {
    return [=] {
      const CoefImage image = Noise(43, 29, testjpeg::YCbCrComponents(2, 1));
      FileOptions options = Tables(dcZero, acZero);
      options.RestartInterval = restart;
      return CutEveryScan(image, PerComponentScans(image), options, keep);
    };
  };
  auto optimal = [](int restart, size_t keep) {
    return [=] {
      const CoefImage image = Noise(43, 29, testjpeg::YCbCrComponents(2, 2));
      FileOptions options;
      options.Mode = testjpeg::Coding::Progressive;
      options.RestartInterval = restart;
      return CutEveryScan(image, testjpeg::TypicalProgressiveScript(image), options, keep);
    };
  };
  using testjpeg::GreyComponents;
  auto ycc = [] { return testjpeg::YCbCrComponents(2, 2); };
  return {
      {"GreyEndOfBand", progressive(GreyComponents, 0, 0x00, 0, 9)},
      {"GreyEndOfBandRestart1", progressive(GreyComponents, 0, 0x00, 1, 9)},
      {"GreyEndOfBandRestart3", progressive(GreyComponents, 0, 0x00, 3, 30)},
      {"GreyRunOf8Restart5", progressive(GreyComponents, 3, 0x30, 5, 12)},
      {"GreyRunOf8", progressive(GreyComponents, 3, 0x30, 0, 0)},
      {"GreySixteenZerosRestart2", progressive(GreyComponents, 0, 0xF0, 2, 20)},
      {"GreyValue", progressive(GreyComponents, 0, 0x01, 0, 9)},
      {"GreyValueRestart1", progressive(GreyComponents, 3, 0x21, 1, 9)},
      {"GreyBadCodesRestart4", progressive(GreyComponents, 17, 0x05, 4, 9)},
      {"ColourEndOfBandRestart1", progressive(ycc, 0, 0x00, 1, 9)},
      {"ColourRunOf8Restart7", progressive(ycc, 3, 0x30, 7, 40)},
      {"ColourValue", progressive(ycc, 3, 0x01, 0, 2)},
      {"ColourBadDcRestart2", progressive(ycc, 17, 0x00, 2, 0)},
      {"OptimalTables", optimal(0, 25)},
      {"OptimalTablesRestart1", optimal(1, 25)},
      {"OptimalTablesRestart6", optimal(6, 3)},
      {"SequentialEndOfBlock", sequential(0, 0x00, 0, 9)},
      {"SequentialValueRestart1", sequential(3, 0x01, 1, 9)},
      {"SequentialSixteenZerosRestart3", sequential(0, 0xF0, 3, 30)},
      {"SequentialBadDcRestart2", sequential(17, 0x21, 2, 0)},
  };
}

INSTANTIATE_TEST_SUITE_P(Files, ZeroTails, testing::ValuesIn(TailCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------------------------
// The allowance of blocks that zero bits write

// Grey 64 x 64 zero files (64 blocks) whose every scan has no data: all its blocks but the first,
// which meets the next scan's marker, come from zero bits. First DC scans write them; AC scans,
// whose zero code ends the band, do not.
Bytes EmptyScans(int dcScans, int acScans, int restartInterval) {
  std::vector<ScanPlan> scans;
  for (int i = 0; i < dcScans; i++) scans.push_back(MakeScan({0}, 0, 0, 0, 0));
  for (int i = 0; i < acScans; i++) scans.push_back(MakeScan({0}, 1, 63, 0, 0));
  const testjpeg::FrameGeometry frame(64, 64, testjpeg::GreyComponents());
  return testjpeg::CutScansFile(frame, scans, testjpeg::Coding::Progressive, 0, restartInterval);
}

// Four times the frame's 64 blocks: four written scans of 63 blocks each fit, a fifth does not;
// with restarts every block after the first starts from zero bits. Blocks left as they were do
// not count. The plain walk counts the same blocks.
TEST(ZeroTailAllowance, IsFourFramesOfWrittenBlocks) {
  struct Case {
    int DcScans, AcScans, RestartInterval;
    bool Refused;
  };
  for (const Case& c : std::vector<Case>{{4, 0, 0, false},
                                         {5, 0, 0, true},
                                         {4, 400, 0, false},
                                         {4, 0, 1, false},
                                         {5, 0, 1, true},
                                         {4, 400, 3, false}}) {
    const Bytes file = EmptyScans(c.DcScans, c.AcScans, c.RestartInterval);
    const std::string what = std::to_string(c.DcScans) + " DC, " + std::to_string(c.AcScans) +
                             " AC, restart " + std::to_string(c.RestartInterval);
    for (bool plain : {false, true}) {
      try {
        plain ? DecodePlainly(file) : DecodeCoefficients(file);
        EXPECT_FALSE(c.Refused) << what;
      } catch (const testsupport::FatalError& e) {
        EXPECT_TRUE(c.Refused) << what << ": " << e.text;
        EXPECT_EQ(e.code, ErrZeroTailTooLong) << what;
      }
    }
  }
}

// The refusal's text, with the add-on messages installed: the allowance in blocks.
TEST(ZeroTailAllowance, RefusalNamesTheAllowance) {
  testsupport::TestDecoder decoder;
  InstallAddonMessages(&decoder.errors);
  testsupport::SuspendingSource source(EmptyScans(5, 0, 0));
  source.Attach(&decoder.info);
  testsupport::CoefficientReader reader(&decoder.info);
  const std::string text =
      testsupport::ExpectFatal(ErrZeroTailTooLong, [&] { reader.DecodeAll(); });
  EXPECT_EQ(text, "Corrupt JPEG data: more than 256 blocks past the end of their scans' data");
}

} // namespace

} // namespace vindral
