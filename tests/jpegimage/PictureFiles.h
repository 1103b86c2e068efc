#pragma once
// Picture files for the tests of the picture control and the viewer: JPEG files made by the test
// writer from known pictures, written into a temporary folder of the test's own, and the decoder's
// own output of a file.

#include "JpegDecodeCore.h"
#include "JpegTestWriter.h"
#include "base/Bitmap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vindral {

namespace picturefiles {

// A folder that exists for the life of the object.
class TempFolder {
public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vindral-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The full name of a file in the folder.
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
  std::filesystem::path path_; // the folder
};

// Writes the bytes as a file; returns its full name.
inline std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + name);
  return name;
}

// A picture of one colour.
inline testjpeg::Picture FlatPicture(int width, int height, uint8_t red, uint8_t green,
                                     uint8_t blue) {
  testjpeg::Picture picture{width, height, 3, {}};
  picture.Samples.resize(size_t(width) * size_t(height) * 3);
  for (size_t i = 0; i < picture.Samples.size(); i += 3) {
    picture.Samples[i] = red;
    picture.Samples[i + 1] = green;
    picture.Samples[i + 2] = blue;
  }
  return picture;
}

// A baseline colour JPEG of the picture: full-resolution chroma and quantization step 1, so
// that the decoded colours lie within a few levels of the picture's.
inline std::vector<uint8_t> ColourJpeg(const testjpeg::Picture& picture) {
  std::array<testjpeg::QuantValues, 4> quant;
  quant.fill(testjpeg::FlatQuant(1));
  const testjpeg::CoefImage image =
      testjpeg::CoefImageFromPicture(picture, testjpeg::YCbCrComponents(1, 1), quant);
  return testjpeg::WriteBaseline(image);
}

// A baseline colour JPEG of one colour, made from DC coefficients alone (quantization step 1),
// so that even large pictures are made at once.
inline std::vector<uint8_t> FlatColourJpeg(int width, int height, uint8_t red, uint8_t green,
                                           uint8_t blue) {
  testjpeg::CoefImage image(width, height, testjpeg::YCbCrComponents(1, 1));
  const std::array<uint8_t, 3> ycc = testjpeg::RgbToYCbCr(red, green, blue);
  for (int c = 0; c < 3; ++c) {
    image.Quant[size_t(image.Components()[size_t(c)].QuantSlot)] = testjpeg::FlatQuant(1);
    // A block of one sample value s has the DC coefficient 8 (s - 128).
    for (int by = 0; by < image.PaddedBlocksHigh(c); ++by) {
      for (int bx = 0; bx < image.PaddedBlocksWide(c); ++bx) {
        image.At(c, bx, by)[0] = 8 * (int(ycc[size_t(c)]) - 128);
      }
    }
  }
  return testjpeg::WriteBaseline(image);
}

// A four-component baseline JPEG without a JFIF marker (a CMYK picture): decoded, but refused by
// the bitmap writer.
inline std::vector<uint8_t> CmykJpeg(int width, int height) {
  testjpeg::FileOptions options;
  options.Jfif.reset();
  return testjpeg::WriteBaseline(
      testjpeg::CoefImage(width, height, {{1, 1, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}, {4, 1, 1, 0}}),
      options);
}

// The decoder's own output of the file with the options at 1/denominator (1, 2, 4 or 8).
inline TBitmap ScaledDecode(const std::string& file, const JpegDecodeOptions& options,
                            uint32_t denominator) {
  TMemoryStream jpeg, bmp;
  jpeg.LoadFromFile(file);
  JpegDecodeExtras extras;
  extras.ScaleDenom = denominator;
  DecodeJpegToBmpWithExtras(jpeg, options, bmp, extras);
  TBitmap decoded;
  decoded.LoadFromBytes({bmp.Memory(), size_t(bmp.Size())});
  return decoded;
}

// Red, green and blue of a colour 0x00BBGGRR, each within `tolerance` of the expected ones.
inline ::testing::AssertionResult ColourNear(uint32_t colour, uint8_t red, uint8_t green,
                                             uint8_t blue, int tolerance = 6) {
  const int r = int(colour & 0xFF), g = int((colour >> 8) & 0xFF), b = int((colour >> 16) & 0xFF);
  if (std::abs(r - red) <= tolerance && std::abs(g - green) <= tolerance &&
      std::abs(b - blue) <= tolerance) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "colour (" << r << ", " << g << ", " << b << ") is not near (" << int(red) << ", "
         << int(green) << ", " << int(blue) << ")";
}

} // namespace picturefiles

} // namespace vindral
