// The decoder as other programs use it (vindral/jpeg.h), beside today's in-process decode and an
// independent decoder, in milliseconds and megapixels per second, on one thread:
//   core-bmp/<picture>/<set>   JPEG bytes to the complete BMP in memory, as the picture control
//                              decodes them;
//   rows/<picture>/<set>       vindral::DecodeInto: straight into the caller's rows (a buffer the
//                              benchmark keeps from one decode to the next, as a program with its
//                              own image does);
//   vector/<picture>/<set>     vindral::Decode: into a new Image's vector;
//   stb/<picture>              stb_image's one-call decode to RGB (Debian's libstb), run as a
//                              black box for the comparison.
// Sets: "viewer" (true colour, fast processing) and "accurate" (true colour, accurate integer
// IDCT, smoothing upsampling: the library's and vindral-decode's defaults). rows and vector give
// their time as a multiple of core-bmp's (x_core-bmp; the same run's figure).
//   write/<format>/<picture>   the decode at vindral-decode's defaults with the file's bytes
//                              made and let go (BMP: straight rows into a sized target; PNG,
//                              PPM: the tool's writers);
//   tool-peak/<format>         vindral-decode writing the 11000 x 1500 panorama into a file:
//                              its peak resident memory (peak_MB, told by GNU time), with PNG's
//                              as a multiple of the BMP's (x_bmp).
// Pictures: an 11000 x 1500 panorama and a 4000 x 2000 picture made by the JPEG test writer
// (baseline 4:2:0), and every JPEG file named in VINDRAL_BENCH_FILES (space-separated).

#include "DiscardingTarget.h"
#include "JpegDecodeCore.h"
#include "JpegTestWriter.h"
#include "RowWriters.h"
#include "vindral/jpeg.h"
#include "wrbmp.h"

#include <benchmark/benchmark.h>
#include <stb/stb_image.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace vindral {

namespace {

using testjpeg::Bytes;

// A picture the benchmarks decode.
struct Picture {
  std::string Name; // how the benchmarks name it
  Bytes Jpeg;       // its file
  double Megapixels = 0;
};

Picture Made(const std::string& name, int width, int height) {
  const testjpeg::CoefImage image =
      testjpeg::TiledPhoto(width, height, testjpeg::YCbCrComponents(2, 2));
  return {name, testjpeg::WriteBaseline(image), width * double(height) / 1e6};
}

std::span<const std::byte> AsBytes(const Bytes& file) {
  return std::as_bytes(std::span(file));
}

// An option set, as the library and as the decode core take it.
struct Settings {
  const char* Name;
  DecodeOptions Library;
  JpegDecodeOptions Core;
};

std::vector<Settings> SettingSets() {
  Settings viewer{"viewer", {}, {}};
  viewer.Library.Fast = viewer.Core.FastProcessing = true;
  viewer.Core.NumOfColors = TNumOfColors::TrueColor;
  Settings accurate{"accurate", {}, {}};
  accurate.Core.NumOfColors = TNumOfColors::TrueColor;
  return {viewer, accurate};
}

void Rate(benchmark::State& state, const Picture& picture) {
  state.counters["MP/s"] =
      benchmark::Counter(picture.Megapixels, benchmark::Counter::kIsIterationInvariantRate);
}

// The mean seconds of one decode, by benchmark name, for the multiples.
std::map<std::string, double>& MeanSeconds() {
  static std::map<std::string, double> seconds;
  return seconds;
}

// Notes this benchmark's mean time under key and, when base has been measured, gives it as a
// multiple of base's.
void Compare(benchmark::State& state, double seconds, const std::string& key,
             const std::string& base, const char* counter) {
  MeanSeconds()[key] = seconds;
  const auto found = MeanSeconds().find(base);
  if (found != MeanSeconds().end() && key != base)
    state.counters[counter] = seconds / found->second;
}

// Runs decode once per iteration, timed by the wall clock, and reports the rate and the
// comparison with the core's decode of the same picture and settings.
template <typename Decode>
void Timed(benchmark::State& state, const Picture& picture, const std::string& kind,
           const std::string& set, const Decode& decode) {
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    try {
      decode();
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      return;
    }
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(spent.count());
    total += spent.count();
  }
  Rate(state, picture);
  Compare(state, total / double(state.iterations()), kind + "/" + picture.Name + "/" + set,
          "core-bmp/" + picture.Name + "/" + set, "x_core-bmp");
}

void RegisterDecodes(const Picture& picture) {
  for (const Settings& s : SettingSets()) {
    const std::string suffix = "/" + picture.Name + "/" + s.Name;
    benchmark::RegisterBenchmark(("core-bmp" + suffix).c_str(),
                                 [&picture, s](benchmark::State& st) {
                                   TMemoryStream jpeg;
                                   jpeg.WriteBuffer(picture.Jpeg.data(),
                                                    int64_t(picture.Jpeg.size()));
                                   Timed(st, picture, "core-bmp", s.Name, [&] {
                                     TMemoryStream bmp;
                                     DecodeJpegToBmp(jpeg, s.Core, bmp, {});
                                     benchmark::DoNotOptimize(bmp.Memory());
                                   });
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
    benchmark::RegisterBenchmark(("rows" + suffix).c_str(),
                                 [&picture, s](benchmark::State& st) {
                                   std::vector<uint8_t> own;
                                   Timed(st, picture, "rows", s.Name, [&] {
                                     DecodeInto(
                                         AsBytes(picture.Jpeg),
                                         [&](const Layout& layout) {
                                           const size_t stride =
                                               size_t{layout.Width} * size_t(layout.Channels);
                                           own.resize(stride * layout.Height);
                                           return Rows{own.data(), std::ptrdiff_t(stride)};
                                         },
                                         s.Library);
                                     benchmark::DoNotOptimize(own.data());
                                   });
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
    benchmark::RegisterBenchmark(("vector" + suffix).c_str(),
                                 [&picture, s](benchmark::State& st) {
                                   Timed(st, picture, "vector", s.Name, [&] {
                                     const Image image = Decode(AsBytes(picture.Jpeg), s.Library);
                                     benchmark::DoNotOptimize(image.Pixels.data());
                                   });
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
  }
  benchmark::RegisterBenchmark(("stb/" + picture.Name).c_str(),
                               [&picture](benchmark::State& st) {
                                 Timed(st, picture, "stb", "", [&] {
                                   int width = 0, height = 0, channels = 0;
                                   stbi_uc* pixels = stbi_load_from_memory(
                                       picture.Jpeg.data(), int(picture.Jpeg.size()), &width,
                                       &height, &channels, 3);
                                   if (pixels == nullptr)
                                     throw std::runtime_error(stbi_failure_reason());
                                   stbi_image_free(pixels);
                                 });
                               })
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime();
}

void RegisterWrites(const Picture& picture) {
  JpegDecodeOptions defaults;
  defaults.NumOfColors = TNumOfColors::TrueColor;
  for (const char* format : {"bmp", "png", "ppm"}) {
    const std::string name = std::string("write/") + format + "/" + picture.Name;
    benchmark::RegisterBenchmark(name.c_str(),
                                 [&picture, defaults, format](benchmark::State& st) {
                                   TMemoryStream jpeg;
                                   jpeg.WriteBuffer(picture.Jpeg.data(),
                                                    int64_t(picture.Jpeg.size()));
                                   Timed(st, picture, std::string("write-") + format, "", [&] {
                                     jpeg.SetPosition(0);
                                     DiscardingTarget out;
                                     if (format == std::string("bmp")) {
                                       DecodeJpegStream(jpeg, defaults, out, {});
                                     } else if (format == std::string("png")) {
                                       TPngWriter png(out);
                                       DecodeJpegRows(jpeg, defaults, png, {});
                                     } else {
                                       TPnmWriter ppm(out, false);
                                       DecodeJpegRows(jpeg, defaults, ppm, {});
                                     }
                                   });
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
  }
}

// Runs vindral-decode IN OUT under GNU time, which tells the peak resident memory of its child
// alone (a child spawned from this process would count this process's memory too); in bytes, or
// -1 when the run failed.
double ToolPeakBytes(const std::string& in, const std::string& out, const std::string& report) {
  std::string time = "/usr/bin/time", format = "-f%M", output = "-o" + report;
  std::string tool = VINDRAL_DECODE_PATH, inArg = in, outArg = out;
  char* argv[] = {time.data(),  format.data(), output.data(), tool.data(),
                  inArg.data(), outArg.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, time.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  double kilobytes = -1;
  std::ifstream(report) >> kilobytes;
  return kilobytes * 1024;
}

void RegisterToolPeaks(const Picture& panorama) {
  for (const char* format : {"bmp", "png"}) {
    benchmark::RegisterBenchmark(
        (std::string("tool-peak/") + format).c_str(),
        [&panorama, format](benchmark::State& st) {
          const std::filesystem::path folder = std::filesystem::temp_directory_path();
          const std::string in = (folder / "vindral-library-bench.jpg").string();
          const std::string out =
              (folder / (std::string("vindral-library-bench.") + format)).string();
          std::ofstream(in, std::ios::binary)
              .write(reinterpret_cast<const char*>(panorama.Jpeg.data()),
                     std::streamsize(panorama.Jpeg.size()));
          const std::string report = (folder / "vindral-library-bench.peak").string();
          double peak = 0;
          for (auto _ : st) peak = std::max(peak, ToolPeakBytes(in, out, report));
          for (const std::string& made : {in, out, report}) std::filesystem::remove(made);
          if (peak < 0) return st.SkipWithError("vindral-decode failed");
          st.counters["peak_MB"] = peak / (1 << 20);
          Compare(st, peak, std::string("peak-") + format, "peak-bmp", "x_bmp");
        })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
  }
}

// The files of VINDRAL_BENCH_FILES; one that cannot be read or decoded is reported and left out.
void AddNamedFiles(std::vector<std::unique_ptr<Picture>>& pictures) {
  const char* list = std::getenv("VINDRAL_BENCH_FILES");
  std::istringstream names(list == nullptr ? "" : list);
  std::string name;
  while (names >> name) {
    std::ifstream in(name, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const Result<Info> info = TryReadInfo(AsBytes(bytes));
    if (!in || !info.Ok()) {
      std::fprintf(stderr, "library_bench: %s: cannot be decoded\n", name.c_str());
      continue;
    }
    const double megapixels = info.Value().Width * double(info.Value().Height) / 1e6;
    pictures.push_back(std::make_unique<Picture>(
        Picture{std::filesystem::path(name).filename().string(), std::move(bytes), megapixels}));
  }
}

} // namespace

} // namespace vindral

int main(int argc, char** argv) {
  using namespace vindral;
  std::vector<std::unique_ptr<Picture>> pictures;
  pictures.push_back(std::make_unique<Picture>(Made("panorama-11000x1500", 11000, 1500)));
  pictures.push_back(std::make_unique<Picture>(Made("picture-4000x2000", 4000, 2000)));
  AddNamedFiles(pictures);
  for (const auto& picture : pictures) RegisterDecodes(*picture);
  RegisterWrites(*pictures.front());
  RegisterToolPeaks(*pictures.front());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
