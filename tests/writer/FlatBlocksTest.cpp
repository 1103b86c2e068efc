// Flat-block files of the test writer: their scan data is the general encoder's on a coefficient
// image that holds the same DC values, behind the frame asked for.
#include <gtest/gtest.h>

#include "JpegTestWriter.h"

namespace vindral {

namespace testjpeg {
namespace {

// Colours that give DC differences of every category up to 11: white beside black is a luma
// step of 8 x 255.
std::array<uint8_t, 3> Colour(int bx, int by) {
  if (bx % 3 == 1) return {255, 255, 255};
  if (bx % 3 == 2) return {0, 0, 0};
  return {uint8_t(bx * 37), uint8_t(by * 53), uint8_t(bx * by * 11)};
}

TEST(FlatBlocksColour, CodesEveryBlockAsTheEncoderDoes) {
  // Part blocks along the right and the bottom edge.
  constexpr int kWidth = 61, kHeight = 29;
  const Bytes file = FlatBlocksColour(kWidth, kHeight, Colour);

  CoefImage image(kWidth, kHeight, YCbCrComponents(1, 1));
  for (int by = 0; by < image.BlocksHigh(0); ++by) {
    for (int bx = 0; bx < image.BlocksWide(0); ++bx) {
      const std::array<uint8_t, 3> rgb = Colour(bx, by);
      const std::array<uint8_t, 3> ycc = RgbToYCbCr(rgb[0], rgb[1], rgb[2]);
      for (int c = 0; c < 3; ++c) image.At(c, bx, by)[0] = 8 * (int(ycc[size_t(c)]) - 128);
    }
  }
  HuffmanTable dc;
  dc.Counts[3] = 12;
  for (uint8_t category = 0; category < 12; ++category) dc.Symbols.push_back(category);
  HuffmanSlots tables;
  tables.Dc = {dc, dc};
  tables.Ac = {ZeroSequentialAcTable(), ZeroSequentialAcTable()};
  const Bytes expected = EncodeScan(image, MakeScan({0, 1, 2}), tables, {});

  const size_t data = ScanDataOffset(file);
  EXPECT_EQ(Bytes(file.begin() + data, file.begin() + FindMarker(file, marker::EOI)), expected);
  const size_t sof = FindMarker(file, marker::SOF0) + 4; // after FF, code and length
  EXPECT_EQ(file.at(sof + 1) << 8 | file.at(sof + 2), kHeight);
  EXPECT_EQ(file.at(sof + 3) << 8 | file.at(sof + 4), kWidth);
  EXPECT_EQ(file.at(sof + 5), 3);
}

} // namespace
} // namespace testjpeg

} // namespace vindral
