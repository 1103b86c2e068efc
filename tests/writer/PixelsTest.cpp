// Pixels in, coefficients out: forward DCT, quantization, colour conversion, downsampling.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "JpegTestWriter.h"

namespace vindral {

namespace testjpeg {
namespace {

// With s constant, S(0,0) = 1/4 * 1/2 * 64 * (s - 128) = 8 (s - 128) and every other S is 0.
TEST(ForwardDct, ConstantBlockHasOnlyDc) {
  for (int value : {0, 77, 128, 200, 255}) {
    std::array<uint8_t, 64> samples;
    samples.fill(static_cast<uint8_t>(value));
    std::array<double, 64> dct = ForwardDctOfSamples(samples);
    EXPECT_NEAR(dct[0], 8.0 * (value - 128), 1e-9) << value;
    for (int i = 1; i < 64; ++i) EXPECT_NEAR(dct[i], 0.0, 1e-9) << value << " at " << i;
  }
}

// s(y,x) = A cos((2x+1) pi / 16): S(0,1) = 1/4 * 1/sqrt2 * 8 * 4A = 4 sqrt2 A, nothing else.
TEST(ForwardDct, HorizontalCosineHasOneCoefficient) {
  const double a = 50.0;
  std::array<double, 64> samples{};
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      samples[y * 8 + x] = a * std::cos((2 * x + 1) * std::numbers::pi / 16);
  std::array<double, 64> dct = ForwardDct(samples);
  for (int i = 0; i < 64; ++i)
    EXPECT_NEAR(dct[i], i == 1 ? 4 * std::numbers::sqrt2 * a : 0.0, 1e-9) << i;
}

TEST(Quantize, RoundsToNearest) {
  std::array<double, 64> dct{};
  dct[0] = 100.0;  // 6.25
  dct[1] = -100.0; // -6.25
  dct[2] = 24.0;   // 1.5
  dct[3] = -24.0;  // -1.5
  dct[4] = 23.9;   // 1.49
  Block q = Quantize(dct, FlatQuant(16));
  EXPECT_EQ(q[0], 6);
  EXPECT_EQ(q[1], -6);
  EXPECT_EQ(q[2], 2);
  EXPECT_EQ(q[3], -2);
  EXPECT_EQ(q[4], 1);
  EXPECT_EQ(q[5], 0);
}

// Y = 0.299 R + 0.587 G + 0.114 B; Cb = -0.1687 R - 0.3313 G + 0.5 B + 128;
// Cr = 0.5 R - 0.4187 G - 0.0813 B + 128.
TEST(RgbToYCbCr, FollowsTheJfifEquations) {
  struct Case {
    int r, g, b;
    std::array<uint8_t, 3> ycc;
  };
  const Case cases[] = {{255, 255, 255, {255, 128, 128}}, {0, 0, 0, {0, 128, 128}},
                        {255, 0, 0, {76, 85, 255}},       {0, 255, 0, {150, 44, 21}},
                        {0, 0, 255, {29, 255, 107}},      {100, 150, 200, {141, 161, 99}}};
  for (const Case& c : cases) EXPECT_EQ(RgbToYCbCr(c.r, c.g, c.b), c.ycc) << c.r << c.g << c.b;
}

// A 3 x 3 picture at 2x2, 1x1, 1x1: chroma planes of 2 x 2, each sample the rounded mean of a
// 2 x 2 box, edge pixels repeated past the picture.
TEST(ComponentPlanes, BoxAveragesWithRepeatedEdges) {
  Picture picture;
  picture.Width = 3;
  picture.Height = 3;
  picture.Channels = 3;
  picture.Samples.assign(27, 0);
  const uint8_t values[3][3] = {{10, 20, 60}, {30, 41, 70}, {80, 90, 100}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x)
      for (int c = 0; c < 3; ++c) picture.At(x, y, c) = values[y][x];
  std::vector<Plane> planes = ComponentPlanes(picture, YCbCrComponents(2, 2), ColorTransform::None);
  ASSERT_EQ(planes.size(), 3u);
  EXPECT_EQ(planes[0].Width, 3);
  EXPECT_EQ(planes[0].At(2, 1), 70);
  ASSERT_EQ(planes[1].Width, 2);
  ASSERT_EQ(planes[1].Height, 2);
  EXPECT_EQ(planes[1].At(0, 0), 25); // (10 + 20 + 30 + 41 + 2) / 4
  EXPECT_EQ(planes[1].At(1, 0), 65); // 60, 60, 70, 70
  EXPECT_EQ(planes[1].At(0, 1), 85); // 80, 90, 80, 90
  EXPECT_EQ(planes[1].At(1, 1), 100);
  EXPECT_THROW(
      ComponentPlanes(picture, {{1, 3, 1, 0}, {2, 2, 1, 1}, {3, 1, 1, 1}}, ColorTransform::None),
      std::invalid_argument);
}

// A flat colour: every block of the padded grids, dummy blocks included, has the DC of its plane
// value, 8 (v - 128) / q, and no AC.
TEST(CoefImageFromPicture, FlatPictureGivesDcOnly) {
  Picture picture;
  picture.Width = 17;
  picture.Height = 9;
  picture.Channels = 3;
  for (int i = 0; i < 17 * 9; ++i) picture.Samples.insert(picture.Samples.end(), {255, 255, 255});
  std::array<QuantValues, 4> quant = {FlatQuant(8), FlatQuant(1), FlatQuant(1), FlatQuant(1)};
  CoefImage image = CoefImageFromPicture(picture, YCbCrComponents(2, 2), quant);
  EXPECT_EQ(image.Quant[0], FlatQuant(8));
  const int32_t dc[3] = {127, 0, 0}; // 8 (255 - 128) / 8 for Y, 8 (128 - 128) for chroma
  for (int ci = 0; ci < 3; ++ci)
    for (int by = 0; by < image.PaddedBlocksHigh(ci); ++by)
      for (int bx = 0; bx < image.PaddedBlocksWide(ci); ++bx) {
        const Block& block = image.At(ci, bx, by);
        EXPECT_EQ(block[0], dc[ci]) << ci << " " << bx << "," << by;
        for (int i = 1; i < 64; ++i) ASSERT_EQ(block[i], 0);
      }
}

} // namespace
} // namespace testjpeg

} // namespace vindral
