// Decode throughput of the picture control's decode core, JPEG bytes to a complete BMP, in
// megapixels per second: on 4000 x 2000 pictures made by the JPEG test writer, and on every JPEG
// file named in VINDRAL_BENCH_FILES (space-separated), each with the viewer's options (true colour,
// fast processing), the control's start values (256 colours, two-pass, Floyd-Steinberg) and the
// accurate integer IDCT with true colour. The decodes reuse the memory of the BMP the last one let
// go, as a viewer that has loaded before does; "viewer-first-load" gives each decode of a named
// file fresh memory, as a viewer's first load has.

#include "DiscardingTarget.h"
#include "JpegDecodeCore.h"
#include "JpegTestWriter.h"
#include "base/Blocks.h"
#include "wrbmp.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace vindral {

namespace {

using testjpeg::Bytes;
using testjpeg::FrameComponent;

constexpr int kWidth = 4000;  // width of the writer-made pictures
constexpr int kHeight = 2000; // their height
constexpr int kTile = 256;    // side of the picture whose coefficients are repeated over them

// An option set the benchmarks decode with.
struct NamedOptions {
  const char* Name;          // how the benchmark names it
  JpegDecodeOptions Options; // the options
};

std::vector<NamedOptions> OptionSets() {
  JpegDecodeOptions viewer;
  viewer.NumOfColors = TNumOfColors::TrueColor;
  viewer.FastProcessing = true;
  JpegDecodeOptions accurate;
  accurate.NumOfColors = TNumOfColors::TrueColor;
  accurate.DCTMethod = TDCTMethod::Integ;
  return {{"viewer", viewer}, {"defaults", JpegDecodeOptions{}}, {"accurate", accurate}};
}

// The thread counts the named files are decoded with: 1, 2 and 4, or those listed in
// VINDRAL_BENCH_THREADS (space-separated).
std::vector<int32_t> ThreadCounts() {
  const char* list = std::getenv("VINDRAL_BENCH_THREADS");
  if (list == nullptr) return {1, 2, 4};
  std::vector<int32_t> counts;
  std::istringstream words(list);
  for (int32_t count; words >> count;) counts.push_back(count);
  return counts;
}

// A writer-made picture: its layout and coding.
struct PictureKind {
  const char* Name;                   // how the benchmark names it
  std::vector<FrameComponent> Layout; // frame components with their sampling factors
  bool Progressive;                   // progressive (typical script) instead of baseline
};

std::vector<PictureKind> PictureKinds() {
  return {{"baseline-420", testjpeg::YCbCrComponents(2, 2), false},
          {"baseline-422", testjpeg::YCbCrComponents(2, 1), false},
          {"baseline-444", testjpeg::YCbCrComponents(1, 1), false},
          {"progressive-420", testjpeg::YCbCrComponents(2, 2), true},
          {"baseline-grey", testjpeg::GreyComponents(), false}};
}

// A photograph-like tile: a gradient with a quarter of noise, so that every band has data.
testjpeg::Picture TilePicture(int channels) {
  testjpeg::Picture picture = testjpeg::GradientPicture(kTile, kTile, channels);
  const testjpeg::Picture noise = testjpeg::NoisePicture(kTile, kTile, channels, 11);
  for (size_t i = 0; i < picture.Samples.size(); i++) {
    picture.Samples[i] = static_cast<uint8_t>((picture.Samples[i] * 3 + noise.Samples[i]) / 4);
  }
  return picture;
}

// The whole picture's coefficients: the tile's blocks repeated, since the writer's textbook DCT
// is too slow for 8 megapixels. The tile is a whole number of MCUs, so the blocks line up.
Bytes MakePicture(const PictureKind& kind) {
  const int channels = static_cast<int>(kind.Layout.size());
  const auto transform =
      channels == 3 ? testjpeg::ColorTransform::YCbCr : testjpeg::ColorTransform::None;
  const testjpeg::CoefImage tile = testjpeg::CoefImageFromPicture(
      TilePicture(channels), kind.Layout, testjpeg::TypicalQuantSlots(), transform);
  const testjpeg::CoefImage image = testjpeg::RepeatTile(tile, kWidth, kHeight);
  if (!kind.Progressive) return testjpeg::WriteBaseline(image);
  return testjpeg::WriteProgressive(image, testjpeg::TypicalProgressiveScript(image));
}

// JPEG bytes held in a memory stream, with the picture's size from its header.
struct Source {
  TMemoryStream Jpeg;  // the file's bytes
  double Megapixels{}; // width x height / 10^6
};

// Takes the picture's size from the header of the bytes the source holds.
std::unique_ptr<Source> Measured(std::unique_ptr<Source> source) {
  const JpegHeaderFacts facts = ReadJpegHeader(source->Jpeg);
  source->Megapixels = static_cast<double>(facts.Width) * facts.Height / 1e6;
  return source;
}

std::unique_ptr<Source> SourceOf(const Bytes& bytes) {
  auto source = std::make_unique<Source>();
  source->Jpeg.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  return Measured(std::move(source));
}

// Decodes the source again and again on threads threads (0: as the decoder chooses); a decoder
// failure ends the benchmark with its message. `freshMemory`: no block let go before is reused.
void DecodeBenchmark(benchmark::State& state, Source* source, JpegDecodeOptions options,
                     bool freshMemory, int32_t threads) {
  JpegDecodeExtras extras;
  extras.Threads = threads;
  for (auto _ : state) {
    if (freshMemory) {
      state.PauseTiming();
      ReleaseKeptBlocks();
      state.ResumeTiming();
    }
    TMemoryStream bmp;
    try {
      DecodeJpegToBmpWithExtras(source->Jpeg, options, bmp, extras);
    } catch (const Exception& e) {
      state.SkipWithError(e.what());
      break;
    }
    benchmark::DoNotOptimize(bmp.Memory());
  }
  state.counters["MP/s"] =
      benchmark::Counter(source->Megapixels, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["MP"] = source->Megapixels;
}

// Decodes the source into a DiscardingTarget again and again.
void DecodeToSinkBenchmark(benchmark::State& state, Source* source, JpegDecodeOptions options) {
  for (auto _ : state) {
    DiscardingTarget sink;
    source->Jpeg.SetPosition(0);
    try {
      DecodeJpegStream(source->Jpeg, options, sink, {});
    } catch (const Exception& e) {
      state.SkipWithError(e.what());
      break;
    }
  }
  state.counters["MP/s"] =
      benchmark::Counter(source->Megapixels, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["MP"] = source->Megapixels;
}

// The writer-made pictures, made once each when their first benchmark runs.
Source* WriterPicture(const PictureKind& kind) {
  static std::map<std::string, std::unique_ptr<Source>> made;
  std::unique_ptr<Source>& source = made[kind.Name];
  if (!source) source = SourceOf(MakePicture(kind));
  return source.get();
}

void RegisterWriterPictures() {
  for (const PictureKind& kind : PictureKinds()) {
    for (const NamedOptions& set : OptionSets()) {
      benchmark::RegisterBenchmark((std::string("decode/") + kind.Name + "/" + set.Name).c_str(),
                                   [kind, options = set.Options](benchmark::State& state) {
                                     DecodeBenchmark(state, WriterPicture(kind), options, false, 1);
                                   })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
    // The viewer's settings once more, with the rows going to a sized target, not memory.
    const JpegDecodeOptions viewer = OptionSets().front().Options;
    benchmark::RegisterBenchmark((std::string("decode-to-sink/") + kind.Name + "/viewer").c_str(),
                                 [kind, viewer](benchmark::State& state) {
                                   DecodeToSinkBenchmark(state, WriterPicture(kind), viewer);
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
}

// The files of VINDRAL_BENCH_FILES, read now; a file that cannot be read or whose header fails
// is reported and left out.
void RegisterNamedFiles(std::vector<std::unique_ptr<Source>>& files) {
  const char* list = std::getenv("VINDRAL_BENCH_FILES");
  if (list == nullptr) return;
  std::istringstream names(list);
  std::string name;
  while (names >> name) {
    try {
      auto source = std::make_unique<Source>();
      source->Jpeg.LoadFromFile(name);
      files.push_back(Measured(std::move(source)));
    } catch (const Exception& e) {
      std::fprintf(stderr, "decode_bench: %s: %s\n", name.c_str(), e.what());
      continue;
    }
    Source* source = files.back().get();
    const std::string base = std::filesystem::path(name).filename().string();
    for (const NamedOptions& set : OptionSets()) {
      for (const int32_t threads : ThreadCounts()) {
        benchmark::RegisterBenchmark(
            ("file/" + base + "/" + set.Name + "/threads:" + std::to_string(threads)).c_str(),
            DecodeBenchmark, source, set.Options, false, threads)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
      }
    }
    benchmark::RegisterBenchmark(("file/" + base + "/viewer-first-load").c_str(), DecodeBenchmark,
                                 source, OptionSets().front().Options, true, 0)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
}

} // namespace

} // namespace vindral

int main(int argc, char** argv) {
  using namespace vindral;
  std::vector<std::unique_ptr<Source>> files;
  RegisterWriterPictures();
  RegisterNamedFiles(files);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
