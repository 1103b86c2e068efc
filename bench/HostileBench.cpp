// What hostile files cost the picture control's decode core: files that claim huge frames and are
// cut short, a valid frame too large to show, the longest legal progressive script, one scan
// repeated many times, and work bombs: tiny files whose many scans all end at once, most with a
// restart marker due at every block, so that nearly every block of every scan lies past the end
// of its data. Each is made by the JPEG test writer and decoded with the decode core's default
// memory budget and the viewer's options (true colour, fast processing), the files cut short
// also tolerantly (warnings do not end the decode, as the command-line tool's --tolerant), some
// at an eighth of their size (as --scale 1/8).
//
// The default budget admits a valid 65500 x 65500 grey frame (a 4.1 GB BMP) and the tolerant
// decode of a 30000 x 30000 colour frame cut short (2.7 GB): those decodes take seconds, so they
// run here with a budget of 1 GB (as --max-memory 1G), which refuses them, and beside them at a
// size the default budget decodes in well under a second. VINDRAL_HOSTILE_FULL=1 adds them at
// their full size with the default budget.
//
// Counters: peak_MB, how far the decode raised the process's peak resident memory above what it
// held before (the kernel's high-water mark, reset before each run); refused, 1 when the decoder
// refused the file (its message is the label), 0 when it decoded it; bmp_MB, the size of the
// bitmap made; file_KB, the size of the file.

#include "JpegDecodeCore.h"
#include "JpegTestWriter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vindral {

namespace {

using testjpeg::Bytes;

constexpr uint64_t kOneGigabyte = uint64_t{1} << 30; // the smaller budget of the slow cases

// One hostile file and how it is decoded.
struct HostileCase {
  std::string Name;                       // how the benchmark names it
  std::function<Bytes()> Make;            // the file's maker
  JpegDecodeOptions Options;              // the decode's options
  bool Tolerant = false;                  // warnings go on instead of ending the decode
  uint64_t Budget = kDefaultMemoryBudget; // the decode's memory budget
  bool Full = false;                      // run only with VINDRAL_HOSTILE_FULL=1
  uint32_t ScaleDenom = 1;                // the output's size: 1 full, 8 an eighth
  int32_t Threads = 0;                    // the decode's threads; 0: as the decoder chooses
  std::shared_ptr<TMemoryStream> Jpeg{};  // the file, made when the benchmark first runs
};

JpegDecodeOptions ViewerOptions() {
  JpegDecodeOptions viewer;
  viewer.NumOfColors = TNumOfColors::TrueColor;
  viewer.FastProcessing = true;
  return viewer;
}

// A figure of /proc/self/status in kB ("VmHWM", "VmRSS"), -1 when it cannot be read.
long StatusKb(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(status, line)) {
    if (line.compare(0, prefix.size(), prefix) == 0) return std::stol(line.substr(prefix.size()));
  }
  return -1;
}

// Sets the peak resident memory back to the present one; false where the kernel does not allow it.
bool ResetPeakMemory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

void DecodeHostile(benchmark::State& state, HostileCase* c) {
  if (!c->Jpeg) {
    const Bytes bytes = c->Make();
    c->Jpeg = std::make_shared<TMemoryStream>();
    c->Jpeg->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  }
  JpegDecodeExtras extras;
  extras.MemoryBudget = c->Budget;
  extras.ScaleDenom = c->ScaleDenom;
  extras.Threads = c->Threads;
  if (c->Tolerant) extras.OnWarning = [](const std::string&) {};
  long peakKb = 0;
  bool refused = false;
  double bmpBytes = 0;
  std::string message;
  for (auto _ : state) {
    state.PauseTiming();
    const bool reset = ResetPeakMemory();
    const long before = StatusKb("VmRSS");
    state.ResumeTiming();
    TMemoryStream bmp;
    try {
      DecodeJpegToBmpWithExtras(*c->Jpeg, c->Options, bmp, extras);
      refused = false;
    } catch (const EJPEGException& e) {
      refused = true;
      message = e.what();
    }
    bmpBytes = static_cast<double>(bmp.Size());
    benchmark::DoNotOptimize(bmp.Memory());
    state.PauseTiming();
    peakKb = reset ? std::max(peakKb, StatusKb("VmHWM") - before) : -1;
    state.ResumeTiming();
  }
  state.counters["peak_MB"] = static_cast<double>(peakKb) / 1024;
  state.counters["refused"] = refused ? 1 : 0;
  state.counters["bmp_MB"] = bmpBytes / (1 << 20);
  state.counters["file_KB"] = static_cast<double>(c->Jpeg->Size()) / 1024;
  if (refused) state.SetLabel(message);
}

// The work bombs, strict and tolerant: 16000 x 16000 grey with 999 scans of 2 bytes, with a
// restart due at every block and without; the longest grey script so cut; a 65500 x 65500 grey
// baseline frame cut after 40 bytes with a restart due at every MCU, at an eighth; 40 x 65315
// colour with 169 scans of 16 bytes, a restart due at every MCU; and files whose zero bits write
// their blocks again and again, which the decode's allowance of such blocks refuses.
void AddWorkBombs(std::vector<HostileCase>& cases, const JpegDecodeOptions& viewer) {
  using namespace testjpeg;
  const FrameGeometry grey16000(16000, 16000, GreyComponents());
  const FrameGeometry colour8192(8192, 8192, YCbCrComponents(1, 1));
  const std::vector<HostileCase> bombs = {
      {"bomb-grey-16000-999-scans-restart-1",
       [=] {
         return CutScansFile(grey16000, RepeatedAcScanScript(998), Coding::Progressive, 2, 1);
       },
       viewer},
      {"bomb-grey-16000-999-scans",
       [=] {
         return CutScansFile(grey16000, RepeatedAcScanScript(998), Coding::Progressive, 2, 0);
       },
       viewer},
      {"bomb-grey-16000-longest-script-restart-1",
       [=] {
         return CutScansFile(grey16000, LongestProgressiveScript(1, true), Coding::Progressive, 2,
                             1);
       },
       viewer},
      {"bomb-grey-65500-baseline-restart-1/scale-1-8",
       [] {
         return CutScansFile(FrameGeometry(65500, 65500, GreyComponents()), {MakeScan({0})},
                             Coding::Sequential, 40, 1, false);
       },
       viewer, false, kDefaultMemoryBudget, false, 8},
      {"bomb-colour-40x65315-169-scans-restart-1",
       [] {
         std::vector<ScanPlan> script = LongestProgressiveScript(3, false);
         script.resize(169);
         return CutScansFile(FrameGeometry(40, 65315, YCbCrComponents(1, 1)), script,
                             Coding::Progressive, 16, 1);
       },
       viewer},
      {"bomb-colour-8192-999-dc-refinements-restart-1",
       [=] {
         return CutScansFile(colour8192,
                             RepeatedScanScript(MakeScan({0, 1, 2}, 0, 0, 0, 1),
                                                MakeScan({0, 1, 2}, 0, 0, 1, 0), 998),
                             Coding::Progressive, 2, 1);
       },
       viewer},
      {"bomb-grey-16000-999-dc-scans",
       [=] {
         return CutScansFile(
             grey16000,
             RepeatedScanScript(MakeScan({0}, 0, 0, 0, 0), MakeScan({0}, 0, 0, 0, 0), 998),
             Coding::Progressive, 2, 0);
       },
       viewer},
      {"bomb-colour-8192-999-sequential-scans-restart-1",
       [=] {
         std::vector<ScanPlan> scans;
         for (int i = 0; i < 999; i++) scans.push_back(MakeScan({i % 3}));
         return CutScansFile(colour8192, scans, Coding::Sequential, 2, 1);
       },
       viewer},
  };
  for (const HostileCase& bomb : bombs) {
    cases.push_back(bomb);
    HostileCase tolerant = bomb;
    tolerant.Name += "/tolerant";
    tolerant.Tolerant = true;
    cases.push_back(tolerant);
  }
}

std::vector<HostileCase> Cases() {
  const JpegDecodeOptions viewer = ViewerOptions();
  JpegDecodeOptions colors256 = viewer; // the viewer's options but 256 colours, as --colors 256
  colors256.NumOfColors = TNumOfColors::_256;
  colors256.FastProcessing = false;
  using namespace testjpeg;
  std::vector<HostileCase> cases = {
      {"progressive-grey-40000-cut", [] { return HugeFrameProgressiveGrey(40000, 40000); }, viewer},
      {"progressive-grey-40000-cut/tolerant", [] { return HugeFrameProgressiveGrey(40000, 40000); },
       viewer, true},
      {"baseline-colour-30000-cut", [] { return HugeFrameBaselineColour(30000, 30000); }, viewer},
      {"baseline-colour-30000-cut/tolerant/budget-1G",
       [] { return HugeFrameBaselineColour(30000, 30000); }, viewer, true, kOneGigabyte},
      {"baseline-colour-8192-cut/tolerant", [] { return HugeFrameBaselineColour(8192, 8192); },
       viewer, true},
      {"baseline-colour-30000-cut/tolerant", [] { return HugeFrameBaselineColour(30000, 30000); },
       viewer, true, kDefaultMemoryBudget, true},
      {"zero-grey-65500/budget-1G", [] { return ZeroBaselineGrey(65500, 65500); }, viewer, false,
       kOneGigabyte},
      {"zero-grey-65500/colors256/budget-1G", [] { return ZeroBaselineGrey(65500, 65500); },
       colors256, false, kOneGigabyte},
      {"zero-grey-16384", [] { return ZeroBaselineGrey(16384, 16384); }, viewer},
      {"zero-grey-8192/colors256", [] { return ZeroBaselineGrey(8192, 8192); }, colors256},
      {"zero-grey-65500", [] { return ZeroBaselineGrey(65500, 65500); }, viewer, false,
       kDefaultMemoryBudget, true},
      {"zero-grey-65500/colors256", [] { return ZeroBaselineGrey(65500, 65500); }, colors256, false,
       kDefaultMemoryBudget, true},
      // The decoder's own thread count against one thread on the files whose time is the
      // output's: it must never lose.
      {"zero-grey-65500/threads-1", [] { return ZeroBaselineGrey(65500, 65500); }, viewer, false,
       kDefaultMemoryBudget, true, 1, 1},
      {"zero-grey-16384/threads-1", [] { return ZeroBaselineGrey(16384, 16384); }, viewer, false,
       kDefaultMemoryBudget, false, 1, 1},
      // The tracker's file: one interleaved DC scan and 2,646 AC scans, 2,647 in all.
      {"longest-script-colour-8192", [] { return LongestScriptFile(8192, 3, false); }, viewer},
      {"longest-script-colour-1024", [] { return LongestScriptFile(1024, 3, false); }, viewer},
      // The longest script of one component, 896 scans.
      {"longest-script-grey-2048", [] { return LongestScriptFile(2048, 1, true); }, viewer},
      {"repeated-ac-scan-4096-x20000", [] { return RepeatedAcScanFile(4096, 4096, 20000); },
       viewer},
  };
  AddWorkBombs(cases, viewer);
  return cases;
}

} // namespace

} // namespace vindral

int main(int argc, char** argv) {
  using namespace vindral;
  static std::vector<HostileCase> cases = Cases();
  const char* full = std::getenv("VINDRAL_HOSTILE_FULL");
  const bool runFull = full != nullptr && std::string(full) == "1";
  for (HostileCase& c : cases) {
    if (c.Full && !runFull) continue;
    benchmark::RegisterBenchmark(("hostile/" + c.Name).c_str(), DecodeHostile, &c)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
