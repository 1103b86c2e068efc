// The renderer's tick, with every row kernel the processor has and every thread count, held against
// the straightforward tick bit for bit: the view bitmap and PanoOffset after several ticks, on the
// scenes and faults the recurrences are known for and on a seeded random sweep.
#include "RendererReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace vindral {

namespace {

using namespace renderer_test;

// One way of running a tick: a row kernel and a thread count (0: all cores).
struct Form {
  PanoramaKernel Kernel;
  int32_t Threads;
};

std::string KernelName(PanoramaKernel kernel) {
  switch (kernel) {
  case PanoramaKernel::Extended: return "Extended";
  case PanoramaKernel::Sse2: return "Sse2";
  case PanoramaKernel::Avx2: return "Avx2";
  case PanoramaKernel::Avx512: return "Avx512";
  case PanoramaKernel::Neon: return "Neon";
  }
  return "Unknown";
}

std::string FormName(const Form& f) {
  return KernelName(f.Kernel) +
         (f.Threads == 0 ? "AllThreads" : std::to_string(f.Threads) + "Threads");
}

// Every kernel this build and processor run.
std::vector<PanoramaKernel> AvailableKernels() {
  std::vector<PanoramaKernel> kernels;
  for (const PanoramaKernel k :
       {PanoramaKernel::Extended, PanoramaKernel::Sse2, PanoramaKernel::Avx2,
        PanoramaKernel::Avx512, PanoramaKernel::Neon}) {
    if (PanoramaKernelAvailable(k)) kernels.push_back(k);
  }
  return kernels;
}

// Every kernel this build and processor run, each with 1, 2, 4 and all threads.
std::vector<Form> AvailableForms() {
  std::vector<Form> forms;
  for (const PanoramaKernel k : AvailableKernels()) {
    for (const int32_t threads : {1, 2, 4, 0}) forms.push_back({k, threads});
  }
  return forms;
}

void Use(const Form& f) {
  ASSERT_TRUE(SetPanoramaKernel(f.Kernel));
  SetPanoramaThreads(f.Threads);
}

// Where two view bitmaps first differ, or an empty text.
std::string FirstDifference(const BottomUpBitmap& expected, const BottomUpBitmap& actual) {
  if (expected == actual) return {};
  for (int32_t row = 0; row < expected.Height(); ++row) {
    for (int32_t column = 0; column < expected.Width(); ++column) {
      if (expected.At(row, column) != actual.At(row, column)) {
        return "row " + std::to_string(row) + " column " + std::to_string(column);
      }
    }
  }
  return {};
}

// Runs `ticks` ticks of a scene with the reference and with each form, and requires the same
// view bitmap and PanoOffset after every tick. Returns false on the first difference.
bool SameAsReference(const TickScene& s, const std::vector<Form>& forms, int ticks) {
  BottomUpBitmap picture = CodedPicture(s.W, s.H);
  BottomUpBitmap expected = StartingView(s.W, s.H);
  std::vector<BottomUpBitmap> actual(forms.size(), expected);
  std::vector<int32_t> offsets(forms.size(), s.PanoOffset);
  int32_t expectedOffset = s.PanoOffset;
  const PanoramaSettings settings{s.Wv, s.Hv, s.Angle, s.Stretch, s.Speed};
  for (int tick = 0; tick < ticks; ++tick) {
    ReferenceTick({picture.Row0(), picture.Stride(), expected.Row0(), expected.Stride(), s.W, s.H},
                  settings, expectedOffset);
    for (size_t f = 0; f < forms.size(); ++f) {
      Use(forms[f]);
      RenderPanoramaTick(
          {picture.Row0(), picture.Stride(), actual[f].Row0(), actual[f].Stride(), s.W, s.H},
          settings, offsets[f]);
      const std::string difference = FirstDifference(expected, actual[f]);
      if (!difference.empty() || offsets[f] != expectedOffset) {
        ADD_FAILURE() << s.Name << ", " << FormName(forms[f]) << ", tick " << tick << ": "
                      << (difference.empty() ? "PanoOffset " + std::to_string(offsets[f]) +
                                                   " instead of " + std::to_string(expectedOffset)
                                             : "first differs at " + difference);
        return false;
      }
    }
  }
  return true;
}

class TickForms : public testing::Test {
protected:
  void TearDown() override {
    // Back to the start: the widest kernel and every core.
    SetPanoramaKernel(WidestPanoramaKernel());
    SetPanoramaThreads(0);
  }
};

class KnownScenes : public TickForms, public testing::WithParamInterface<TickScene> {};

TEST_P(KnownScenes, EveryFormDrawsWhatTheStraightforwardTickDraws) {
  SameAsReference(GetParam(), AvailableForms(), 3);
}

constexpr int32_t Int32Min = -2147483647 - 1;

const TickScene Scenes[] = {
    {"WindowStartSize", 2000, 1000, 640, 480, 2000, 0, 0, 7},
    {"FullScreenOnTheLargestPicture", 11000, 1500, 1920, 1080, 2000, 0, 10950, 100},
    {"TurningBackwardsThroughZero", 4000, 800, 1280, 800, 1000, -500, 150, -100},
    {"ColumnSpanNegativeWrapsLeft", 4000, 640, 640, 640, 2000, 1333, 0, 3},
    {"OddSizesTurnedToTheWidth", 700, 333, 641, 97, 1, -700, 700, 0},
    {"HeightOverRowsAboveTwo", 2000, 1000, 640, 300, 2000, 0, 0, 1},
    {"LargestAngleStrongestStretch", 2000, 1000, 640, 480, 3000, -2000, 1999, -1},
    {"AngleOneSwingsOutOfThePicture", 3000, 900, 1280, 720, 1, 0, 10, 0},
    {"AngleSevenStretchedNarrow", 3000, 900, 1280, 720, 7, 1000, 2990, 9},
    {"AngleOneOnH800FlushesRowOffset", 1280, 800, 1280, 800, 1, 0, 0, 0},
    {"AngleOneAtFullHeight", 640, 1500, 640, 1500, 1, 213, 320, -7},
    {"ViewAsHighAsThePicture", 700, 300, 640, 300, 2000, 0, 0, 0},
    {"ViewAsWideAsThePicture", 640, 480, 640, 480, 2000, 0, 0, 0},
    {"ViewWiderAndTallerThanThePicture", 640, 300, 900, 400, 2000, 0, 0, 0},
    {"ViewTwiceAsWideStronglyBent", 700, 200, 1400, 200, 50, -10, 5, 0},
    {"ViewTwiceAsHighTiesInEveryOddRow", 800, 240, 640, 480, 2000, 0, 0, 0},
    {"ViewMuchLargerThanThePicture", 640, 20, 3840, 2160, 2000, 0, 0, 0},
    {"PictureOneRowHigh", 11000, 1, 1920, 1080, 2000, 0, 0, 1},
    {"PictureTwoRowsHigh", 640, 2, 640, 2, 1, -640, 0, 0},
    {"PictureThreeRowsHigh", 700, 3, 700, 3, 1, 0, 0, 0},
    {"OneByOneView", 640, 480, 1, 1, 2000, 0, 0, 0},
    {"OneByTwoView", 640, 480, 1, 2, 2000, 0, 0, 0},
    {"TwoByTwoView", 640, 480, 2, 2, 2000, 0, 0, 0},
    {"NineRowsOneColumnQuarterRows", 640, 5, 1, 9, 2000, 0, 0, 0},
    {"ZeroWideView", 640, 480, 0, 480, 2000, 0, 0, 0},
    {"ZeroAngleDividesByZero", 2000, 1000, 640, 480, 0, 0, 0, 0},
    {"NegativeAngle", 2000, 1000, 640, 480, -300, 0, 0, 0},
    {"ColumnSpanRoundsOutOf32Bits", 640, 5, 1, 4, 2000, -2147483645, 0, 0},
    {"ColumnSpanJustInside32Bits", 640, 5, 1, 4, 2000, -2147483644, 0, 0},
    {"StretchAtTheLeastInteger", 2000, 1000, 640, 480, 2000, Int32Min, 0, 0},
    {"ColumnsLeaving32BitsPartWay", 1000, 100, 1000, 100, 2000, -2147483000, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Scenes, KnownScenes, testing::ValuesIn(Scenes),
                         [](const testing::TestParamInfo<TickScene>& info) {
                           return std::string(info.param.Name);
                         });

// The seeded sweep of scenes (SweepScene), each held against the reference with every kernel, the
// thread count taking each value in turn.
TEST_F(TickForms, ASeededSweepOfScenesGivesTheReferencePixels) {
  Random random(SweepSeed);
  const std::vector<PanoramaKernel> kernels = AvailableKernels();
  constexpr int Scenes = 1500;
  constexpr int32_t ThreadCounts[] = {1, 2, 4, 0};
  std::vector<std::string> names(Scenes);
  for (int i = 0; i < Scenes; ++i) {
    TickScene s = SweepScene(random, i);
    names[size_t(i)] = "sweep scene " + std::to_string(i) + ": " +
                       SceneName({s.W, s.H, s.Wv, s.Hv, s.Angle, s.Stretch, s.PanoOffset}) +
                       " speed " + std::to_string(s.Speed);
    s.Name = names[size_t(i)].c_str();
    std::vector<Form> forms;
    for (const PanoramaKernel k : kernels) {
      forms.push_back({k, ThreadCounts[size_t(i) % std::size(ThreadCounts)]});
    }
    if (!SameAsReference(s, forms, 3)) return;
  }
}

// PanoOffset goes through the renderer's turn and wrap the same way with every thread count.
TEST_F(TickForms, TurnsThroughTheWidthAsTheStepsSay) {
  for (const Form& f : AvailableForms()) {
    Use(f);
    BottomUpBitmap picture = CodedPicture(4000, 10);
    BottomUpBitmap view(4000, 10, White);
    const PanoramaBitmaps bitmaps{
        picture.Row0(), picture.Stride(), view.Row0(), view.Stride(), 4000, 10};
    int32_t offset = 3900;
    const std::vector<int32_t> forwards = {4000, 0, 100};
    for (const int32_t expected : forwards) {
      RenderPanoramaTick(bitmaps, {640, 8, 2000, 0, 100}, offset);
      EXPECT_EQ(offset, expected) << FormName(f);
    }
    const std::vector<int32_t> backwards = {0, 4000, 3900};
    for (const int32_t expected : backwards) {
      RenderPanoramaTick(bitmaps, {640, 8, 2000, 0, -100}, offset);
      EXPECT_EQ(offset, expected) << FormName(f);
    }
  }
}

} // namespace

} // namespace vindral
