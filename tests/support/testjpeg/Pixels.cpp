/*
 * Generates test pictures and carries pixels through to quantized DCT coefficients.
 * ComponentPlanes converts the colours and shrinks each channel to its component's size;
 * CoefImageFromPlanes then cuts the planes into 8x8 blocks and sends each through level shift, DCT
 * and quantization. Blocks, coefficients and quantization tables share one natural-order index, v
 * * 8 + u, so they can be combined entry by entry. The remaining functions supply ready-made
 * tables and component lists for that path.
 */
#include "testjpeg/Pixels.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace vindral {

namespace testjpeg {

namespace {

Picture BlankPicture(int width, int height, int channels) {
  if (width < 1 || height < 1 || channels < 1) throw std::invalid_argument("picture size");
  Picture picture;
  picture.Width = width;
  picture.Height = height;
  picture.Channels = channels;
  // The cast comes first so that the product is computed in size_t rather than int. New samples
  // start at 0.
  picture.Samples.resize(static_cast<size_t>(width) * height * channels);
  return picture;
}

// Rounds and clamps before narrowing; a rounded 256 would otherwise wrap to 0.
uint8_t ClampToSample(double value) {
  return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

// A small PRNG with a fixed definition (splitmix64), so that noise is the same everywhere.
uint64_t NextRandom(uint64_t& state) {
  // The caller's state advances by a fixed step on each call, and the unsigned arithmetic wraps by
  // design.
  uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Meant for a >= 0 and b > 0: 17 over 2 gives 9.
int DivRoundUp(int64_t a, int64_t b) {
  return static_cast<int>((a + b - 1) / b);
}

// Averages the box of `fx` x `fy` pixels of one channel whose top-left corner is (x0, y0).
uint8_t BoxAverage(const Picture& picture, int channel, int x0, int y0, int fx, int fy) {
  int sum = 0;
  for (int y = y0; y < y0 + fy; ++y)
    for (int x = x0; x < x0 + fx; ++x)
      sum += picture.At(std::min(x, picture.Width - 1), std::min(y, picture.Height - 1), channel);
  // Adding half the count rounds to nearest, halves up: four samples summing to 10 give (10 + 2) /
  // 4 = 3. A 1 x 1 box returns its sample unchanged.
  int count = fx * fy;
  return static_cast<uint8_t>((sum + count / 2) / count);
}

// Reads channels 0 to 2, so the caller must have checked that there are three.
Picture ToYCbCr(const Picture& picture) {
  Picture out = picture;
  for (int y = 0; y < picture.Height; ++y) {
    for (int x = 0; x < picture.Width; ++x) {
      std::array<uint8_t, 3> ycc =
          RgbToYCbCr(picture.At(x, y, 0), picture.At(x, y, 1), picture.At(x, y, 2));
      for (int c = 0; c < 3; ++c) out.At(x, y, c) = ycc[c];
    }
  }
  return out;
}

// The 8x8 samples of block (bx, by) of a plane, edge samples repeated past its size.
std::array<uint8_t, 64> BlockSamples(const Plane& plane, int bx, int by) {
  // In a plane 9 samples wide, block 1 takes column 8 for all eight of its columns. A block wholly
  // outside the plane is filled from the last column or row in the same way.
  std::array<uint8_t, 64> samples{};
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      samples[y * 8 + x] =
          plane.At(std::min(bx * 8 + x, plane.Width - 1), std::min(by * 8 + y, plane.Height - 1));
  return samples;
}

} // namespace

Picture GradientPicture(int width, int height, int channels) {
  Picture picture = BlankPicture(width, height, channels);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c) {
        // Integer division truncates: a width of 5 gives 0, 63, 127, 191, 255. An extent of 1 has
        // no slope and would divide by zero, so it yields 0.
        bool horizontal = c % 2 == 0;
        int along = horizontal ? x : y;
        int extent = horizontal ? width : height;
        picture.At(x, y, c) = static_cast<uint8_t>(extent > 1 ? along * 255 / (extent - 1) : 0);
      }
  return picture;
}

Picture CheckerboardPicture(int width, int height, int cell, int channels) {
  if (cell < 1) throw std::invalid_argument("checkerboard cell below 1");
  Picture picture = BlankPicture(width, height, channels);
  // Cell column plus cell row decides the shade by parity. With cells of 8, channel 1 changes
  // shade at x = 7 instead of 8.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c)
        picture.At(x, y, c) = ((x + c) / cell + y / cell) % 2 == 0 ? 16 : 240;
  return picture;
}

Picture NoisePicture(int width, int height, int channels, uint64_t seed) {
  Picture picture = BlankPicture(width, height, channels);
  uint64_t state = seed;
  // Samples are drawn in storage order, taking the top 8 bits of each number, so a seed gives the
  // same bytes for the same number of samples.
  for (uint8_t& sample : picture.Samples) sample = static_cast<uint8_t>(NextRandom(state) >> 56);
  return picture;
}

// S(v,u) = 1/4 C(u) C(v) sum_x sum_y s(y,x) cos((2x+1)u pi/16) cos((2y+1)v pi/16), with
// C(0) = 1/sqrt(2) and C(k) = 1 otherwise (T.81 A.3.3).
std::array<double, 64> ForwardDct(const std::array<double, 64>& levelShifted) {
  auto c = [](int k) { return k == 0 ? 1.0 / std::numbers::sqrt2 : 1.0; };
  auto basis = [](int position, int frequency) {
    return std::cos((2 * position + 1) * frequency * std::numbers::pi / 16.0);
  };
  // Evaluates the full double sum for each coefficient, trading speed for a direct match with the
  // formula. A flat block of value 100 gives S(0,0) = 0.25 * 0.5 * 64 * 100 = 800, eight times the
  // value, and the other outputs vanish up to rounding noise.
  std::array<double, 64> out{};
  for (int v = 0; v < 8; ++v)
    for (int u = 0; u < 8; ++u) {
      double sum = 0.0;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) sum += levelShifted[y * 8 + x] * basis(x, u) * basis(y, v);
      out[v * 8 + u] = 0.25 * c(u) * c(v) * sum;
    }
  return out;
}

std::array<double, 64> ForwardDctOfSamples(const std::array<uint8_t, 64>& samples) {
  std::array<double, 64> shifted{};
  // Subtracting a double keeps negative results. Flat blocks of 0 and 255 lead to DC values of
  // about -1024 and 1016.
  for (int i = 0; i < 64; ++i) shifted[i] = samples[i] - 128.0;
  return ForwardDct(shifted);
}

Block Quantize(const std::array<double, 64>& coefficients, const QuantValues& table) {
  Block out{};
  for (int i = 0; i < 64; ++i) {
    // A zero step would divide by zero, so it is refused. With a step of 16, a coefficient of 40
    // becomes 3 and -24 becomes -2.
    if (table[i] == 0) throw std::invalid_argument("quantization entry 0");
    out[i] = static_cast<int32_t>(std::lround(coefficients[i] / table[i]));
  }
  return out;
}

// Y = 0.299 R + 0.587 G + 0.114 B, Cb = (B - Y) / 1.772 + 128, Cr = (R - Y) / 1.402 + 128.
std::array<uint8_t, 3> RgbToYCbCr(int r, int g, int b) {
  // The chroma terms use the unrounded y, so its rounding error does not reach them. Pure red
  // gives y = 76.245, hence 76, 85 and a Cr near 255.5 that ends at 255.
  double y = 0.299 * r + 0.587 * g + 0.114 * b;
  return {ClampToSample(y), ClampToSample((b - y) / 1.772 + 128.0),
          ClampToSample((r - y) / 1.402 + 128.0)};
}

std::vector<Plane> ComponentPlanes(const Picture& picture,
                                   const std::vector<FrameComponent>& components,
                                   ColorTransform transform) {
  if (picture.Channels != static_cast<int>(components.size()))
    throw std::invalid_argument("picture channels differ from the component count");
  if (transform == ColorTransform::YCbCr && picture.Channels != 3)
    throw std::invalid_argument("YCbCr needs 3 channels");
  Picture source = transform == ColorTransform::YCbCr ? ToYCbCr(picture) : picture;
  // The maxima must be known before the first plane is made, since each component's box size
  // depends on them.
  int maxH = 1, maxV = 1;
  for (const FrameComponent& c : components) {
    maxH = std::max(maxH, c.H);
    maxV = std::max(maxV, c.V);
  }
  std::vector<Plane> planes;
  for (size_t ci = 0; ci < components.size(); ++ci) {
    const FrameComponent& c = components[ci];
    // Factors below 1 are tested first, which also keeps the modulo from dividing by zero. H = 2
    // beside a maximum of 3 is rejected because its box would be 1.5 pixels wide.
    if (c.H < 1 || c.V < 1 || maxH % c.H != 0 || maxV % c.V != 0)
      throw std::invalid_argument("sampling ratio not integral");
    int fx = maxH / c.H, fy = maxV / c.V;
    Plane plane;
    // A 17-pixel-wide picture with H = 1 against a maximum of 2 gives 9 samples; the last box
    // starts at column 16 and BoxAverage repeats that column for the missing one. The product is
    // formed in 64 bits.
    plane.Width = DivRoundUp(int64_t{picture.Width} * c.H, maxH);
    plane.Height = DivRoundUp(int64_t{picture.Height} * c.V, maxV);
    plane.Samples.resize(static_cast<size_t>(plane.Width) * plane.Height);
    for (int y = 0; y < plane.Height; ++y)
      for (int x = 0; x < plane.Width; ++x)
        plane.Samples[static_cast<size_t>(y) * plane.Width + x] =
            BoxAverage(source, static_cast<int>(ci), x * fx, y * fy, fx, fy);
    planes.push_back(std::move(plane));
  }
  return planes;
}

CoefImage CoefImageFromPlanes(const std::vector<Plane>& planes, int width, int height,
                              const std::vector<FrameComponent>& components,
                              const std::array<QuantValues, 4>& quant) {
  if (planes.size() != components.size())
    throw std::invalid_argument("plane count differs from the component count");
  CoefImage image(width, height, components);
  for (int ci = 0; ci < image.NumComponents(); ++ci) {
    // `at` throws std::out_of_range for a slot outside the four tables. Components that share a
    // slot simply store the same table again.
    const QuantValues& table = quant.at(components[ci].QuantSlot);
    image.Quant[components[ci].QuantSlot] = table;
    // Interleaved scans read blocks of the padded grid too, so those need coefficients as well as
    // the blocks that hold picture samples.
    for (int by = 0; by < image.PaddedBlocksHigh(ci); ++by)
      for (int bx = 0; bx < image.PaddedBlocksWide(ci); ++bx)
        image.At(ci, bx, by) =
            Quantize(ForwardDctOfSamples(BlockSamples(planes[ci], bx, by)), table);
  }
  return image;
}

CoefImage CoefImageFromPicture(const Picture& picture,
                               const std::vector<FrameComponent>& components,
                               const std::array<QuantValues, 4>& quant, ColorTransform transform) {
  return CoefImageFromPlanes(ComponentPlanes(picture, components, transform), picture.Width,
                             picture.Height, components, quant);
}

// The value is cut to 16 bits. A table of 1 leaves only the rounding loss, while one of 0 is
// refused by Quantize.
QuantValues FlatQuant(int value) {
  QuantValues q;
  q.fill(static_cast<uint16_t>(value));
  return q;
}

// Each source line holds two rows of eight, so the entry after 16 is for u = 1 and the 12 at index
// 8 is for v = 1.
QuantValues TypicalLuminanceQuant() {
  return {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
          14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
          18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
          49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
}

QuantValues TypicalChrominanceQuant() {
  // Only the 4 x 4 low-frequency corner differs from 99, so just those 16 entries are overwritten.
  QuantValues q = FlatQuant(99);
  const int corner[4][4] = {{17, 18, 24, 47}, {18, 21, 26, 66}, {24, 26, 56, 99}, {47, 66, 99, 99}};
  for (int v = 0; v < 4; ++v)
    for (int u = 0; u < 4; ++u) q[v * 8 + u] = static_cast<uint16_t>(corner[v][u]);
  return q;
}

std::array<QuantValues, 4> TypicalQuantSlots() {
  return {TypicalLuminanceQuant(), TypicalChrominanceQuant(), TypicalChrominanceQuant(),
          TypicalChrominanceQuant()};
}

// Needs ColorTransform::None with a one-channel picture; the default transform of
// CoefImageFromPicture throws for anything but three channels.
std::vector<FrameComponent> GreyComponents() {
  return {{1, 1, 1, 0}};
}

// Luma factors of 2 x 2 make each chroma sample the average of four pixels; 1 x 1 keeps chroma at
// full size.
std::vector<FrameComponent> YCbCrComponents(int lumaH, int lumaV) {
  return {{1, lumaH, lumaV, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}};
}

} // namespace testjpeg

} // namespace vindral
