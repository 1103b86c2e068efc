// Colour quantization throughput on a synthetic 4000 x 2000 RGB picture: the two-pass quantizer's
// prescan (counting and choosing 256 colours) and its final pass with and without
// Floyd-Steinberg, and the one-pass quantizer at 256 colours with each dither mode. Rows are
// handed over 16 at a time, as the post-processing controller does with its strips.

#include "JpegInternal.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace vindral {

namespace {

constexpr uint32_t kWidth = 4000;
constexpr uint32_t kHeight = 2000;
constexpr uint32_t kRowsPerCall = 16;

// A picture with smooth gradients, a few sharp-edged bands and mild noise, so that the colours
// spread over the histogram roughly as a photograph's do.
struct Picture {
  std::vector<Sample> pixels;
  std::vector<SampleRow> rows;
  std::vector<Sample> indexes;
  std::vector<SampleRow> outRows;

  Picture() : pixels(size_t{kWidth} * kHeight * 3), indexes(size_t{kWidth} * kHeight) {
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> noise(-6, 6);
    for (uint32_t y = 0; y < kHeight; y++) {
      for (uint32_t x = 0; x < kWidth; x++) {
        Sample* p = &pixels[(size_t{y} * kWidth + x) * 3];
        const int band = (x / 500 + y / 400) % 3;
        const int r = static_cast<int>(x * 255 / kWidth) + (band == 0 ? 40 : 0);
        const int g = static_cast<int>(y * 255 / kHeight) + (band == 1 ? 40 : 0);
        const int b = static_cast<int>((x + y) * 255 / (kWidth + kHeight)) + (band == 2 ? 40 : 0);
        const int v[3] = {r, g, b};
        for (int c = 0; c < 3; c++) {
          const int s = v[c] + noise(rng);
          p[c] = static_cast<Sample>(s < 0 ? 0 : s > 255 ? 255 : s);
        }
      }
    }
    for (uint32_t y = 0; y < kHeight; y++) {
      rows.push_back(&pixels[size_t{y} * kWidth * 3]);
      outRows.push_back(&indexes[size_t{y} * kWidth]);
    }
  }
};

Picture& ThePicture() {
  static Picture picture;
  return picture;
}

// A decompression object with just what the quantizers need.
struct Decoder {
  ErrorManager err{};
  DecompressInfo info{};

  Decoder() {
    info.Err = StdError(&err);
    InitMemoryManager(&info);
  }
  ~Decoder() { DestroyDecompress(&info); }

  // Releases the previous image's quantizer and creates a new one.
  void Create(bool twoPass, DitherMode mode) {
    info.Mem->FreePool(&info, PoolImage);
    BuildRangeLimitTable(&info);
    info.OutColorSpace = ColorSpace::RGB;
    info.OutColorComponents = 3;
    info.OutputWidth = kWidth;
    info.DesiredNumberOfColors = 256;
    info.DitherMode = mode;
    info.Enable2PassQuant = twoPass;
    info.Colormap = nullptr;
    if (twoPass) {
      InitTwoPassQuantizer(&info);
    } else {
      InitOnePassQuantizer(&info);
    }
  }

  // One pass over the whole picture; output rows only when output is true.
  void RunPass(bool prescan, bool output) {
    Picture& picture = ThePicture();
    info.CQuantize->StartPass(&info, prescan);
    for (uint32_t y = 0; y < kHeight; y += kRowsPerCall) {
      info.CQuantize->QuantizeRows(&info, picture.rows.data() + y,
                                   output ? picture.outRows.data() + y : nullptr,
                                   static_cast<int32_t>(kRowsPerCall));
    }
    info.CQuantize->FinishPass(&info);
  }
};

void SetRate(benchmark::State& state, double passesPerIteration) {
  state.counters["MP/s"] = benchmark::Counter(passesPerIteration * kWidth * kHeight / 1e6 *
                                                  static_cast<double>(state.iterations()),
                                              benchmark::Counter::kIsRate);
}

// The prescan: counting every pixel, then the median cut.
void BM_TwoPassPrescan(benchmark::State& state) {
  ThePicture();
  Decoder d;
  for (auto _ : state) {
    state.PauseTiming();
    d.Create(true, DitherMode::FloydSteinberg);
    state.ResumeTiming();
    d.RunPass(true, false);
  }
  SetRate(state, 1);
}

// The final pass alone, starting from an empty cache each time.
void BM_TwoPassMap(benchmark::State& state) {
  const DitherMode mode = static_cast<DitherMode>(state.range(0));
  ThePicture();
  Decoder d;
  for (auto _ : state) {
    state.PauseTiming();
    d.Create(true, mode);
    d.RunPass(true, false);
    state.ResumeTiming();
    d.RunPass(false, true);
  }
  SetRate(state, 1);
}

// What a two-pass decode pays for quantization: prescan and final pass with Floyd-Steinberg,
// counted per pixel of the picture.
void BM_TwoPassWhole(benchmark::State& state) {
  ThePicture();
  Decoder d;
  for (auto _ : state) {
    state.PauseTiming();
    d.Create(true, DitherMode::FloydSteinberg);
    state.ResumeTiming();
    d.RunPass(true, false);
    d.RunPass(false, true);
  }
  SetRate(state, 1);
}

void BM_OnePass(benchmark::State& state) {
  const DitherMode mode = static_cast<DitherMode>(state.range(0));
  ThePicture();
  Decoder d;
  d.Create(false, mode);
  for (auto _ : state) d.RunPass(false, true);
  SetRate(state, 1);
}

BENCHMARK(BM_TwoPassPrescan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoPassMap)
    ->ArgName("dither")
    ->Arg(static_cast<int>(DitherMode::None))
    ->Arg(static_cast<int>(DitherMode::FloydSteinberg))
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoPassWhole)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OnePass)
    ->ArgName("dither")
    ->Arg(static_cast<int>(DitherMode::None))
    ->Arg(static_cast<int>(DitherMode::Ordered))
    ->Arg(static_cast<int>(DitherMode::FloydSteinberg))
    ->Unit(benchmark::kMillisecond);

} // namespace

} // namespace vindral

BENCHMARK_MAIN();
