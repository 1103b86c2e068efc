// Our decode beside two independent decoders, timed as black boxes in the same run: ffmpeg's
// JPEG decoder through libavcodec on one thread (its native planar output) and stb_image (its
// interleaved output), on every JPEG file named in VINDRAL_BENCH_FILES and on a 4096 x 4096 4:2:0
// picture with a restart marker after every MCU row, made by the JPEG test writer. Ours decodes
// to a complete BMP with the viewer's settings on 1, 2 and 4 threads, and with the control's
// start values (256 colours, two-pass) and true colour with the same inverse DCT and upsampling.
// After the benchmarks it prints the medians' ratios that the decoder's targets speak of.

#include "JpegDecodeCore.h"
#include "JpegTestWriter.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
}
#include <stb/stb_image.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace vindral {

namespace {

// A picture to decode, with the name its benchmarks carry.
struct Picture {
  std::string Name;
  std::vector<uint8_t> Bytes;
};

// ffmpeg's decoder with one thread, kept open across decodes as a viewer would keep it.
class FfmpegDecoder {
public:
  FfmpegDecoder() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    context_ = avcodec_alloc_context3(codec);
    context_->thread_count = 1;
    if (avcodec_open2(context_, codec, nullptr) < 0) std::abort();
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
  }
  ~FfmpegDecoder() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&context_);
  }
  FfmpegDecoder(const FfmpegDecoder&) = delete;
  FfmpegDecoder& operator=(const FfmpegDecoder&) = delete;

  // Decodes one file; false when ffmpeg gives no picture.
  bool Decode(const std::vector<uint8_t>& bytes) {
    packet_->data = const_cast<uint8_t*>(bytes.data());
    packet_->size = static_cast<int>(bytes.size());
    const bool ok =
        avcodec_send_packet(context_, packet_) >= 0 && avcodec_receive_frame(context_, frame_) >= 0;
    benchmark::DoNotOptimize(frame_->data[0]);
    av_frame_unref(frame_);
    return ok;
  }

private:
  AVCodecContext* context_;
  AVPacket* packet_;
  AVFrame* frame_;
};

void FfmpegBenchmark(benchmark::State& state, const Picture* picture) {
  FfmpegDecoder decoder;
  for (auto _ : state) {
    if (!decoder.Decode(picture->Bytes)) state.SkipWithError("ffmpeg decodes no picture");
  }
}

void StbBenchmark(benchmark::State& state, const Picture* picture) {
  for (auto _ : state) {
    int width, height, channels;
    stbi_uc* pixels =
        stbi_load_from_memory(picture->Bytes.data(), static_cast<int>(picture->Bytes.size()),
                              &width, &height, &channels, 0);
    if (pixels == nullptr) state.SkipWithError("stb_image decodes no picture");
    stbi_image_free(pixels);
  }
}

void OursBenchmark(benchmark::State& state, const Picture* picture, JpegDecodeOptions options,
                   int32_t threads) {
  TMemoryStream jpeg;
  jpeg.WriteBuffer(picture->Bytes.data(), static_cast<int64_t>(picture->Bytes.size()));
  JpegDecodeExtras extras;
  extras.Threads = threads;
  for (auto _ : state) {
    TMemoryStream bmp;
    try {
      DecodeJpegToBmpWithExtras(jpeg, options, bmp, extras);
    } catch (const Exception& e) {
      state.SkipWithError(e.what());
      break;
    }
    benchmark::DoNotOptimize(bmp.Memory());
  }
}

JpegDecodeOptions Viewer() {
  JpegDecodeOptions o;
  o.NumOfColors = TNumOfColors::TrueColor;
  o.FastProcessing = true;
  return o;
}

JpegDecodeOptions TrueColourAccurate() {
  JpegDecodeOptions o;
  o.NumOfColors = TNumOfColors::TrueColor;
  return o;
}

// 4096 x 4096 4:2:0 with a restart marker after every MCU row: a gradient and noise picture's
// blocks repeated (the writer's textbook DCT is too slow for 16 megapixels).
Picture RestartPicture() {
  constexpr int kSize = 4096, kTile = 256;
  const auto layout = testjpeg::YCbCrComponents(2, 2);
  testjpeg::Picture tile = testjpeg::GradientPicture(kTile, kTile, 3);
  const testjpeg::Picture noise = testjpeg::NoisePicture(kTile, kTile, 3, 3);
  for (size_t i = 0; i < tile.Samples.size(); i++) {
    tile.Samples[i] = static_cast<uint8_t>((tile.Samples[i] * 3 + noise.Samples[i]) / 4);
  }
  const testjpeg::CoefImage small = testjpeg::CoefImageFromPicture(
      tile, layout, testjpeg::TypicalQuantSlots(), testjpeg::ColorTransform::YCbCr);
  const testjpeg::CoefImage image = testjpeg::RepeatTile(small, kSize, kSize);
  return {"restart-every-row-4096x4096",
          testjpeg::WriteBaseline(image, {.RestartInterval = kSize / 16})};
}

std::vector<Picture> Pictures() {
  std::vector<Picture> pictures;
  if (const char* list = std::getenv("VINDRAL_BENCH_FILES")) {
    std::istringstream names(list);
    for (std::string name; names >> name;) {
      TMemoryStream file;
      try {
        file.LoadFromFile(name);
      } catch (const Exception& e) {
        std::fprintf(stderr, "compare_bench: %s: %s\n", name.c_str(), e.what());
        continue;
      }
      const uint8_t* bytes = file.Memory();
      pictures.push_back({std::filesystem::path(name).filename().string(),
                          std::vector<uint8_t>(bytes, bytes + file.Size())});
    }
  }
  pictures.push_back(RestartPicture());
  return pictures;
}

// The decoders of one picture, each a benchmark named picture/decoder.
void Register(const Picture* p) {
  const auto add = [](const std::string& name, auto&& run) {
    benchmark::RegisterBenchmark(name.c_str(), run)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(7)
        ->ReportAggregatesOnly(true);
  };
  add(p->Name + "/ffmpeg-1-thread", [p](benchmark::State& s) { FfmpegBenchmark(s, p); });
  add(p->Name + "/stb_image", [p](benchmark::State& s) { StbBenchmark(s, p); });
  for (const int32_t threads : {1, 2, 4}) {
    add(p->Name + "/ours-viewer-" + std::to_string(threads) + "-threads",
        [p, threads](benchmark::State& s) { OursBenchmark(s, p, Viewer(), threads); });
  }
  add(p->Name + "/ours-truecolour-1-thread",
      [p](benchmark::State& s) { OursBenchmark(s, p, TrueColourAccurate(), 1); });
  add(p->Name + "/ours-256-two-pass-1-thread",
      [p](benchmark::State& s) { OursBenchmark(s, p, JpegDecodeOptions{}, 1); });
}

// Keeps every median beside printing as the console does.
class MedianReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.aggregate_name == "median")
        medians_[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The median of picture/decoder, 0 when it did not run.
  double Median(const std::string& picture, const std::string& decoder) const {
    const auto it = medians_.find(picture + "/" + decoder);
    return it == medians_.end() ? 0 : it->second;
  }

private:
  std::map<std::string, double> medians_;
};

void PrintRatio(const MedianReporter& r, const std::string& picture, const char* what,
                const std::string& ours, const std::string& theirs) {
  const double a = r.Median(picture, ours), b = r.Median(picture, theirs);
  if (a == 0 || b == 0) return;
  std::printf("  %-28s %-46s %6.2f ms / %6.2f ms = %.2f x\n", picture.c_str(), what, a, b, a / b);
}

} // namespace

} // namespace vindral

int main(int argc, char** argv) {
  using namespace vindral;
  const std::vector<Picture> pictures = Pictures();
  for (const Picture& p : pictures) Register(&p);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nRatios of medians (ours over the other):\n");
  for (const Picture& p : pictures) {
    for (const int threads : {1, 2, 4}) {
      const std::string ours = "ours-viewer-" + std::to_string(threads) + "-threads";
      PrintRatio(reporter, p.Name,
                 ("viewer, " + std::to_string(threads) + " threads / ffmpeg 1 thread").c_str(),
                 ours, "ffmpeg-1-thread");
    }
    PrintRatio(reporter, p.Name, "viewer, 1 thread / stb_image", "ours-viewer-1-threads",
               "stb_image");
    PrintRatio(reporter, p.Name, "256 colours two-pass / true colour (1 thread)",
               "ours-256-two-pass-1-thread", "ours-truecolour-1-thread");
  }
  benchmark::Shutdown();
  return 0;
}
