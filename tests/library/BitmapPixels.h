#pragma once
// The pixels of a BMP file as the viewer shows them, read back through the platform's own BMP
// reader: top-down rows of grey or red, green, blue bytes, colour-table entries looked up. Shared
// by the tests that compare other outputs with the viewer's bitmap.

#include "base/Bitmap.h"

#include <cstdint>
#include <span>
#include <vector>

namespace vindral {

namespace testpixels {

// A picture as rows of channels bytes a pixel, top row first, without padding.
struct Pixels {
  int Width = 0;
  int Height = 0;
  int Channels = 0;           // 1 grey, 3 red, green, blue
  std::vector<uint8_t> Bytes; // Height x Width x Channels

  bool operator==(const Pixels&) const = default;
};

// The pixels of a BMP file, as channels bytes each: a 24-bit pixel's colour, an 8-bit pixel's
// table entry (its blue byte for grey).
inline Pixels FromBmp(std::span<const uint8_t> bmp, int channels) {
  TBitmap bitmap;
  bitmap.LoadFromBytes(bmp);
  Pixels pixels{bitmap.Width(), bitmap.Height(), channels, {}};
  for (int y = 0; y < bitmap.Height(); y++) {
    const uint8_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < bitmap.Width(); x++) {
      uint8_t bgr[3];
      if (bitmap.PixelFormat() == pf24bit) {
        for (int c = 0; c < 3; c++) bgr[c] = row[3 * x + c];
      } else {
        const TRGBQuad entry = bitmap.Palette()[row[x]];
        bgr[0] = entry.Blue;
        bgr[1] = entry.Green;
        bgr[2] = entry.Red;
      }
      if (channels == 1) {
        pixels.Bytes.push_back(bgr[0]);
      } else {
        pixels.Bytes.insert(pixels.Bytes.end(), {bgr[2], bgr[1], bgr[0]});
      }
    }
  }
  return pixels;
}

} // namespace testpixels

} // namespace vindral
