// vindral-decode run as a user runs it: its output, its messages and its exit status for files
// of every kind the test writer makes, for broken files and for wrong command lines.

#include "../jpegcore/FrameFiles.h"
#include "JpegDecodeCore.h"
#include "JpegTestWriter.h"
#include "base/Bitmap.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <ostream>
#include <pty.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace vindral {

namespace {

namespace fs = std::filesystem;
namespace marker = testjpeg::marker;
using testframes::ClaimedFrame;
using testframes::HeaderOnly;
using testjpeg::AdobeInfo;
using testjpeg::Bytes;
using testjpeg::CoefImage;
using testjpeg::FileOptions;
using testjpeg::FrameComponent;
using testjpeg::JpegBuilder;

// What one run of the tool gave.
struct ToolRun {
  int exitCode;    // the exit status; -1 when the tool did not exit normally
  std::string out; // everything written to standard output
  std::string err; // everything written to standard error
};

std::string ReadWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

testjpeg::Bytes ReadFileBytes(const fs::path& path) {
  const std::string bytes = ReadWholeFile(path);
  return testjpeg::Bytes(bytes.begin(), bytes.end());
}

// A scratch folder of the test's own, removed with everything in it at the end.
class ScratchDir {
public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "vindral-decode-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const fs::path& Path() const { return path_; }

  // Writes bytes into a file of the folder; returns its path.
  std::string Write(const std::string& name, const Bytes& bytes) const {
    const fs::path path = path_ / name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }

private:
  fs::path path_; // the folder
};

// Where the tool's standard streams come from and go, beyond the defaults: standard input empty,
// standard output and error collected.
struct ToolStreams {
  std::string input = "/dev/null"; // the file read as standard input
  int errorFd = -1;                // when set, standard error goes to this descriptor instead
  std::string workingDir = "";     // when set, the tool runs in this folder
  int outputFd = -1;               // when set, standard output goes to this descriptor instead
  int64_t fileSizeLimit = -1;      // when set, the largest file the tool may write, in bytes
};

// Runs the tool with the arguments and collects what it wrote.
ToolRun RunTool(const ScratchDir& dir, const std::vector<std::string>& args,
                const ToolStreams& streams = {}) {
  const std::string outPath = (dir.Path() / "stdout").string();
  const std::string errPath = (dir.Path() / "stderr").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, streams.input.c_str(), O_RDONLY, 0);
  if (streams.outputFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, streams.outputFd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  }
  if (!streams.workingDir.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, streams.workingDir.c_str());
  }
  if (streams.errorFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, streams.errorFd, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  }

  std::string tool = VINDRAL_DECODE_PATH;
  std::vector<std::string> argStrings = {tool};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The limit is inherited: set for the spawn alone, then the test's own is back.
  rlimit ownLimit{};
  getrlimit(RLIMIT_FSIZE, &ownLimit);
  if (streams.fileSizeLimit >= 0) {
    rlimit limit = ownLimit;
    limit.rlim_cur = static_cast<rlim_t>(streams.fileSizeLimit);
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
  if (streams.fileSizeLimit >= 0) setrlimit(RLIMIT_FSIZE, &ownLimit);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + tool);
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1,
          streams.outputFd >= 0 ? std::string() : ReadWholeFile(outPath),
          streams.errorFd >= 0 ? std::string() : ReadWholeFile(errPath)};
}

// ---------------------------------------------------------------------------------------------
// Facts of good files

FileOptions NoMarkers() {
  FileOptions options;
  options.Jfif.reset();
  return options;
}

FileOptions WithAdobe(int transform) {
  FileOptions options = NoMarkers();
  options.Adobe = AdobeInfo{100, 0, 0, transform};
  return options;
}

std::vector<FrameComponent> Plain(std::vector<int> ids) {
  std::vector<FrameComponent> components;
  for (int id : ids) components.push_back({id, 1, 1, 0});
  return components;
}

Bytes Baseline(int width, int height, std::vector<FrameComponent> components,
               const FileOptions& options = {}) {
  return testjpeg::WriteBaseline(CoefImage(width, height, std::move(components)), options);
}

struct InfoCase {
  const char* name;
  std::function<Bytes()> make; // the file
  const char* line;            // the tool's output for it
};

void PrintTo(const InfoCase& c, std::ostream* out) {
  *out << c.name;
}

const std::vector<InfoCase>& InfoCases() {
  using namespace testjpeg;
  static const std::vector<InfoCase> cases = {
      {"GreyBaseline", [] { return Baseline(16, 16, GreyComponents()); },
       "width=16 height=16 components=1 colorspace=Grayscale process=baseline precision=8 "
       "sampling=1x1 restart=0 jfif=yes adobe=no"},
      {"YCbCr420Baseline", [] { return Baseline(33, 17, YCbCrComponents(2, 2)); },
       "width=33 height=17 components=3 colorspace=YCbCr process=baseline precision=8 "
       "sampling=2x2,1x1,1x1 restart=0 jfif=yes adobe=no"},
      {"YCbCr422ExtendedWithRestarts",
       [] {
         FileOptions options = NoMarkers();
         options.SofMarker = marker::SOF1;
         options.RestartInterval = 2;
         return Baseline(40, 24, YCbCrComponents(2, 1), options);
       },
       "width=40 height=24 components=3 colorspace=YCbCr process=extended precision=8 "
       "sampling=2x1,1x1,1x1 restart=2 jfif=no adobe=no"},
      {"Progressive444",
       [] {
         CoefImage image(24, 8, YCbCrComponents(1, 1));
         return WriteProgressive(image, TypicalProgressiveScript(image));
       },
       "width=24 height=8 components=3 colorspace=YCbCr process=progressive precision=8 "
       "sampling=1x1,1x1,1x1 restart=0 jfif=yes adobe=no"},
      {"SequentialScanPerComponent",
       [] { return WriteSequentialPerComponent(CoefImage(16, 32, YCbCrComponents(1, 2))); },
       "width=16 height=32 components=3 colorspace=YCbCr process=baseline precision=8 "
       "sampling=1x2,1x1,1x1 restart=0 jfif=yes adobe=no"},
      {"RgbByAdobeTransform",
       [] {
         return Baseline(8, 8, Plain({1, 2, 3}), WithAdobe(0));
       },
       "width=8 height=8 components=3 colorspace=RGB process=baseline precision=8 "
       "sampling=1x1,1x1,1x1 restart=0 jfif=no adobe=yes"},
      {"RgbByComponentIds",
       [] {
         return Baseline(8, 8, Plain({'R', 'G', 'B'}), NoMarkers());
       },
       "width=8 height=8 components=3 colorspace=RGB process=baseline precision=8 "
       "sampling=1x1,1x1,1x1 restart=0 jfif=no adobe=no"},
      {"YCbCrWithJfifAndAdobe",
       [] {
         FileOptions options = WithAdobe(0);
         options.Jfif = JfifInfo{};
         return Baseline(8, 8, Plain({'R', 'G', 'B'}), options);
       },
       "width=8 height=8 components=3 colorspace=YCbCr process=baseline precision=8 "
       "sampling=1x1,1x1,1x1 restart=0 jfif=yes adobe=yes"},
      {"Cmyk",
       [] {
         return Baseline(8, 8, Plain({1, 2, 3, 4}), NoMarkers());
       },
       "width=8 height=8 components=4 colorspace=CMYK process=baseline precision=8 "
       "sampling=1x1,1x1,1x1,1x1 restart=0 jfif=no adobe=no"},
      {"CmykByAdobe",
       [] {
         return Baseline(8, 8, Plain({1, 2, 3, 4}), WithAdobe(0));
       },
       "width=8 height=8 components=4 colorspace=CMYK process=baseline precision=8 "
       "sampling=1x1,1x1,1x1,1x1 restart=0 jfif=no adobe=yes"},
      {"Ycck",
       [] {
         return Baseline(16, 16, {{1, 2, 2, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}, {4, 2, 2, 0}},
                         WithAdobe(2));
       },
       "width=16 height=16 components=4 colorspace=YCCK process=baseline precision=8 "
       "sampling=2x2,1x1,1x1,2x2 restart=0 jfif=no adobe=yes"},
      {"TwoComponents",
       [] {
         return Baseline(8, 8, Plain({1, 2}), NoMarkers());
       },
       "width=8 height=8 components=2 colorspace=Unknown process=baseline precision=8 "
       "sampling=1x1,1x1 restart=0 jfif=no adobe=no"},
      {"ArithmeticSequential",
       [] {
         FileOptions options;
         options.SofMarker = marker::SOF9;
         return Baseline(8, 8, GreyComponents(), options);
       },
       "width=8 height=8 components=1 colorspace=Grayscale process=arithmetic precision=8 "
       "sampling=1x1 restart=0 jfif=yes adobe=no"},
      {"ArithmeticProgressive",
       [] {
         CoefImage image(8, 8, GreyComponents());
         FileOptions options;
         options.SofMarker = marker::SOF10;
         return WriteProgressive(image, TypicalProgressiveScript(image), options);
       },
       "width=8 height=8 components=1 colorspace=Grayscale process=arithmetic precision=8 "
       "sampling=1x1 restart=0 jfif=yes adobe=no"},
      {"CommentsAreSkipped",
       [] {
         FileOptions options;
         options.Comments = {"made by a test", std::string(5000, 'c'), ""};
         return Baseline(33, 17, YCbCrComponents(2, 2), options);
       },
       "width=33 height=17 components=3 colorspace=YCbCr process=baseline precision=8 "
       "sampling=2x2,1x1,1x1 restart=0 jfif=yes adobe=no"},
      {"OtherApplicationSegmentsAndFillBytes",
       [] {
         Bytes file = Baseline(33, 17, YCbCrComponents(2, 2));
         JpegBuilder extra;
         extra.App(1, Bytes(300, 'e')).App(2, Bytes(6000, 'i')).Fill(3);
         InsertBytes(file, 2, extra.Take());
         return file;
       },
       "width=33 height=17 components=3 colorspace=YCbCr process=baseline precision=8 "
       "sampling=2x2,1x1,1x1 restart=0 jfif=yes adobe=no"},
      {"LargestFrame", [] { return HeaderOnly(65500, 65500, GreyComponents()); },
       "width=65500 height=65500 components=1 colorspace=Grayscale process=baseline precision=8 "
       "sampling=1x1 restart=0 jfif=no adobe=no"},
      {"TenComponents",
       [] {
         std::vector<FrameComponent> components;
         for (int id = 1; id <= 10; id++) components.push_back({id, 1 + id % 4, 1 + id % 3, 0});
         return HeaderOnly(64, 64, components);
       },
       "width=64 height=64 components=10 colorspace=Unknown process=baseline precision=8 "
       "sampling=2x2,3x3,4x1,1x2,2x3,3x1,4x2,1x3,2x1,3x2 restart=0 jfif=no adobe=no"},
  };
  return cases;
}

class InfoTest : public ::testing::TestWithParam<InfoCase> {
protected:
  ScratchDir dir_;
};

TEST_P(InfoTest, PrintsTheHeaderFactsOnOneLine) {
  const std::string file = dir_.Write("picture.jpg", GetParam().make());
  const ToolRun run = RunTool(dir_, {"--info", file});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, std::string(GetParam().line) + "\n");
  EXPECT_EQ(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(Files, InfoTest, ::testing::ValuesIn(InfoCases()),
                         [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------------------------
// Broken files: the decoder's message alone, one line, on standard error

struct FailureCase {
  const char* name;
  std::function<Bytes()> make; // the file
  const char* message;         // what the tool says about it
};

void PrintTo(const FailureCase& c, std::ostream* out) {
  *out << c.name;
}

Bytes Good() {
  return Baseline(33, 17, testjpeg::YCbCrComponents(2, 2));
}

const std::vector<FailureCase>& FailureCases() {
  using namespace testjpeg;
  static const std::vector<FailureCase> cases = {
      {"Empty", [] { return Bytes{}; }, "Empty input file"},
      {"Text", [] { return Bytes{'H', 'e', 'l', 'l', 'o', '\n'}; },
       "Not a JPEG file: starts with $48 $65"},
      {"OneByte", [] { return Bytes{0xFF}; }, "Premature end of JPEG file"},
      {"CutInTheFrameHeader", [] { return CutAt(Good(), FindMarker(Good(), marker::SOF0) + 7); },
       "Premature end of JPEG file"},
      {"CutInAComment",
       [] {
         FileOptions options;
         options.Comments = {std::string(100, 'c')};
         Bytes file = Baseline(8, 8, GreyComponents(), options);
         return CutAt(file, FindMarker(file, marker::COM) + 50);
       },
       "Premature end of JPEG file"},
      {"CommentLongerThanTheFile",
       [] {
         JpegBuilder b;
         b.Soi().SegmentWithLength(marker::COM, 0xFFFF, {'x'});
         return b.Take();
       },
       "Premature end of JPEG file"},
      {"NoScan",
       [] {
         Bytes file = Good();
         Bytes cut = CutAt(file, FindMarker(file, marker::SOS));
         cut.insert(cut.end(), {0xFF, marker::EOI});
         return cut;
       },
       "Invalid JPEG file structure: missing SOS marker"},
      {"TablesOnly",
       [] {
         JpegBuilder b;
         b.Soi().Dqt({DqtTable{0, 0, FlatQuant(1)}}).Eoi();
         return b.Take();
       },
       "JPEG datastream contains no image"},
      {"Lossless",
       [] {
         Bytes file = Good();
         Poke(file, FindMarker(file, marker::SOF0) + 1, marker::SOF3);
         return file;
       },
       "Unsupported JPEG process: SOF type $C3"},
      {"Precision12",
       [] {
         Bytes file = Good();
         Poke(file, FindMarker(file, marker::SOF0) + 4, 12);
         return file;
       },
       "Unsupported JPEG data precision 12"},
      {"TooWide", [] { return HeaderOnly(65501, 8, GreyComponents()); },
       "Maximum supported image dimension is 65500 pixels"},
      {"EmptyImage", [] { return HeaderOnly(0, 8, GreyComponents()); },
       "Empty JPEG image (DNL not supported)"},
      {"SamplingFactor5",
       [] {
         return HeaderOnly(8, 8, {{1, 5, 1, 0}});
       },
       "Bogus sampling factors"},
      {"ElevenComponents",
       [] {
         std::vector<FrameComponent> components;
         for (int id = 1; id <= 11; id++) components.push_back({id, 1, 1, 0});
         return HeaderOnly(8, 8, components);
       },
       "Too many color components: 11, max 10"},
      {"UnknownAdobeTransform",
       [] {
         return Baseline(8, 8, Plain({1, 2, 3}), WithAdobe(9));
       },
       "Unknown Adobe color transform code 9"},
      {"GarbageBetweenSegments",
       [] {
         Bytes file = Good();
         InsertBytes(file, FindMarker(file, marker::DQT), {'x', 'y', 'z'});
         return file;
       },
       "Corrupt JPEG data: 3 extraneous bytes before marker $DB"},
      {"BadFrameLength",
       [] {
         Bytes file = Good();
         Poke(file, FindMarker(file, marker::SOF0) + 3, 12);
         return file;
       },
       "Bogus marker length"},
  };
  return cases;
}

class FailureTest : public ::testing::TestWithParam<FailureCase> {
protected:
  ScratchDir dir_;
};

TEST_P(FailureTest, PrintsTheDecodersMessageAndExits1) {
  const std::string file = dir_.Write("broken.jpg", GetParam().make());
  const ToolRun run = RunTool(dir_, {"--info", file});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, std::string(GetParam().message) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Files, FailureTest, ::testing::ValuesIn(FailureCases()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(ToolFileTest, FileThatCannotBeOpenedIsNamedInOneLine) {
  ScratchDir dir;
  const std::string missing = (dir.Path() / "missing.jpg").string();
  ToolRun run = RunTool(dir, {"--info", missing});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Cannot open file \"" + missing + "\". No such file or directory\n");

  run = RunTool(dir, {"--info", dir.Path().string()});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "Cannot open file \"" + dir.Path().string() + "\". Is a directory\n");
}

TEST(ToolFileTest, CutFileFailsInOneLineUntilTheHeaderIsWhole) {
  ScratchDir dir;
  FileOptions options;
  options.Comments = {"comment"};
  options.RestartInterval = 1;
  const Bytes file = Baseline(20, 20, testjpeg::YCbCrComponents(2, 1), options);
  const size_t headerEnd = testjpeg::ScanDataOffset(file);
  // Cuts inside every segment up to the scan header, then at and after its end.
  std::vector<size_t> cuts;
  for (const testjpeg::MarkerPosition& m : testjpeg::ListMarkers(file)) {
    if (m.Offset >= headerEnd) break;
    cuts.insert(cuts.end(), {m.Offset + 1, m.Offset + 3, m.Offset + 5});
  }
  cuts.insert(cuts.end(), {headerEnd - 1, headerEnd, headerEnd + 2});
  const std::string facts =
      "width=20 height=20 components=3 colorspace=YCbCr process=baseline precision=8 "
      "sampling=2x1,1x1,1x1 restart=1 jfif=yes adobe=no\n";
  for (size_t length : cuts) {
    SCOPED_TRACE(length);
    const ToolRun run =
        RunTool(dir, {"--info", dir.Write("cut.jpg", testjpeg::CutAt(file, length))});
    if (length < headerEnd) {
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_EQ(run.err, "Premature end of JPEG file\n");
      EXPECT_EQ(run.out, "");
    } else {
      EXPECT_EQ(run.exitCode, 0);
      EXPECT_EQ(run.out, facts);
      EXPECT_EQ(run.err, "");
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The command line

TEST(ToolCommandLineTest, HelpPrintsTheUsage) {
  ScratchDir dir;
  for (const char* help : {"--help", "-h"}) {
    SCOPED_TRACE(help);
    const ToolRun run = RunTool(dir, {help});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out.rfind("Usage: vindral-decode --info FILE\n", 0), 0u) << run.out;
    EXPECT_EQ(run.err, "");
  }
}

TEST(ToolCommandLineTest, UsageErrorsPrintTheUsageOnStandardErrorAndExit2) {
  ScratchDir dir;
  const std::string file = dir.Write("good.jpg", Good());
  const std::vector<std::vector<std::string>> commandLines = {
      {}, {"--info"}, {"--frobnicate"}, {file}, {"--info", file, file}, {"-i", file}, {""}};
  for (const std::vector<std::string>& args : commandLines) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const ToolRun run = RunTool(dir, args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("Usage: vindral-decode --info FILE\n"), std::string::npos) << run.err;
  }
}

// ---------------------------------------------------------------------------------------------
// Decoding into a BMP file

// A colour picture with detail in every block, so that every option changes some pixels.
Bytes Photo(int width, int height, std::vector<FrameComponent> components) {
  const testjpeg::Picture picture =
      testjpeg::GradientPicture(width, height, components.size() == 1 ? 1 : 3);
  return testjpeg::WriteBaseline(testjpeg::CoefImageFromPicture(
      picture, components, testjpeg::TypicalQuantSlots(),
      components.size() == 1 ? testjpeg::ColorTransform::None : testjpeg::ColorTransform::YCbCr));
}

// The BMP the decode core makes of the file with the options: the viewer's picture.
std::string CoreBitmap(const Bytes& file, const JpegDecodeOptions& options,
                       uint32_t scaleDenom = 1) {
  TMemoryStream jpeg, bmp;
  jpeg.WriteBuffer(file.data(), int64_t(file.size()));
  JpegDecodeExtras extras;
  extras.ScaleDenom = scaleDenom;
  DecodeJpegToBmpWithExtras(jpeg, options, bmp, extras);
  return std::string(reinterpret_cast<const char*>(bmp.Memory()), size_t(bmp.Size()));
}

// Loads a BMP file with the platform's own reader, which refuses a broken one.
TBitmap LoadBitmap(const std::string& bytes) {
  TBitmap bitmap;
  bitmap.LoadFromBytes({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  return bitmap;
}

struct OptionRun {
  const char* name;
  std::vector<std::string> args; // the options on the command line
  JpegDecodeOptions options;     // what they mean for the decode core
  uint32_t scaleDenom = 1;       // the --scale they ask for, 1/scaleDenom
  bool changesPicture = true;    // the picture differs from that of the defaults
};

void PrintTo(const OptionRun& c, std::ostream* out) {
  *out << c.name;
}

JpegDecodeOptions Core(const std::function<void(JpegDecodeOptions&)>& change = {}) {
  JpegDecodeOptions options;
  options.NumOfColors = TNumOfColors::TrueColor; // the tool's default
  if (change) change(options);
  return options;
}

const std::vector<OptionRun>& OptionRuns() {
  using C = TNumOfColors;
  static const std::vector<OptionRun> runs = {
      {"Defaults", {}, Core(), 1, false},
      {"Colors16", {"--colors", "16"}, Core([](auto& o) { o.NumOfColors = C::_16; })},
      {"Colors256", {"--colors", "256"}, Core([](auto& o) { o.NumOfColors = C::_256; })},
      {"Colors256WithEquals", {"--colors=256"}, Core([](auto& o) { o.NumOfColors = C::_256; })},
      {"ColorsTrueColor", {"--colors", "truecolor"}, Core(), 1, false},
      {"DctInt", {"--dct", "int"}, Core(), 1, false},
      {"DctFast", {"--dct", "fast"}, Core([](auto& o) { o.DCTMethod = TDCTMethod::FastInteg; })},
      {"DctFloat", {"--dct", "float"}, Core([](auto& o) {
         o.DCTMethod = TDCTMethod::FloatingPoint;
       })},
      {"DitherNone", {"--colors", "256", "--dither", "none"}, Core([](auto& o) {
         o.NumOfColors = C::_256;
         o.Dither = TDither::None;
       })},
      {"DitherFs", {"--colors", "16", "--dither", "fs"}, Core([](auto& o) {
         o.NumOfColors = C::_16;
       })},
      {"DitherOrdered", {"--colors", "16", "--dither", "ordered"}, Core([](auto& o) {
         o.NumOfColors = C::_16;
         o.Dither = TDither::Ordered;
       })},
      {"Fast", {"--fast"}, Core([](auto& o) { o.FastProcessing = true; })},
      {"FastColors256", {"--fast", "--colors", "256"}, Core([](auto& o) {
         o.FastProcessing = true;
         o.NumOfColors = C::_256;
       })},
      {"Grayscale", {"--grayscale"}, Core([](auto& o) { o.GrayScale = true; })},
      {"Grayscale16", {"--grayscale", "--colors", "16"}, Core([](auto& o) {
         o.GrayScale = true;
         o.NumOfColors = C::_16;
       })},
      {"NoSmooth", {"--nosmooth"}, Core([](auto& o) { o.NoSmooth = true; })},
      {"OnePass", {"--onepass", "--colors", "256"}, Core([](auto& o) {
         o.OnePass = true;
         o.NumOfColors = C::_256;
       })},
      {"Viewer", {"--viewer"}, Core([](auto& o) { o.FastProcessing = true; })},
      {"ViewerAfterColors", {"--colors", "16", "--viewer"}, Core([](auto& o) {
         o.FastProcessing = true;
       })},
      {"Tolerant", {"--tolerant"}, Core(), 1, false},
      {"ScaleHalf", {"--scale", "1/2"}, Core(), 2},
      {"ScaleQuarter", {"--scale=1/4"}, Core(), 4},
      {"ScaleEighthViewer",
       {"--scale", "1/8", "--viewer"},
       Core([](auto& o) { o.FastProcessing = true; }),
       8},
      {"ScaleTwoThirds", {"--scale", "2/3"}, Core(), 1, false},
  };
  return runs;
}

class DecodeOptionTest : public ::testing::TestWithParam<OptionRun> {
protected:
  ScratchDir dir_;
};

TEST_P(DecodeOptionTest, WritesTheViewersBitmap) {
  const OptionRun& c = GetParam();
  const Bytes file = Photo(61, 35, testjpeg::YCbCrComponents(2, 2));
  const std::string in = dir_.Write("photo.jpg", file);
  const std::string out = (dir_.Path() / "photo.bmp").string();
  std::vector<std::string> args = c.args;
  args.insert(args.end(), {in, out});
  const ToolRun run = RunTool(dir_, args);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");

  const std::string bmp = ReadWholeFile(out);
  EXPECT_EQ(bmp, CoreBitmap(file, c.options, c.scaleDenom));
  const TBitmap bitmap = LoadBitmap(bmp);
  EXPECT_EQ(bitmap.Width(), (61 + int(c.scaleDenom) - 1) / int(c.scaleDenom));
  EXPECT_EQ(bitmap.Height(), (35 + int(c.scaleDenom) - 1) / int(c.scaleDenom));
  const bool eightBit = c.options.GrayScale || c.options.NumOfColors != TNumOfColors::TrueColor;
  EXPECT_EQ(bitmap.PixelFormat(), eightBit ? pf8bit : pf24bit);
}

INSTANTIATE_TEST_SUITE_P(Options, DecodeOptionTest, ::testing::ValuesIn(OptionRuns()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(DecodeFilesTest, OptionsChangeThePicture) {
  // Not every option may give the same picture: the comparison above would then prove little.
  const Bytes file = Photo(61, 35, testjpeg::YCbCrComponents(2, 2));
  const std::string plain = CoreBitmap(file, Core());
  for (const OptionRun& c : OptionRuns()) {
    if (!c.changesPicture) continue;
    SCOPED_TRACE(c.name);
    EXPECT_NE(CoreBitmap(file, c.options, c.scaleDenom), plain);
  }
}

TEST(DecodeFilesTest, StandardInputAndOutput) {
  ScratchDir dir;
  const Bytes file = Photo(40, 24, testjpeg::GreyComponents());
  const std::string in = dir.Write("grey.jpg", file);
  const std::string expected = CoreBitmap(file, Core());

  ToolRun run = RunTool(dir, {in, "-"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, expected);

  const std::string out = (dir.Path() / "from-stdin.bmp").string();
  run = RunTool(dir, {"-", out}, {in});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(ReadWholeFile(out), expected);

  // "--" ends the options: a file may be named like one.
  dir.Write("-odd.jpg", file);
  run = RunTool(dir, {"--grayscale", "--", "-odd.jpg", "-"}, {"/dev/null", -1, dir.Path()});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, expected);
}

TEST(DecodeFilesTest, TolerantDecodeRecoversACutFileAndNamesTheWarning) {
  ScratchDir dir;
  const Bytes whole = Photo(64, 48, testjpeg::YCbCrComponents(2, 2));
  const size_t data = testjpeg::ScanDataOffset(whole);
  const std::string in =
      dir.Write("cut.jpg", testjpeg::CutAt(whole, data + (whole.size() - data) / 2));
  const std::string out = (dir.Path() / "cut.bmp").string();

  ToolRun run = RunTool(dir, {in, out});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "Premature end of JPEG file\n");
  EXPECT_FALSE(fs::exists(out));

  run = RunTool(dir, {"--tolerant", in, out});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "");
  // The first warning by name; the Huffman decoder's warning for the cut segment is counted.
  EXPECT_EQ(run.err, "vindral-decode: warning: Premature end of JPEG file\n"
                     "vindral-decode: 2 warnings in all\n");
  const TBitmap bitmap = LoadBitmap(ReadWholeFile(out));
  EXPECT_EQ(bitmap.Width(), 64);
  EXPECT_EQ(bitmap.Height(), 48);
  EXPECT_EQ(ReadWholeFile(out).size(), 54u + 192 * 48);
}

TEST(DecodeFilesTest, FailuresWriteNothingAndSayWhyInOneLine) {
  ScratchDir dir;
  const std::string good = dir.Write("good.jpg", Photo(16, 16, testjpeg::GreyComponents()));
  const std::string cmyk = dir.Write("cmyk.jpg", Baseline(8, 8, Plain({1, 2, 3, 4}), NoMarkers()));
  const std::string empty = dir.Write("empty.jpg", {});
  const std::string missing = (dir.Path() / "missing.jpg").string();
  const std::string out = (dir.Path() / "out.bmp").string();
  const std::string noFolder = (dir.Path() / "no" / "out.bmp").string();
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{cmyk, out}, "BMP output must be grayscale or RGB"},
      {{"--tolerant", cmyk, out}, "BMP output must be grayscale or RGB"},
      {{empty, out}, "Empty input file"},
      {{missing, out}, "Cannot open file \"" + missing + "\". No such file or directory"},
      {{dir.Path().string(), out},
       "Cannot open file \"" + dir.Path().string() + "\". Is a directory"},
      {{good, noFolder}, "Cannot create file \"" + noFolder + "\". No such file or directory"},
      {{good, dir.Path().string()},
       "Cannot create file \"" + dir.Path().string() + "\". Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ToolRun run = RunTool(dir, c.args);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.message + "\n");
    EXPECT_FALSE(fs::exists(out));
  }

  // A failed decode leaves a file already there as it was.
  const std::string kept = dir.Write("kept.bmp", {'k', 'e', 'p', 't'});
  EXPECT_EQ(RunTool(dir, {cmyk, kept}).exitCode, 1);
  EXPECT_EQ(ReadWholeFile(kept), "kept");
}

TEST(DecodeFilesTest, ProgressShowsOnATerminalOnly) {
  ScratchDir dir;
  const std::string in = dir.Write("photo.jpg", Photo(24, 200, testjpeg::YCbCrComponents(2, 2)));
  const std::string out = (dir.Path() / "photo.bmp").string();
  int master = -1, terminal = -1;
  if (openpty(&master, &terminal, nullptr, nullptr, nullptr) != 0) {
    GTEST_SKIP() << "no pseudo-terminal to be had";
  }
  const ToolRun run = RunTool(dir, {"--viewer", in, out}, {"/dev/null", terminal});
  close(terminal);
  std::string shown;
  char buffer[4096];
  ssize_t n;
  while ((n = read(master, buffer, sizeof buffer)) > 0) shown.append(buffer, size_t(n));
  close(master);
  EXPECT_EQ(run.exitCode, 0);

  // Every percent from 1 to 100 in turn on one line, which is cleared at the end.
  std::string expected;
  for (int p = 1; p <= 100; p++) {
    char step[8];
    std::snprintf(step, sizeof step, "\r%3d%%", p);
    expected += step;
  }
  expected += "\r    \r";
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(ReadWholeFile(out),
            CoreBitmap(ReadFileBytes(in), Core([](auto& o) { o.FastProcessing = true; })));
}

TEST(DecodeCommandLineTest, WrongValuesAndArgumentsAreUsageErrors) {
  ScratchDir dir;
  const std::string in = dir.Write("good.jpg", Good());
  const std::string out = (dir.Path() / "out.bmp").string();
  struct Case {
    std::vector<std::string> args;
    std::string reason; // the first line on standard error
  };
  const std::vector<Case> cases = {
      {{"--colors", "8", in, out}, "--colors takes 16, 256, truecolor, not '8'"},
      {{"--colors=", in, out}, "--colors takes 16, 256, truecolor, not ''"},
      {{in, out, "--colors"}, "--colors needs a value"},
      {{"--dct", "slow", in, out}, "--dct takes int, fast, float, not 'slow'"},
      {{"--dither", "FS", in, out}, "--dither takes none, fs, ordered, not 'FS'"},
      {{"--scale", "0/1", in, out},
       "--scale takes N/D, two whole numbers from 1 to 65535, not '0/1'"},
      {{"--scale", "1", in, out}, "--scale takes N/D, two whole numbers from 1 to 65535, not '1'"},
      {{"--scale", "1/8x", in, out},
       "--scale takes N/D, two whole numbers from 1 to 65535, not '1/8x'"},
      {{"--scale", "1/65536", in, out},
       "--scale takes N/D, two whole numbers from 1 to 65535, not '1/65536'"},
      {{"--fast=yes", in, out}, "option '--fast' takes no value"},
      {{"--bogus", in, out}, "unknown option '--bogus'"},
      {{in, out, out}, "unexpected argument '" + out + "'"},
      {{in}, "no OUT.bmp given"},
      {{"--fast"}, "no IN.jpg and OUT.bmp given"},
      {{"--fast", "--info", in}, "--info takes a FILE and no other option"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ToolRun run = RunTool(dir, c.args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), "vindral-decode: " + c.reason);
    EXPECT_NE(run.err.find("       vindral-decode [options] IN.jpg OUT.bmp\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(out));
  }
}

// ---------------------------------------------------------------------------------------------
// Files that claim more than they hold, and the budget

constexpr uint64_t kMB = uint64_t{1} << 20;

struct HostileCase {
  const char* name;
  std::function<Bytes()> make;   // the file
  std::vector<std::string> args; // options before IN and OUT
  bool toStandardOutput;         // OUT is "-" (the BMP is then held in memory)
  int width, height;             // the frame the message names
  uint64_t leastNeed;            // 0: the message is ErrBmpTooLarge; else the least need, bytes
  uint64_t budgetMB;             // the budget the message names
};

void PrintTo(const HostileCase& c, std::ostream* out) {
  *out << c.name;
}

uint64_t BmpBytes(uint64_t width, uint64_t height, uint64_t channels) {
  return (channels == 1 ? 1078 : 54) + (width * channels + 3) / 4 * 4 * height;
}

const std::vector<HostileCase>& HostileCases() {
  using testjpeg::GreyComponents;
  using testjpeg::YCbCrComponents;
  static const std::vector<HostileCase> cases = {
      // 40000 x 40000 progressive grey: 25 million blocks of coefficients, 6.4 GB.
      {"ProgressiveGrey40000Tolerant",
       [] { return ClaimedFrame(40000, 40000, GreyComponents(), true); },
       {"--tolerant"},
       false,
       40000,
       40000,
       uint64_t{5000} * 5000 * 256,
       4096},
      // 30000 x 30000 colour to standard output: a 2.7 GB BMP held in memory, over 2 GB.
      {"Colour30000TolerantToStandardOutput",
       [] { return ClaimedFrame(30000, 30000, YCbCrComponents(1, 1), false); },
       {"--tolerant", "--max-memory", "2G"},
       true,
       30000,
       30000,
       BmpBytes(30000, 30000, 3),
       2048},
      // 40000 x 30000 colour in 256 colours: the two-pass quantizer keeps the picture, 3.6 GB.
      {"TwoPassColours40000UnderOneGigabyte",
       [] { return ClaimedFrame(40000, 30000, YCbCrComponents(1, 1), false); },
       {"--colors", "256", "--max-memory", "1024M"},
       false,
       40000,
       30000,
       uint64_t{40000} * 30000 * 3,
       1024},
      // The largest grey frame as the viewer would hold it: 4.3 GB of BMP, over 4 GB.
      {"Grey65500ToStandardOutputUnder4000M",
       [] { return ClaimedFrame(65500, 65500, GreyComponents(), false); },
       {"--max-memory", "4000M"},
       true,
       65500,
       65500,
       BmpBytes(65500, 65500, 1),
       4000},
      // A colour frame 65500 wide and high: the BMP's 32-bit size field cannot say 12.9 GB.
      {"Colour65500TooLargeForABmp",
       [] { return ClaimedFrame(65500, 65500, YCbCrComponents(1, 1), false); },
       {"--max-memory", "100G"},
       false,
       65500,
       65500,
       0,
       0},
  };
  return cases;
}

class HostileFileTest : public ::testing::TestWithParam<HostileCase> {
protected:
  ScratchDir dir_;
};

TEST_P(HostileFileTest, RefusedAtOnceWithWhatItWouldNeed) {
  const HostileCase& c = GetParam();
  const std::string in = dir_.Write("claims.jpg", c.make());
  const std::string out = (dir_.Path() / "out.bmp").string();
  std::vector<std::string> args = c.args;
  args.insert(args.end(), {in, c.toStandardOutput ? "-" : out});
  const ToolRun run = RunTool(dir_, args);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  const std::string frame =
      "Image of " + std::to_string(c.width) + " x " + std::to_string(c.height) + " pixels ";
  if (c.leastNeed == 0) {
    EXPECT_EQ(run.err, frame + "is too large for a BMP file (4 GB at most)\n");
  } else {
    unsigned long need = 0, budget = 0;
    ASSERT_EQ(std::sscanf(run.err.c_str(),
                          (frame + "needs %lu MB, more than the budget of %lu MB\n").c_str(), &need,
                          &budget),
              2)
        << run.err;
    EXPECT_EQ(budget, c.budgetMB);
    EXPECT_GE(need, (c.leastNeed + kMB - 1) / kMB);
    EXPECT_LE(need, (c.leastNeed + kMB - 1) / kMB + 64) << "the pools beside it are small";
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  // Nothing is left behind: no OUT, no temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.Path()), fs::directory_iterator()), 3)
      << "claims.jpg, stdout and stderr only";
}

INSTANTIATE_TEST_SUITE_P(Files, HostileFileTest, ::testing::ValuesIn(HostileCases()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(HostileInputTest, EndlessZerosOnStandardInputAreRefusedAtTheirFirstBytes) {
  ScratchDir dir;
  const std::string out = (dir.Path() / "out.bmp").string();
  ToolStreams zeros;
  zeros.input = "/dev/zero";
  ToolRun run = RunTool(dir, {"-", out}, zeros);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "Not a JPEG file: starts with $ 0 $ 0\n");
  EXPECT_FALSE(fs::exists(out));
  run = RunTool(dir, {"--info", "-"}, zeros);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "Not a JPEG file: starts with $ 0 $ 0\n");
}

// One AC scan repeated until the image has a scan more than the tool takes: refused at that scan
// with the limit named; at the limit the file decodes.
TEST(HostileInputTest, AnImageOfMoreScansThanTheLimitIsRefused) {
  ScratchDir dir;
  const std::string out = (dir.Path() / "out.bmp").string();
  // The grey file has its DC scan before the repeats of its AC scan.
  const std::string atLimit = dir.Write("limit.jpg", testjpeg::RepeatedAcScanFile(16, 16, 999));
  const std::string over = dir.Write("over.jpg", testjpeg::RepeatedAcScanFile(16, 16, 1000));
  ToolRun run = RunTool(dir, {atLimit, out});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(fs::exists(out));
  fs::remove(out);
  run = RunTool(dir, {over, out});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "Too many scans in progressive JPEG file (more than 1000)\n");
  EXPECT_FALSE(fs::exists(out));
}

TEST(HostileInputTest, MaxMemoryTakesSizesWithSuffixes) {
  ScratchDir dir;
  const std::string in = dir.Write("good.jpg", Good());
  const std::string out = (dir.Path() / "out.bmp").string();
  // 33 x 17 colour needs well under 1 MB and more than 4 KB.
  for (const char* size : {"1M", "1m", "2048K", "1G", "1048576"}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(RunTool(dir, {"--max-memory", size, in, out}).exitCode, 0);
  }
  for (const char* size : {"4K", "4096"}) {
    SCOPED_TRACE(size);
    const ToolRun run = RunTool(dir, {"--max-memory=" + std::string(size), in, out});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err.rfind("Image of 33 x 17 pixels needs ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(" KB, more than the budget of 4 KB\n"), std::string::npos) << run.err;
  }
  for (const char* size : {"", "0", "1T", "M", "-1", "1.5G", "18446744073709551615G"}) {
    SCOPED_TRACE(size);
    const ToolRun run = RunTool(dir, {"--max-memory", size, in, out});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')),
              "vindral-decode: --max-memory takes a size such as 800M or 2G, not '" +
                  std::string(size) + "'");
  }
}

// ---------------------------------------------------------------------------------------------
// OUT is replaced only by a complete file

// The names in a folder.
std::vector<std::string> NamesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(OutputFileTest, FileTooLargeForTheDiskLeavesAnEarlierOutAsItWas) {
  ScratchDir dir;
  fs::create_directory(dir.Path() / "out");
  // 64 x 48 colour: a BMP of 9270 bytes, more than the 4096 the tool may write.
  const std::string in = dir.Write("photo.jpg", Photo(64, 48, testjpeg::YCbCrComponents(2, 2)));
  const std::string kept = (dir.Path() / "out" / "kept.bmp").string();
  const std::string absent = (dir.Path() / "out" / "absent.bmp").string();
  std::ofstream(kept) << "earlier";
  ToolStreams limited;
  limited.fileSizeLimit = 4096;
  for (const std::string& out : {kept, absent}) {
    SCOPED_TRACE(out);
    const ToolRun run = RunTool(dir, {in, out}, limited);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "Cannot write file \"" + out + "\". File too large\n");
  }
  EXPECT_EQ(ReadWholeFile(kept), "earlier");
  EXPECT_EQ(NamesIn(dir.Path() / "out"), std::vector<std::string>{"kept.bmp"});
}

TEST(OutputFileTest, CompleteFileReplacesOutWithTheModeOfANewFile) {
  ScratchDir dir;
  const Bytes file = Photo(40, 24, testjpeg::YCbCrComponents(2, 1));
  const std::string in = dir.Write("photo.jpg", file);
  const std::string out = (dir.Path() / "photo.bmp").string();
  std::ofstream(out) << "earlier";
  fs::permissions(out, fs::perms::owner_read | fs::perms::owner_write);
  const mode_t mask = umask(027);
  const ToolRun run = RunTool(dir, {in, out});
  umask(mask);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReadWholeFile(out), CoreBitmap(file, Core()));
  struct stat status {};
  ASSERT_EQ(stat(out.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u) << "0666 under the umask 027";
  EXPECT_EQ(NamesIn(dir.Path()),
            (std::vector<std::string>{"photo.bmp", "photo.jpg", "stderr", "stdout"}));
}

TEST(OutputFileTest, OutThatIsADeviceIsWrittenInPlace) {
  ScratchDir dir;
  const std::string in = dir.Write("good.jpg", Good());
  const ToolRun run = RunTool(dir, {in, "/dev/null"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST(OutputFileTest, ClosedOutputPipeEndsWithOneLineAndExit1) {
  ScratchDir dir;
  const std::string in = dir.Write("photo.jpg", Photo(64, 48, testjpeg::YCbCrComponents(2, 2)));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{in, "-"}, std::vector<std::string>{"--info", in},
        std::vector<std::string>{"--help"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    ToolStreams closed;
    closed.outputFd = fds[1];
    const ToolRun run = RunTool(dir, args, closed);
    close(fds[1]);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "Cannot write to standard output. Broken pipe\n");
  }
}

TEST(OutputFileTest, InfoReadsStandardInput) {
  ScratchDir dir;
  const std::string in = dir.Write("good.jpg", Good());
  ToolStreams fromFile;
  fromFile.input = in;
  const ToolRun piped = RunTool(dir, {"--info", "-"}, fromFile);
  EXPECT_EQ(piped.exitCode, 0) << piped.err;
  EXPECT_EQ(piped.out, RunTool(dir, {"--info", in}).out);
  EXPECT_EQ(piped.out.rfind("width=33 height=17 components=3 ", 0), 0u) << piped.out;
}

} // namespace

} // namespace vindral
