// The load path of a dropped file in the real main window on Qt's offscreen platform, beside the
// decode alone of the same file at the viewer's settings (img1's: true colour, fast processing):
//   decode/<picture>          JPEG bytes in memory to the complete BMP, as the picture control
//                             decodes them;
//   load-strip/<picture>      file bytes to picture shown in strip mode: the drop's loading of
//                             the file, the next strip tick (img2 given the picture) and the
//                             window's repaint;
//   load-panorama/<picture>   file bytes to panorama mode ready: the same in panorama mode, with
//                             the switch's set-up of both bitmaps, the first renderer tick and
//                             the view's repaint;
// the loads with the milliseconds of their parts (load_ms: the drop handler's loading of the
// file; switch_ms: the strip tick's return to the mode; tick_ms: the first renderer tick;
// paint_ms: the repaint) and, beside each load, the decode alone of the file (decode_ms; fresh
// memory for the "-first" loads) with the load as a multiple of it (x_decode); and the steps of the
// path one by one (reading the file, loading the BMP into a bitmap, the conversion to 32 bits, a
// new view bitmap). Every load starts from another picture in the window, as a new file does. The
// loads reuse the memory the picture before let go, as in a viewer that has loaded before; the
// "-first" figures give every load fresh memory, as a viewer's first load has (decode-first,
// load-strip-first, load-panorama-first). For a picture too large for panorama mode's size guard,
// which panorama mode shows as a reduced copy:
//   switch-reduced/<picture> the first switch into panorama mode from strip mode: the click
//                            (switch_ms: the copy's decode and the set-up), the first renderer
//                            tick and the view's repaint; beside each switch the whole-process
//                            run of `vindral-decode --viewer --scale 1/D` on the same file
//                            (tool_ms), and the switch as a multiple of it (x_tool);
//   tick-reduced/<picture>   a panorama tick of the copy with its repaint in a full-HD window.
// Pictures: 11000 x 1500, 4000 x 800 and a camera's 8192 x 4096 made by the JPEG test writer,
// and every JPEG file named in VINDRAL_BENCH_FILES (space-separated). The window has its start
// size.
#include "JpegDecodeCore.h"
#include "JpegTestWriter.h"
#include "JpgImg.h"
#include "app/MainForm.h"
#include "base/Blocks.h"
#include "slider/slider.h"
#include "ui/Forms.h"

#include <QWidget>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vindral {

namespace {

using testjpeg::Bytes;

constexpr int kTile = 256; // side of the picture whose coefficients are repeated over a picture

// A photograph-like tile: a gradient with a quarter of noise, so that every band has data.
testjpeg::Picture TilePicture() {
  testjpeg::Picture picture = testjpeg::GradientPicture(kTile, kTile, 3);
  const testjpeg::Picture noise = testjpeg::NoisePicture(kTile, kTile, 3, 11);
  for (size_t i = 0; i < picture.Samples.size(); i++) {
    picture.Samples[i] = static_cast<uint8_t>((picture.Samples[i] * 3 + noise.Samples[i]) / 4);
  }
  return picture;
}

// A baseline 4:2:0 colour JPEG of the given size: the tile's blocks repeated over it.
Bytes MakeJpeg(int width, int height) {
  const auto layout = testjpeg::YCbCrComponents(2, 2);
  const testjpeg::CoefImage tile = testjpeg::CoefImageFromPicture(
      TilePicture(), layout, testjpeg::TypicalQuantSlots(), testjpeg::ColorTransform::YCbCr);
  testjpeg::CoefImage image(width, height, layout);
  image.Quant = tile.Quant;
  for (int ci = 0; ci < 3; ci++) {
    for (int by = 0; by < image.PaddedBlocksHigh(ci); by++) {
      for (int bx = 0; bx < image.PaddedBlocksWide(ci); bx++) {
        image.At(ci, bx, by) = tile.At(ci, bx % tile.BlocksWide(ci), by % tile.BlocksHigh(ci));
      }
    }
  }
  return testjpeg::WriteBaseline(image);
}

// A folder of the benchmark's own for the files it makes, removed at the end.
class ScratchFolder {
public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vindral-load-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // Writes the bytes as a file of the folder; returns its full name.
  std::string Write(const std::string& name, const Bytes& bytes) const {
    const std::string file = (path_ / name).string();
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file);
    return file;
  }

private:
  std::filesystem::path path_; // the folder
};

ScratchFolder& Scratch() {
  static ScratchFolder folder;
  return folder;
}

// img1's decoding options.
JpegDecodeOptions ViewerOptions() {
  JpegDecodeOptions options;
  options.NumOfColors = TNumOfColors::TrueColor;
  options.FastProcessing = true;
  return options;
}

// The file that each load starts from: another, small picture in the window.
const std::string& OtherFile() {
  static const std::string file = Scratch().Write("other.jpg", MakeJpeg(640, 96));
  return file;
}

// The main window at its start size with its controls unlocked; the real timers are kept from
// ticking on their own.
std::unique_ptr<TMainForm> Window() {
  auto form = std::make_unique<TMainForm>(nullptr);
  for (TTimer* timer : {form->Timermove, form->TimerPano, form->Timermenu})
    timer->SetInterval(3600 * 1000);
  form->Show();
  form->SetBounds(0, 0, 640, 480);
  Application->ProcessMessages();
  return form;
}

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Milliseconds spent in each part of drops.
struct DropTimes {
  double Load = 0;   // the drop handler's steps: the file read and decoded into img1
  double Switch = 0; // the strip timer's next tick: the return to the mode
  double Tick = 0;   // panorama mode's first renderer tick
  double Paint = 0;  // the repaint
};

// What a drop of one file does in the window, up to the picture on screen: the drop handler's
// steps, the strip timer's next tick, and, in panorama mode, the first renderer tick; then the
// repaint. Adds the time of each to `times`.
void Drop(TMainForm& form, const std::string& file, DropTimes& times) {
  auto start = Clock::now();
  form.ModeFlag = form.ModeFlag == PanoramaMode ? PendingPanorama : PendingStrip;
  form.Timermove->SetEnabled(true);
  form.TimerPano->SetEnabled(false);
  form.img1->SetFileName(file);
  times.Load += MillisecondsSince(start);
  start = Clock::now();
  form.TimermoveTimer(form.Timermove);
  times.Switch += MillisecondsSince(start);
  if (form.ModeFlag == PanoramaMode) {
    start = Clock::now();
    form.TimerPanoTimer(form.TimerPano);
    times.Tick += MillisecondsSince(start);
    start = Clock::now();
    form.imgpan->Repaint();
  } else {
    start = Clock::now();
    form.Widget()->repaint();
  }
  times.Paint += MillisecondsSince(start);
}

void Drop(TMainForm& form, const std::string& file) {
  DropTimes ignored;
  Drop(form, file, ignored);
}

// One picture of the benchmark: its file and its bytes in memory.
struct Source {
  std::string File;   // full name of the file
  TMemoryStream Jpeg; // the file's bytes
  int32_t Width;      // the picture's size
  int32_t Height;
  double Megapixels; // width x height / 10^6
};

void CountPixels(benchmark::State& state, const Source& source) {
  state.counters["MP"] = source.Megapixels;
}

void Decode(benchmark::State& state, Source* source, bool freshMemory) {
  const JpegDecodeOptions options = ViewerOptions();
  for (auto _ : state) {
    if (freshMemory) {
      state.PauseTiming();
      ReleaseKeptBlocks();
      state.ResumeTiming();
    }
    TMemoryStream bmp;
    DecodeJpegToBmp(source->Jpeg, options, bmp, {});
    benchmark::DoNotOptimize(bmp.Memory());
  }
  CountPixels(state, *source);
}

// Drop to picture on screen; `panorama` chooses the mode the window is in. `freshMemory`: no
// block let go before is reused.
void Load(benchmark::State& state, Source* source, bool panorama, bool freshMemory) {
  auto form = Window();
  Drop(*form, OtherFile());
  if (panorama) form->ButtonPano->Click();
  if ((form->ModeFlag == PanoramaMode) != panorama) {
    state.SkipWithError("the window is not in the mode wanted");
    return;
  }
  const JpegDecodeOptions options = ViewerOptions();
  DropTimes times;
  double decodeMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The decode alone of the same file between two loads, so that both meet the machine as it
    // is at that moment: their ratio holds where the machine's speed drifts between benchmarks.
    if (freshMemory) ReleaseKeptBlocks();
    const auto start = Clock::now();
    TMemoryStream bmp;
    DecodeJpegToBmp(source->Jpeg, options, bmp, {});
    decodeMs += MillisecondsSince(start);
    bmp.Clear();
    Drop(*form, OtherFile());
    if (freshMemory) ReleaseKeptBlocks();
    state.ResumeTiming();
    Drop(*form, source->File, times);
  }
  if ((form->ModeFlag == PanoramaMode) != panorama) state.SkipWithError("the mode was lost");
  CountPixels(state, *source);
  // Where the time went, in milliseconds per load, and the whole as a multiple of the decode.
  const double loads = double(state.iterations());
  state.counters["load_ms"] = times.Load / loads;
  state.counters["switch_ms"] = times.Switch / loads;
  state.counters["tick_ms"] = times.Tick / loads;
  state.counters["paint_ms"] = times.Paint / loads;
  state.counters["decode_ms"] = decodeMs / loads;
  state.counters["x_decode"] = (times.Load + times.Switch + times.Tick + times.Paint) / decodeMs;
}

// The whole-process decode of the file by vindral-decode at the viewer's settings and
// 1/denominator, from its start to its exit: milliseconds.
double ToolMilliseconds(const std::string& file, int32_t denominator) {
  static const std::string out = Scratch().Write("tool-out.bmp", {});
  const std::string scale = "1/" + std::to_string(denominator);
  std::vector<std::string> words = {
      VINDRAL_DECODE_PROGRAM, "--viewer", "--scale", scale, file, out};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t child = 0;
  int status = 0;
  if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0 ||
      waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("vindral-decode failed on " + file);
  return MillisecondsSince(start);
}

// The reduction panorama mode shows the picture at; SkipWithError when it is shown as it is.
int32_t ReducedDenominator(benchmark::State& state, const Source& source) {
  const int32_t denominator = ChoosePanoramaScale(source.Width, source.Height).Denominator;
  if (denominator < 2) state.SkipWithError("panorama mode shows the picture as it is");
  return denominator;
}

void SwitchReduced(benchmark::State& state, Source* source) {
  const int32_t denominator = ReducedDenominator(state, *source);
  if (denominator < 2) return;
  auto form = Window();
  double switchMs = 0, tickMs = 0, paintMs = 0, toolMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    toolMs += ToolMilliseconds(source->File, denominator);
    // A new load in strip mode: no copy yet.
    Drop(*form, source->File);
    state.ResumeTiming();
    auto start = Clock::now();
    form->ButtonPano->Click();
    switchMs += MillisecondsSince(start);
    start = Clock::now();
    form->TimerPanoTimer(form->TimerPano);
    tickMs += MillisecondsSince(start);
    start = Clock::now();
    form->imgpan->Repaint();
    paintMs += MillisecondsSince(start);
    state.PauseTiming();
    if (form->ModeFlag != PanoramaMode) state.SkipWithError("panorama mode did not come");
    form->ButtonPano->Click();
    state.ResumeTiming();
  }
  CountPixels(state, *source);
  const double switches = double(state.iterations());
  state.counters["switch_ms"] = switchMs / switches;
  state.counters["tick_ms"] = tickMs / switches;
  state.counters["paint_ms"] = paintMs / switches;
  state.counters["tool_ms"] = toolMs / switches;
  state.counters["x_tool"] = (switchMs + tickMs + paintMs) / toolMs;
}

void TickReduced(benchmark::State& state, Source* source) {
  if (ReducedDenominator(state, *source) < 2) return;
  auto form = Window();
  form->SetBounds(0, 0, 1920, 1080);
  Drop(*form, source->File);
  form->FormResize(form.get());
  form->ButtonPano->Click();
  if (form->ModeFlag != PanoramaMode) state.SkipWithError("panorama mode did not come");
  form->slidespeed->SetValue(5);
  for (auto _ : state) {
    form->TimerPanoTimer(form->TimerPano);
    form->imgpan->Repaint();
  }
  state.counters["Wv"] = form->imgpan->Width();
  state.counters["Hv"] = form->imgpan->Height();
}

// The steps one by one.
void ReadFile(benchmark::State& state, Source* source) {
  TMemoryStream bytes;
  for (auto _ : state) {
    bytes.LoadFromFile(source->File);
    benchmark::DoNotOptimize(bytes.Memory());
  }
  CountPixels(state, *source);
}

void LoadBitmap(benchmark::State& state, Source* source) {
  TMemoryStream bmp;
  DecodeJpegToBmp(source->Jpeg, ViewerOptions(), bmp, {});
  for (auto _ : state) {
    TBitmap bitmap;
    bmp.SetPosition(0);
    bitmap.LoadFromStream(bmp);
    benchmark::DoNotOptimize(bitmap.ScanLine(0));
  }
  CountPixels(state, *source);
}

void To32Bits(benchmark::State& state, Source* source) {
  TMemoryStream bmp;
  DecodeJpegToBmp(source->Jpeg, ViewerOptions(), bmp, {});
  TBitmap loaded;
  loaded.LoadFromStream(bmp);
  for (auto _ : state) {
    state.PauseTiming();
    TBitmap bitmap;
    bitmap.Assign(loaded);
    bitmap.ScanLine(0); // a picture of its own, as img1's is
    state.ResumeTiming();
    bitmap.SetPixelFormat(pf32bit);
    benchmark::DoNotOptimize(bitmap.ScanLine(0));
  }
  CountPixels(state, *source);
}

void NewViewBitmap(benchmark::State& state, Source* source) {
  const JpegHeaderFacts facts = ReadJpegHeader(source->Jpeg);
  for (auto _ : state) {
    TBitmap view;
    view.SetPixelFormat(pf32bit);
    view.SetSize(int(facts.Width), int(facts.Height));
    benchmark::DoNotOptimize(view.ScanLine(0));
  }
  CountPixels(state, *source);
}

void Register(Source* source, const std::string& name) {
  const auto add = [&](const std::string& what, auto&& function) {
    benchmark::RegisterBenchmark((what + "/" + name).c_str(), function)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  };
  add("decode", [source](benchmark::State& state) { Decode(state, source, false); });
  add("load-strip", [source](benchmark::State& state) { Load(state, source, false, false); });
  add("load-panorama", [source](benchmark::State& state) { Load(state, source, true, false); });
  add("decode-first", [source](benchmark::State& state) { Decode(state, source, true); });
  add("load-strip-first", [source](benchmark::State& state) { Load(state, source, false, true); });
  add("load-panorama-first",
      [source](benchmark::State& state) { Load(state, source, true, true); });
  add("step-read-file", [source](benchmark::State& state) { ReadFile(state, source); });
  add("step-load-bmp", [source](benchmark::State& state) { LoadBitmap(state, source); });
  add("step-to-32-bits", [source](benchmark::State& state) { To32Bits(state, source); });
  add("step-new-view", [source](benchmark::State& state) { NewViewBitmap(state, source); });
  if (ChoosePanoramaScale(source->Width, source->Height).Denominator < 2) return;
  add("switch-reduced", [source](benchmark::State& state) { SwitchReduced(state, source); });
  add("tick-reduced", [source](benchmark::State& state) { TickReduced(state, source); });
}

std::unique_ptr<Source> SourceOfFile(const std::string& file) {
  auto source = std::make_unique<Source>();
  source->File = file;
  source->Jpeg.LoadFromFile(file);
  const JpegHeaderFacts facts = ReadJpegHeader(source->Jpeg);
  source->Width = int32_t(facts.Width);
  source->Height = int32_t(facts.Height);
  source->Megapixels = double(facts.Width) * facts.Height / 1e6;
  return source;
}

void RegisterAll(std::vector<std::unique_ptr<Source>>& sources) {
  for (const auto& [width, height] :
       {std::pair{11000, 1500}, std::pair{4000, 800}, std::pair{8192, 4096}}) {
    const std::string name = std::to_string(width) + "x" + std::to_string(height);
    sources.push_back(SourceOfFile(Scratch().Write(name + ".jpg", MakeJpeg(width, height))));
    Register(sources.back().get(), name);
  }
  const char* list = std::getenv("VINDRAL_BENCH_FILES");
  if (list == nullptr) return;
  std::istringstream names(list);
  std::string file;
  while (names >> file) {
    try {
      sources.push_back(SourceOfFile(file));
    } catch (const Exception& e) {
      std::fprintf(stderr, "load_bench: %s: %s\n", file.c_str(), e.what());
      continue;
    }
    Register(sources.back().get(), std::filesystem::path(file).filename().string());
  }
}

} // namespace

} // namespace vindral

int main(int argc, char** argv) {
  using namespace vindral;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TApplication application;
  application.Initialize();
  RegisterSliderClasses();
  RegisterJpegImageClasses();
  std::vector<std::unique_ptr<Source>> sources;
  RegisterAll(sources);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
