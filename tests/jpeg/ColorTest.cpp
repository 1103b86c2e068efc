// Colour deconverter: the choice of conversion and component counts, its errors, and the
// converted samples against the JFIF formulas in 16-bit fixed point.

#include "JdColorTables.h"
#include "JpegInternal.h"
#include "SimdLevels.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace vindral {

namespace {

using testsupport::ExpectFatal;

// Checks the colour deconverter against an independent model: RedTerm, GreenTerm, BlueTerm and
// Clamp compute the expected samples, and the tests compare them with what the decoder writes.
// Most tests go through the ColorTest fixture, where Init picks a conversion for a pair of colour
// spaces, the test then sets OutputWidth, and Convert runs the chosen ConvertRows and checks the
// guard samples. They share one DecompressInfo, so flags such as QuantizeColors, OutBgrOrder and
// ComponentNeeded must be right before Init is called. ColorFormTest calls the row converters
// directly instead, once for each SIMD level, and also holds them to the portable form's bytes.
constexpr int kGuard = 8;
// Marks output that must stay untouched. The guard samples behind each row and the rows past the
// requested count are filled with it and compared afterwards.
constexpr Sample kFill = 0xC3;

// The sums given to this run from 0 - 227 to 255 + 225, so they need int and must be clamped
// before they are compared with a Sample.
int Clamp(int v) {
  return std::clamp(v, 0, 255);
}

// The JFIF conversion with the decoder's 16-bit constants: 1.40200, 0.34414, 0.71414 and
// 1.77200 times 65536, rounded; x centred on zero; >> an arithmetic shift.
int RedTerm(int cr) {
  // Adding 32768, half of 65536, before the shift rounds to nearest. For cr = 0 this is (-11760768
  // + 32768) >> 16 = -179, as the arithmetic shift rounds down; for cr = 255 it is 178.
  return (91881 * (cr - 128) + 32768) >> 16;
}
int GreenTerm(int cb, int cr) {
  // Both chroma products are summed before the single rounding and shift. Rounding each product by
  // itself could differ by one level from this. For cb = cr = 0 the sum is 8910336, which gives
  // 135.
  return (-22554 * (cb - 128) + 32768 - 46802 * (cr - 128)) >> 16;
}
int BlueTerm(int cb) {
  return (116130 * (cb - 128) + 32768) >> 16;
}

// Component planes, rows of samples.
using Plane = std::vector<std::vector<Sample>>;

class ColorTest : public ::testing::Test {
protected:
  testsupport::RecordingErrors errors;
  DecompressInfo info{};
  // Ten entries serve the largest count the tests use, the Unknown case with 10 components.
  ComponentInfo comps[10]{};

  // The component records belong to the fixture, so CompInfo only points at them. Every component
  // starts as needed because a conversion to grey clears the flag on those it does not use.
  void SetUp() override {
    info.Err = &errors;
    InitMemoryManager(&info);
    BuildRangeLimitTable(&info);
    info.CompInfo = comps;
    for (int ci = 0; ci < 10; ci++) {
      comps[ci].ComponentIndex = ci;
      comps[ci].ComponentNeeded = true;
    }
  }
  void TearDown() override { DestroyDecompress(&info); }

  // Leaves OutputWidth to the caller, which must set it before Convert. ComponentNeeded is not
  // reset here either, so a test that calls this again after a grey conversion sets the flags back
  // first.
  void Init(ColorSpace jpegSpace, int numComponents, ColorSpace outSpace) {
    info.JpegColorSpace = jpegSpace;
    info.NumComponents = numComponents;
    info.OutColorSpace = outSpace;
    InitColorDeconverter(&info);
  }

  // Converts numRows rows of the planes from inputRow on; returns the output rows, checking that
  // no row was written beyond OutputWidth x OutColorComponents samples, nor beyond numRows rows.
  std::vector<std::vector<Sample>> Convert(std::vector<Plane>& planes, uint32_t inputRow,
                                           int32_t numRows, int outRows) {
    // Builds the two pointer levels ConvertRows takes: a list of row pointers for each plane, and
    // a list of those lists. A plane's data() is taken only after all its rows are pushed, since
    // growth of the vector would move the pointers. Planes may be empty when the conversion does
    // not need them.
    std::vector<std::vector<SampleRow>> rowPtrs(planes.size());
    std::vector<SampleArray> image(planes.size());
    for (size_t ci = 0; ci < planes.size(); ci++) {
      for (auto& row : planes[ci]) rowPtrs[ci].push_back(row.data());
      image[ci] = rowPtrs[ci].data();
    }
    const size_t width = size_t{info.OutputWidth} * info.OutColorComponents;
    // Each row is kGuard samples longer than the converter may write, so a small overrun lands in
    // memory owned by the test and shows up as a changed fill value.
    std::vector<std::vector<Sample>> out(outRows, std::vector<Sample>(width + kGuard, kFill));
    std::vector<SampleRow> outPtrs;
    for (auto& row : out) outPtrs.push_back(row.data());
    info.CConvert->ConvertRows(&info, image.data(), inputRow, outPtrs.data(), numRows);
    for (int r = 0; r < outRows; r++) {
      // In a converted row only the guard is checked; in a row past numRows the whole row is. The
      // comparison is signed, so with numRows = -3 even row 0 must be untouched.
      const size_t from = r < numRows ? width : 0;
      for (size_t i = from; i < out[r].size(); i++) {
        EXPECT_EQ(out[r][i], kFill) << "written beyond the row at row " << r << " sample " << i;
      }
      // Drops the guard, so that callers can compare whole rows with their expected samples.
      out[r].resize(width);
    }
    return out;
  }
};

TEST_F(ColorTest, YccToRgbFollowsTheFormulaForEveryChromaPair) {
  Init(ColorSpace::YCbCr, 3, ColorSpace::RGB);
  EXPECT_EQ(info.OutColorComponents, 3);
  EXPECT_EQ(info.OutputComponents, 3);
  info.OutputWidth = 256;
  // Each luminance is combined with all 256 x 256 chroma pairs in a single image. The values
  // include both ends of the range, so clamping occurs at 0 and at 255.
  for (int y : {0, 1, 77, 128, 200, 255}) {
    // Row r holds cr = r, column c cb = c.
    std::vector<Plane> planes(3, Plane(256, std::vector<Sample>(256)));
    for (int r = 0; r < 256; r++) {
      for (int c = 0; c < 256; c++) {
        planes[0][r][c] = static_cast<Sample>(y);
        planes[1][r][c] = static_cast<Sample>(c);
        planes[2][r][c] = static_cast<Sample>(r);
      }
    }
    const auto out = Convert(planes, 0, 256, 256);
    for (int cr = 0; cr < 256; cr++) {
      for (int cb = 0; cb < 256; cb++) {
        const Sample* px = &out[cr][cb * 3];
        ASSERT_EQ(px[0], Clamp(y + RedTerm(cr))) << y << " " << cb << " " << cr;
        ASSERT_EQ(px[1], Clamp(y + GreenTerm(cb, cr))) << y << " " << cb << " " << cr;
        ASSERT_EQ(px[2], Clamp(y + BlueTerm(cb))) << y << " " << cb << " " << cr;
        // And the fixed-point form stays within a level of the real conversion.
        ASSERT_NEAR(px[0], std::clamp(y + 1.402 * (cr - 128), 0.0, 255.0), 1.0);
        ASSERT_NEAR(px[1], std::clamp(y - 0.34414 * (cb - 128) - 0.71414 * (cr - 128), 0.0, 255.0),
                    1.0);
        ASSERT_NEAR(px[2], std::clamp(y + 1.772 * (cb - 128), 0.0, 255.0), 1.0);
      }
    }
  }
}

TEST_F(ColorTest, YccToRgbExamples) {
  Init(ColorSpace::YCbCr, 3, ColorSpace::RGB);
  // (y, cb, cr) -> (r, g, b). The red and blue terms run from -179 and -227 (entry 0) to 178 and
  // 225 (entry 255): luminance 179 and 227 are the last to clamp to 0 with chroma 0.
  const struct {
    // For (179, 128, 0) red is 179 - 179 = 0, green is 179 + 91 = 270 and clamps to 255, and blue
    // stays 179 because cb = 128 adds nothing. One luminance step higher, red becomes 1.
    Sample y, cb, cr;
    Sample r, g, b;
  } cases[] = {
      {0, 0, 0, 0, 135, 0},       {255, 255, 255, 255, 121, 255}, {128, 128, 128, 128, 128, 128},
      {179, 128, 0, 0, 255, 179}, {180, 128, 0, 1, 255, 180},     {0, 128, 255, 178, 0, 0},
      {227, 0, 128, 227, 255, 0}, {228, 0, 128, 228, 255, 1},     {0, 255, 128, 0, 0, 225},
  };
  // The width follows the table: each case is one pixel of a single row, so a new case needs no
  // other change.
  info.OutputWidth = std::size(cases);
  std::vector<Plane> planes(3, Plane(1, std::vector<Sample>(info.OutputWidth)));
  for (size_t i = 0; i < std::size(cases); i++) {
    planes[0][0][i] = cases[i].y;
    planes[1][0][i] = cases[i].cb;
    planes[2][0][i] = cases[i].cr;
  }
  const auto out = Convert(planes, 0, 1, 1);
  for (size_t i = 0; i < std::size(cases); i++) {
    EXPECT_EQ(out[0][3 * i], cases[i].r) << i;
    EXPECT_EQ(out[0][3 * i + 1], cases[i].g) << i;
    EXPECT_EQ(out[0][3 * i + 2], cases[i].b) << i;
  }
}

TEST_F(ColorTest, YcckToCmykInvertsBeforeClampingAndPassesKThrough) {
  Init(ColorSpace::YCCK, 4, ColorSpace::CMYK);
  EXPECT_EQ(info.OutColorComponents, 4);
  info.OutputWidth = 4096;
  // The fixed seed makes each run use the same samples, so a failure can be repeated.
  std::mt19937 rng(1);
  std::vector<Plane> planes(4, Plane(3, std::vector<Sample>(info.OutputWidth)));
  for (auto& plane : planes)
    for (auto& row : plane)
      for (Sample& s : row) s = static_cast<Sample>(rng());
  // Starting at input row 1 also tests the row offset: output row r must come from input row r +
  // 1, which is why the checks below index the planes that way.
  const auto out = Convert(planes, 1, 2, 2); // rows 1 and 2 of the input
  for (int r = 0; r < 2; r++) {
    for (uint32_t c = 0; c < info.OutputWidth; c++) {
      const int y = planes[0][r + 1][c], cb = planes[1][r + 1][c], cr = planes[2][r + 1][c];
      const Sample* px = &out[r][c * 4];
      // The inverted value is formed at full range and then clamped. With y = 200 and cr = 255 the
      // sum is 378, 255 - 378 is -123, and the expected sample is 0.
      ASSERT_EQ(px[0], Clamp(255 - (y + RedTerm(cr))));
      ASSERT_EQ(px[1], Clamp(255 - (y + GreenTerm(cb, cr))));
      ASSERT_EQ(px[2], Clamp(255 - (y + BlueTerm(cb))));
      ASSERT_EQ(px[3], planes[3][r + 1][c]);
    }
  }
}

TEST_F(ColorTest, GreyOutputTakesTheFirstComponent) {
  for (ColorSpace space : {ColorSpace::YCbCr, ColorSpace::Grayscale}) {
    const int n = space == ColorSpace::YCbCr ? 3 : 1;
    // The YCbCr round leaves the flags of components 1 and 2 cleared, so they are set again before
    // each Init; otherwise the checks below could pass on old values.
    for (ComponentInfo& c : comps) c.ComponentNeeded = true;
    Init(space, n, ColorSpace::Grayscale);
    EXPECT_EQ(info.OutColorComponents, 1);
    EXPECT_TRUE(comps[0].ComponentNeeded);
    for (int ci = 1; ci < n; ci++) EXPECT_FALSE(comps[ci].ComponentNeeded) << ci;

    info.OutputWidth = 5;
    std::vector<Plane> planes(n, Plane(4, std::vector<Sample>(5)));
    for (int r = 0; r < 4; r++)
      for (int c = 0; c < 5; c++) planes[0][r][c] = static_cast<Sample>(10 * r + c);
    if (n == 3) planes[1].clear(), planes[2].clear(); // unneeded: never read
    // Two rows are converted from input row 2 on, giving 20 to 24 and 30 to 34. The third output
    // row is there for Convert to check that it stays untouched.
    const auto out = Convert(planes, 2, 2, 3);
    EXPECT_EQ(out[0], (std::vector<Sample>{20, 21, 22, 23, 24}));
    EXPECT_EQ(out[1], (std::vector<Sample>{30, 31, 32, 33, 34}));
  }
}

TEST_F(ColorTest, SameSpacesAreInterleavedUnchanged) {
  const struct {
    ColorSpace in;
    int n;
    ColorSpace out;
  } cases[] = {{ColorSpace::RGB, 3, ColorSpace::RGB},
               {ColorSpace::CMYK, 4, ColorSpace::CMYK},
               {ColorSpace::YCbCr, 3, ColorSpace::YCbCr},
               {ColorSpace::YCCK, 4, ColorSpace::YCCK},
               {ColorSpace::Unknown, 2, ColorSpace::Unknown},
               {ColorSpace::Unknown, 10, ColorSpace::Unknown}};
  for (const auto& c : cases) {
    Init(c.in, c.n, c.out);
    EXPECT_EQ(info.OutColorComponents, c.n);
    info.OutputWidth = 7;
    std::vector<Plane> planes(c.n, Plane(2, std::vector<Sample>(7)));
    // The sample value encodes its place: row in the hundreds, component in the tens, column in
    // the units. The largest is 100 + 90 + 6 = 196, so nothing wraps in a Sample and a swapped
    // component or column is noticed.
    for (int ci = 0; ci < c.n; ci++)
      for (int r = 0; r < 2; r++)
        for (int x = 0; x < 7; x++) planes[ci][r][x] = static_cast<Sample>(100 * r + 10 * ci + x);
    const auto out = Convert(planes, 0, 2, 2);
    for (int r = 0; r < 2; r++)
      for (int x = 0; x < 7; x++)
        for (int ci = 0; ci < c.n; ci++) ASSERT_EQ(out[r][x * c.n + ci], planes[ci][r][x]);
  }
}

TEST_F(ColorTest, NothingIsWrittenForNoRows) {
  Init(ColorSpace::YCbCr, 3, ColorSpace::RGB);
  info.OutputWidth = 3;
  std::vector<Plane> planes(3, Plane(1, std::vector<Sample>(3, 50)));
  // Nine samples are 3 pixels of 3 components, the row length left once Convert has removed the
  // guard.
  const std::vector<Sample> untouched(9, kFill);
  EXPECT_EQ(Convert(planes, 0, 0, 1)[0], untouched);
  EXPECT_EQ(Convert(planes, 0, -3, 1)[0], untouched);
}

TEST_F(ColorTest, QuantizedOutputHasOneComponent) {
  // Must be set before Init, which derives OutputComponents from it. OutColorComponents still
  // counts the colour samples per pixel, while OutputComponents drops to 1.
  info.QuantizeColors = true;
  Init(ColorSpace::YCbCr, 3, ColorSpace::RGB);
  EXPECT_EQ(info.OutColorComponents, 3);
  EXPECT_EQ(info.OutputComponents, 1);
  Init(ColorSpace::YCbCr, 3, ColorSpace::Grayscale);
  EXPECT_EQ(info.OutColorComponents, 1);
  EXPECT_EQ(info.OutputComponents, 1);
}

// OutBgrOrder stores the pixels of RGB output without quantization blue, green, red, from YCbCr
// and from RGB files alike; the quantizers' input, grey and every other space keep their order.
// The order follows quantization being switched between passes.
TEST_F(ColorTest, FileOrderReversesOnlyUnquantizedRgbPixels) {
  const struct {
    const char* name;
    ColorSpace in;
    int n;
    ColorSpace out;
    bool quantize;
    bool reversed;
  } cases[] = {
      {"YccToRgb", ColorSpace::YCbCr, 3, ColorSpace::RGB, false, true},
      {"RgbToRgb", ColorSpace::RGB, 3, ColorSpace::RGB, false, true},
      {"YccToRgbQuantized", ColorSpace::YCbCr, 3, ColorSpace::RGB, true, false},
      {"RgbToRgbQuantized", ColorSpace::RGB, 3, ColorSpace::RGB, true, false},
      {"YccToYcc", ColorSpace::YCbCr, 3, ColorSpace::YCbCr, false, false},
      {"CmykToCmyk", ColorSpace::CMYK, 4, ColorSpace::CMYK, false, false},
      {"YccToGrey", ColorSpace::YCbCr, 3, ColorSpace::Grayscale, false, false},
  };
  std::mt19937 rng(5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int width = 37; // more than one vector step and a tail
    std::vector<Plane> planes(c.n, Plane(2, std::vector<Sample>(width)));
    for (auto& plane : planes)
      for (auto& row : plane)
        for (Sample& v : row) v = static_cast<Sample>(rng());

    info.QuantizeColors = c.quantize;
    // The first run, with the order flag off, is the reference for both later runs. It uses the
    // same quantize setting and the same planes as the second, so only OutBgrOrder differs between
    // them.
    info.OutBgrOrder = false;
    for (ComponentInfo& comp : comps) comp.ComponentNeeded = true;
    Init(c.in, c.n, c.out);
    info.OutputWidth = width;
    const auto plain = Convert(planes, 0, 2, 2);

    info.OutBgrOrder = true;
    for (ComponentInfo& comp : comps) comp.ComponentNeeded = true;
    Init(c.in, c.n, c.out);
    info.OutputWidth = width;
    const auto ordered = Convert(planes, 0, 2, 2);
    for (int r = 0; r < 2; r++) {
      for (int x = 0; x < width; x++) {
        const int k = info.OutColorComponents;
        for (int i = 0; i < k; i++) {
          // Reversed cases have three components, so 2 - i maps 0, 1, 2 to 2, 1, 0: the first
          // stored sample is the reference's blue.
          const int from = c.reversed ? 2 - i : i;
          ASSERT_EQ(ordered[r][x * k + i], plain[r][x * k + from]) << r << " " << x << " " << i;
        }
      }
    }

    // Quantization switched for the next pass: the order follows it.
    info.QuantizeColors = !c.quantize;
    // Only StartPass runs here, not Init, so this shows that the order is chosen again at the
    // start of a pass.
    info.CConvert->StartPass(&info);
    const auto switched = Convert(planes, 0, 2, 2);
    // Quantization is now the opposite of c.quantize, so RGB output is unquantized, and therefore
    // reversed, just when the case began quantized. YccToRgb goes from reversed to plain,
    // YccToRgbQuantized the other way.
    const bool nowReversed = c.out == ColorSpace::RGB && c.quantize;
    for (int r = 0; r < 2; r++) {
      for (int x = 0; x < width; x++) {
        const int k = info.OutColorComponents;
        for (int i = 0; i < k; i++) {
          const int from = nowReversed ? 2 - i : i;
          ASSERT_EQ(switched[r][x * k + i], plain[r][x * k + from]) << r << " " << x << " " << i;
        }
      }
    }
    info.QuantizeColors = false;
    info.OutBgrOrder = false;
  }
}

TEST_F(ColorTest, RefusesWrongComponentCountsAndUnsupportedConversions) {
  // RGB with 4 components to Grayscale is wrong in both count and conversion, and expects
  // ErrBadJColorSpace; with 3 components the same pair gives ErrConversionNotImpl.
  const struct {
    ColorSpace in;
    int n;
    ColorSpace out;
    int code;
  } cases[] = {
      // The component count is checked before the output space is looked at.
      {ColorSpace::Grayscale, 3, ColorSpace::Grayscale, ErrBadJColorSpace},
      {ColorSpace::RGB, 4, ColorSpace::Grayscale, ErrBadJColorSpace},
      {ColorSpace::YCbCr, 1, ColorSpace::RGB, ErrBadJColorSpace},
      {ColorSpace::CMYK, 3, ColorSpace::CMYK, ErrBadJColorSpace},
      {ColorSpace::YCCK, 5, ColorSpace::CMYK, ErrBadJColorSpace},
      {ColorSpace::Unknown, 0, ColorSpace::Unknown, ErrBadJColorSpace},
      {ColorSpace::Grayscale, 1, ColorSpace::RGB, ErrConversionNotImpl},
      {ColorSpace::RGB, 3, ColorSpace::Grayscale, ErrConversionNotImpl},
      {ColorSpace::RGB, 3, ColorSpace::YCbCr, ErrConversionNotImpl},
      {ColorSpace::YCbCr, 3, ColorSpace::CMYK, ErrConversionNotImpl},
      {ColorSpace::YCCK, 4, ColorSpace::RGB, ErrConversionNotImpl},
      {ColorSpace::CMYK, 4, ColorSpace::YCCK, ErrConversionNotImpl},
      {ColorSpace::Unknown, 3, ColorSpace::RGB, ErrConversionNotImpl},
      {ColorSpace::YCbCr, 3, ColorSpace::Unknown, ErrConversionNotImpl},
  };
  for (const auto& c : cases) {
    // Init writes all three of its inputs each time, so the next case does not depend on what a
    // refused one left in them.
    const std::string text = ExpectFatal(c.code, [&] { Init(c.in, c.n, c.out); });
    if (c.code == ErrBadJColorSpace) {
      EXPECT_EQ(text, "Bogus JPEG colorspace");
    } else {
      EXPECT_EQ(text, "Unsupported color conversion request");
    }
  }
}

// Every form of the row conversion (YccRowFor each level) follows the formula and gives the
// portable form's bytes for every width, the last partial vector included, at every alignment of
// the rows; saturated chroma and luminance reach both ends of the clamp. The form of each level
// in the file order gives every pixel of the red-first form reversed, and the portable bytes of
// its order.
class ColorFormTest : public ColorTest, public ::testing::WithParamInterface<SimdLevel> {};

TEST_P(ColorFormTest, RowConversionFollowsTheFormula) {
  SKIP_UNLESS_SIMD_LEVEL_AVAILABLE(GetParam());
  Init(ColorSpace::YCbCr, 3, ColorSpace::RGB);
  // Built once and passed to every converter below, so a difference between forms comes from the
  // row code and not from the tables.
  YccTables tables;
  BuildYccTables(&info, &tables);
  const YccRowConverter convert = YccRowFor(GetParam(), PixelOrder::Rgb);
  const YccRowConverter convertBgr = YccRowFor(GetParam(), PixelOrder::Bgr);
  // The pointer is set 256 entries into the table, which leaves room below it for negative sums;
  // the lowest is 0 - 227, for blue.
  const Sample* clamp = info.SampleRangeLimit + 256;
  std::mt19937 rng(9);
  // The widths lie on and around multiples of 16, 32 and 64, and include rows shorter than 16, so
  // that full steps and leftover pixels are both reached.
  for (uint32_t width : {1u, 2u, 15u, 16u, 17u, 31u, 32u, 33u, 47u, 63u, 64u, 65u, 97u, 250u}) {
    for (uint32_t offset = 0; offset < 4; offset++) {
      std::vector<Sample> in[3];
      for (auto& plane : in) {
        plane.resize(offset + width);
        for (Sample& v : plane) {
          // A third of the samples at the extremes.
          const unsigned r = rng();
          // One draw serves for both choice and value. r = 9 divides by 3 and has bit 3 set,
          // giving 255; r = 6 gives 0; r = 0x1234 does not divide by 3 and gives its second byte,
          // 0x12.
          v = static_cast<Sample>(r % 3 == 0 ? (r & 8 ? 255 : 0) : r >> 8);
        }
      }
      std::vector<Sample> out(offset + 3 * width + kGuard, kFill);
      convert(in[0].data() + offset, in[1].data() + offset, in[2].data() + offset,
              out.data() + offset, width, tables, clamp);
      for (uint32_t i = 0; i < offset; i++) ASSERT_EQ(out[i], kFill) << "before the row";
      for (uint32_t x = 0; x < width; x++) {
        const int y = in[0][offset + x], cb = in[1][offset + x], cr = in[2][offset + x];
        const Sample* px = &out[offset + 3 * x];
        ASSERT_EQ(px[0], Clamp(y + RedTerm(cr))) << "width " << width << " pixel " << x;
        ASSERT_EQ(px[1], Clamp(y + GreenTerm(cb, cr))) << "width " << width << " pixel " << x;
        ASSERT_EQ(px[2], Clamp(y + BlueTerm(cb))) << "width " << width << " pixel " << x;
      }
      for (size_t i = offset + 3 * width; i < out.size(); i++) {
        ASSERT_EQ(out[i], kFill) << "width " << width << ": written beyond the row";
      }
      // Filled and sized like out, so that the comparison of whole vectors covers the bytes before
      // and after the row as well.
      std::vector<Sample> portable(out.size(), kFill);
      YccRowPortable<PixelOrder::Rgb>(in[0].data() + offset, in[1].data() + offset,
                                      in[2].data() + offset, portable.data() + offset, width,
                                      tables, clamp);
      ASSERT_EQ(out, portable) << "width " << width << ": not the portable form's bytes";

      std::vector<Sample> bgr(out.size(), kFill);
      convertBgr(in[0].data() + offset, in[1].data() + offset, in[2].data() + offset,
                 bgr.data() + offset, width, tables, clamp);
      for (size_t i = 0; i < bgr.size(); i++) {
        const bool inRow = i >= offset && i < offset + 3 * width;
        // Finds the first byte of the pixel that holds byte i. With offset 1 and i = 6 it is 5 / 3
        // * 3 + 1 = 4, and the wanted byte is out[4 + 2 - 2] = out[4], the red sample. For i below
        // offset the unsigned subtraction wraps, but the result is then unused because inRow is
        // false.
        const size_t pixel = (i - offset) / 3 * 3 + offset;
        const Sample want = inRow ? out[pixel + 2 - (i - pixel)] : kFill;
        ASSERT_EQ(bgr[i], want) << "width " << width << " byte " << i << ": not the reversed pixel";
      }
      std::vector<Sample> portableBgr(out.size(), kFill);
      YccRowPortable<PixelOrder::Bgr>(in[0].data() + offset, in[1].data() + offset,
                                      in[2].data() + offset, portableBgr.data() + offset, width,
                                      tables, clamp);
      ASSERT_EQ(bgr, portableBgr) << "width " << width << ": not the portable BGR form's bytes";
    }
  }
}

// Makes one test case for each entry of kEverySimdLevel, so a level added to that list is covered
// without a change here.
INSTANTIATE_TEST_SUITE_P(EveryLevel, ColorFormTest,
                         ::testing::ValuesIn(testsupport::kEverySimdLevel),
                         testsupport::SimdLevelCaseName);

} // namespace

} // namespace vindral
