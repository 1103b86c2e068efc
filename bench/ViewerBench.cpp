// The viewer's timer ticks in the real main window on Qt's offscreen platform: one panorama tick
// (TimerPanoTimer, render and the mark for repainting) for the largest picture panorama mode
// takes, through the window's start size and a full-HD window, with and without the repaint that
// follows; the same tick at speed 0 with nothing changing (the idle tick); and one strip tick
// (TimermoveTimer) with its repaint. At QT_SCALE_FACTOR=2 (scripts/bench runs it so too) the
// 1920 x 1080 window is 3840 x 2160 device pixels, and so are the strip and the view it draws.
#include "JpgImg.h"
#include "app/MainForm.h"
#include "slider/slider.h"
#include "ui/Forms.h"

#include <QWidget>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace vindral {

namespace {

// A picture of the given size whose pixels differ, as a photograph's do.
TBitmap NoisePicture(int width, int height) {
  TBitmap bitmap;
  bitmap.SetSize(width, height);
  uint32_t seed = 12345;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < 3 * width; ++x) {
      seed = seed * 1664525u + 1013904223u;
      row[x] = uint8_t(seed >> 24);
    }
  }
  return bitmap;
}

// The main window, shown at the given outer size, with the picture in img1 and its controls
// unlocked; the real timers are kept from ticking on their own.
std::unique_ptr<TMainForm> Window(int width, int height, int pictureWidth, int pictureHeight) {
  auto form = std::make_unique<TMainForm>(nullptr);
  for (TTimer* timer : {form->Timermove, form->TimerPano, form->Timermenu})
    timer->SetInterval(3600 * 1000);
  form->Show();
  form->SetBounds(0, 0, width, height);
  form->img1->Picture()->Assign(NoisePicture(pictureWidth, pictureHeight));
  form->img1Progress(form->img1);
  form->FormResize(form.get());
  Application->ProcessMessages();
  return form;
}

// Arguments: window width, window height, whether the repaint is measured too.
void PanoramaTick(benchmark::State& state) {
  auto form = Window(int(state.range(0)), int(state.range(1)), 11000, 1500);
  form->ButtonPano->Click();
  if (form->ModeFlag != PanoramaMode) state.SkipWithError("panorama mode did not come");
  form->slidespeed->SetValue(5);
  const bool repaint = state.range(2) != 0;
  for (auto _ : state) {
    form->TimerPanoTimer(form->TimerPano);
    if (repaint) form->imgpan->Repaint();
  }
  state.counters["Wv"] = form->imgpan->Width();
  state.counters["Hv"] = form->imgpan->Height();
}

BENCHMARK(PanoramaTick)
    ->ArgNames({"window_w", "window_h", "repaint"})
    ->Args({640, 480, 0})
    ->Args({640, 480, 1})
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Unit(benchmark::kMillisecond);

// The idle tick: panorama mode at speed 0 with nothing changing, so that every tick after the
// first has the inputs of the last drawing. Arguments: window width, window height.
void IdlePanoramaTick(benchmark::State& state) {
  auto form = Window(int(state.range(0)), int(state.range(1)), 11000, 1500);
  form->ButtonPano->Click();
  if (form->ModeFlag != PanoramaMode) state.SkipWithError("panorama mode did not come");
  form->slidespeed->SetValue(0);
  form->TimerPanoTimer(form->TimerPano);
  form->imgpan->Repaint();
  for (auto _ : state) {
    form->TimerPanoTimer(form->TimerPano);
    Application->ProcessMessages(); // a repaint, when the tick asked for one
  }
  state.counters["Wv"] = form->imgpan->Width();
  state.counters["Hv"] = form->imgpan->Height();
}

BENCHMARK(IdlePanoramaTick)
    ->ArgNames({"window_w", "window_h"})
    ->Args({640, 480})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond);

// Arguments: window width, window height, picture width, picture height.
void StripTick(benchmark::State& state) {
  auto form =
      Window(int(state.range(0)), int(state.range(1)), int(state.range(2)), int(state.range(3)));
  form->slidespeed->SetValue(7);
  for (auto _ : state) {
    form->TimermoveTimer(form->Timermove);
    form->Widget()->repaint();
  }
}

BENCHMARK(StripTick)
    ->ArgNames({"window_w", "window_h", "picture_w", "picture_h"})
    ->Args({640, 480, 11000, 1500})
    ->Args({1920, 1080, 11000, 1500})
    ->Args({640, 480, 4000, 800})
    ->Unit(benchmark::kMillisecond);

} // namespace

} // namespace vindral

int main(int argc, char** argv) {
  using namespace vindral;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  benchmark::Initialize(&argc, argv);
  TApplication application;
  application.Initialize();
  RegisterSliderClasses();
  RegisterJpegImageClasses();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
