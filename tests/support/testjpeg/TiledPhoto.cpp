#include "testjpeg/TiledPhoto.h"

#include "testjpeg/Pixels.h"

namespace vindral {

namespace testjpeg {

namespace {

constexpr int kTile = 256; // side of the picture whose coefficients are repeated

Picture TilePicture(int channels) {
  Picture picture = GradientPicture(kTile, kTile, channels);
  const Picture noise = NoisePicture(kTile, kTile, channels, 11);
  for (size_t i = 0; i < picture.Samples.size(); i++) {
    picture.Samples[i] = static_cast<uint8_t>((picture.Samples[i] * 3 + noise.Samples[i]) / 4);
  }
  return picture;
}

} // namespace

// The tile is a whole number of MCUs for every sampling, so its blocks line up when repeated.
CoefImage TiledPhoto(int width, int height, const std::vector<FrameComponent>& layout) {
  const int channels = static_cast<int>(layout.size());
  const CoefImage tile =
      CoefImageFromPicture(TilePicture(channels), layout, TypicalQuantSlots(),
                           channels == 3 ? ColorTransform::YCbCr : ColorTransform::None);
  return RepeatTile(tile, width, height);
}

} // namespace testjpeg

} // namespace vindral
