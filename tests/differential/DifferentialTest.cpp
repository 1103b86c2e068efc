// Pictures from a real encoder, decoded here and by an independent decoder: ffmpeg writes baseline
// files at test time (several qualities, 4:2:0, 4:2:2 and 4:4:4, restart intervals, its own and
// the typical Huffman tables), and the same files' coefficients and quantization tables are coded
// again by the JPEG test writer as progressive files and as grey ones (ffmpeg writes neither).
// The picture control's decode of each (true colour or grey, accurate integer IDCT, smoothing
// upsampling) must agree with stb_image's within 40 dB PSNR.

#include "CoefficientReader.h"
#include "JpegDecodeCore.h"
#include "JpegTestWriter.h"
#include "PictureFiles.h"
#include "SuspendingSource.h"
#include "TestSupport.h"

#include <stb_image.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace vindral {

namespace {

using testjpeg::Bytes;

// The least PSNR, in dB, at which two decodes of a file agree.
constexpr double kLeastPsnr = 40.0;

// How a file is made: by ffmpeg alone, or ffmpeg's file coded again by the test writer.
enum class Recoding {
  None,        // ffmpeg's baseline file as it is
  Progressive, // every component in the writer's typical progressive script
  Grey,        // the first component alone, a baseline grey file
};

// One file of the comparison.
struct Encoding {
  const char* Name;   // the case's name
  int Width;          // picture size
  int Height;         //
  const char* PixFmt; // ffmpeg's pixel format: the chroma sampling
  int Quality;        // ffmpeg's -q:v, 2 (finest) to 31
  int Slices;         // slices of the picture, each a restart interval; 1: no restarts
  bool TypicalTables; // the typical Huffman tables instead of tables built for the picture
  Recoding Recode;    // what becomes of ffmpeg's file
};

const Encoding kEncodings[] = {
    {"Q2YCbCr420", 640, 480, "yuvj420p", 2, 1, false, Recoding::None},
    {"Q8YCbCr420Odd", 333, 129, "yuvj420p", 8, 1, false, Recoding::None},
    {"Q24YCbCr420Smallest", 16, 16, "yuvj420p", 24, 1, false, Recoding::None},
    {"Q5YCbCr420Narrow", 17, 75, "yuvj420p", 5, 1, false, Recoding::None},
    {"Q3YCbCr422Odd", 333, 129, "yuvj422p", 3, 1, false, Recoding::None},
    {"Q12YCbCr422", 64, 48, "yuvj422p", 12, 1, false, Recoding::None},
    {"Q2YCbCr444", 100, 75, "yuvj444p", 2, 1, false, Recoding::None},
    {"Q16YCbCr444Odd", 333, 129, "yuvj444p", 16, 1, false, Recoding::None},
    {"Q5YCbCr420Restarts", 333, 129, "yuvj420p", 5, 4, false, Recoding::None},
    {"Q5YCbCr444Restarts", 640, 480, "yuvj444p", 5, 7, false, Recoding::None},
    {"Q4YCbCr422TypicalTables", 200, 150, "yuvj422p", 4, 1, true, Recoding::None},
    {"Q4Grey", 333, 129, "yuvj444p", 4, 1, false, Recoding::Grey},
    {"Q10GreyFrom420", 640, 480, "yuvj420p", 10, 1, false, Recoding::Grey},
    {"Q4ProgressiveYCbCr420", 333, 129, "yuvj420p", 4, 1, false, Recoding::Progressive},
    {"Q8ProgressiveYCbCr422", 640, 480, "yuvj422p", 8, 1, false, Recoding::Progressive},
    {"Q3ProgressiveYCbCr444", 64, 64, "yuvj444p", 3, 1, false, Recoding::Progressive},
};

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ffmpeg's baseline file of the encoding: its test picture of colour bars, gradients and moving
// shapes, cropped to the size from an RGB frame so that odd sizes stay odd.
Bytes EncodeWithFfmpeg(const Encoding& e, const picturefiles::TempFolder& folder) {
  const std::string out = folder / "ffmpeg.jpg";
  const std::string source =
      "testsrc2=size=" + std::to_string(e.Width + 1) + "x" + std::to_string(e.Height + 1) +
      ",format=rgb24,crop=" + std::to_string(e.Width) + ":" + std::to_string(e.Height) + ":0:0";
  std::string command =
      std::string(VINDRAL_FFMPEG) + " -nostdin -hide_banner -loglevel error -y -f lavfi -i '" +
      source + "' -frames:v 1 -pix_fmt " + e.PixFmt + " -q:v " + std::to_string(e.Quality) +
      " -threads 1 -slices " + std::to_string(e.Slices) +
      (e.TypicalTables ? " -huffman default" : "") + " -f image2 '" + out + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("ffmpeg failed: " + command);
  return ReadFile(out);
}

// The coefficients and quantization tables of a file, as a test writer image: every component of
// the frame, or only the first as a grey frame.
testjpeg::CoefImage CoefficientsOf(const Bytes& file, bool firstComponentOnly) {
  testsupport::TestDecoder decoder;
  testsupport::SuspendingSource source(file);
  source.Attach(&decoder.info);
  testsupport::CoefficientReader reader(&decoder.info);
  reader.ReadHeader();
  const DecompressInfo& info = decoder.info;
  const int components = firstComponentOnly ? 1 : info.NumComponents;
  std::vector<testjpeg::FrameComponent> frame;
  for (int ci = 0; ci < components; ci++) {
    const ComponentInfo& c = info.CompInfo[ci];
    frame.push_back({c.ComponentId, firstComponentOnly ? 1 : c.HSampFactor,
                     firstComponentOnly ? 1 : c.VSampFactor, c.QuantTblNo});
  }
  testjpeg::CoefImage image(static_cast<int>(info.ImageWidth), static_cast<int>(info.ImageHeight),
                            frame);
  for (int slot = 0; slot < 4; slot++) {
    if (info.QuantTblPtrs[slot] == nullptr) continue;
    testjpeg::QuantValues values;
    std::copy(std::begin(info.QuantTblPtrs[slot]->QuantValues),
              std::end(info.QuantTblPtrs[slot]->QuantValues), values.begin());
    image.Quant[slot] = values;
  }
  reader.StartInput();
  reader.ConsumeAll();
  const testsupport::DecodedImage decoded = reader.Read();
  for (int ci = 0; ci < components; ci++) {
    for (int by = 0; by < image.BlocksHigh(ci); by++) {
      for (int bx = 0; bx < image.BlocksWide(ci); bx++) {
        const testsupport::CoefBlock& block = decoded.Components[ci].At(bx, by);
        std::copy(block.begin(), block.end(), image.At(ci, bx, by).begin());
      }
    }
  }
  return image;
}

Bytes MakeFile(const Encoding& e, const picturefiles::TempFolder& folder) {
  const Bytes baseline = EncodeWithFfmpeg(e, folder);
  switch (e.Recode) {
  case Recoding::None: return baseline;
  case Recoding::Grey: return testjpeg::WriteBaseline(CoefficientsOf(baseline, true));
  case Recoding::Progressive: {
    const testjpeg::CoefImage image = CoefficientsOf(baseline, false);
    return testjpeg::WriteProgressive(image, testjpeg::TypicalProgressiveScript(image));
  }
  }
  return {};
}

// A decoded picture: rows top to bottom, `Channels` samples per pixel (1 grey, 3 red-green-blue).
struct Picture {
  int Width = 0;
  int Height = 0;
  int Channels = 0;
  std::vector<uint8_t> Samples;
};

uint32_t LittleEndian(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; i--) v = v << 8 | p[i];
  return v;
}

// The picture of a BMP file as the decode core writes them: 24 bits (blue, green, red) or 8 bits
// through a grey colour table, rows bottom-up, each padded to 4 bytes.
Picture PictureOfBmp(const TMemoryStream& bmp) {
  const uint8_t* file = bmp.Memory();
  Picture picture;
  picture.Width = static_cast<int>(LittleEndian(file + 18, 4));
  picture.Height = static_cast<int>(LittleEndian(file + 22, 4));
  const int bits = static_cast<int>(LittleEndian(file + 28, 2));
  picture.Channels = bits == 8 ? 1 : 3;
  const uint8_t* pixels = file + LittleEndian(file + 10, 4);
  const size_t stride = (static_cast<size_t>(picture.Width) * bits / 8 + 3) / 4 * 4;
  for (int y = 0; y < picture.Height; y++) {
    const uint8_t* row = pixels + (picture.Height - 1 - y) * stride;
    for (int x = 0; x < picture.Width; x++) {
      if (bits == 8) {
        picture.Samples.push_back(file[54 + 4 * row[x]]); // the table's blue, green, red agree
      } else {
        for (int c = 2; c >= 0; c--) picture.Samples.push_back(row[3 * x + c]);
      }
    }
  }
  return picture;
}

// This decoder's picture: the picture control's decode, with the accurate integer IDCT and the
// smoothing upsampling, in true colour (grey for a grey file).
Picture DecodeHere(const Bytes& file) {
  TMemoryStream jpeg;
  jpeg.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
  JpegDecodeOptions options;
  options.NumOfColors = TNumOfColors::TrueColor;
  options.DCTMethod = TDCTMethod::Integ;
  TMemoryStream bmp;
  DecodeJpegToBmp(jpeg, options, bmp, {});
  return PictureOfBmp(bmp);
}

// stb_image's picture, with as many channels as this decoder's.
Picture DecodeWithStb(const Bytes& file, int channels) {
  Picture picture;
  picture.Channels = channels;
  int inFile = 0;
  const std::unique_ptr<uint8_t, void (*)(void*)> samples(
      stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &picture.Width,
                            &picture.Height, &inFile, channels),
      stbi_image_free);
  if (!samples) throw std::runtime_error(std::string("stb_image: ") + stbi_failure_reason());
  picture.Samples.assign(samples.get(),
                         samples.get() + size_t(picture.Width) * picture.Height * channels);
  return picture;
}

// 10 log10(255^2 / mean squared difference) over every sample but those of column leftOut (-1:
// none).
double Psnr(const Picture& a, const Picture& b, int leftOut) {
  double squares = 0;
  size_t count = 0;
  for (size_t i = 0; i < a.Samples.size(); i++) {
    if (static_cast<int>(i / a.Channels % a.Width) == leftOut) continue;
    const double d = double(a.Samples[i]) - double(b.Samples[i]);
    squares += d * d;
    count++;
  }
  if (squares == 0) return INFINITY;
  return 10 * std::log10(255.0 * 255.0 * double(count) / squares);
}

// The column the comparison leaves out: where chroma is halved across only, stb_image computes
// the first sample of the last pair an upsampled chroma row gives from the wrong neighbour (its
// second-last input weighted 3 instead of its last), so the column of that sample differs
// wherever the picture's right edge does.
int ColumnLeftOut(const Encoding& e) {
  const bool halvedAcrossOnly = std::string(e.PixFmt) == "yuvj422p" && e.Recode != Recoding::Grey;
  return halvedAcrossOnly ? 2 * ((e.Width + 1) / 2 - 1) : -1;
}

class DifferentialTest : public ::testing::TestWithParam<Encoding> {};

TEST_P(DifferentialTest, AgreesWithAnIndependentDecoder) {
  const Encoding& e = GetParam();
  picturefiles::TempFolder folder;
  const Bytes file = MakeFile(e, folder);
  const Picture here = DecodeHere(file);
  ASSERT_EQ(here.Width, e.Width);
  ASSERT_EQ(here.Height, e.Height);
  ASSERT_EQ(here.Channels, e.Recode == Recoding::Grey ? 1 : 3);
  const Picture there = DecodeWithStb(file, here.Channels);
  ASSERT_EQ(there.Width, e.Width);
  ASSERT_EQ(there.Height, e.Height);
  const double psnr = Psnr(here, there, ColumnLeftOut(e));
  EXPECT_GE(psnr, kLeastPsnr) << file.size() << "-byte file";
  std::printf("%s: %zu bytes, %.1f dB\n", e.Name, file.size(), psnr);
}

INSTANTIATE_TEST_SUITE_P(FfmpegFiles, DifferentialTest, ::testing::ValuesIn(kEncodings),
                         [](const ::testing::TestParamInfo<Encoding>& info) {
                           return std::string(info.param.Name);
                         });

} // namespace

} // namespace vindral
