// The decode on several threads against the decode on one: the same rows, colour map, messages
// and their texts, warning count, progress calls, source refills and suspensions, in the same
// order, for option sets of every kind on files of every kind: baseline in several samplings,
// one scan per component, progressive (whole, and ended after its DC scans so that blocks are
// smoothed), restart intervals of a row, of rows, of parts of a row and across rows (damaged in
// every way a band can be), cut short, poked, and pictures wide enough for the team to split
// their rows' post-processing; with the recording handlers (warnings go on, traces shown), with
// the standard ones (the first warning ends the decode), through a source that suspends, and
// through the stream source over bytes in memory, whose restart intervals go to bands.

#include "JpegDecoder.h"
#include "JpegTestWriter.h"
#include "MemorySource.h"
#include "SuspendingSource.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace vindral {

namespace {

using testjpeg::Bytes;
using testjpeg::CoefImage;
using testsupport::FatalError;
using testsupport::SuspendingSource;

// ---------------------------------------------------------------------------------------------
// What a caller observes

// Everything a decode showed its caller, the order of events included.
struct Observed {
  std::vector<std::string>
      Events{};                    // rows delivered, messages, progress calls, suspensions, the end
  std::vector<uint8_t> Pixels{};   // the rows delivered, in order
  std::vector<uint8_t> Colormap{}; // the colour map, component after component
  int Warnings = 0;                // NumWarnings at the end
  int Refills = 0;                 // the source's refills that handed out data
  int Suspensions = 0;             // and those that suspended
  int64_t StreamEnd = 0;           // a memory stream's position at the end
  bool operator==(const Observed&) const = default;
};

void PrintTo(const Observed& o, std::ostream* os) {
  *os << o.Events.size() << " events, " << o.Pixels.size() << " bytes, " << o.Warnings
      << " warnings, last event: " << (o.Events.empty() ? "none" : o.Events.back());
}

// How the decode meets warnings.
enum class Handlers {
  Recording, // warnings and traces (level 3) are told and the decode goes on
  Standard,  // the standard handlers: the first warning ends the decode
  Counting,  // the first warning is told, the later ones only counted, and the decode goes on
};

// An error manager that tells every message into the observed events.
struct ObservingErrors : ErrorManager {
  Observed* Out;
  explicit ObservingErrors(Observed* out, Handlers handlers) : ErrorManager{}, Out(out) {
    StdError(this);
    if (handlers != Handlers::Standard) {
      TraceLevel = handlers == Handlers::Recording ? 3 : 0;
      OutputMessage = Tell;
      ErrorExit = Throw;
    }
  }
  static ObservingErrors& Of(DecompressInfo* info) {
    return *static_cast<ObservingErrors*>(info->Err);
  }
  static void Tell(DecompressInfo* info) {
    Of(info).Out->Events.push_back("message " + MessageText(info));
  }
  [[noreturn]] static void Throw(DecompressInfo* info) {
    throw FatalError{info->Err->MsgCode, MessageText(info)};
  }
};

// The progress hook: every call with its counters.
struct ObservingProgress : ProgressMonitor {
  Observed* Out;
  explicit ObservingProgress(Observed* out) : ProgressMonitor{}, Out(out) { ProgressHook = Hook; }
  static void Hook(DecompressInfo* info) {
    const auto* p = static_cast<ObservingProgress*>(info->Progress);
    p->Out->Events.push_back(
        "progress " + std::to_string(p->PassCounter) + "/" + std::to_string(p->PassLimit) +
        " pass " + std::to_string(p->CompletedPasses) + "/" + std::to_string(p->TotalPasses));
  }
};

// How a case decodes, besides its thread count.
struct Way {
  Handlers Errors = Handlers::Recording;
  size_t SuspendEvery = 0;  // suspend once at every this many bytes; 0: never
  uint32_t RowsPerCall = 0; // rows offered per ReadScanlines; 0: RecOutbufHeight
  bool InMemory = false;    // the stream source over a memory stream, not the suspending source
};

// Retries a call that the source suspended; every suspension position is used once.
template <typename Call> void UntilDone(Observed& out, Call call) {
  while (!call()) out.Events.push_back("suspended");
}

// The decode loop of a caller: header, options, start, rows, finish.
void RunDecode(DecompressInfo* info, const std::function<void(DecompressInfo*)>& options,
               uint32_t rowsPerCall, Observed& out) {
  UntilDone(out, [info] { return ReadHeader(info, true) != 0; });
  options(info);
  UntilDone(out, [info] { return StartDecompress(info); });
  const size_t rowBytes = size_t{info->OutputWidth} * info->OutputComponents;
  if (rowsPerCall == 0) rowsPerCall = static_cast<uint32_t>(info->RecOutbufHeight);
  std::vector<std::vector<Sample>> buffer(rowsPerCall, std::vector<Sample>(rowBytes));
  std::vector<SampleRow> rows;
  for (auto& row : buffer) rows.push_back(row.data());
  while (info->OutputScanline < info->OutputHeight) {
    const uint32_t got = ReadScanlines(info, rows.data(), rowsPerCall);
    out.Events.push_back("rows " + std::to_string(got));
    for (uint32_t r = 0; r < got; r++) {
      out.Pixels.insert(out.Pixels.end(), buffer[r].begin(), buffer[r].end());
    }
  }
  for (int c = 0; info->Colormap != nullptr && c < info->OutColorComponents; c++) {
    out.Colormap.insert(out.Colormap.end(), info->Colormap[c],
                        info->Colormap[c] + info->ActualNumberOfColors);
  }
  out.Warnings = info->Err->NumWarnings;
  UntilDone(out, [info] { return FinishDecompress(info); });
}

Observed DecodeObserved(const Bytes& file, const std::function<void(DecompressInfo*)>& options,
                        const Way& way, int32_t threads) {
  Observed out;
  ObservingErrors errors(&out, way.Errors);
  ObservingProgress progress(&out);
  SuspendingSource source(file);
  for (size_t p = way.SuspendEvery; way.SuspendEvery != 0 && p < file.size();
       p += way.SuspendEvery) {
    source.SuspendAt({p});
  }
  testsupport::MemorySource memory(file);
  DecompressInfo info{};
  info.Err = &errors;
  try {
    CreateDecompress(&info);
    info.Progress = &progress;
    if (way.InMemory) {
      memory.Attach(&info);
    } else {
      source.Attach(&info);
    }
    RunDecode(
        &info,
        [&](DecompressInfo* i) {
          options(i);
          i->NumThreads = threads;
        },
        way.RowsPerCall, out);
    out.Events.push_back("finished");
  } catch (const FatalError& e) {
    out.Events.push_back("fatal " + e.text);
  } catch (const EJPEGException& e) {
    out.Events.push_back("exception " + std::string(e.what()));
  }
  DestroyDecompress(&info);
  out.Refills = source.Refills();
  out.Suspensions = source.Suspensions();
  out.StreamEnd = memory.Stream().Position();
  return out;
}

// ---------------------------------------------------------------------------------------------
// Files and option sets

struct Fixture {
  const char* Name;
  Bytes File;
};

CoefImage Noise(int width, int height, const std::vector<testjpeg::FrameComponent>& layout) {
  const int channels = static_cast<int>(layout.size());
  return testjpeg::CoefImageFromPicture(
      testjpeg::NoisePicture(width, height, channels, 5), layout, testjpeg::TypicalQuantSlots(),
      channels == 3 ? testjpeg::ColorTransform::YCbCr : testjpeg::ColorTransform::None);
}

std::vector<testjpeg::FrameComponent> Ycc(int lumaH, int lumaV, int chromaH = 1, int chromaV = 1) {
  return {{1, lumaH, lumaV, 0}, {2, chromaH, chromaV, 1}, {3, chromaH, chromaV, 1}};
}

// The scan data's middle, where a poked byte lands among coefficients.
size_t ScanMiddle(const Bytes& file) {
  const size_t start = testjpeg::ScanDataOffset(file);
  return start + (file.size() - start) / 2;
}

const std::vector<Fixture>& Fixtures() {
  static const std::vector<Fixture> fixtures = [] {
    const CoefImage h2v2 = Noise(45, 150, Ycc(2, 2));
    const CoefImage h1v1 = Noise(37, 70, Ycc(1, 1));
    const Bytes progressive =
        testjpeg::WriteProgressive(h2v2, testjpeg::TypicalProgressiveScript(h2v2));
    std::vector<Fixture> made = {
        {"BaselineH2V2", testjpeg::WriteBaseline(h2v2)},
        {"BaselineH2V1", testjpeg::WriteBaseline(Noise(50, 90, Ycc(2, 1)))},
        {"BaselineH1V1", testjpeg::WriteBaseline(h1v1)},
        {"BaselineH1V2", testjpeg::WriteBaseline(Noise(30, 100, Ycc(1, 2)))},
        {"BaselineH4V1", testjpeg::WriteBaseline(Noise(70, 40, Ycc(4, 1)))},
        {"Grey", testjpeg::WriteBaseline(Noise(41, 130, testjpeg::GreyComponents()))},
        {"PerComponentH4V4", testjpeg::WriteSequentialPerComponent(Noise(40, 70, Ycc(4, 4, 2, 2)))},
        {"Progressive", progressive},
        {"ProgressiveDcOnly",
         testjpeg::WriteProgressive(h1v1, {testjpeg::MakeScan({0, 1, 2}, 0, 0)})},
        {"RestartEveryRow", testjpeg::WriteBaseline(h2v2, {.RestartInterval = 3})},
        {"RestartEveryMcu", testjpeg::WriteBaseline(h1v1, {.RestartInterval = 1})},
    };
    Bytes resync = testjpeg::WriteBaseline(h2v2, {.RestartInterval = 2});
    testjpeg::Poke(resync, testjpeg::FindMarker(resync, testjpeg::marker::RST(4), 1) + 1,
                   testjpeg::marker::RST(6));
    made.push_back({"RestartMarkerWrong", resync});
    // Bands of two rows, of a row of two intervals in one component, and intervals across rows
    // (no bands).
    made.push_back({"RestartTwoRows", testjpeg::WriteBaseline(h2v2, {.RestartInterval = 6})});
    made.push_back(
        {"RestartGreyHalfRow", testjpeg::WriteBaseline(Noise(41, 130, testjpeg::GreyComponents()),
                                                       {.RestartInterval = 3})});
    made.push_back({"RestartAcrossRows", testjpeg::WriteBaseline(h2v2, {.RestartInterval = 4})});
    // A band damaged in each way, bands whole before and after it.
    const Bytes rows = testjpeg::WriteBaseline(h2v2, {.RestartInterval = 3});
    const auto rst = [&rows](int n) {
      return testjpeg::FindMarker(rows, testjpeg::marker::RST(n));
    };
    Bytes wrong = rows;
    testjpeg::Poke(wrong, rst(5) + 1, testjpeg::marker::RST(7));
    made.push_back({"RestartRowMarkerWrong", wrong});
    Bytes missing = rows;
    testjpeg::EraseBytes(missing, rst(5), 2);
    made.push_back({"RestartRowMarkerMissing", missing});
    Bytes extra = rows;
    testjpeg::InsertBytes(extra, rst(2), {0x12, 0x34});
    made.push_back({"RestartRowExtraBytes", extra});
    // One byte more at the end of an interval, where the bit reader has already taken it in when
    // the interval's last block is decoded (it has not at every interval: where its last refill
    // fell decides), so that the band holds eight bits or more at the marker.
    Bytes extraByte = rows;
    testjpeg::InsertBytes(extraByte, rst(1), {0x5A});
    made.push_back({"RestartRowExtraByte", extraByte});
    // An interval whose data ends early: the bit reader meets its RST marker in the middle.
    Bytes shortened = rows;
    testjpeg::EraseBytes(shortened, rst(3) - 6, 6);
    made.push_back({"RestartRowShortInterval", shortened});
    Bytes garbled = rows;
    testjpeg::Poke(garbled, (rst(3) + rst(4)) / 2, {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00});
    made.push_back({"RestartRowPoked", garbled});
    made.push_back({"RestartRowCut", testjpeg::CutAt(rows, rst(6) - 10)});
    // Bytes after the end of the image, which the source reads in pieces: where it stands at the
    // end shows where the bands left it.
    Bytes trailing = rows;
    testjpeg::InsertBytes(trailing, trailing.size(), Bytes(20000, 0));
    made.push_back({"RestartEveryRowTrailing", trailing});
    const Bytes whole = testjpeg::WriteBaseline(h2v2);
    made.push_back({"CutShort", testjpeg::CutAt(whole, whole.size() * 2 / 3)});
    // Every restart after the cut meets the inserted end of image.
    const Bytes restarts = testjpeg::WriteBaseline(h1v1, {.RestartInterval = 1});
    made.push_back({"CutShortRestartEveryMcu", testjpeg::CutAt(restarts, restarts.size() / 3)});
    Bytes poked = whole;
    testjpeg::Poke(poked, ScanMiddle(poked), {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00});
    made.push_back({"Poked", poked});
    Bytes marker = whole;
    testjpeg::Poke(marker, ScanMiddle(marker), {0xFF, 0xFF, 0x13, 0xFF});
    made.push_back({"PokedMarker", marker});
    made.push_back({"ProgressiveCutShort",
                    testjpeg::CutAt(progressive, testjpeg::ScanDataOffset(progressive, 3) + 40)});
    // Rows wide enough for the team to split them by columns, also at half size; odd widths.
    made.push_back({"WideH2V1", testjpeg::WriteBaseline(Noise(16501, 16, Ycc(2, 1)))});
    made.push_back({"WideH2V2", testjpeg::WriteBaseline(Noise(16500, 32, Ycc(2, 2)))});
    made.push_back({"WideH1V1", testjpeg::WriteBaseline(Noise(16497, 8, Ycc(1, 1)))});
    made.push_back({"WideH4V1", testjpeg::WriteBaseline(Noise(16503, 8, Ycc(4, 1)))});
    return made;
  }();
  return fixtures;
}

struct OptionSet {
  const char* Name;
  std::function<void(DecompressInfo*)> Apply;
};

// The picture control's option sets as the decoder sees them, and the reduced sizes beyond.
const std::vector<OptionSet>& OptionSets() {
  static const std::vector<OptionSet> sets = {
      {"Viewer",
       [](DecompressInfo* i) {
         i->DctMethod = DctMethod::IntegerFast;
         i->DoFancyUpsampling = false;
       }},
      {"Colors256TwoPassFs",
       [](DecompressInfo* i) {
         i->QuantizeColors = true;
         i->DesiredNumberOfColors = 256;
       }},
      {"Colors16Ordered",
       [](DecompressInfo* i) {
         i->QuantizeColors = true;
         i->DesiredNumberOfColors = 16;
         i->DitherMode = DitherMode::Ordered;
         i->TwoPassQuantize = false;
       }},
      {"Colors64Plain",
       [](DecompressInfo* i) {
         i->QuantizeColors = true;
         i->DesiredNumberOfColors = 64;
         i->DitherMode = DitherMode::None;
         i->TwoPassQuantize = false;
       }},
      {"GreyColors8Ordered",
       [](DecompressInfo* i) {
         i->OutColorSpace = ColorSpace::Grayscale;
         i->QuantizeColors = true;
         i->DesiredNumberOfColors = 8;
         i->DitherMode = DitherMode::Ordered;
         i->TwoPassQuantize = false;
       }},
      {"Colors256OnePassFs",
       [](DecompressInfo* i) {
         i->QuantizeColors = true;
         i->TwoPassQuantize = false;
       }},
      {"Grey", [](DecompressInfo* i) { i->OutColorSpace = ColorSpace::Grayscale; }},
      {"FloatFancy", [](DecompressInfo* i) { i->DctMethod = DctMethod::Float; }},
      {"BgrFancy", [](DecompressInfo* i) { i->OutBgrOrder = true; }},
      {"AccurateNoSmooth", [](DecompressInfo* i) { i->DoFancyUpsampling = false; }},
      {"HalfSize",
       [](DecompressInfo* i) {
         i->ScaleNum = 1;
         i->ScaleDenom = 2;
       }},
      {"EighthSize",
       [](DecompressInfo* i) {
         i->ScaleNum = 1;
         i->ScaleDenom = 8;
       }},
  };
  return sets;
}

// The ways of decoding each case.
const Way kWays[] = {
    {Handlers::Recording, 0, 0},       {Handlers::Standard, 0, 0},
    {Handlers::Recording, 7, 1},       {Handlers::Counting, 0, 0},
    {Handlers::Recording, 0, 0, true}, {Handlers::Standard, 0, 0, true},
    {Handlers::Counting, 0, 0, true},
};
const char* const kWayNames[] = {"Recording",       "Standard",          "Suspending",
                                 "Counting",        "RecordingInMemory", "StandardInMemory",
                                 "CountingInMemory"};

// The wide fixtures, the last ones, are decoded in these ways alone: a suspension every few
// bytes of theirs would take long and goes through no other path.
constexpr size_t kWideFixtures = 4;
const size_t kWideWays[] = {0, 1, 4};

// Thread counts compared with the one-thread decode: the lane alone, the lane with helpers, and
// more threads than there is work.
const int32_t kThreadCounts[] = {2, 3, 4, 16};

class DecodeThreadsTest : public ::testing::TestWithParam<std::tuple<size_t, size_t, size_t>> {};

TEST_P(DecodeThreadsTest, EveryThreadCountShowsTheOneThreadDecode) {
  const auto [fixture, set, way] = GetParam();
  const Bytes& file = Fixtures()[fixture].File;
  const auto& options = OptionSets()[set].Apply;
  const Observed alone = DecodeObserved(file, options, kWays[way], 1);
  ASSERT_FALSE(alone.Events.empty());
  for (const int32_t threads : kThreadCounts) {
    EXPECT_EQ(DecodeObserved(file, options, kWays[way], threads), alone) << threads << " threads";
  }
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<size_t, size_t, size_t>>& info) {
  const auto [fixture, set, way] = info.param;
  return std::string(Fixtures()[fixture].Name) + "_" + OptionSets()[set].Name + "_" +
         kWayNames[way];
}

INSTANTIATE_TEST_SUITE_P(Files, DecodeThreadsTest,
                         ::testing::Combine(::testing::Range<size_t>(0, Fixtures().size() -
                                                                            kWideFixtures),
                                            ::testing::Range<size_t>(0, OptionSets().size()),
                                            ::testing::Range<size_t>(0, std::size(kWays))),
                         CaseName);

INSTANTIATE_TEST_SUITE_P(Wide, DecodeThreadsTest,
                         ::testing::Combine(::testing::Range<size_t>(Fixtures().size() -
                                                                         kWideFixtures,
                                                                     Fixtures().size()),
                                            ::testing::Range<size_t>(0, OptionSets().size()),
                                            ::testing::ValuesIn(kWideWays)),
                         CaseName);

// The fixtures are what their names say: the whole files decode without a message, the damaged
// ones with warnings or a fatal error.
TEST(DecodeThreadsFixturesTest, OnlyTheDamagedFilesReportDamage) {
  const std::vector<std::string> damaged = {"RestartMarkerWrong",
                                            "RestartRowMarkerWrong",
                                            "RestartRowMarkerMissing",
                                            "RestartRowExtraBytes",
                                            "RestartRowExtraByte",
                                            "RestartRowShortInterval",
                                            "RestartRowPoked",
                                            "RestartRowCut",
                                            "CutShort",
                                            "CutShortRestartEveryMcu",
                                            "Poked",
                                            "PokedMarker",
                                            "ProgressiveCutShort"};
  for (const Fixture& f : Fixtures()) {
    const Observed o = DecodeObserved(f.File, OptionSets()[0].Apply, {}, 1);
    const bool reported = o.Warnings > 0 || o.Events.back().starts_with("fatal");
    EXPECT_EQ(reported, std::find(damaged.begin(), damaged.end(), f.Name) != damaged.end())
        << f.Name << ": " << o.Events.back();
  }
}

} // namespace

} // namespace vindral
