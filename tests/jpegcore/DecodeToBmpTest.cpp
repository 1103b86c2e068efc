// The decode of a JPEG file's bytes into a BMP file's bytes, as the picture control runs it:
// exact files for pictures whose samples are known, the progress rule, empty data, comments,
// refusals, failures from outside the decoder, and the extras of the command-line tool.

#include "JpegDecodeCore.h"

#include "FrameFiles.h"

#include "JpegTestWriter.h"
#include "wrbmp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace vindral {

namespace {

namespace marker = testjpeg::marker;
using testframes::ClaimedFrame;
using testjpeg::Bytes;
using testjpeg::CoefImage;
using testjpeg::FrameComponent;

TMemoryStream& Fill(TMemoryStream& stream, const Bytes& bytes) {
  stream.Clear();
  if (!bytes.empty()) stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  return stream;
}

Bytes Contents(const TMemoryStream& stream) {
  return Bytes(stream.Memory(), stream.Memory() + stream.Size());
}

JpegDecodeOptions TrueColor() {
  JpegDecodeOptions options;
  options.NumOfColors = TNumOfColors::TrueColor;
  return options;
}

// The viewer's own settings.
JpegDecodeOptions Viewer() {
  JpegDecodeOptions options = TrueColor();
  options.FastProcessing = true;
  return options;
}

// Decodes file with the extras; the BMP file's bytes.
Bytes DecodeWith(const Bytes& file, const JpegDecodeOptions& options,
                 const JpegDecodeExtras& extras = {}) {
  TMemoryStream jpeg;
  Fill(jpeg, file);
  TMemoryStream bmp;
  const JpegDecodeOutcome outcome = DecodeJpegToBmpWithExtras(jpeg, options, bmp, extras);
  EXPECT_TRUE(outcome.Decoded);
  EXPECT_EQ(bmp.Position(), 0);
  return Contents(bmp);
}

// Decodes file as the picture control does; the BMP file's bytes.
Bytes Decode(const Bytes& file, const JpegDecodeOptions& options) {
  TMemoryStream jpeg;
  Fill(jpeg, file);
  jpeg.SetPosition(jpeg.Size()); // DecodeJpegToBmp moves it to the start
  TMemoryStream bmp;
  EXPECT_TRUE(DecodeJpegToBmp(jpeg, options, bmp, {}));
  EXPECT_EQ(bmp.Position(), 0);
  return Contents(bmp);
}

// The message of the EJPEGException that decoding file ends with; bmp is left empty.
std::string FailureOf(const Bytes& file, const JpegDecodeOptions& options,
                      const JpegDecodeExtras& extras = {}) {
  TMemoryStream jpeg;
  Fill(jpeg, file);
  TMemoryStream bmp;
  Fill(bmp, Bytes(100, 'x'));
  try {
    DecodeJpegToBmpWithExtras(jpeg, options, bmp, extras);
  } catch (const EJPEGException& e) {
    EXPECT_EQ(bmp.Size(), 0);
    return e.what();
  }
  ADD_FAILURE() << "decoded";
  return {};
}

// ---------------------------------------------------------------------------------------------
// A BMP file built from its layout: headers, table, rows bottom-up with zero padding.

void Put(Bytes& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; i++) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// pixel(x, y) gives the file bytes of one pixel: blue, green, red, or one index.
Bytes ExpectedBmp(int width, int height, const Bytes& table,
                  const std::function<Bytes(int x, int y)>& pixel) {
  const int bits = table.empty() ? 24 : 8;
  const uint32_t rowBytes = (uint32_t(width) * (bits / 8) + 3) / 4 * 4;
  const uint32_t offset = 54 + uint32_t(table.size());
  Bytes f = {'B', 'M'};
  Put(f, offset + rowBytes * uint32_t(height), 4);
  Put(f, 0, 4);
  Put(f, offset, 4);
  for (uint32_t v : {40u, uint32_t(width), uint32_t(height)}) Put(f, v, 4);
  Put(f, 1, 2);
  Put(f, uint32_t(bits), 2);
  for (uint32_t v : {0u, 0u, 0u, 0u, uint32_t(table.size() / 4), 0u}) Put(f, v, 4);
  f.insert(f.end(), table.begin(), table.end());
  for (int y = height - 1; y >= 0; y--) {
    Bytes row;
    for (int x = 0; x < width; x++) {
      const Bytes p = pixel(x, y);
      row.insert(row.end(), p.begin(), p.end());
    }
    row.resize(rowBytes, 0);
    f.insert(f.end(), row.begin(), row.end());
  }
  return f;
}

// A 256-entry table: entry i is (g(i), g(i), g(i), 0) for i below count, black after.
Bytes GreyTable(int count, const std::function<int(int)>& g) {
  Bytes table;
  for (int i = 0; i < 256; i++) {
    const auto v = static_cast<uint8_t>(i < count ? g(i) : 0);
    table.insert(table.end(), {v, v, v, 0});
  }
  return table;
}

// ---------------------------------------------------------------------------------------------
// Pictures whose samples are known: blocks with a DC coefficient only (table of ones) decode
// to the flat sample 128 + DC / 8 with every inverse DCT.

int SampleOfDc(int dc) {
  return 128 + dc / 8;
}

testjpeg::FileOptions RgbFile() {
  testjpeg::FileOptions options;
  options.Jfif.reset();
  options.Adobe = testjpeg::AdobeInfo{100, 0, 0, 0}; // transform 0: the components are R, G, B
  return options;
}

// 13 x 10: 2 x 2 blocks, the right and bottom ones cut; a DC per block and component.
constexpr int kWidth = 13;
constexpr int kHeight = 10;
int DcOf(int component, int bx, int by) {
  const int dcs[3][2][2] = {{{80, -1016}, {1016, -1024}}, // [component][by][bx]
                            {{-160, 8}, {0, 504}},
                            {{8, 0}, {-504, 1016}}};
  return dcs[component][by][bx];
}

TEST(DecodeToBmpTest, FlatColourBlocksGiveTheirExactFile) {
  CoefImage image(kWidth, kHeight, {{'R', 1, 1, 0}, {'G', 1, 1, 0}, {'B', 1, 1, 0}});
  for (int ci = 0; ci < 3; ci++) {
    for (int by = 0; by < 2; by++) {
      for (int bx = 0; bx < 2; bx++) image.At(ci, bx, by)[0] = DcOf(ci, bx, by);
    }
  }
  const Bytes file = testjpeg::WriteBaseline(image, RgbFile());
  const Bytes expected = ExpectedBmp(kWidth, kHeight, {}, [](int x, int y) {
    const auto s = [&](int ci) { return uint8_t(SampleOfDc(DcOf(ci, x / 8, y / 8))); };
    return Bytes{s(2), s(1), s(0)};
  });
  for (TDCTMethod method : {TDCTMethod::Integ, TDCTMethod::FastInteg, TDCTMethod::FloatingPoint}) {
    SCOPED_TRACE(static_cast<int>(method));
    JpegDecodeOptions options = TrueColor();
    options.DCTMethod = method;
    EXPECT_EQ(Decode(file, options), expected);
  }
  EXPECT_EQ(Decode(file, Viewer()), expected);
}

TEST(DecodeToBmpTest, GreyGivesTheRampOrSixteenLevelsWithBlackBeyond) {
  // 0, 51, 136 and 255 are levels 0, 3, 8 and 15 of 16 (level j is 17 j), so no dither moves them.
  const int dcs[2][2] = {{-1024, -616}, {64, 1016}};
  CoefImage image(kWidth, kHeight, testjpeg::GreyComponents());
  for (int by = 0; by < 2; by++) {
    for (int bx = 0; bx < 2; bx++) image.At(0, bx, by)[0] = dcs[by][bx];
  }
  const Bytes file = testjpeg::WriteBaseline(image);
  const auto sample = [&](int x, int y) { return SampleOfDc(dcs[y / 8][x / 8]); };

  JpegDecodeOptions grey = TrueColor();
  grey.GrayScale = true;
  EXPECT_EQ(Decode(file, grey),
            ExpectedBmp(kWidth, kHeight, GreyTable(256, [](int i) { return i; }),
                        [&](int x, int y) { return Bytes{uint8_t(sample(x, y))}; }));

  const Bytes sixteen =
      ExpectedBmp(kWidth, kHeight, GreyTable(16, [](int i) { return 17 * i; }),
                  [&](int x, int y) { return Bytes{uint8_t(sample(x, y) / 17)}; });
  for (TDither dither : {TDither::FS, TDither::None}) {
    JpegDecodeOptions options;
    options.NumOfColors = TNumOfColors::_16;
    options.GrayScale = true;
    options.Dither = dither;
    EXPECT_EQ(Decode(file, options), sixteen);
  }
}

// ---------------------------------------------------------------------------------------------
// The progress rule

struct ProgressCase {
  const char* name;
  int height;
  uint8_t step;
  std::vector<int32_t> percents; // the steps reported, in order
};

void PrintTo(const ProgressCase& c, std::ostream* out) {
  *out << c.name;
}

std::vector<int32_t> Multiples(int32_t step, int32_t last) {
  std::vector<int32_t> values;
  for (int32_t p = step; p <= last; p += step) values.push_back(p);
  return values;
}

class ProgressTest : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressTest, ReportsNewMultiplesOfTheStep) {
  const ProgressCase& c = GetParam();
  // The merged upsampler makes rows in pairs, which the writer takes two at a time: each row
  // still counts as if it had come alone.
  const Bytes file =
      testjpeg::WriteBaseline(CoefImage(20, c.height, testjpeg::YCbCrComponents(2, 2)));
  for (const JpegDecodeOptions& base : {Viewer(), JpegDecodeOptions{}}) {
    JpegDecodeOptions options = base;
    options.ProgressStep = c.step;
    JpegDecodeExtras extras;
    std::vector<int32_t> seen;
    extras.OnProgress = [&](int32_t percent) { seen.push_back(percent); };
    DecodeWith(file, options, extras);
    EXPECT_EQ(seen, c.percents);

    int calls = 0;
    TMemoryStream jpeg, bmp;
    Fill(jpeg, file);
    EXPECT_TRUE(DecodeJpegToBmp(jpeg, options, bmp, [&] { calls++; }));
    EXPECT_EQ(calls, int(c.percents.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, ProgressTest,
                         ::testing::Values(
                             // 7 rows give 14, 28, 42, 57, 71, 85, 100.
                             ProgressCase{"SevenRowsStep10", 7, 10, {100}},
                             ProgressCase{"SevenRowsStep1", 7, 1, {14, 28, 42, 57, 71, 85, 100}},
                             ProgressCase{"SevenRowsStep7", 7, 7, {14, 28, 42}},
                             ProgressCase{"HundredRowsStep10", 100, 10, Multiples(10, 100)},
                             ProgressCase{"HundredRowsStep3", 100, 3, Multiples(3, 99)},
                             ProgressCase{"HundredRowsStep100", 100, 100, {100}},
                             ProgressCase{"ThreeRowsStep10", 3, 10, {100}},
                             ProgressCase{"OneRowStep10", 1, 10, {100}},
                             ProgressCase{"StepAbove100", 100, 200, {}},
                             ProgressCase{"OddHeightStep10", 333, 10, Multiples(10, 100)}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(DecodeToBmpTest, ViewerSettingsDecode4000x800WithTenProgressReports) {
  const Bytes file = testjpeg::WriteBaseline(CoefImage(4000, 800, testjpeg::YCbCrComponents(2, 2)));
  TMemoryStream jpeg, bmp;
  Fill(jpeg, file);
  int calls = 0;
  ASSERT_TRUE(DecodeJpegToBmp(jpeg, Viewer(), bmp, [&] { calls++; }));
  EXPECT_EQ(calls, 10);
  ASSERT_EQ(bmp.Size(), 9600054);
  const Bytes header = Bytes(bmp.Memory(), bmp.Memory() + 30);
  EXPECT_EQ(header[28], 24); // bits per pixel
  EXPECT_EQ(header[18] | header[19] << 8, 4000);
  EXPECT_EQ(header[22] | header[23] << 8, 800);
}

// ---------------------------------------------------------------------------------------------
// Data and streams

TEST(DecodeToBmpTest, EmptyDataDecodesNothingAndLeavesTheBitmapAlone) {
  TMemoryStream jpeg, bmp;
  Fill(bmp, {'o', 'l', 'd'});
  bmp.SetPosition(1);
  bool called = false;
  EXPECT_FALSE(DecodeJpegToBmp(jpeg, {}, bmp, [&] { called = true; }));
  EXPECT_EQ(Contents(bmp), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(bmp.Position(), 1);
  EXPECT_FALSE(called);

  const JpegDecodeOutcome outcome = DecodeJpegToBmpWithExtras(jpeg, {}, bmp, JpegDecodeExtras{});
  EXPECT_FALSE(outcome.Decoded);
  EXPECT_EQ(Contents(bmp), (Bytes{'o', 'l', 'd'}));
}

TEST(DecodeToBmpTest, CommentSegmentsChangeNothing) {
  CoefImage image(24, 16, testjpeg::YCbCrComponents(2, 1));
  image.At(0, 1, 0)[0] = 200;
  image.At(1, 0, 1)[3] = -7;
  testjpeg::FileOptions withComments;
  withComments.Comments = {"", "one comment", std::string(70000 / 2, 'c')};
  const Bytes plain = testjpeg::WriteBaseline(image);
  Bytes commented = testjpeg::WriteBaseline(image, withComments);
  // And one between the tables and the frame, where the file's own writer puts none.
  testjpeg::JpegBuilder extra;
  extra.Com("late");
  testjpeg::InsertBytes(commented, testjpeg::FindMarker(commented, marker::SOF0), extra.Take());
  for (const JpegDecodeOptions& options : {JpegDecodeOptions{}, Viewer()}) {
    EXPECT_EQ(Decode(commented, options), Decode(plain, options));
  }
}

TEST(DecodeToBmpTest, DecoderFailuresLeaveWithTheirText) {
  testjpeg::FileOptions cmyk;
  cmyk.Jfif.reset();
  const Bytes cmykFile = testjpeg::WriteBaseline(
      CoefImage(8, 8, {{1, 1, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}, {4, 1, 1, 0}}), cmyk);
  EXPECT_EQ(FailureOf(cmykFile, {}), "BMP output must be grayscale or RGB");
  EXPECT_EQ(FailureOf(cmykFile, Viewer()), "BMP output must be grayscale or RGB");
  EXPECT_EQ(FailureOf({'G', 'I', 'F', '8', '9', 'a'}, {}), "Not a JPEG file: starts with $47 $49");

  // The first warning ends the decode too.
  const Bytes good = testjpeg::WriteBaseline(CoefImage(64, 64, testjpeg::YCbCrComponents(2, 2)));
  const Bytes cut = testjpeg::CutAt(good, testjpeg::ScanDataOffset(good) + 10);
  EXPECT_EQ(FailureOf(cut, Viewer()), "Premature end of JPEG file");
}

// Whether the decode of file ended at a warning rather than an error; it must end.
bool EndedByWarning(const Bytes& file, const JpegDecodeExtras& extras = {}) {
  TMemoryStream jpeg, bmp;
  Fill(jpeg, file);
  try {
    DecodeJpegToBmpWithExtras(jpeg, Viewer(), bmp, extras);
  } catch (const EJPEGDecodeFailure& failure) {
    return failure.EndedByWarning;
  }
  ADD_FAILURE() << "decoded";
  return false;
}

TEST(DecodeToBmpTest, AWarningThatEndsADecodeIsToldFromAnError) {
  const Bytes good = testjpeg::WriteBaseline(CoefImage(64, 64, testjpeg::YCbCrComponents(2, 2)));
  const Bytes cut = testjpeg::CutAt(good, testjpeg::ScanDataOffset(good) + 10);
  Bytes garbage = good;
  testjpeg::InsertBytes(garbage, testjpeg::FindMarker(good, marker::DQT), {'x'});
  EXPECT_TRUE(EndedByWarning(cut));
  EXPECT_TRUE(EndedByWarning(garbage));
  EXPECT_FALSE(EndedByWarning({'G', 'I', 'F', '8', '9', 'a'}));
  // A tolerant decode goes past its warnings; what ends it is an error.
  JpegDecodeExtras tolerant;
  tolerant.OnWarning = [](const std::string&) {};
  Bytes cutThenLossless = testjpeg::CutAt(good, testjpeg::FindMarker(good, marker::SOF0));
  cutThenLossless.insert(cutThenLossless.begin() + 2, {'x', 0xFF, marker::SOF3, 0, 2});
  EXPECT_FALSE(EndedByWarning(cutThenLossless, tolerant));
}

// A failure of the caller's own.
struct Interrupted {};

TEST(DecodeToBmpTest, ProgressHandlerFailureLeavesAsItIs) {
  const Bytes file = testjpeg::WriteBaseline(CoefImage(16, 40, testjpeg::GreyComponents()));
  TMemoryStream jpeg, bmp;
  Fill(jpeg, file);
  Fill(bmp, Bytes(10, 'x'));
  int calls = 0;
  EXPECT_THROW(DecodeJpegToBmp(jpeg, {}, bmp,
                               [&] {
                                 if (++calls == 3) throw Interrupted{};
                               }),
               Interrupted);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(bmp.Size(), 0);
  // Nothing of the decode is left over: the same data decodes again.
  EXPECT_TRUE(DecodeJpegToBmp(jpeg, {}, bmp, {}));
  EXPECT_EQ(bmp.Size(), 1078 + 16 * 40);
}

// ---------------------------------------------------------------------------------------------
// One picture however it is coded

CoefImage NoiseImage(int width, int height, std::vector<FrameComponent> components, unsigned seed) {
  CoefImage image(width, height, std::move(components));
  std::mt19937 random(seed);
  for (int ci = 0; ci < image.NumComponents(); ci++) {
    for (int by = 0; by < image.PaddedBlocksHigh(ci); by++) {
      for (int bx = 0; bx < image.PaddedBlocksWide(ci); bx++) {
        testjpeg::Block& block = image.At(ci, bx, by);
        block[0] = int(random() % 1601) - 800;
        for (int k = 1; k < 64; k++) {
          if (random() % 4 == 0) block[k] = int(random() % 61) - 30;
        }
      }
    }
  }
  return image;
}

TEST(DecodeToBmpTest, BaselineAndProgressiveCodingGiveTheSameFile) {
  struct Layout {
    const char* name;
    int width, height;
    std::vector<FrameComponent> components;
  };
  const std::vector<Layout> layouts = {{"Grey", 33, 17, testjpeg::GreyComponents()},
                                       {"420", 35, 19, testjpeg::YCbCrComponents(2, 2)},
                                       {"422", 41, 9, testjpeg::YCbCrComponents(2, 1)},
                                       {"444", 17, 24, testjpeg::YCbCrComponents(1, 1)}};
  JpegDecodeOptions grey = TrueColor();
  grey.GrayScale = true;
  JpegDecodeOptions onePass16;
  onePass16.NumOfColors = TNumOfColors::_16;
  onePass16.OnePass = true;
  const std::vector<JpegDecodeOptions> optionSets = {TrueColor(), Viewer(), grey, onePass16,
                                                     JpegDecodeOptions{}};
  unsigned seed = 1;
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    const CoefImage image = NoiseImage(layout.width, layout.height, layout.components, seed++);
    const Bytes baseline = testjpeg::WriteBaseline(image);
    const Bytes progressive =
        testjpeg::WriteProgressive(image, testjpeg::TypicalProgressiveScript(image));
    const Bytes perComponent = testjpeg::WriteSequentialPerComponent(image);
    for (size_t i = 0; i < optionSets.size(); i++) {
      SCOPED_TRACE(i);
      const Bytes expected = Decode(baseline, optionSets[i]);
      EXPECT_EQ(Decode(progressive, optionSets[i]), expected);
      EXPECT_EQ(Decode(perComponent, optionSets[i]), expected);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The extras

TEST(DecodeExtrasTest, ScaleGivesTheReducedSize) {
  struct Case {
    uint32_t num, denom;
    int width, height; // of the BMP
  };
  // 100 x 75: at 1/8 13 x 10, at 1/4 25 x 19, at 1/2 50 x 38; 3/4 is taken as 1.
  const Case cases[] = {{1, 8, 13, 10}, {1, 4, 25, 19}, {1, 3, 50, 38}, {3, 4, 100, 75}};
  const Bytes file = testjpeg::WriteBaseline(CoefImage(100, 75, testjpeg::YCbCrComponents(2, 2)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.denom * 10 + c.num);
    JpegDecodeExtras extras;
    extras.ScaleNum = c.num;
    extras.ScaleDenom = c.denom;
    const Bytes bmp = DecodeWith(file, TrueColor(), extras);
    const uint32_t rowBytes = (uint32_t(c.width) * 3 + 3) / 4 * 4;
    ASSERT_EQ(bmp.size(), 54 + rowBytes * uint32_t(c.height));
    EXPECT_EQ(bmp[18] | bmp[19] << 8, c.width);
    EXPECT_EQ(bmp[22] | bmp[23] << 8, c.height);
  }
}

TEST(DecodeExtrasTest, TolerantDecodeRecoversACutFileAndNamesTheWarning) {
  const Bytes good =
      testjpeg::WriteBaseline(NoiseImage(48, 40, testjpeg::YCbCrComponents(2, 2), 7));
  const size_t scanData = testjpeg::ScanDataOffset(good);
  const Bytes cut = testjpeg::CutAt(good, scanData + (good.size() - scanData) / 2);
  JpegDecodeExtras extras;
  std::vector<std::string> warnings;
  extras.OnWarning = [&](const std::string& text) { warnings.push_back(text); };

  TMemoryStream jpeg, bmp;
  Fill(jpeg, cut);
  const JpegDecodeOutcome outcome = DecodeJpegToBmpWithExtras(jpeg, Viewer(), bmp, extras);
  EXPECT_TRUE(outcome.Decoded);
  // The source's warning comes first; the Huffman decoder's for the cut data segment follows.
  EXPECT_EQ(warnings, std::vector<std::string>{"Premature end of JPEG file"});
  EXPECT_GE(outcome.Warnings, 2);
  ASSERT_EQ(bmp.Size(), 54 + 144 * 40);
  // The top-left block, which lies before the cut, is whole.
  const Bytes whole = DecodeWith(good, Viewer());
  const size_t topRow = 54 + 144 * 39;
  EXPECT_EQ(Bytes(bmp.Memory() + topRow, bmp.Memory() + topRow + 24),
            Bytes(whole.begin() + topRow, whole.begin() + topRow + 24));

  // A whole file has no warning; a fatal error still ends a tolerant decode.
  warnings.clear();
  Fill(jpeg, good);
  EXPECT_EQ(DecodeJpegToBmpWithExtras(jpeg, Viewer(), bmp, extras).Warnings, 0);
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(FailureOf({0xFF, 0xD8, 0xFF, 0xC3, 0, 2}, {}, extras),
            "Unsupported JPEG process: SOF type $C3");
}

// Where a cut file's data ends, what follows is zero bits: the Huffman decoder then takes whole
// MCUs without reading them. They must come out as real zero bytes read bit by bit do: the cut
// file, decoded tolerantly, shows the picture of the same file padded with zero bytes up to its
// end-of-image marker. Cuts land at every kind of place in the scan data, under each option set
// whose components or block sizes change what is stored.
TEST(DecodeExtrasTest, ACutFilesMissingRestDecodesAsZeroBytesWould) {
  JpegDecodeExtras extras;
  extras.OnWarning = [](const std::string&) {};
  JpegDecodeOptions grey = Viewer();
  grey.GrayScale = true;
  JpegDecodeOptions accurate;
  accurate.NumOfColors = TNumOfColors::TrueColor;
  for (const auto& components : {testjpeg::YCbCrComponents(2, 2), testjpeg::YCbCrComponents(1, 1),
                                 testjpeg::GreyComponents()}) {
    const Bytes good = testjpeg::WriteBaseline(NoiseImage(75, 45, components, 11));
    const size_t scanData = testjpeg::ScanDataOffset(good);
    for (size_t cutAt = scanData + 1; cutAt < good.size() - 2; cutAt += 37) {
      const Bytes cut = testjpeg::CutAt(good, cutAt);
      Bytes padded = cut;
      padded.resize(padded.size() + (size_t{1} << 16), 0);
      padded.insert(padded.end(), {0xFF, 0xD9});
      for (const JpegDecodeOptions& options : {Viewer(), grey, accurate}) {
        SCOPED_TRACE("cut at " + std::to_string(cutAt));
        EXPECT_EQ(DecodeWith(cut, options, extras), DecodeWith(padded, options, extras));
      }
      JpegDecodeExtras small = extras;
      small.ScaleDenom = 8;
      EXPECT_EQ(DecodeWith(cut, Viewer(), small), DecodeWith(padded, Viewer(), small));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// One memory budget for the whole decode

constexpr uint64_t kMB = uint64_t{1} << 20;

// The numbers of an ErrOverBudget text: the frame, the need and the budget in MB.
struct OverBudget {
  int width = 0, height = 0;
  uint64_t needMB = 0, budgetMB = 0;
};

OverBudget ParseOverBudget(const std::string& text) {
  OverBudget o;
  char tail[64] = {};
  const int fields = std::sscanf(text.c_str(),
                                 "Image of %d x %d pixels needs %" SCNu64
                                 " MB, more than the budget of %" SCNu64 " %63[^\n]",
                                 &o.width, &o.height, &o.needMB, &o.budgetMB, tail);
  EXPECT_EQ(fields, 5) << text;
  EXPECT_STREQ(tail, "MB") << text;
  return o;
}

// Bytes of whole-image coefficient arrays: every component's blocks, rounded up to whole MCUs of
// the frame (A.2.4), at 64 coefficients of 4 bytes each.
uint64_t CoefficientBytes(uint64_t width, uint64_t height, uint64_t components) {
  return ((width + 7) / 8) * ((height + 7) / 8) * components * 64 * 4;
}

uint64_t BmpBytes(uint64_t width, uint64_t height, uint64_t channels) {
  return (channels == 1 ? 1078 : 54) + (width * channels + 3) / 4 * 4 * height;
}

uint64_t CeilMB(uint64_t bytes) {
  return (bytes + kMB - 1) / kMB;
}

struct BudgetCase {
  const char* name;
  int width, height;
  bool colour, progressive;
  JpegDecodeOptions options;
  JpegDecodeExtras extras;
  uint64_t leastNeed; // bytes the need must at least be: the arrays and outputs counted
};

void PrintTo(const BudgetCase& c, std::ostream* out) {
  *out << c.name;
}

JpegDecodeExtras Tolerant() {
  JpegDecodeExtras extras;
  extras.OnWarning = [](const std::string&) {};
  return extras;
}

JpegDecodeExtras CallerHolds(uint64_t bytesPerPixel) {
  JpegDecodeExtras extras;
  extras.CallerBytesPerPixel = bytesPerPixel;
  return extras;
}

JpegDecodeExtras Budget(uint64_t bytes) {
  JpegDecodeExtras extras;
  extras.MemoryBudget = bytes;
  return extras;
}

std::vector<BudgetCase> BudgetCases() {
  return {
      // A cut progressive grey file that claims 40000 x 40000: its coefficients alone are 6.4 GB.
      {"ClaimedProgressiveGrey40000", 40000, 40000, false, true, Viewer(), Tolerant(),
       CoefficientBytes(40000, 40000, 1) + BmpBytes(40000, 40000, 1)},
      // A cut colour file that claims 30000 x 30000: a 2.7 GB BMP and the viewer's own bitmap of
      // 4 bytes a pixel.
      {"ClaimedColour30000WithTheViewersBitmap", 30000, 30000, true, false, Viewer(),
       CallerHolds(4), BmpBytes(30000, 30000, 3) + uint64_t{30000} * 30000 * 4},
      // The largest grey frame, 65500 x 65500: a 4.3 GB BMP, and the viewer's bitmap beside it.
      {"Grey65500WithTheViewersBitmap", 65500, 65500, false, false, Viewer(), CallerHolds(4),
       BmpBytes(65500, 65500, 1) + uint64_t{65500} * 65500 * 4},
      // 40000 x 30000 colour in 256 colours, the control's defaults: the two-pass quantizer keeps
      // the whole picture (3.6 GB) beside the 8-bit BMP (1.2 GB).
      {"Colour40000TwoPassColours", 40000, 30000, true, false, JpegDecodeOptions{},
       Budget(kDefaultMemoryBudget), uint64_t{40000} * 30000 * 3 + BmpBytes(40000, 30000, 1)},
      // The BMP of 800 x 480 colour alone is 1.1 MB, more than a budget of 1 MB.
      {"SmallBudget", 800, 480, true, false, Viewer(), Budget(kMB), BmpBytes(800, 480, 3)},
  };
}

class BudgetTest : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(BudgetTest, RefusesFromTheHeaderNamingFrameNeedAndBudget) {
  const BudgetCase& c = GetParam();
  const Bytes file = ClaimedFrame(
      c.width, c.height, c.colour ? testjpeg::YCbCrComponents(1, 1) : testjpeg::GreyComponents(),
      c.progressive);
  const OverBudget o = ParseOverBudget(FailureOf(file, c.options, c.extras));
  EXPECT_EQ(o.width, c.width);
  EXPECT_EQ(o.height, c.height);
  EXPECT_EQ(o.budgetMB, c.extras.MemoryBudget / kMB);
  EXPECT_GE(o.needMB, CeilMB(c.leastNeed));
  // The pools beside the counted arrays are small.
  EXPECT_LE(o.needMB, CeilMB(c.leastNeed) + 64);
}

INSTANTIATE_TEST_SUITE_P(Frames, BudgetTest, ::testing::ValuesIn(BudgetCases()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(BudgetTest, DefaultIsFourGigabytes) {
  EXPECT_EQ(kDefaultMemoryBudget, uint64_t{4} << 30);
  EXPECT_EQ(JpegDecodeExtras{}.MemoryBudget, kDefaultMemoryBudget);
  EXPECT_EQ(JpegDecodeExtras{}.CallerBytesPerPixel, 0u);
}

TEST(BudgetTest, BudgetThatHoldsTheDecodeGivesTheSameFile) {
  const Bytes file =
      testjpeg::WriteBaseline(NoiseImage(64, 48, testjpeg::YCbCrComponents(2, 2), 3));
  const Bytes expected = Decode(file, Viewer());
  // The BMP is 9 KB; 2 MB hold it and the pools, also with 4 bytes a pixel for the caller.
  JpegDecodeExtras extras = Budget(2 * kMB);
  extras.CallerBytesPerPixel = 4;
  EXPECT_EQ(DecodeWith(file, Viewer(), extras), expected);
  // The caller's bytes count: at 1000 bytes a pixel (3 MB) the same budget is too small.
  extras.CallerBytesPerPixel = 1000;
  const OverBudget o = ParseOverBudget(FailureOf(file, Viewer(), extras));
  EXPECT_GE(o.needMB, CeilMB(64 * 48 * 1000 + BmpBytes(64, 48, 3)));
  EXPECT_EQ(o.budgetMB, 2u);
}

TEST(BudgetTest, TooLargeForABmpIsSaidSo) {
  // 65500 x 65500 colour would be a 12.9 GB BMP; refused before any budget is looked at.
  const Bytes file = ClaimedFrame(65500, 65500, testjpeg::YCbCrComponents(1, 1), false);
  EXPECT_EQ(FailureOf(file, Viewer(), Budget(UINT64_MAX)),
            "Image of 65500 x 65500 pixels is too large for a BMP file (4 GB at most)");
}

// ---------------------------------------------------------------------------------------------
// Decoding between any two streams

// A stream that gives its bytes front to back in short pieces and cannot be moved, as a pipe.
class PipeStream : public TStream {
public:
  explicit PipeStream(Bytes bytes) : bytes_(std::move(bytes)) {}
  int64_t Read(void* buffer, int64_t count) override {
    const int64_t n = std::min<int64_t>({count, 1000, int64_t(bytes_.size()) - position_});
    std::copy_n(bytes_.begin() + position_, n, static_cast<uint8_t*>(buffer));
    position_ += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Size() const override { return position_; }
  int64_t Position() const override { return position_; }
  void SetPosition(int64_t position) override { EXPECT_EQ(position, position_); }

private:
  Bytes bytes_;
  int64_t position_ = 0;
};

// A sizable stream in a vector, as a file being written.
class VectorFile : public BmpSizedTarget {
public:
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* buffer, int64_t count) override {
    const auto* b = static_cast<const uint8_t*>(buffer);
    if (position_ + count > int64_t(bytes.size())) bytes.resize(size_t(position_ + count));
    std::copy(b, b + count, bytes.begin() + position_);
    position_ += count;
    return count;
  }
  int64_t Size() const override { return int64_t(bytes.size()); }
  int64_t Position() const override { return position_; }
  void SetPosition(int64_t p) override { position_ = std::clamp<int64_t>(p, 0, Size()); }
  void SetSize(int64_t size) override { bytes.resize(size_t(size), 0xEE); }
  Bytes bytes;

private:
  int64_t position_ = 0;
};

TEST(DecodeStreamTest, PipeToASizedTargetGivesTheMemoryDecodesFile) {
  const Bytes progressive = testjpeg::WriteProgressive(
      NoiseImage(40, 24, testjpeg::YCbCrComponents(2, 1), 5),
      testjpeg::TypicalProgressiveScript(NoiseImage(40, 24, testjpeg::YCbCrComponents(2, 1), 5)));
  const Bytes baseline = testjpeg::WriteBaseline(NoiseImage(33, 17, testjpeg::GreyComponents(), 9));
  for (const Bytes* file : {&progressive, &baseline}) {
    for (const JpegDecodeOptions& options : {Viewer(), JpegDecodeOptions{}}) {
      const Bytes expected = Decode(*file, options);
      PipeStream pipe(*file);
      VectorFile out;
      EXPECT_TRUE(DecodeJpegStream(pipe, options, out, {}).Decoded);
      EXPECT_EQ(out.bytes, expected);
    }
  }
}

TEST(DecodeStreamTest, NoDataAtAllIsAnEmptyInputFile) {
  PipeStream pipe({});
  VectorFile out;
  try {
    DecodeJpegStream(pipe, Viewer(), out, {});
    FAIL() << "decoded nothing";
  } catch (const EJPEGException& e) {
    EXPECT_STREQ(e.what(), "Empty input file");
  }
}

TEST(DecodeStreamTest, BmpOutsideMemoryIsNotCountedInTheBudget) {
  // 512 x 512 colour: a BMP of 768 KB. A budget of 700 KB refuses it in memory, not in a file.
  const Bytes file = testjpeg::WriteBaseline(CoefImage(512, 512, testjpeg::YCbCrComponents(2, 2)));
  const JpegDecodeExtras extras = Budget(700 * 1024);
  const std::string text = FailureOf(file, Viewer(), extras);
  EXPECT_EQ(text.rfind("Image of 512 x 512 pixels needs ", 0), 0u) << text;
  EXPECT_TRUE(text.ends_with(" KB, more than the budget of 700 KB")) << text;
  TMemoryStream jpeg;
  Fill(jpeg, file);
  jpeg.SetPosition(0);
  VectorFile out;
  EXPECT_TRUE(DecodeJpegStream(jpeg, Viewer(), out, extras).Decoded);
  EXPECT_EQ(out.bytes, Decode(file, Viewer()));
}

// ---------------------------------------------------------------------------------------------
// Rows straight into their places

// A stream in a vector that the writer sees as nothing but a TStream, so that it holds the rows
// to the end.
class PlainFile : public TStream {
public:
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* buffer, int64_t count) override { return inner.Write(buffer, count); }
  int64_t Size() const override { return inner.Size(); }
  int64_t Position() const override { return inner.Position(); }
  void SetPosition(int64_t p) override { inner.SetPosition(p); }
  VectorFile inner;
};

// The decode of the picture control step by step with the decoder left in its own order (red
// first, OutBgrOrder cleared) and one row per ReadScanlines call, into a stream the writer holds
// the rows for: the writer reverses every pixel itself, as the file's order asks.
Bytes RedFirstRowByRow(const Bytes& file, const JpegDecodeOptions& options, uint32_t scaleDenom) {
  TMemoryStream jpeg;
  Fill(jpeg, file);
  jpeg.SetPosition(0);
  ErrorManager err{};
  DecompressInfo info{};
  PlainFile out;
  try {
    OpenJpegDecode(&info, &err, &jpeg);
    EXPECT_EQ(ReadHeader(&info, true), HeaderOk);
    ApplyOptions(&info, options);
    info.ScaleDenom = scaleDenom;
    BmpWriter* writer = InitBmpWriter(&info);
    info.OutBgrOrder = false;
    writer->TargetStream = &out;
    EXPECT_TRUE(StartDecompress(&info));
    writer->StartOutput(&info, writer);
    while (info.OutputScanline < info.OutputHeight) {
      EXPECT_EQ(writer->ScanlineCount, 1);
      const uint32_t rows = ReadScanlines(&info, writer->ScanlineBuffer, 1);
      EXPECT_EQ(rows, 1u);
      if (rows != 1) break;
      writer->PutPixelRows(&info, writer, rows);
    }
    writer->FinishOutput(&info, writer);
    EXPECT_TRUE(FinishDecompress(&info));
  } catch (const EJPEGException& e) {
    ADD_FAILURE() << e.what();
  }
  DestroyDecompress(&info);
  return out.inner.bytes;
}

struct StraightCase {
  const char* name;
  int width, height;
  std::vector<FrameComponent> components;
  bool rgb; // an RGB file (Adobe transform 0) rather than YCbCr or grey
  bool progressive;
};

void PrintTo(const StraightCase& c, std::ostream* os) {
  *os << c.name;
}

class StraightRowsTest : public ::testing::TestWithParam<StraightCase> {};

// Rows decoded straight into a memory stream's file and into a sized target's batches, and rows
// held to the end, give the file of the red-first decode row by row, for every option set of the
// picture control, full size and reduced: true colour, grey and colour-mapped, merged and
// separate upsampling, context rows of the smoothing upsampler, widths with every row padding
// 0 .. 3 and odd heights.
TEST_P(StraightRowsTest, EveryTargetGivesTheRedFirstRowByRowFile) {
  const StraightCase& c = GetParam();
  const CoefImage image = NoiseImage(c.width, c.height, c.components, 17);
  testjpeg::FileOptions fileOptions = c.rgb ? RgbFile() : testjpeg::FileOptions{};
  const Bytes file =
      c.progressive ? testjpeg::WriteProgressive(image, testjpeg::TypicalProgressiveScript(image),
                                                 fileOptions)
                    : testjpeg::WriteBaseline(image, fileOptions);

  JpegDecodeOptions smooth = TrueColor();
  JpegDecodeOptions noSmooth = TrueColor();
  noSmooth.NoSmooth = true;
  JpegDecodeOptions fastFloat = Viewer();
  fastFloat.DCTMethod = TDCTMethod::FloatingPoint;
  JpegDecodeOptions grey = TrueColor();
  grey.GrayScale = true;
  JpegDecodeOptions onePass16;
  onePass16.NumOfColors = TNumOfColors::_16;
  onePass16.OnePass = true;
  JpegDecodeOptions ordered;
  ordered.Dither = TDither::Ordered;
  ordered.OnePass = true;
  const std::vector<std::pair<const char*, JpegDecodeOptions>> optionSets = {
      {"viewer", Viewer()},   {"trueColour", smooth},
      {"noSmooth", noSmooth}, {"float", fastFloat},
      {"grey", grey},         {"onePass16", onePass16},
      {"ordered", ordered},   {"defaults", JpegDecodeOptions{}}};
  for (const auto& [name, options] : optionSets) {
    if (c.rgb && options.GrayScale) continue; // RGB to grey is no conversion the decoder has
    for (uint32_t denom : {1u, 2u, 8u}) {
      SCOPED_TRACE(std::string(name) + " 1/" + std::to_string(denom));
      const Bytes expected = RedFirstRowByRow(file, options, denom);
      ASSERT_FALSE(expected.empty());

      JpegDecodeExtras extras;
      extras.ScaleDenom = denom;
      EXPECT_EQ(DecodeWith(file, options, extras), expected) << "memory";

      TMemoryStream jpeg;
      Fill(jpeg, file);
      jpeg.SetPosition(0);
      VectorFile sized;
      DecodeJpegStream(jpeg, options, sized, extras);
      EXPECT_EQ(sized.bytes, expected) << "sized target";

      jpeg.SetPosition(0);
      PlainFile plain;
      DecodeJpegStream(jpeg, options, plain, extras);
      EXPECT_EQ(plain.inner.bytes, expected) << "held";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, StraightRowsTest,
    ::testing::Values(
        // 4:2:0 with widths of every row padding (3 x width % 4 = 0, 3, 2, 1) and odd heights.
        StraightCase{"Ycc420Width36", 36, 17, testjpeg::YCbCrComponents(2, 2), false, false},
        StraightCase{"Ycc420Width37", 37, 18, testjpeg::YCbCrComponents(2, 2), false, false},
        StraightCase{"Ycc420Width38", 38, 33, testjpeg::YCbCrComponents(2, 2), false, false},
        StraightCase{"Ycc420Width39", 39, 1, testjpeg::YCbCrComponents(2, 2), false, false},
        StraightCase{"Ycc420Progressive", 75, 23, testjpeg::YCbCrComponents(2, 2), false, true},
        StraightCase{"Ycc422", 41, 9, testjpeg::YCbCrComponents(2, 1), false, false},
        StraightCase{"Ycc444", 17, 24, testjpeg::YCbCrComponents(1, 1), false, false},
        StraightCase{"Ycc411", 70, 11, testjpeg::YCbCrComponents(4, 1), false, false},
        StraightCase{"Ycc12", 21, 35, testjpeg::YCbCrComponents(1, 2), false, false},
        StraightCase{"Rgb", 35, 13, testjpeg::YCbCrComponents(1, 1), true, false},
        StraightCase{"Grey", 33, 17, testjpeg::GreyComponents(), false, false},
        StraightCase{"Grey2x2Progressive", 34, 19, {{1, 2, 2, 0}}, false, true}),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace

} // namespace vindral
