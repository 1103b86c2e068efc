// Writes the file the installed-library test decodes: a 24 x 16 picture stored as R, G, B (an
// Adobe segment with transform 0) whose blocks hold a DC coefficient only, under the writer's table
// of ones, so that every pixel is 128 + DC / 8 in each channel: red 200, green 100, blue 50.

#include "JpegTestWriter.h"

#include <cstdio>

int main(int argc, char** argv) {
  using namespace vindral;
  if (argc != 2) return 2;
  testjpeg::CoefImage image(24, 16, {{'R', 1, 1, 0}, {'G', 1, 1, 0}, {'B', 1, 1, 0}});
  const int dcs[3] = {(200 - 128) * 8, (100 - 128) * 8, (50 - 128) * 8};
  for (int ci = 0; ci < 3; ci++) {
    for (int by = 0; by < image.PaddedBlocksHigh(ci); by++) {
      for (int bx = 0; bx < image.PaddedBlocksWide(ci); bx++) image.At(ci, bx, by)[0] = dcs[ci];
    }
  }
  testjpeg::FileOptions options;
  options.Jfif.reset();
  options.Adobe = testjpeg::AdobeInfo{100, 0, 0, 0};
  const testjpeg::Bytes file = testjpeg::WriteBaseline(image, options);
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) return 1;
  const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
  return std::fclose(out) == 0 && written ? 0 : 1;
}
