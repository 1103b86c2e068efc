// The picture control's options as decoder parameters: each option's values, the order in which
// they are applied, and what fast processing overrides.

#include "JpegDecodeCore.h"

#include "JpegTestWriter.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace vindral {

namespace {

// The parameters ApplyOptions sets.
struct Parameters {
  // The table fills these fields by position. Swapping two of the same type, such as `twoPass` and
  // `fancy`, would still compile and silently change what the rows expect.
  bool quantize;
  // Checked even when `quantize` is false: the decoder carries a count that it then does not use.
  int32_t colors;
  DctMethod dct;
  DitherMode dither;
  bool twoPass;
  bool fancy;
  ColorSpace out;
};

struct OptionCase {
  const char* name;
  JpegDecodeOptions options;
  Parameters expected;
};

// Lets GoogleTest show a failing case by its name.
void PrintTo(const OptionCase& c, std::ostream* out) {
  *out << c.name;
}

// Starts from default options and changes only what the callback sets, so a row's difference from
// StartValues comes from the options it names.
JpegDecodeOptions With(const std::function<void(JpegDecodeOptions&)>& change) {
  JpegDecodeOptions options;
  change(options);
  return options;
}

// The decoder's defaults after ReadHeader: no quantization, 256 colours wanted, the accurate
// inverse DCT, Floyd-Steinberg, two-pass allowed, the smoothing upsampler, RGB out.
const std::vector<OptionCase>& OptionCases() {
  using C = TNumOfColors;
  using D = DctMethod;
  using M = DitherMode;
  const ColorSpace rgb = ColorSpace::RGB;
  // Default options are not the same as leaving the decoder alone: StartValues expects
  // quantization to 256 colours, which the decoder does not have after ReadHeader. TrueColor is
  // the choice that leaves both values as they were.
  static const std::vector<OptionCase> cases = {
      {"StartValues", {}, {true, 256, D::IntegerSlow, M::FloydSteinberg, true, true, rgb}},
      {"Colors16",
       With([](auto& o) { o.NumOfColors = C::_16; }),
       {true, 16, D::IntegerSlow, M::FloydSteinberg, true, true, rgb}},
      {"TrueColorChangesNothing",
       With([](auto& o) { o.NumOfColors = C::TrueColor; }),
       {false, 256, D::IntegerSlow, M::FloydSteinberg, true, true, rgb}},
      {"FastInteg",
       With([](auto& o) { o.DCTMethod = TDCTMethod::FastInteg; }),
       {true, 256, D::IntegerFast, M::FloydSteinberg, true, true, rgb}},
      {"FloatingPoint",
       With([](auto& o) { o.DCTMethod = TDCTMethod::FloatingPoint; }),
       {true, 256, D::Float, M::FloydSteinberg, true, true, rgb}},
      {"DitherNone",
       With([](auto& o) { o.Dither = TDither::None; }),
       {true, 256, D::IntegerSlow, M::None, true, true, rgb}},
      // The published order of TDither is not that of DitherMode.
      {"DitherOrdered",
       With([](auto& o) { o.Dither = TDither::Ordered; }),
       {true, 256, D::IntegerSlow, M::Ordered, true, true, rgb}},
      // The viewer's settings: 216 colours carried, but nothing is quantized.
      {"FastTrueColor",
       With([](auto& o) {
         // With TrueColor quantization stays off, and this is the condition under which fast
         // processing replaces the 256 by 216.
         o.NumOfColors = C::TrueColor;
         o.FastProcessing = true;
       }),
       {false, 216, D::IntegerFast, M::Ordered, false, false, rgb}},
      // Fast processing overrides the inverse DCT and the dither, and keeps the colour count.
      {"FastOverridesDctAndDither",
       With([](auto& o) {
         // Neither choice survives: the result is the fast integer DCT and ordered dither.
         // Two-pass quantization and smooth upsampling go off too, although OnePass and NoSmooth
         // are not set.
         o.DCTMethod = TDCTMethod::FloatingPoint;
         o.Dither = TDither::None;
         o.FastProcessing = true;
       }),
       {true, 256, D::IntegerFast, M::Ordered, false, false, rgb}},
      {"FastColors16",
       With([](auto& o) {
         // Quantization is on here, so the count stays 16 and does not become 216.
         o.NumOfColors = C::_16;
         o.FastProcessing = true;
       }),
       {true, 16, D::IntegerFast, M::Ordered, false, false, rgb}},
      {"GrayScale",
       With([](auto& o) { o.GrayScale = true; }),
       {true, 256, D::IntegerSlow, M::FloydSteinberg, true, true, ColorSpace::Grayscale}},
      {"NoSmooth",
       With([](auto& o) { o.NoSmooth = true; }),
       {true, 256, D::IntegerSlow, M::FloydSteinberg, true, false, rgb}},
      {"OnePass",
       With([](auto& o) { o.OnePass = true; }),
       {true, 256, D::IntegerSlow, M::FloydSteinberg, false, true, rgb}},
      {"Everything",
       With([](auto& o) {
         // Of these settings the DCT method and the dither are overridden; 16 colours and grey
         // output come through, and OnePass and NoSmooth agree with what fast processing does
         // anyway.
         o.NumOfColors = C::_16;
         o.DCTMethod = TDCTMethod::FloatingPoint;
         o.Dither = TDither::None;
         o.FastProcessing = true;
         o.GrayScale = true;
         o.NoSmooth = true;
         o.OnePass = true;
       }),
       {true, 16, D::IntegerFast, M::Ordered, false, false, ColorSpace::Grayscale}},
  };
  return cases;
}

class ApplyOptionsTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(ApplyOptionsTest, SetsTheDecoderParameters) {
  const Parameters& want = GetParam().expected;
  const testjpeg::Bytes file =
      testjpeg::WriteBaseline(testjpeg::CoefImage(16, 16, testjpeg::YCbCrComponents(2, 2)));
  TMemoryStream data;
  data.WriteBuffer(file.data(), int64_t(file.size()));
  // Writing has left the stream at its end; the decoder has to start at the first byte.
  data.SetPosition(0);

  ErrorManager err{};
  DecompressInfo info{};
  OpenJpegDecode(&info, &err, &data);
  // The header comes first because reading it sets the defaults. Options applied earlier would be
  // overwritten by them.
  ASSERT_EQ(ReadHeader(&info, true), HeaderOk);
  // OpenJpegDecode leaves the level at 0, so a different value is needed to show that ApplyOptions
  // resets it.
  err.TraceLevel = 4;
  ApplyOptions(&info, GetParam().options);

  EXPECT_EQ(err.TraceLevel, 0);
  EXPECT_EQ(info.QuantizeColors, want.quantize);
  EXPECT_EQ(info.DesiredNumberOfColors, want.colors);
  EXPECT_EQ(info.DctMethod, want.dct);
  EXPECT_EQ(info.DitherMode, want.dither);
  EXPECT_EQ(info.TwoPassQuantize, want.twoPass);
  EXPECT_EQ(info.DoFancyUpsampling, want.fancy);
  EXPECT_EQ(info.OutColorSpace, want.out);
  // Nothing else is touched.
  EXPECT_EQ(info.ScaleNum, 1u);
  EXPECT_EQ(info.ScaleDenom, 1u);
  EXPECT_TRUE(info.DoBlockSmoothing);
  // Applying options only sets parameters; no palette exists yet.
  EXPECT_EQ(info.Colormap, nullptr);
  DestroyDecompress(&info);
}

// Case names end up in the test names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Options, ApplyOptionsTest, ::testing::ValuesIn(OptionCases()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(ApplyOptionsOrderTest, FastProcessingCarries216OnlyWhenNotQuantizing) {
  // Step 5 looks at QuantizeColors as step 2 left it: a caller's earlier setting counts too.
  const testjpeg::Bytes file =
      testjpeg::WriteBaseline(testjpeg::CoefImage(8, 8, testjpeg::GreyComponents()));
  TMemoryStream data;
  data.WriteBuffer(file.data(), int64_t(file.size()));
  data.SetPosition(0);
  ErrorManager err{};
  DecompressInfo info{};
  OpenJpegDecode(&info, &err, &data);
  ASSERT_EQ(ReadHeader(&info, true), HeaderOk);
  // Set after ReadHeader, whose defaults would otherwise replace both values.
  info.QuantizeColors = true;
  info.DesiredNumberOfColors = 100;
  JpegDecodeOptions options;
  // TrueColor does not switch quantization off, it only refrains from switching it on, so the
  // `true` set above is still there when fast processing looks at it.
  options.NumOfColors = TNumOfColors::TrueColor;
  options.FastProcessing = true;
  ApplyOptions(&info, options);
  EXPECT_TRUE(info.QuantizeColors);
  // The same options give 216 in the FastTrueColor case; here quantization is on, so the caller's
  // 100 stays.
  EXPECT_EQ(info.DesiredNumberOfColors, 100);
  // GrayScale is not set: a file with one component has grey output by default, and the options
  // leave that alone.
  EXPECT_EQ(info.OutColorSpace, ColorSpace::Grayscale);
  DestroyDecompress(&info);
}

} // namespace

} // namespace vindral
