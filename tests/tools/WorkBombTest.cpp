// vindral-decode on work bombs: small files whose scans end at once and claim many blocks, with a
// restart marker due at every block, as the test writer's hostile makers make them. Strict, the
// first warning ends the decode; tolerant, the picture is made of zero coefficients, a uniform
// mid-grey, with the count of every warning the blocks past the data's end give, or the decode is
// refused where zero bits would write more blocks than the decode allows. How long they take is
// the benchmark's business (bench/HostileBench.cpp); here the outcomes count.

#include "JpegTestWriter.h"
#include "ToolRunner.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace vindral {

namespace {

namespace fs = std::filesystem;
using testjpeg::Bytes;
using testjpeg::Coding;
using testjpeg::FrameGeometry;
using testjpeg::MakeScan;
using testjpeg::ScanPlan;

// The lines a run wrote to standard error, its exit status, and the picture it wrote, if any.
struct Outcome {
  int Status = -1;
  std::vector<std::string> Lines;
  std::string Bmp; // empty where no picture was written
};

// Runs the tool on file with the options, in a folder of its own.
Outcome Decode(const Bytes& file, std::vector<std::string> args) {
  const tooltest::ScratchDir dir;
  const std::string in = dir.Write("in.jpg", file);
  const fs::path out = dir.Path() / "out.bmp";
  args.insert(args.end(), {in, out.string()});
  const tooltest::ToolRun run = tooltest::RunTool(dir, args);
  Outcome outcome;
  outcome.Status = run.exitCode;
  std::istringstream err(run.err);
  for (std::string line; std::getline(err, line);) {
    // The file's name, which the tool gives with a failure, is the folder's own.
    const std::string named = "vindral-decode: " + in + ": ";
    if (line.rfind(named, 0) == 0) line = "vindral-decode: IN: " + line.substr(named.size());
    outcome.Lines.push_back(line);
  }
  if (fs::exists(out)) outcome.Bmp = tooltest::ReadWholeFile(out);
  return outcome;
}

uint32_t Le32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; i--) value = value << 8 | static_cast<uint8_t>(bytes.at(at + i));
  return value;
}

// Expects a BMP of width x height (bottom-up, rows padded to 4 bytes) whose every pixel is
// mid-grey, 128 in each channel: 8 bits through a grey colour table, or 24 bits.
void ExpectUniformGrey(const std::string& bmp, uint32_t width, uint32_t height) {
  ASSERT_GE(bmp.size(), 54u);
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  EXPECT_EQ(Le32(bmp, 18), width);
  EXPECT_EQ(Le32(bmp, 22), height);
  const uint32_t bits = Le32(bmp, 28) & 0xFFFF;
  const uint32_t offset = Le32(bmp, 10);
  const uint32_t rowBytes = (width * bits / 8 + 3) / 4 * 4;
  ASSERT_EQ(bmp.size(), offset + size_t{rowBytes} * height);
  for (uint32_t y = 0; y < height; y++) {
    for (uint32_t x = 0; x < width * bits / 8; x++) {
      const auto value = static_cast<uint8_t>(bmp[offset + size_t{y} * rowBytes + x]);
      // An 8-bit pixel names the table's BGR0 entry that holds its colour.
      const size_t entry = 54 + size_t{value} * 4;
      const bool grey = bits == 8 ? Le32(bmp, entry) == 0x808080 : value == 128;
      ASSERT_TRUE(grey) << "pixel byte " << x << " of row " << y << " is " << int(value);
    }
  }
}

// One work bomb and what each run must give.
struct BombCase {
  const char* Name;
  std::function<Bytes()> Make;
  uint32_t Width, Height;   // the frame
  std::string FirstWarning; // the warning that ends a strict decode
  int64_t Warnings;         // the warnings of a tolerant decode, or 0 where it is refused
  std::string Refusal = ""; // the message of the tolerant decode's refusal, or ""
};

void PrintTo(const BombCase& c, std::ostream* os) {
  *os << c.Name;
}

class WorkBombs : public testing::TestWithParam<BombCase> {};

TEST_P(WorkBombs, StrictStopsAtTheFirstWarningTolerantFinishesOrIsRefused) {
  const BombCase& c = GetParam();
  const Bytes file = c.Make();
  for (const char* scale : {"1/1", "1/8"}) {
    SCOPED_TRACE(scale);
    const Outcome strict = Decode(file, {"--scale", scale});
    EXPECT_EQ(strict.Status, 1);
    ASSERT_FALSE(strict.Lines.empty());
    EXPECT_EQ(strict.Lines[0], "vindral-decode: IN: " + c.FirstWarning);
    EXPECT_TRUE(strict.Bmp.empty());

    const Outcome tolerant = Decode(file, {"--tolerant", "--scale", scale});
    ASSERT_EQ(tolerant.Lines.size(), 2u);
    EXPECT_EQ(tolerant.Lines[0], "vindral-decode: warning: " + c.FirstWarning);
    if (!c.Refusal.empty()) {
      EXPECT_EQ(tolerant.Status, 1);
      EXPECT_EQ(tolerant.Lines[1], "vindral-decode: IN: " + c.Refusal);
      EXPECT_TRUE(tolerant.Bmp.empty());
      continue;
    }
    EXPECT_EQ(tolerant.Status, 0);
    EXPECT_EQ(tolerant.Lines[1],
              "vindral-decode: " + std::to_string(c.Warnings) + " warnings in all");
    const uint32_t eighth = std::string(scale) == "1/8" ? 8 : 1;
    ExpectUniformGrey(tolerant.Bmp, (c.Width + eighth - 1) / eighth,
                      (c.Height + eighth - 1) / eighth);
  }
}

// Scans without data and a restart due at every MCU: the first MCU meets the next scan's marker
// and reports the end of the data (WrnHitMarker); every later restart meets the marker too and
// leaves it (WrnMustResync), and its MCU reports the end of the data again: 2 n - 1 warnings for a
// scan of n MCUs. With 2 bytes of zero data the first restart finds one byte extraneous
// (WrnExtraneousData) in place of the first MCU's warning: the count is the same.
int64_t RestartWarnings(int64_t scans, int64_t mcus) {
  return scans * (2 * mcus - 1);
}

std::vector<BombCase> BombCases() {
  using testjpeg::CutScansFile;
  using testjpeg::GreyComponents;
  const FrameGeometry grey(512, 512, GreyComponents());                  // 4096 blocks
  const FrameGeometry colour(256, 128, testjpeg::YCbCrComponents(1, 1)); // 512 MCUs of 3 blocks
  const FrameGeometry tall(40, 4093, testjpeg::YCbCrComponents(1, 1));   // 5 x 512 MCUs
  std::vector<ScanPlan> tallScript = testjpeg::LongestProgressiveScript(3, false);
  tallScript.resize(169);
  const std::string extraneous = "Corrupt JPEG data: 1 extraneous bytes before marker $DA";
  const std::string dataEnd = "Corrupt JPEG data: premature end of data segment";
  return {
      // 999 empty scans: the DC scan and the same AC band again and again.
      {"EmptyScansRestart1",
       [=] {
         return CutScansFile(grey, testjpeg::RepeatedAcScanScript(998), Coding::Progressive, 0, 1);
       },
       512, 512, dataEnd, RestartWarnings(999, 4096)},
      // The same without restarts: each scan reports the end of its data once.
      {"EmptyScans",
       [=] {
         return CutScansFile(grey, testjpeg::RepeatedAcScanScript(998), Coding::Progressive, 0, 0);
       },
       512, 512, dataEnd, 999},
      // A baseline frame cut inside its scan, a restart due at every MCU: the first restart
      // meets the end of the file (WrnJpegEof) with the rest of the data extraneous before the
      // inserted end of image, then as above: 2 n warnings.
      {"CutBaselineRestart1",
       [=] { return CutScansFile(grey, {MakeScan({0})}, Coding::Sequential, 40, 1, false); }, 512,
       512, "Premature end of JPEG file", 2 * 4096},
      // A tall narrow colour frame: one interleaved DC scan, then AC scans of one coefficient.
      {"TallNarrowColourRestart1",
       [=] { return CutScansFile(tall, tallScript, Coding::Progressive, 0, 1); }, 40, 4093, dataEnd,
       RestartWarnings(169, 2560)},
      // DC refinements of an interleaved scan again and again: after the first, each refines a
      // bit already refined (WrnBogusProgression, once for each component).
      {"DcRefinementsRestart1",
       [=] {
         return CutScansFile(colour,
                             testjpeg::RepeatedScanScript(MakeScan({0, 1, 2}, 0, 0, 0, 1),
                                                          MakeScan({0, 1, 2}, 0, 0, 1, 0), 998),
                             Coding::Progressive, 2, 1);
       },
       256, 128, extraneous, RestartWarnings(999, 512) + 997 * 3},
      // First DC scans write their blocks from zero bits: four frames' worth are allowed.
      {"DcScansRefused",
       [=] {
         return CutScansFile(grey,
                             testjpeg::RepeatedScanScript(MakeScan({0}, 0, 0, 0, 0),
                                                          MakeScan({0}, 0, 0, 0, 0), 998),
                             Coding::Progressive, 2, 0);
       },
       512, 512, dataEnd, 0,
       "Corrupt JPEG data: more than 16384 blocks past the end of their scans' data"},
      // Sequential scans of one component each write their blocks too.
      {"SequentialScansRestart1Refused",
       [=] {
         std::vector<ScanPlan> scans;
         for (int i = 0; i < 999; i++) scans.push_back(MakeScan({i % 3}));
         return CutScansFile(colour, scans, Coding::Sequential, 2, 1);
       },
       256, 128, extraneous, 0,
       "Corrupt JPEG data: more than 6144 blocks past the end of their scans' data"},
  };
}

INSTANTIATE_TEST_SUITE_P(Makers, WorkBombs, testing::ValuesIn(BombCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace

} // namespace vindral
