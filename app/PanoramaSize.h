#pragma once
// Which pictures panorama mode shows, and at what size: the picture size guard, and for a
// picture too large for it the reduced size the decoder can deliver that fits. Header-only and
// free of everything else, so that the command-line decoder can say what the viewer would do.

#include <cstdint>
#include <initializer_list>

namespace vindral {

// The picture sizes that panorama mode shows.
inline constexpr int32_t PanoramaMinWidth = 640;   // narrowest picture
inline constexpr int32_t PanoramaMaxWidth = 11000; // widest picture
inline constexpr int32_t PanoramaMaxHeight = 1500; // highest picture; there is no least height

// The picture size guard: whether a W x H picture may be shown in panorama mode.
constexpr bool PanoramaSizeFits(int32_t width, int32_t height) {
  return !(width < PanoramaMinWidth || width > PanoramaMaxWidth || height > PanoramaMaxHeight);
}

// A side of a picture decoded at 1/denominator: rounded up, as the decoder sizes its output.
constexpr int32_t ScaledSide(int32_t side, int32_t denominator) {
  return int32_t((int64_t{side} + denominator - 1) / denominator);
}

// The size at which panorama mode shows a picture.
struct PanoramaScale {
  int32_t Denominator; // 1: the picture itself; 2, 4 or 8: a copy decoded at that fraction;
                       // 0: no size fits
  int32_t Width;       // the size shown: the picture's or the reduced copy's; 0 x 0 for none
  int32_t Height;
};

// The picture itself when it passes the guard; otherwise the largest reduction of 1/2, 1/4 and
// 1/8 whose output passes it (which makes it at least PanoramaMinWidth wide); otherwise none.
constexpr PanoramaScale ChoosePanoramaScale(int32_t width, int32_t height) {
  if (PanoramaSizeFits(width, height)) return {1, width, height};
  for (const int32_t denominator : {2, 4, 8}) {
    const int32_t scaledWidth = ScaledSide(width, denominator);
    const int32_t scaledHeight = ScaledSide(height, denominator);
    if (PanoramaSizeFits(scaledWidth, scaledHeight))
      return {denominator, scaledWidth, scaledHeight};
  }
  return {0, 0, 0};
}

} // namespace vindral
