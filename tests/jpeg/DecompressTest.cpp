// Whole decodes through the public operations: ReadHeader, StartDecompress, ReadScanlines,
// FinishDecompress. The expected pixels come from a model of the output side written from the
// upsampling and colour-conversion formulas, fed with each component's samples decoded on their
// own as a grey picture (a path with no upsampling and no context rows).

#include "JpegDecoder.h"
#include "JpegInternal.h"
#include "JpegTestWriter.h"
#include "MemorySource.h"
#include "SuspendingSource.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vindral {

namespace {

using testjpeg::Bytes;
using testjpeg::CoefImage;
using testjpeg::FrameComponent;
using testsupport::FatalError;
using testsupport::SuspendingSource;
using testsupport::TestDecoder;

// ---------------------------------------------------------------------------------------------
// Decoding through the public operations

// How a test decodes a file.
struct DecodeSettings {
  std::function<void(DecompressInfo*)> Adjust{}; // parameter changes after ReadHeader
  uint32_t RowsPerCall = 0;                      // rows offered per ReadScanlines; 0: all
  size_t ChunkSize = 0;                          // most bytes per refill; 0: unlimited
  bool SuspendEverywhere = false;                // suspend once at every byte position
  bool StreamSource = false;                     // read through the stream source instead
};

// What a decode produced.
struct Decoded {
  bool Completed = false;        // every row was read and FinishDecompress returned true
  uint32_t Width = 0;            // OutputWidth
  uint32_t Height = 0;           // OutputHeight
  int Components = 0;            // OutputComponents
  std::vector<uint8_t> Pixels{}; // rows top to bottom, components interleaved
  std::vector<int> Messages{};   // codes of the warnings recorded
  std::vector<std::vector<uint8_t>> Colormap{}; // the quantizer's colormap, one row per component
  std::optional<FatalError> Fatal{};            // the fatal error that ended the decode, if any
};

// Decodes the file with a recording error manager (warnings let the decode go on) through a
// source that may suspend. Suspensions are retried; any other lack of progress is a failure.
Decoded Decode(const Bytes& file, const DecodeSettings& settings = {}) {
  Decoded result;
  TestDecoder dec;
  DecompressInfo* info = &dec.info;
  SuspendingSource src(file);
  testsupport::MemorySource stream(file);
  if (settings.ChunkSize != 0) src.SetChunkSize(settings.ChunkSize);
  if (settings.SuspendEverywhere) src.SuspendAtEveryByte();
  if (settings.StreamSource) {
    stream.Attach(info);
  } else {
    src.Attach(info);
  }
  // Each suspension position is used once, so the retries are bounded by their number.
  const size_t retries = file.size() + 2;
  try {
    size_t suspended = 0;
    int header;
    while ((header = ReadHeader(info, true)) == 0 && ++suspended <= retries) {
    }
    EXPECT_EQ(header, HeaderOk);
    if (settings.Adjust) settings.Adjust(info);
    while (!StartDecompress(info) && ++suspended <= retries) {
    }
    result.Width = info->OutputWidth;
    result.Height = info->OutputHeight;
    result.Components = info->OutputComponents;
    if (info->Colormap != nullptr) {
      for (int c = 0; c < info->OutColorComponents; c++) {
        result.Colormap.emplace_back(info->Colormap[c],
                                     info->Colormap[c] + info->ActualNumberOfColors);
      }
    }
    const size_t rowBytes = size_t{info->OutputWidth} * info->OutputComponents;
    result.Pixels.assign(rowBytes * info->OutputHeight, 0);
    const uint32_t rowsPerCall = settings.RowsPerCall == 0
                                     ? std::max<uint32_t>(info->OutputHeight, 1)
                                     : settings.RowsPerCall;
    std::vector<std::vector<Sample>> buffer(rowsPerCall, std::vector<Sample>(rowBytes + 1));
    std::vector<SampleRow> rows(rowsPerCall);
    for (uint32_t i = 0; i < rowsPerCall; i++) rows[i] = buffer[i].data();
    while (info->OutputScanline < info->OutputHeight) {
      const uint32_t first = info->OutputScanline;
      const uint32_t got = ReadScanlines(info, rows.data(), rowsPerCall);
      EXPECT_LE(got, rowsPerCall);
      if (got == 0) {
        if (++suspended > retries) {
          ADD_FAILURE() << "no progress at row " << first;
          return result;
        }
        continue;
      }
      for (uint32_t r = 0; r < got; r++) {
        std::copy_n(buffer[r].data(), rowBytes, result.Pixels.begin() + (first + r) * rowBytes);
      }
    }
    while (!FinishDecompress(info)) {
      if (++suspended > retries) {
        ADD_FAILURE() << "FinishDecompress makes no progress";
        return result;
      }
    }
    EXPECT_EQ(info->GlobalState, StateStart);
    result.Completed = true;
  } catch (const FatalError& e) {
    result.Fatal = e;
  }
  result.Messages = dec.errors.Codes();
  return result;
}

// Decodes a file that must decode without any message.
Decoded DecodeClean(const Bytes& file, const DecodeSettings& settings = {}) {
  Decoded d = Decode(file, settings);
  EXPECT_TRUE(d.Completed) << (d.Fatal ? d.Fatal->text : std::string("not completed"));
  EXPECT_TRUE(d.Messages.empty()) << "first message code " << d.Messages.front();
  return d;
}

// ---------------------------------------------------------------------------------------------
// The model of the output side

// One component's samples at its own resolution.
struct Plane {
  int Width = 0;
  int Height = 0;
  std::vector<int> Samples{};
  int At(int x, int y) const {
    x = std::clamp(x, 0, Width - 1); // an edge sample stands in for its missing neighbour
    y = std::clamp(y, 0, Height - 1);
    return Samples[static_cast<size_t>(y) * Width + x];
  }
};

int DivUp(int a, int b) {
  return (a + b - 1) / b;
}

// The block size a component's inverse DCT must produce when the smallest is minSize: doubled
// while the component's sampling leaves room for it, up to 8.
int ScaledBlockSize(const CoefImage& image, const FrameComponent& comp, int minSize) {
  int s = minSize;
  while (s < 8 && comp.H * s * 2 <= image.MaxH() * minSize &&
         comp.V * s * 2 <= image.MaxV() * minSize) {
    s *= 2;
  }
  return s;
}

// The component's samples at block size blockSize: its blocks copied into a grey picture of the
// component's size, coded and decoded on their own with the same inverse DCT at that scale.
Plane ComponentPlane(const CoefImage& image, int ci, DctMethod method, int blockSize) {
  const FrameComponent& comp = image.Components()[ci];
  const int width = DivUp(image.Width() * comp.H, image.MaxH());
  const int height = DivUp(image.Height() * comp.V, image.MaxV());
  CoefImage grey(width, height, {FrameComponent{1, 1, 1, 0}});
  grey.Quant[0] = image.Quant[comp.QuantSlot];
  for (int by = 0; by < grey.BlocksHigh(0); by++) {
    for (int bx = 0; bx < grey.BlocksWide(0); bx++) grey.At(0, bx, by) = image.At(ci, bx, by);
  }
  const Decoded d = DecodeClean(testjpeg::WriteBaseline(grey),
                                {.Adjust = [method, blockSize](DecompressInfo* info) {
                                  info->DctMethod = method;
                                  info->ScaleNum = static_cast<uint32_t>(blockSize);
                                  info->ScaleDenom = 8;
                                }});
  Plane plane{static_cast<int>(d.Width), static_cast<int>(d.Height), {}};
  plane.Samples.assign(d.Pixels.begin(), d.Pixels.end());
  EXPECT_EQ(plane.Width, DivUp(width * blockSize, 8));
  EXPECT_EQ(plane.Height, DivUp(height * blockSize, 8));
  return plane;
}

// The triangle filter across: output j of 2w weighs input j / 2 by 3/4 and its neighbour on the
// side of j by 1/4, with the biases (1 and 2 for one dimension, 8 and 7 for two).
int TriangleAcross(const std::function<int(int)>& s, int j, int biasLeft, int biasRight,
                   int shift) {
  const int k = j / 2;
  if (j % 2 == 0) return (3 * s(k) + s(k - 1) + biasLeft) >> shift;
  return (3 * s(k) + s(k + 1) + biasRight) >> shift;
}

// One component brought to the output size, by the expansion its sampling ratio calls for.
Plane Expand(const Plane& in, int hIn, int vIn, int hOut, int vOut, bool triangleAllowed,
             int outWidth, int outHeight) {
  Plane out{outWidth, outHeight, std::vector<int>(static_cast<size_t>(outWidth) * outHeight)};
  const bool triangle = triangleAllowed && in.Width > 2;
  for (int y = 0; y < outHeight; y++) {
    for (int x = 0; x < outWidth; x++) {
      int v;
      if (hIn == hOut && vIn == vOut) {
        v = in.At(x, y);
      } else if (2 * hIn == hOut && vIn == vOut && triangle) {
        auto s = [&](int k) { return in.At(std::clamp(k, 0, in.Width - 1), y); };
        v = TriangleAcross(s, x, 1, 2, 2);
      } else if (2 * hIn == hOut && 2 * vIn == vOut && triangle) {
        const int nearRow = y / 2;
        const int farRow = y % 2 == 0 ? nearRow - 1 : nearRow + 1;
        auto t = [&](int k) {
          k = std::clamp(k, 0, in.Width - 1);
          return 3 * in.At(k, nearRow) + in.At(k, farRow);
        };
        v = TriangleAcross(t, x, 8, 7, 4);
      } else {
        v = in.At(x / (hOut / hIn), y / (vOut / vIn));
      }
      out.Samples[static_cast<size_t>(y) * outWidth + x] = v;
    }
  }
  return out;
}

uint8_t Clamp(int v) {
  return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

// The JFIF conversion in 16 fraction bits, as the colour tables define it.
std::array<uint8_t, 3> YccToRgb(int y, int cb, int cr) {
  const int xcb = cb - 128;
  const int xcr = cr - 128;
  const int red = (91881 * xcr + 32768) >> 16;
  const int green = (-22554 * xcb + 32768 + -46802 * xcr) >> 16;
  const int blue = (116130 * xcb + 32768) >> 16;
  return {Clamp(y + red), Clamp(y + green), Clamp(y + blue)};
}

// What the decoder must deliver for the image at scale 1 / denom: every component expanded to
// the output size, then converted (YCbCr to RGB), reduced to the luminance (grey output) or
// interleaved as it is.
enum class Conversion { YccToRgb, Luminance, Interleave };

std::vector<uint8_t> Expected(const CoefImage& image, Conversion conversion, bool fancy,
                              DctMethod method = DctMethod::IntegerSlow, int denom = 1) {
  const int minSize = 8 / denom;
  const int w = DivUp(image.Width(), denom);
  const int h = DivUp(image.Height(), denom);
  const int used = conversion == Conversion::Luminance ? 1 : image.NumComponents();
  std::vector<Plane> full;
  for (int ci = 0; ci < used; ci++) {
    const FrameComponent& comp = image.Components()[ci];
    const int size = ScaledBlockSize(image, comp, minSize);
    full.push_back(Expand(ComponentPlane(image, ci, method, size), comp.H * size / minSize,
                          comp.V * size / minSize, image.MaxH(), image.MaxV(), fancy && minSize > 1,
                          w, h));
  }
  std::vector<uint8_t> pixels;
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      if (conversion == Conversion::YccToRgb) {
        const auto rgb = YccToRgb(full[0].At(x, y), full[1].At(x, y), full[2].At(x, y));
        pixels.insert(pixels.end(), rgb.begin(), rgb.end());
      } else {
        for (const Plane& p : full) pixels.push_back(static_cast<uint8_t>(p.At(x, y)));
      }
    }
  }
  return pixels;
}

// ---------------------------------------------------------------------------------------------
// Fixtures

// A sampling layout and how its file is coded.
struct Layout {
  const char* Name;
  std::vector<FrameComponent> Components;
  bool PerComponentScans = false; // one scan per component (needed beyond 10 blocks per MCU)
};

void PrintTo(const Layout& layout, std::ostream* os) {
  *os << layout.Name;
}

std::vector<FrameComponent> Ycc(int lumaH, int lumaV, int chromaH = 1, int chromaV = 1) {
  return {{1, lumaH, lumaV, 0}, {2, chromaH, chromaV, 1}, {3, chromaH, chromaV, 1}};
}

const Layout kLayouts[] = {
    {"h1v1", Ycc(1, 1)},
    {"h2v1", Ycc(2, 1)},
    {"h2v2", Ycc(2, 2)},
    {"h1v2", Ycc(1, 2)},
    {"h4v1", Ycc(4, 1)},
    {"h3v1", Ycc(3, 1)},
    {"h2v2_chroma_h2v1", Ycc(2, 2, 2, 1)},
    {"h4v4_chroma_h2v2", Ycc(4, 4, 2, 2), true},
};

// Quantized coefficients of a noisy picture, so that samples vary inside every block.
CoefImage NoiseImage(int width, int height, const std::vector<FrameComponent>& components,
                     uint64_t seed = 7) {
  const int channels = static_cast<int>(components.size());
  return testjpeg::CoefImageFromPicture(testjpeg::NoisePicture(width, height, channels, seed),
                                        components, testjpeg::TypicalQuantSlots(),
                                        channels == 3 ? testjpeg::ColorTransform::YCbCr
                                                      : testjpeg::ColorTransform::None);
}

Bytes WriteFile(const CoefImage& image, const Layout& layout) {
  return layout.PerComponentScans ? testjpeg::WriteSequentialPerComponent(image)
                                  : testjpeg::WriteBaseline(image);
}

void SetFancy(DecompressInfo* info, bool fancy) {
  info->DoFancyUpsampling = fancy;
}

// ---------------------------------------------------------------------------------------------
// Every layout, odd sizes, both upsampling choices

struct SizeCase {
  int Width;
  int Height;
};

void PrintTo(const SizeCase& size, std::ostream* os) {
  *os << size.Width << "x" << size.Height;
}

// Sizes: a single pixel; one iMCU row at most; heights and widths that end inside a block, a
// row group or an iMCU row; several iMCU rows.
const SizeCase kSizes[] = {{1, 1},   {5, 3},   {4, 16},  {17, 9},
                           {16, 17}, {33, 35}, {31, 34}, {48, 40}};

class LayoutTest : public ::testing::TestWithParam<std::tuple<Layout, SizeCase, bool>> {};

TEST_P(LayoutTest, OutputMatchesTheModel) {
  const auto& [layout, size, fancy] = GetParam();
  const CoefImage image = NoiseImage(size.Width, size.Height, layout.Components);
  const Decoded d =
      DecodeClean(WriteFile(image, layout),
                  {.Adjust = [fancy = fancy](DecompressInfo* info) { SetFancy(info, fancy); }});
  ASSERT_EQ(d.Width, static_cast<uint32_t>(size.Width));
  ASSERT_EQ(d.Height, static_cast<uint32_t>(size.Height));
  ASSERT_EQ(d.Components, 3);
  EXPECT_EQ(d.Pixels, Expected(image, Conversion::YccToRgb, fancy));
}

std::string CaseName(const std::tuple<Layout, SizeCase, bool>& param) {
  const auto& [layout, size, fancy] = param;
  return std::string(layout.Name) + "_" + std::to_string(size.Width) + "x" +
         std::to_string(size.Height) + (fancy ? "_fancy" : "_plain");
}

INSTANTIATE_TEST_SUITE_P(AllLayouts, LayoutTest,
                         ::testing::Combine(::testing::ValuesIn(kLayouts),
                                            ::testing::ValuesIn(kSizes), ::testing::Bool()),
                         [](const auto& param) { return CaseName(param.param); });

// ---------------------------------------------------------------------------------------------
// The caller's rows: one at a time, a few, or all at once

class RowsPerCallTest : public ::testing::TestWithParam<std::tuple<int, uint32_t>> {};

TEST_P(RowsPerCallTest, EveryRowCountGivesTheSameRows) {
  // Layouts: triangle 2x2 (context rows, row groups of 1 and 2 rows), merged 2x2, merged 2x1.
  struct Case {
    std::vector<FrameComponent> Components;
    bool Fancy;
    bool PerComponent;
  };
  const Case cases[] = {{Ycc(2, 2), true, false},
                        {Ycc(4, 4, 2, 2), true, true},
                        {Ycc(2, 2), false, false},
                        {Ycc(2, 1), false, false}};
  const auto [caseIndex, rowsPerCall] = GetParam();
  const Case& c = cases[caseIndex];
  const CoefImage image = NoiseImage(23, 71, c.Components, 11);
  const Bytes file = c.PerComponent ? testjpeg::WriteSequentialPerComponent(image)
                                    : testjpeg::WriteBaseline(image);
  const Decoded d =
      DecodeClean(file, {.Adjust = [&c](DecompressInfo* info) { SetFancy(info, c.Fancy); },
                         .RowsPerCall = rowsPerCall});
  EXPECT_EQ(d.Pixels, Expected(image, Conversion::YccToRgb, c.Fancy));
}

// Names the case of the table above and the row count.
std::string RowsCaseName(const ::testing::TestParamInfo<std::tuple<int, uint32_t>>& info) {
  const char* const names[] = {"TriangleH2V2", "TriangleH4V4PerComponent", "MergedH2V2",
                               "MergedH2V1"};
  return std::string(names[std::get<0>(info.param)]) + "_" +
         std::to_string(std::get<1>(info.param)) + "Rows";
}

INSTANTIATE_TEST_SUITE_P(RowCounts, RowsPerCallTest,
                         ::testing::Combine(::testing::Range(0, 4),
                                            ::testing::Values(1u, 2u, 3u, 16u, 100u)),
                         RowsCaseName);

// ---------------------------------------------------------------------------------------------
// Colour spaces

TEST(DecompressTest, GreyFilesAndGreyOutputOfColourFiles) {
  const CoefImage grey = NoiseImage(19, 13, testjpeg::GreyComponents());
  const Decoded g = DecodeClean(testjpeg::WriteBaseline(grey));
  EXPECT_EQ(g.Components, 1);
  EXPECT_EQ(g.Pixels, Expected(grey, Conversion::Luminance, true));

  const CoefImage colour = NoiseImage(19, 13, Ycc(2, 2));
  const Decoded c = DecodeClean(
      testjpeg::WriteBaseline(colour),
      {.Adjust = [](DecompressInfo* info) { info->OutColorSpace = ColorSpace::Grayscale; }});
  EXPECT_EQ(c.Components, 1);
  EXPECT_EQ(c.Pixels, Expected(colour, Conversion::Luminance, true));
}

TEST(DecompressTest, ComponentsWithoutConversionAreInterleaved) {
  // RGB (Adobe transform 0), CMYK (four components, no Adobe segment) and a two-component file
  // of unknown colour space, each with a subsampled component.
  testjpeg::FileOptions rgbOptions;
  rgbOptions.Jfif.reset();
  rgbOptions.Adobe = testjpeg::AdobeInfo{.Transform = 0};
  const CoefImage rgb = NoiseImage(21, 18, {{'R', 2, 2, 0}, {'G', 1, 1, 0}, {'B', 1, 2, 0}});
  EXPECT_EQ(DecodeClean(testjpeg::WriteBaseline(rgb, rgbOptions)).Pixels,
            Expected(rgb, Conversion::Interleave, true));

  testjpeg::FileOptions plain;
  plain.Jfif.reset();
  const CoefImage cmyk =
      NoiseImage(13, 10, {{1, 1, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}, {4, 1, 1, 0}});
  const Decoded c = DecodeClean(testjpeg::WriteBaseline(cmyk, plain));
  EXPECT_EQ(c.Components, 4);
  EXPECT_EQ(c.Pixels, Expected(cmyk, Conversion::Interleave, true));

  const CoefImage two = NoiseImage(14, 20, {{1, 2, 2, 0}, {2, 1, 1, 0}});
  const Decoded t = DecodeClean(testjpeg::WriteBaseline(two, plain));
  EXPECT_EQ(t.Components, 2);
  EXPECT_EQ(t.Pixels, Expected(two, Conversion::Interleave, true));
}

// ---------------------------------------------------------------------------------------------
// Colormapped output

TEST(DecompressTest, OnePassQuantizedRowsArriveInOrder) {
  // Grey output quantized to 16 evenly spaced levels without dithering: each index must name a
  // level within half a step (255 / 15 / 2, rounded up) of the unquantized grey sample.
  const CoefImage image = NoiseImage(29, 23, Ycc(2, 2), 13);
  const Bytes file = testjpeg::WriteBaseline(image);
  const std::vector<uint8_t> grey = Expected(image, Conversion::Luminance, true);
  for (uint32_t rowsPerCall : {1u, 3u, 0u}) {
    const Decoded d = DecodeClean(file, {.Adjust =
                                             [](DecompressInfo* info) {
                                               info->OutColorSpace = ColorSpace::Grayscale;
                                               info->QuantizeColors = true;
                                               info->DesiredNumberOfColors = 16;
                                               info->DitherMode = DitherMode::None;
                                             },
                                         .RowsPerCall = rowsPerCall});
    ASSERT_EQ(d.Components, 1);
    ASSERT_EQ(d.Colormap.size(), 1u);
    ASSERT_EQ(d.Colormap[0].size(), 16u);
    ASSERT_EQ(d.Pixels.size(), grey.size());
    for (size_t i = 0; i < grey.size(); i++) {
      ASSERT_LT(d.Pixels[i], 16) << i;
      ASSERT_LE(std::abs(d.Colormap[0][d.Pixels[i]] - grey[i]), 9) << "pixel " << i;
    }
  }
}

TEST(DecompressTest, TwoPassQuantizationReplaysTheStoredImage) {
  // The final pass maps the rows kept from the prescan; mapping the decoded rows afresh with the
  // same colormap (a caller-supplied one, one pass through the same mapping) must agree.
  const CoefImage image = NoiseImage(29, 23, Ycc(2, 2), 17);
  for (const Bytes& file :
       {testjpeg::WriteBaseline(image),
        testjpeg::WriteProgressive(image, testjpeg::TypicalProgressiveScript(image))}) {
    for (DitherMode dither : {DitherMode::None, DitherMode::FloydSteinberg}) {
      SCOPED_TRACE(static_cast<int>(dither));
      auto twoPass = [dither](DecompressInfo* info) {
        info->QuantizeColors = true;
        info->DesiredNumberOfColors = 40;
        info->DitherMode = dither;
      };
      const Decoded d = DecodeClean(file, {.Adjust = twoPass});
      ASSERT_EQ(d.Components, 1);
      ASSERT_EQ(d.Colormap.size(), 3u);
      const size_t colors = d.Colormap[0].size();
      ASSERT_GE(colors, 1u);
      ASSERT_LE(colors, 40u);
      for (uint8_t index : d.Pixels) ASSERT_LT(index, colors);
      EXPECT_EQ(DecodeClean(file, {.Adjust = twoPass, .RowsPerCall = 1}).Pixels, d.Pixels);

      std::vector<std::vector<uint8_t>> map = d.Colormap;
      std::vector<SampleRow> mapRows = {map[0].data(), map[1].data(), map[2].data()};
      const Decoded external = DecodeClean(file, {.Adjust = [&](DecompressInfo* info) {
                                             info->QuantizeColors = true;
                                             info->Colormap = mapRows.data();
                                             info->ActualNumberOfColors =
                                                 static_cast<int32_t>(colors);
                                             info->DitherMode = dither;
                                           }});
      EXPECT_EQ(external.Pixels, d.Pixels);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Inverse-DCT methods and codings

TEST(DecompressTest, EveryDctMethodThroughTheWholePipeline) {
  const CoefImage image = NoiseImage(27, 21, Ycc(2, 2));
  for (DctMethod method : {DctMethod::IntegerSlow, DctMethod::IntegerFast, DctMethod::Float}) {
    const Decoded d =
        DecodeClean(testjpeg::WriteBaseline(image),
                    {.Adjust = [method](DecompressInfo* info) { info->DctMethod = method; }});
    EXPECT_EQ(d.Pixels, Expected(image, Conversion::YccToRgb, true, method))
        << static_cast<int>(method);
  }
}

TEST(DecompressTest, BaselineProgressiveAndPerComponentCodingsDecodeAlike) {
  for (const Layout& layout : {kLayouts[0], kLayouts[2], kLayouts[4]}) {
    const CoefImage image = NoiseImage(37, 29, layout.Components, 3);
    const Decoded baseline = DecodeClean(testjpeg::WriteBaseline(image));
    const Decoded progressive =
        DecodeClean(testjpeg::WriteProgressive(image, testjpeg::TypicalProgressiveScript(image)));
    const Decoded perComponent = DecodeClean(testjpeg::WriteSequentialPerComponent(image));
    EXPECT_EQ(progressive.Pixels, baseline.Pixels) << layout.Name;
    EXPECT_EQ(perComponent.Pixels, baseline.Pixels) << layout.Name;
  }
}

// ---------------------------------------------------------------------------------------------
// Reduced-size output

TEST(DecompressTest, ScaledOutputOfFlatBlocks) {
  // Grey blocks with a DC coefficient only: each block becomes a square of one value, the
  // dequantized DC plus 4, shifted right by 3, plus 128, whatever the block size.
  CoefImage image(37, 20, testjpeg::GreyComponents());
  image.Quant[0] = testjpeg::FlatQuant(2);
  for (int by = 0; by < image.BlocksHigh(0); by++) {
    for (int bx = 0; bx < image.BlocksWide(0); bx++) image.At(0, bx, by)[0] = 37 * bx - 50 * by;
  }
  const Bytes file = testjpeg::WriteBaseline(image);
  for (int size : {8, 4, 2, 1}) {
    const Decoded d = DecodeClean(file, {.Adjust = [size](DecompressInfo* info) {
                                    info->ScaleNum = static_cast<uint32_t>(size);
                                    info->ScaleDenom = 8;
                                  }});
    ASSERT_EQ(d.Width, static_cast<uint32_t>(DivUp(37 * size, 8)));
    ASSERT_EQ(d.Height, static_cast<uint32_t>(DivUp(20 * size, 8)));
    for (uint32_t y = 0; y < d.Height; y++) {
      for (uint32_t x = 0; x < d.Width; x++) {
        const int dc = image.At(0, static_cast<int>(x) / size, static_cast<int>(y) / size)[0];
        ASSERT_EQ(d.Pixels[y * d.Width + x], Clamp(((dc * 2 + 4) >> 3) + 128))
            << "size " << size << " at " << x << "," << y;
      }
    }
  }
}

TEST(DecompressTest, ScaledColourOutputMatchesTheModel) {
  // Luminance 4x4 against 1x1 chroma keeps the chroma subsampled at half size (context rows with
  // four row groups per iMCU row); in 4:2:0 and 4:2:2 the reduced inverse DCTs take over the
  // chroma's upsampling below full size, and the merged upsampler serves the full size.
  struct Case {
    std::vector<FrameComponent> Components;
    bool PerComponent;
  };
  for (const Case& c : {Case{Ycc(4, 4), true}, Case{Ycc(2, 2), false}, Case{Ycc(2, 1), false}}) {
    const CoefImage image = NoiseImage(45, 39, c.Components, 5);
    const Bytes file = c.PerComponent ? testjpeg::WriteSequentialPerComponent(image)
                                      : testjpeg::WriteBaseline(image);
    for (int denom : {1, 2, 4, 8}) {
      for (bool fancy : {true, false}) {
        const Decoded d = DecodeClean(file, {.Adjust =
                                                 [denom, fancy](DecompressInfo* info) {
                                                   info->ScaleDenom = static_cast<uint32_t>(denom);
                                                   SetFancy(info, fancy);
                                                 },
                                             .RowsPerCall = 1});
        EXPECT_EQ(d.Width, static_cast<uint32_t>(DivUp(45, denom)));
        EXPECT_EQ(d.Height, static_cast<uint32_t>(DivUp(39, denom)));
        EXPECT_EQ(d.Pixels,
                  Expected(image, Conversion::YccToRgb, fancy, DctMethod::IntegerSlow, denom))
            << "1/" << denom << (fancy ? " fancy" : " plain");
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Suspension

TEST(DecompressTest, SuspendedDecodesResumeToTheSamePicture) {
  const CoefImage image = NoiseImage(21, 19, Ycc(2, 2), 9);
  const Bytes files[] = {
      testjpeg::WriteBaseline(image),
      testjpeg::WriteProgressive(image, testjpeg::TypicalProgressiveScript(image))};
  for (const Bytes& file : files) {
    const Decoded whole = DecodeClean(file);
    const Decoded trickled = DecodeClean(file, {.RowsPerCall = 1, .ChunkSize = 1});
    const Decoded suspended = DecodeClean(file, {.RowsPerCall = 2, .SuspendEverywhere = true});
    EXPECT_EQ(trickled.Pixels, whole.Pixels);
    EXPECT_EQ(suspended.Pixels, whole.Pixels);
  }
}

// ---------------------------------------------------------------------------------------------
// The public operations' states

TEST(DecompressTest, StateChecks) {
  const Bytes file = testjpeg::WriteBaseline(NoiseImage(8, 8, testjpeg::GreyComponents()));
  {
    TestDecoder dec;
    SuspendingSource src(file);
    src.Attach(&dec.info);
    Sample row[8];
    SampleRow rows[1] = {row};
    testsupport::ExpectFatal(ErrBadState, [&] { StartDecompress(&dec.info); });
    testsupport::ExpectFatal(ErrBadState, [&] { FinishDecompress(&dec.info); });
    ASSERT_EQ(ReadHeader(&dec.info, true), HeaderOk);
    const std::string text =
        testsupport::ExpectFatal(ErrBadState, [&] { ReadScanlines(&dec.info, rows, 1); });
    EXPECT_EQ(text, "Improper call to JPEG library in state 202");
    ASSERT_TRUE(StartDecompress(&dec.info));
    EXPECT_EQ(dec.info.GlobalState, StateScanning);
    testsupport::ExpectFatal(ErrBadState, [&] { StartDecompress(&dec.info); });
    testsupport::ExpectFatal(ErrBadState, [&] { CalcOutputDimensions(&dec.info); });
    EXPECT_EQ(ReadScanlines(&dec.info, rows, 1), 1u);
    testsupport::ExpectFatal(ErrTooLittleData, [&] { FinishDecompress(&dec.info); });
  }
  {
    TestDecoder dec;
    SuspendingSource src(file);
    src.Attach(&dec.info);
    ASSERT_EQ(ReadHeader(&dec.info, true), HeaderOk);
    ASSERT_TRUE(StartDecompress(&dec.info));
    std::vector<std::vector<Sample>> buffer(8, std::vector<Sample>(8));
    std::vector<SampleRow> rows;
    for (auto& b : buffer) rows.push_back(b.data());
    // One call may deliver fewer rows than offered.
    uint32_t got = 0;
    for (int calls = 0; got < 8 && calls < 8; calls++)
      got += ReadScanlines(&dec.info, rows.data(), 8);
    EXPECT_EQ(got, 8u);
    EXPECT_EQ(ReadScanlines(&dec.info, rows.data(), 8), 0u);
    ASSERT_EQ(dec.errors.Codes(), std::vector<int>{WrnTooMuchData});
    EXPECT_EQ(dec.errors.messages.back().text, "Application transferred too many scanlines");
    EXPECT_TRUE(FinishDecompress(&dec.info));
    EXPECT_EQ(dec.info.GlobalState, StateStart);
    EXPECT_EQ(src.TermSourceCalls(), 1);
  }
}

TEST(DecompressTest, FinishReadsToTheEndOfImageAndNoFurther) {
  Bytes file = testjpeg::WriteBaseline(NoiseImage(9, 9, testjpeg::GreyComponents()));
  const size_t eoiEnd = file.size();
  // Garbage after EOI must never be looked at.
  file.insert(file.end(), {0x12, 0xFF, 0x00, 0xFF});
  TestDecoder dec;
  SuspendingSource src(file);
  src.SetChunkSize(1);
  src.Attach(&dec.info);
  ASSERT_EQ(ReadHeader(&dec.info, true), HeaderOk);
  ASSERT_TRUE(StartDecompress(&dec.info));
  std::vector<Sample> row(9);
  SampleRow rows[1] = {row.data()};
  while (dec.info.OutputScanline < dec.info.OutputHeight)
    ASSERT_EQ(ReadScanlines(&dec.info, rows, 1), 1u);
  EXPECT_TRUE(FinishDecompress(&dec.info));
  EXPECT_EQ(src.Position(), eoiEnd);
  EXPECT_TRUE(dec.errors.Codes().empty());
}

TEST(DecompressTest, ObjectIsReusableAfterFinishing) {
  const CoefImage image = NoiseImage(10, 7, Ycc(2, 1));
  const Bytes file = testjpeg::WriteBaseline(image);
  TestDecoder dec;
  for (int round = 0; round < 2; round++) {
    SuspendingSource src(file);
    src.Attach(&dec.info);
    ASSERT_EQ(ReadHeader(&dec.info, true), HeaderOk);
    ASSERT_TRUE(StartDecompress(&dec.info));
    std::vector<Sample> row(30);
    SampleRow rows[1] = {row.data()};
    while (dec.info.OutputScanline < dec.info.OutputHeight) ReadScanlines(&dec.info, rows, 1);
    ASSERT_TRUE(FinishDecompress(&dec.info));
  }
  EXPECT_TRUE(dec.errors.Codes().empty());
}

// ---------------------------------------------------------------------------------------------
// Damaged files

TEST(DecompressTest, TruncatedScanDataGivesACompletePictureWithTheWarning) {
  const CoefImage image = NoiseImage(40, 33, Ycc(2, 2), 21);
  for (const Bytes& file :
       {testjpeg::WriteBaseline(image),
        testjpeg::WriteProgressive(image, testjpeg::TypicalProgressiveScript(image))}) {
    // Inside the first scan's data, inside the last scan's data, and just before EOI.
    int scans = 0;
    for (const testjpeg::MarkerPosition& m : testjpeg::ListMarkers(file)) {
      if (m.Code == testjpeg::marker::SOS) scans++;
    }
    const size_t lastScan = testjpeg::ScanDataOffset(file, scans - 1);
    for (size_t cut : {testjpeg::ScanDataOffset(file, 0) + 1, lastScan + 3, file.size() - 2}) {
      const Decoded d = Decode(testjpeg::CutAt(file, cut));
      EXPECT_TRUE(d.Completed) << "cut at " << cut << " of " << file.size() << ": "
                               << (d.Fatal ? d.Fatal->text : std::string());
      EXPECT_EQ(d.Height, 33u);
      EXPECT_NE(std::find(d.Messages.begin(), d.Messages.end(), WrnJpegEof), d.Messages.end())
          << "cut at " << cut;
    }
  }
}

// Decodes damaged bytes through the stream source: the decode must end, completed or with a
// fatal error of the message table, and never touch memory outside its buffers (the sanitizers
// watch that).
void ExpectContained(const Bytes& file, bool fancy, const std::string& what) {
  const Decoded d =
      Decode(file, {.Adjust = [fancy](DecompressInfo* info) { SetFancy(info, fancy); },
                    .StreamSource = true});
  if (d.Fatal) {
    EXPECT_GT(d.Fatal->code, 0) << what;
    EXPECT_LT(d.Fatal->code, kStandardMessageCount) << what;
    EXPECT_FALSE(d.Fatal->text.empty()) << what;
  } else {
    EXPECT_TRUE(d.Completed) << what;
  }
}

TEST(DecompressTest, EveryCutOfAFileIsContained) {
  const CoefImage image = NoiseImage(18, 11, Ycc(2, 2), 4);
  const Bytes file = testjpeg::WriteProgressive(image, testjpeg::TypicalProgressiveScript(image));
  for (size_t cut = 0; cut <= file.size(); cut++) {
    ExpectContained(testjpeg::CutAt(file, cut), true, "cut at " + std::to_string(cut));
  }
}

// The bytes whose damage takes a decoder down different paths: in every segment the marker, its
// code, the length and the first payload bytes (table class and slot, counts, precision and
// size); in every scan header its band and bit positions; in every scan's data the first bytes,
// the middle and the last byte before the next marker.
std::vector<size_t> TellingBytes(const Bytes& file) {
  std::vector<size_t> at;
  const std::vector<testjpeg::MarkerPosition> markers = testjpeg::ListMarkers(file);
  int scan = 0;
  for (size_t m = 0; m < markers.size(); m++) {
    for (size_t i = 0; i < 7; i++) at.push_back(markers[m].Offset + i);
    if (markers[m].Code != testjpeg::marker::SOS || m + 1 == markers.size()) continue;
    const size_t data = testjpeg::ScanDataOffset(file, scan++);
    const size_t end = markers[m + 1].Offset;
    for (size_t p : {data - 3, data - 2, data - 1, data, data + 1, (data + end) / 2, end - 1}) {
      at.push_back(p);
    }
  }
  std::sort(at.begin(), at.end());
  at.erase(std::unique(at.begin(), at.end()), at.end());
  while (!at.empty() && at.back() >= file.size()) at.pop_back();
  return at;
}

struct DamageCase {
  const char* Name;
  std::function<Bytes(const CoefImage&)> Write;
};

void PrintTo(const DamageCase& c, std::ostream* os) {
  *os << c.Name;
}

class CorruptBytes : public ::testing::TestWithParam<DamageCase> {};

// Each telling byte set to 0x00, to 0xFF and to itself XOR 0x5A.
TEST_P(CorruptBytes, AreContained) {
  const CoefImage image = NoiseImage(19, 17, Ycc(2, 1), 8);
  const Bytes file = GetParam().Write(image);
  for (size_t at : TellingBytes(file)) {
    for (uint8_t value : {uint8_t{0x00}, uint8_t{0xFF}, static_cast<uint8_t>(file[at] ^ 0x5A)}) {
      Bytes damaged = file;
      testjpeg::Poke(damaged, at, value);
      ExpectContained(damaged, at % 2 == 0,
                      "byte " + std::to_string(at) + " := " + std::to_string(value));
    }
  }
}

const DamageCase kDamageCases[] = {
    {"Baseline", [](const CoefImage& image) { return testjpeg::WriteBaseline(image); }},
    {"Progressive",
     [](const CoefImage& image) {
       return testjpeg::WriteProgressive(image, testjpeg::TypicalProgressiveScript(image));
     }},
    {"ProgressiveRestart3",
     [](const CoefImage& image) {
       testjpeg::FileOptions options;
       options.RestartInterval = 3;
       return testjpeg::WriteProgressive(image, testjpeg::TypicalProgressiveScript(image), options);
     }},
};

INSTANTIATE_TEST_SUITE_P(Files, CorruptBytes, ::testing::ValuesIn(kDamageCases),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace

} // namespace vindral
