// Prints one line per seeded scene: the scene and a hash of the view bitmap and PanoOffset after
// three ticks, drawn with every kernel the build and the processor have, which must agree (the
// program fails where they do not). scripts/test-cross compares the lines of an x86-64 build with
// those of other processors, so that every processor is shown to draw the same pixels.
//
//   renderer_scene_hashes [SWEEP_SCENES [ODD_HEIGHT_SCENES]]   (default 1000 and 300)

#include "RendererReference.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace vindral {

namespace {

using namespace renderer_test;

// FNV-1a over the view bitmap's pixels and the final turn.
uint64_t HashOf(const BottomUpBitmap& view, int32_t panoOffset) {
  uint64_t hash = 0xCBF29CE484222325u;
  auto add = [&hash](uint32_t word) {
    for (int byte = 0; byte < 4; ++byte) {
      hash ^= (word >> (8 * byte)) & 0xFFu;
      hash *= 0x100000001B3u;
    }
  };
  for (int32_t row = 0; row < view.Height(); ++row) {
    for (int32_t column = 0; column < view.Width(); ++column) add(view.At(row, column));
  }
  add(uint32_t(panoOffset));
  return hash;
}

// The hash of three ticks of a scene with one kernel.
uint64_t TicksHash(const TickScene& s, PanoramaKernel kernel) {
  SetPanoramaKernel(kernel);
  BottomUpBitmap picture = CodedPicture(s.W, s.H);
  BottomUpBitmap view = StartingView(s.W, s.H);
  int32_t offset = s.PanoOffset;
  for (int tick = 0; tick < 3; ++tick) {
    RenderPanoramaTick({picture.Row0(), picture.Stride(), view.Row0(), view.Stride(), s.W, s.H},
                       {s.Wv, s.Hv, s.Angle, s.Stretch, s.Speed}, offset);
  }
  return HashOf(view, offset);
}

// Prints the scene's line; false when the kernels disagree.
bool PrintScene(const TickScene& s) {
  std::vector<uint64_t> hashes;
  for (const PanoramaKernel k :
       {PanoramaKernel::Extended, PanoramaKernel::Sse2, PanoramaKernel::Avx2,
        PanoramaKernel::Avx512, PanoramaKernel::Neon}) {
    if (PanoramaKernelAvailable(k)) hashes.push_back(TicksHash(s, k));
  }
  bool agree = true;
  for (const uint64_t h : hashes) agree = agree && h == hashes[0];
  std::printf("%s picture %dx%d view %dx%d angle %d stretch %d turn %d speed %d: %016llx%s\n",
              s.Name, s.W, s.H, s.Wv, s.Hv, s.Angle, s.Stretch, s.PanoOffset, s.Speed,
              (unsigned long long)hashes[0], agree ? "" : " (the kernels disagree)");
  return agree;
}

} // namespace

} // namespace vindral

int main(int argc, char** argv) {
  using namespace vindral;
  using namespace vindral::renderer_test;
  const int sweepScenes = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int oddScenes = argc > 2 ? std::atoi(argv[2]) : 300;
  bool agree = true;
  Random random(SweepSeed);
  for (int i = 0; i < sweepScenes; ++i) {
    TickScene s = SweepScene(random, i);
    s.Name = "sweep";
    agree = PrintScene(s) && agree;
  }
  for (const Scene& odd : OddHeightSmallAngleScenes(oddScenes)) {
    agree = PrintScene(
                {"odd", odd.W, odd.H, odd.Wv, odd.Hv, odd.Angle, odd.Stretch, odd.PanoOffset, 0}) &&
            agree;
  }
  return agree ? 0 : 1;
}
