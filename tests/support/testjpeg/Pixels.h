// Pixels in, coefficients out: test pictures, colour conversion, downsampling, the forward DCT
// and quantization of the JPEG test writer.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "testjpeg/CoefImage.h"
#include "testjpeg/Segments.h"

namespace vindral {

namespace testjpeg {

// A picture with interleaved channels (1 grey, 3 RGB, or any count taken as is).
struct Picture {
  int Width = 0;                  // width in pixels
  int Height = 0;                 // height in pixels
  int Channels = 1;               // samples per pixel
  std::vector<uint8_t> Samples{}; // rows top to bottom, pixels left to right, channels interleaved

  uint8_t& At(int x, int y, int c = 0) { return Samples[Index(x, y, c)]; }
  uint8_t At(int x, int y, int c = 0) const { return Samples[Index(x, y, c)]; }

private:
  size_t Index(int x, int y, int c) const {
    return (static_cast<size_t>(y) * Width + x) * Channels + c;
  }
};

// One component's samples at its own resolution.
struct Plane {
  int Width = 0;                  // samples per line
  int Height = 0;                 // lines
  std::vector<uint8_t> Samples{}; // rows top to bottom

  uint8_t At(int x, int y) const { return Samples[static_cast<size_t>(y) * Width + x]; }
};

// Test pictures. Gradient: channel c runs from 0 at the left (c even) or top (c odd) to 255 at
// the other edge. Checkerboard: cells of `cell` pixels, 16 and 240, the top-left one dark, each
// channel's cells shifted by c. Noise: independent samples from a PRNG seeded with `seed`.
Picture GradientPicture(int width, int height, int channels);
Picture CheckerboardPicture(int width, int height, int cell, int channels);
Picture NoisePicture(int width, int height, int channels, uint64_t seed);

// Forward DCT of one 8x8 block of level-shifted samples, natural order in and out: the textbook
// formula of T.81 A.3.3 in double precision. out[v * 8 + u] = S(v, u).
std::array<double, 64> ForwardDct(const std::array<double, 64>& levelShifted);
// The same for 8-bit samples, level-shifted by 128 first.
std::array<double, 64> ForwardDctOfSamples(const std::array<uint8_t, 64>& samples);
// Quantization, rounding to the nearest integer, halves away from zero (T.81 A.3.4).
Block Quantize(const std::array<double, 64>& coefficients, const QuantValues& table);

// RGB to YCbCr with the JFIF equations, rounded and clamped to 0..255.
std::array<uint8_t, 3> RgbToYCbCr(int r, int g, int b);

// What happens to a 3-channel picture's colours on the way to the components.
enum class ColorTransform { None, YCbCr };

// One plane per frame component: channel c of the picture (after the colour transform) reduced
// to the component's size ceil(W * H / Hmax) x ceil(H * V / Vmax) by averaging boxes of
// Hmax/H x Vmax/V pixels (rounded; edge pixels repeated past the picture). Throws
// std::invalid_argument when the channel count differs from the component count, for YCbCr with
// other than 3 channels, or for sampling ratios that are not integral.
std::vector<Plane> ComponentPlanes(const Picture& picture,
                                   const std::vector<FrameComponent>& components,
                                   ColorTransform transform);
// Coefficients of the planes: every block of each component's padded grid (edge samples repeated
// to fill it), transformed and quantized with the component's table from `quant` (by slot). The
// image's Quant tables are set to the ones used.
CoefImage CoefImageFromPlanes(const std::vector<Plane>& planes, int width, int height,
                              const std::vector<FrameComponent>& components,
                              const std::array<QuantValues, 4>& quant);
// ComponentPlanes, then CoefImageFromPlanes.
CoefImage CoefImageFromPicture(const Picture& picture,
                               const std::vector<FrameComponent>& components,
                               const std::array<QuantValues, 4>& quant,
                               ColorTransform transform = ColorTransform::YCbCr);

// Quantization tables: all entries `value`; and the example tables of T.81 Annex K.1 (Tables K.1
// and K.2), natural order.
QuantValues FlatQuant(int value);
QuantValues TypicalLuminanceQuant();
QuantValues TypicalChrominanceQuant();
// Slot 0 luminance, slots 1..3 chrominance.
std::array<QuantValues, 4> TypicalQuantSlots();

// Frame components: one grey component (id 1); Y (ids 1, 2, 3) with H x V for Y and 1x1 chroma,
// luminance table 0 and chrominance table 1.
std::vector<FrameComponent> GreyComponents();
std::vector<FrameComponent> YCbCrComponents(int lumaH = 2, int lumaV = 2);

} // namespace testjpeg

} // namespace vindral
