// One tick of the panorama renderer on the largest picture panorama mode takes (11000 x 1500),
// seen through the window's start size and through screens from 1280 x 800 to 3840 x 2160. The
// bitmaps are plain buffers laid out bottom-up, with negative strides, as the platform's 32-bit
// bitmaps are.
#include "app/PanoramaRenderer.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace vindral {

namespace {

constexpr int32_t PictureWidth = 11000;
constexpr int32_t PictureHeight = 1500;

// A 32-bit bitmap stored bottom-up: row 0 is the last row in memory.
struct BottomUpBuffer {
  explicit BottomUpBuffer(uint32_t fill) : Pixels(size_t(PictureWidth) * PictureHeight, fill) {}
  uint32_t* Row0() { return Pixels.data() + size_t(PictureHeight - 1) * PictureWidth; }
  static constexpr int32_t Stride = -PictureWidth; // pixels from row 0 to row 1
  std::vector<uint32_t> Pixels;                    // rows bottom-up
};

// Arguments: view width, view height, the "Angle" slider's value, the renderer's threads (0: all
// cores) and its row kernel (a PanoramaKernel; the widest the processor has unless named).
void PanoramaTick(benchmark::State& state) {
  SetPanoramaThreads(int32_t(state.range(3)));
  const auto kernel = PanoramaKernel(state.range(4));
  if (!SetPanoramaKernel(kernel)) {
    state.SkipWithError("kernel not available here");
    return;
  }
  BottomUpBuffer picture(0);
  for (size_t i = 0; i < picture.Pixels.size(); ++i) picture.Pixels[i] = uint32_t(i * 2654435761u);
  BottomUpBuffer view(0xFFFFFFFFu);
  const PanoramaBitmaps bitmaps{picture.Row0(),         BottomUpBuffer::Stride, view.Row0(),
                                BottomUpBuffer::Stride, PictureWidth,           PictureHeight};
  const PanoramaSettings settings{int32_t(state.range(0)), int32_t(state.range(1)),
                                  int32_t(state.range(2)), 0, 1};
  int32_t panoOffset = 0;
  for (auto _ : state) {
    RenderPanoramaTick(bitmaps, settings, panoOffset);
    benchmark::DoNotOptimize(view.Pixels.data());
    benchmark::ClobberMemory();
  }
  // Column steps per tick: rows 0 to Hv - 2 of both halves, Wv + 2 steps a row.
  const double steps = double(settings.ViewHeight - 1) * double(settings.ViewWidth + 2);
  state.counters["steps/s"] =
      benchmark::Counter(steps, benchmark::Counter::kIsIterationInvariantRate);
}

// The common screens with 1, 2, 4 and all threads, and the strongly bent view.
void Views(benchmark::internal::Benchmark* b) {
  const auto kernel = int64_t(WidestPanoramaKernel());
  for (const int64_t threads : {1, 2, 4, 0}) {
    for (const auto& [wv, hv] : {std::pair{640, 480}, {1280, 800}, {1920, 1080}, {3840, 2160}}) {
      b->Args({wv, hv, 2000, threads, kernel});
    }
    b->Args({640, 480, 1, threads, kernel});
  }
}

// Each row kernel this processor runs, on one thread.
void Kernels(benchmark::internal::Benchmark* b) {
  for (const PanoramaKernel k :
       {PanoramaKernel::Extended, PanoramaKernel::Sse2, PanoramaKernel::Avx2,
        PanoramaKernel::Avx512, PanoramaKernel::Neon}) {
    if (PanoramaKernelAvailable(k)) b->Args({1920, 1080, 2000, 1, int64_t(k)});
  }
}

BENCHMARK(PanoramaTick)
    ->ArgNames({"Wv", "Hv", "Angle", "Threads", "Kernel"})
    ->Apply(Views)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(PanoramaTick)
    ->ArgNames({"Wv", "Hv", "Angle", "Threads", "Kernel"})
    ->Apply(Kernels)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

} // namespace vindral

BENCHMARK_MAIN();
