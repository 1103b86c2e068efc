// The decoder for other programs, used as a program uses vindral/jpeg.h: the pixels of every
// option set of the command-line tool are the viewer's bitmap's, whichever way the rows are
// taken (a vector, the caller's rows, a row sink, a read callback); the header's facts; and the
// failures with their message codes and warnings.

#include "vindral/jpeg.h"

#include "../jpegcore/FrameFiles.h"
#include "../jpegcore/SegmentFiles.h"
#include "BitmapPixels.h"
#include "JpegDecodeCore.h"
#include "JpegTestWriter.h"
#include "base/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vindral {

namespace {

using testjpeg::Bytes;
using testjpeg::FrameComponent;
using testpixels::Pixels;
using Colors = DecodeOptions::ColorCount;

// The span only views the vector's storage, so the file must outlive the call that reads it. A
// temporary, as in AsBytes(ColourPhoto()), lives to the end of the full expression, which is long
// enough for a decode made in that same expression.
std::span<const std::byte> AsBytes(const Bytes& file) {
  return std::as_bytes(std::span(file));
}

// The component list alone decides the kind of picture: one component gives a one-channel gradient
// stored without a colour transform, and more than one gives a three-channel gradient turned into
// YCbCr.
Bytes Photo(int width, int height, std::vector<FrameComponent> components,
            const testjpeg::FileOptions& options = {}) {
  const int channels = components.size() == 1 ? 1 : 3;
  return testjpeg::WriteBaseline(
      testjpeg::CoefImageFromPicture(testjpeg::GradientPicture(width, height, channels), components,
                                     testjpeg::TypicalQuantSlots(),
                                     channels == 1 ? testjpeg::ColorTransform::None
                                                   : testjpeg::ColorTransform::YCbCr),
      options);
}

// With 2 x 2 sampling an MCU covers 16 x 16 pixels, so 61 x 35 leaves a part-filled last column
// (13 pixels) and last row (3 pixels). Several tests below count on exactly this size: the width
// check, the progress count and the budget message.
Bytes ColourPhoto() {
  return Photo(61, 35, testjpeg::YCbCrComponents(2, 2));
}

// Neither side is a multiple of the 8-pixel block, so the edge blocks are cut here too. The test
// of refused rows relies on the width of 37.
Bytes GreyPhoto() {
  return Photo(37, 21, testjpeg::GreyComponents());
}

// An option set of the command-line tool: the library's options, and the same written as the
// decode core's, whose BMP is the viewer's picture.
struct OptionSet {
  // This becomes part of the test's name, so it must be unique among the sets and hold only
  // characters that GoogleTest allows there.
  const char* name;
  DecodeOptions library;   // as a program asks for it
  JpegDecodeOptions core;  // as the viewer's picture control is set
  uint32_t scaleDenom = 1; // --scale scaleNum/scaleDenom
  uint32_t scaleNum = 1;
};

// GoogleTest finds this by argument-dependent lookup and prints the name where it would otherwise
// dump the bytes of the struct.
void PrintTo(const OptionSet& set, std::ostream* out) {
  *out << set.name;
}

// Builds both sides of a set at once. The scale is written into the library's options here, while
// the core's side keeps it in the set itself, for ViewerPixels to hand over through the decode
// extras.
OptionSet Set(const char* name, const std::function<void(DecodeOptions&, JpegDecodeOptions&)>& set,
              uint32_t scaleDenom = 1, uint32_t scaleNum = 1) {
  OptionSet s{name, {}, {}, scaleDenom, scaleNum};
  // Only the core is told to use true colour; the library keeps its own default. The sets that
  // choose no colour count therefore also check that the library's default is true colour.
  s.core.NumOfColors = TNumOfColors::TrueColor;
  s.library.ScaleNum = scaleNum;
  s.library.ScaleDenom = scaleDenom;
  // An empty function is allowed and leaves both sides at their starting values, as Defaults and
  // the plain scaling sets do.
  if (set) set(s.library, s.core);
  return s;
}

// Those of the tool's tests (tests/tools), each as both sides give it.
std::vector<OptionSet> OptionSets() {
  using D = DecodeOptions::DitherMethod;
  using I = DecodeOptions::IdctMethod;
  // Each function must make the same choice on both sides, or the comparison would be between two
  // different pictures. Tolerant is the exception: it is set for the library alone, and on an
  // undamaged file it must not change a pixel.
  return {
      Set("Defaults", {}),
      Set("Colors16",
          [](auto& l, auto& c) { l.Colors = Colors::Colors16, c.NumOfColors = TNumOfColors::_16; }),
      Set("Colors256",
          [](auto& l, auto& c) {
            l.Colors = Colors::Colors256, c.NumOfColors = TNumOfColors::_256;
          }),
      Set("DctFast",
          [](auto& l, auto& c) { l.Idct = I::Fast, c.DCTMethod = TDCTMethod::FastInteg; }),
      Set("DctFloat",
          [](auto& l, auto& c) { l.Idct = I::Float, c.DCTMethod = TDCTMethod::FloatingPoint; }),
      Set("DitherNone",
          [](auto& l, auto& c) {
            l.Colors = Colors::Colors256, c.NumOfColors = TNumOfColors::_256;
            l.Dither = D::None, c.Dither = TDither::None;
          }),
      Set("DitherOrdered",
          [](auto& l, auto& c) {
            l.Colors = Colors::Colors16, c.NumOfColors = TNumOfColors::_16;
            l.Dither = D::Ordered, c.Dither = TDither::Ordered;
          }),
      Set("Fast", [](auto& l, auto& c) { l.Fast = c.FastProcessing = true; }),
      Set("FastColors256",
          [](auto& l, auto& c) {
            l.Fast = c.FastProcessing = true;
            l.Colors = Colors::Colors256, c.NumOfColors = TNumOfColors::_256;
          }),
      Set("Grayscale", [](auto& l, auto& c) { l.Grayscale = c.GrayScale = true; }),
      Set("Grayscale16",
          [](auto& l, auto& c) {
            l.Grayscale = c.GrayScale = true;
            l.Colors = Colors::Colors16, c.NumOfColors = TNumOfColors::_16;
          }),
      Set("NoSmooth", [](auto& l, auto& c) { l.NoSmooth = c.NoSmooth = true; }),
      Set("OnePass",
          [](auto& l, auto& c) {
            l.OnePass = c.OnePass = true;
            l.Colors = Colors::Colors256, c.NumOfColors = TNumOfColors::_256;
          }),
      Set("Tolerant", [](auto& l, auto&) { l.Tolerant = true; }),
      Set("ScaleHalf", {}, 2),
      Set("ScaleQuarter", {}, 4),
      Set(
          "ScaleEighthFast", [](auto& l, auto& c) { l.Fast = c.FastProcessing = true; }, 8),
      // Rounded up to full size.
      Set("ScaleTwoThirds", {}, 3, 2),
  };
}

// The viewer's bitmap of the file with the core's options, as pixels.
Pixels ViewerPixels(const Bytes& file, const OptionSet& set, int channels) {
  TMemoryStream jpeg, bmp;
  jpeg.WriteBuffer(file.data(), int64_t(file.size()));
  JpegDecodeExtras extras;
  extras.ScaleNum = set.scaleNum;
  extras.ScaleDenom = set.scaleDenom;
  DecodeJpegToBmpWithExtras(jpeg, set.core, bmp, extras);
  return testpixels::FromBmp({bmp.Memory(), size_t(bmp.Size())}, channels);
}

// Goes through Row for each line and copies only the pixels, so the result is packed like the
// viewer's pixels and the two compare with one ==.
Pixels PixelsOf(const Image& image) {
  Pixels pixels{int(image.Width), int(image.Height), image.Channels, {}};
  for (uint32_t y = 0; y < image.Height; y++) {
    const uint8_t* row = image.Row(y);
    pixels.Bytes.insert(pixels.Bytes.end(), row, row + image.Width * uint32_t(image.Channels));
  }
  return pixels;
}

// Decodes into rows of the test's own, padded and bottom-up in memory, so that a decoder that
// took the stride or the order for granted would show.
Pixels DecodeIntoOwnRows(const Bytes& file, const DecodeOptions& options) {
  constexpr std::ptrdiff_t kPadding = 5;
  // The buffer and its stride are declared out here because the size is known only once the
  // callback gets the layout, while the rows are read after the decode has returned.
  std::vector<uint8_t> buffer;
  Layout told;
  std::ptrdiff_t stride = 0;
  DecodeInto(
      AsBytes(file),
      [&](const Layout& layout) {
        told = layout;
        stride = std::ptrdiff_t{layout.Width} * layout.Channels + kPadding;
        // The filler marks every byte, so that the padding can be checked for stray writes
        // afterwards.
        buffer.assign(size_t(stride) * layout.Height, 0xEE);
        // The first picture row lies last in memory and the negative stride walks back towards the
        // start. For the 37 x 21 grey file at full size the stride is 42 and the buffer 882 bytes:
        // row 0 starts at 840 and row 20 at 0.
        return Rows{buffer.data() + (layout.Height - 1) * size_t(stride), -stride};
      },
      options);
  Pixels pixels{int(told.Width), int(told.Height), told.Channels, {}};
  for (uint32_t y = 0; y < told.Height; y++) {
    // Undoes the bottom-up order: picture row y lies Height - 1 - y strides from the start of the
    // buffer.
    const uint8_t* row = buffer.data() + (told.Height - 1 - y) * size_t(stride);
    pixels.Bytes.insert(pixels.Bytes.end(), row, row + told.Width * uint32_t(told.Channels));
    EXPECT_TRUE(
        std::all_of(row + stride - kPadding, row + stride, [](uint8_t b) { return b == 0xEE; }))
        << "row " << y << " written past its pixels";
  }
  return pixels;
}

// A read callback that hands the file over a few bytes at a time.
Reader Trickle(const Bytes& file, size_t& position) {
  // Both the file and the position are held by reference and must outlive the reader. A call gives
  // the least of the room offered, the bytes left and 7, so a file of 20 bytes comes as 7, 7, 6
  // and then 0, which marks the end.
  return [&file, &position](std::span<std::byte> buffer) {
    const size_t n = std::min({buffer.size(), file.size() - position, size_t{7}});
    std::memcpy(buffer.data(), file.data() + position, n);
    position += n;
    return n;
  };
}

class OptionSetTest : public ::testing::TestWithParam<OptionSet> {};

// The viewer's bitmap is the reference, and three ways of decoding are held against it: an Image
// from memory, rows of the caller's own, and an Image read through a callback.
TEST_P(OptionSetTest, EveryWayOfTakingTheRowsGivesTheViewersPixels) {
  const OptionSet& set = GetParam();
  for (const bool grey : {false, true}) {
    SCOPED_TRACE(grey ? "grey file" : "colour file");
    const Bytes file = grey ? GreyPhoto() : ColourPhoto();
    // A grey file gives one channel whatever the options are; a colour file does so only when grey
    // output is asked for.
    const int channels = grey || set.library.Grayscale ? 1 : 3;
    const Pixels viewer = ViewerPixels(file, set, channels);
    // Only the sets with a numerator of 1 shrink the picture; 2/3 ends at full size, hence a
    // divisor of 1.
    const int denom = set.scaleNum == 1 ? int(set.scaleDenom) : 1;
    // Checks the reference itself, so that two sides which both ignored the scale could not pass
    // by agreeing. Sides round up: 61 at 1/8 is (61 + 7) / 8 = 8, and 37 at 1/4 is (37 + 3) / 4 =
    // 10.
    ASSERT_EQ(viewer.Width, ((grey ? 37 : 61) + denom - 1) / denom);

    const Image image = Decode(AsBytes(file), set.library);
    EXPECT_EQ(image.Stride, image.Width * uint32_t(channels));
    EXPECT_EQ(image.Pixels.size(), image.Stride * image.Height);
    EXPECT_EQ(PixelsOf(image), viewer);
    EXPECT_EQ(DecodeIntoOwnRows(file, set.library), viewer);
    // Has to start at zero for each file, since Trickle goes on from wherever the position stands.
    size_t position = 0;
    EXPECT_EQ(PixelsOf(Decode(Trickle(file, position), set.library)), viewer);
  }
}

INSTANTIATE_TEST_SUITE_P(Options, OptionSetTest, ::testing::ValuesIn(OptionSets()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(DecodeTest, ProgressIsToldAtEveryNewPercent) {
  // 35 rows: every row is a new whole percent, 2 to 100.
  std::vector<int> told;
  DecodeOptions options;
  options.Progress = [&told](int percent) { told.push_back(percent); };
  Decode(AsBytes(ColourPhoto()), options);
  ASSERT_EQ(told.size(), 35u);
  // Integer division gives 2 for the first row. The second gives 200 / 35 = 5, and as each row
  // adds more than two percent, no two rows share a value.
  EXPECT_EQ(told.front(), 100 / 35);
  EXPECT_EQ(told.back(), 100);
  EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
  // No equal neighbours in a sorted list means that the values strictly rise.
  EXPECT_EQ(std::adjacent_find(told.begin(), told.end()), told.end());
}

TEST(DecodeTest, DecodesOnSeveralThreadsAtOnceGiveTheSamePixels) {
  const Bytes file = ColourPhoto();
  DecodeOptions options;
  options.Colors = Colors::Colors256;
  const Image alone = Decode(AsBytes(file), options);
  // Sized before the threads start, so the elements never move while a thread writes to its own
  // one.
  std::vector<Image> images(4);
  std::vector<std::thread> threads;
  for (Image& image : images) {
    // The file and the options are shared by all the threads and only read; the image captured is
    // the vector's element, a different one for each thread.
    threads.emplace_back([&] { image = Decode(AsBytes(file), options); });
  }
  // Every thread must be joined before the images are compared, and before the vector of threads
  // goes, since destroying a joinable thread ends the program.
  for (std::thread& thread : threads) thread.join();
  for (const Image& image : images) EXPECT_EQ(image.Pixels, alone.Pixels);
}

// A sink that notes what reached it, in order, and keeps the rows where it was told to.
class RecordingSink : public RowSink {
public:
  // Makes room for the whole picture at once, so later calls need only point into it. The value
  // returned is what the decoder adds to its memory count.
  uint64_t Begin(const Layout& layout) override {
    calls.push_back("Begin");
    layout_ = layout;
    rows_.assign(size_t{layout.Width} * layout.Height * size_t(layout.Channels), 0);
    return held;
  }
  void Colors(const Palette& palette) override {
    calls.push_back("Colors");
    this->palette = palette;
  }
  // Offers room starting at the row asked for and says how many rows fit. It does not move next_
  // on; only Written does, so rows that were placed but never reported show up as a mismatch at
  // the next call or in End.
  uint32_t Place(uint32_t row, uint32_t most, Rows& rows) override {
    EXPECT_EQ(row, next_) << "rows come top first, each once";
    const std::ptrdiff_t stride = std::ptrdiff_t{layout_.Width} * layout_.Channels;
    rows = {rows_.data() + row * stride, stride};
    return std::min(most, placeAtMost);
  }
  void Written(uint32_t row, uint32_t count) override {
    EXPECT_EQ(row, next_);
    next_ += count;
  }
  void End() override {
    calls.push_back("End");
    EXPECT_EQ(next_, layout_.Height);
  }

  // The row of indices or pixels at y, as delivered.
  const uint8_t* Row(uint32_t y) const {
    return rows_.data() + size_t{y} * layout_.Width * size_t(layout_.Channels);
  }

  uint64_t held = 0;         // what Begin says the sink holds
  uint32_t placeAtMost = 99; // the most rows Place gives room for
  std::vector<std::string> calls;
  Palette palette;

private:
  Layout layout_;
  std::vector<uint8_t> rows_;
  // The first row not yet reported as written; it equals the picture's height once all rows have
  // come.
  uint32_t next_ = 0;
};

TEST(RowSinkTest, IndexedPictureGivesItsColourMapFirstThenIndices) {
  const Bytes file = ColourPhoto();
  // A limit of one row makes the decoder ask again for every row, while 99 is more than the
  // picture's 35 rows and so sets no limit of its own.
  for (const uint32_t atMost : {1u, 99u}) {
    RecordingSink sink;
    sink.placeAtMost = atMost;
    DecodeOptions options;
    options.Colors = Colors::Colors16;
    options.OnePass = true;
    DecodeRows(AsBytes(file), sink, options);
    EXPECT_EQ(sink.calls, (std::vector<std::string>{"Begin", "Colors", "End"}));
    // One-pass 16 colours for RGB: 2 x 4 x 2 levels (red, green, blue).
    EXPECT_EQ(sink.palette.Count, 16);
    // Blue varies fastest, then green, then red, so an index is 8 x red + 2 x green + blue in
    // levels. 15 is 8 + 6 + 1, the top level of each, which is white; 2 is green level 1 of 0 to
    // 3, or 255 / 3 = 85.
    EXPECT_EQ(sink.palette.Colors[15], (std::array<uint8_t, 3>{255, 255, 255}));
    EXPECT_EQ(sink.palette.Colors[2], (std::array<uint8_t, 3>{0, 85, 0}));

    // The indices, expanded, are the picture the Image gives.
    const Image image = Decode(AsBytes(file), options);
    for (uint32_t y = 0; y < image.Height; y++) {
      // Holds the 61 indices first and is then grown to the 183 bytes of an RGB row, because
      // ExpandIndices widens the indices in place.
      std::vector<uint8_t> row(sink.Row(y), sink.Row(y) + image.Width);
      row.resize(image.Stride);
      ExpandIndices(row.data(), image.Width, 3, sink.palette);
      EXPECT_TRUE(std::equal(row.begin(), row.end(), image.Row(y))) << "row " << y;
    }
  }
}

TEST(RowSinkTest, TrueColourHasNoColourMap) {
  RecordingSink sink;
  DecodeRows(AsBytes(GreyPhoto()), sink);
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"Begin", "End"}));
}

TEST(RowSinkTest, WhatTheSinkHoldsCountsInTheBudget) {
  RecordingSink sink;
  // 5 GiB is 5120 MB, already above the budget of 4096 MB on its own. The shift is done in 64 bits
  // because the value does not fit in 32.
  sink.held = uint64_t{5} << 30;
  try {
    DecodeRows(AsBytes(ColourPhoto()), sink);
    FAIL() << "decoded";
  } catch (const DecodeError& e) {
    EXPECT_EQ(e.Code(), 140);
    // 5 GiB and the pools' few kilobytes, rounded up.
    EXPECT_STREQ(e.what(),
                 "Image of 61 x 35 pixels needs 5121 MB, more than the budget of 4096 MB");
  }
  EXPECT_EQ(sink.calls, std::vector<std::string>{"Begin"}) << "no row before the budget";
}

TEST(DecodeIntoTest, RowsThatCannotHoldThePictureAreRefused) {
  // Serves only as a non-null address. It is far too short for the picture, so the refusal has to
  // come before anything is written.
  uint8_t row[10];
  const Bytes file = GreyPhoto();
  // The picture is 37 bytes wide: the first rows have stride enough but no memory, and the other
  // two are one byte short, top-down and bottom-up.
  for (const Rows rows : {Rows{nullptr, 40}, Rows{row, 36}, Rows{row, -36}}) {
    EXPECT_THROW(DecodeInto(AsBytes(file), [&](const Layout&) { return rows; }),
                 std::invalid_argument);
  }
}

TEST(DecodeIntoTest, TheCallersRowsAreNotAskedForWhenTheDecodeCannotGoOn) {
  bool asked = false;
  DecodeOptions options;
  // Too little for this picture, so the decode must fail on its budget before the caller is asked
  // to provide any memory.
  options.MaxMemory = 64 << 10;
  EXPECT_THROW(
      DecodeInto(
          AsBytes(ColourPhoto()), [&](const Layout&) { return asked = true, Rows{}; }, options),
      DecodeError);
  EXPECT_FALSE(asked);
}

// ---------------------------------------------------------------------------------------------
// Failures

struct FailureCase {
  const char* name;
  // A function rather than the bytes, so that the file is made when its test runs and not when the
  // cases are listed.
  std::function<Bytes()> make;
  DecodeOptions options;
  int code;
  const char* text;
};

void PrintTo(const FailureCase& c, std::ostream* out) {
  *out << c.name;
}

DecodeOptions Tolerant() {
  DecodeOptions options;
  options.Tolerant = true;
  return options;
}

// The colour photo cut a little way into its scan's data.
Bytes CutPhoto() {
  // The headers stay whole and only the scan's data ends early, so a tolerant decode still knows
  // the picture's size.
  const Bytes whole = ColourPhoto();
  return testjpeg::CutAt(whole, testjpeg::ScanDataOffset(whole) + 40);
}

// Four components with an Adobe segment and no JFIF one; ReadInfo is expected to call this CMYK.
// The coefficients are left as the image starts out, since no test here looks at its pixels.
Bytes Cmyk() {
  testjpeg::FileOptions options;
  options.Jfif.reset();
  options.Adobe = testjpeg::AdobeInfo{100, 0, 0, 0};
  return testjpeg::WriteBaseline(
      testjpeg::CoefImage(16, 8, {{1, 1, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}, {4, 1, 1, 0}}),
      options);
}

std::vector<FailureCase> FailureCases() {
  // Four components fail in the same way with and without tolerance: tolerance lets damaged data
  // pass, but not a picture that cannot be given as grey or RGB rows.
  return {
      {"NotAJpegFile",
       [] {
         // The message quotes the first two bytes in hexadecimal: H is 48 and e is 65.
         return Bytes{'H', 'e', 'l', 'l', 'o'};
       },
       {},
       52,
       "Not a JPEG file: starts with $48 $65"},
      {"Empty", [] { return Bytes{}; }, {}, 41, "Empty input file"},
      {"CutFile", CutPhoto, {}, 116, "Premature end of JPEG file"},
      {"FourComponents", Cmyk, {}, 143, "Decoded rows must be grayscale or RGB"},
      {"FourComponentsTolerant", Cmyk, Tolerant(), 143, "Decoded rows must be grayscale or RGB"},
  };
}

// The plain tests below that share this name do not use this class: TEST derives from
// testing::Test, while the cases here run as Files/FailureTest.
class FailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailureTest, EndsWithTheDecodersMessageAndCode) {
  const FailureCase& c = GetParam();
  const Bytes file = c.make();
  // The same failure is taken both ways, thrown by Decode and returned by TryDecode, and the two
  // must carry the same code.
  try {
    Decode(AsBytes(file), c.options);
    FAIL() << "decoded";
  } catch (const DecodeError& e) {
    EXPECT_EQ(e.Code(), c.code);
    EXPECT_STREQ(e.what(), c.text);
    EXPECT_EQ(e.Seen().Count, 0);
  }
  const Result<Image> result = TryDecode(AsBytes(file), c.options);
  // Has to stop the test here, because the lines below ask for an error that a successful result
  // would not have.
  ASSERT_FALSE(result.Ok());
  EXPECT_EQ(result.Error().Code(), c.code);
  EXPECT_THROW(result.Value(), DecodeError);
}

INSTANTIATE_TEST_SUITE_P(Files, FailureTest, ::testing::ValuesIn(FailureCases()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(FailureTest, TolerantDecodeOfACutFileGoesOnAndTellsTheWarnings) {
  const Bytes cut = CutPhoto();
  const Image image = Decode(AsBytes(cut), Tolerant());
  EXPECT_EQ(image.Width, 61u);
  EXPECT_GE(image.Seen.Count, 1);
  EXPECT_EQ(image.Seen.First, "Premature end of JPEG file");
  // The undamaged photo gives no warning in the same mode, so the warnings above come from the
  // cut.
  EXPECT_EQ(Decode(AsBytes(ColourPhoto()), Tolerant()).Seen.Count, 0);
}

TEST(FailureTest, FileThatCannotBeOpenedHasCodeZeroAndItsName) {
  const std::filesystem::path missing =
      std::filesystem::temp_directory_path() / "vindral-no-such-file.jpg";
  const Result<Image> result = TryDecodeFile(missing);
  ASSERT_FALSE(result.Ok());
  // The decoder's own failures in these tests carry non-zero codes; zero sets apart a file that
  // could not be read at all.
  EXPECT_EQ(result.Error().Code(), 0);
  EXPECT_NE(std::string(result.Error().what()).find(missing.string()), std::string::npos)
      << result.Error().what();
}

// Whatever the callback throws, even the platform's own exception that the decoder's failures
// derive from (as the command-line tool's read errors do), and whichever call reads through it.
TEST(FailureTest, WhatTheReadCallbackThrowsLeavesAsItIs) {
  const std::vector<std::pair<const char*, std::function<void()>>> throwers = {
      {"runtime_error", [] { throw std::runtime_error("disk gone"); }},
      {"Exception", [] { throw Exception("disk gone"); }},
  };
  const std::vector<std::pair<const char*, std::function<void(const Reader&)>>> calls = {
      {"Decode", [](const Reader& read) { Decode(read); }},
      {"ReadInfo", [](const Reader& read) { ReadInfo(read); }},
  };
  for (const auto& thrower : throwers) {
    const std::string thrown = thrower.first;
    for (const auto& [name, call] : calls) {
      SCOPED_TRACE(std::string(name) + " " + thrown);
      const Reader failing = [&thrower](std::span<std::byte>) -> size_t {
        thrower.second();
        // Never reached, as both throwers throw; it only gives the function its return value.
        return 0;
      };
      try {
        call(failing);
        // Reached only if the call returns normally, which would mean that the exception had been
        // swallowed.
        FAIL() << "read through a failing callback";
      } catch (const DecodeError&) {
        FAIL() << "turned into a DecodeError";
      } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "disk gone");
        // The message alone could survive a rewrapping, so the type is checked too: a platform
        // exception must still be one, and a runtime_error must not have become one.
        EXPECT_EQ(dynamic_cast<const Exception*>(&e) != nullptr, thrown == "Exception");
      }
    }
  }
}

TEST(DecodeFileTest, DecodesTheFileAsTheBytesDecode) {
  const Bytes file = ColourPhoto();
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / "vindral-library-test.jpg";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the decoder opens the file.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  const Result<Image> fromFile = TryDecodeFile(path);
  // Removed before the assertion, which leaves the test when it fails and would otherwise leave
  // the file behind.
  std::filesystem::remove(path);
  ASSERT_TRUE(fromFile.Ok()) << fromFile.Error().what();
  EXPECT_EQ(PixelsOf(fromFile.Value()), PixelsOf(Decode(AsBytes(file))));
}

// ---------------------------------------------------------------------------------------------
// The header's facts

TEST(ReadInfoTest, GivesTheHeadersFacts) {
  testjpeg::FileOptions jfif;
  // Unequal densities, like the 2 x 1 sampling below, would show a swap of the horizontal and
  // vertical values.
  jfif.Jfif = testjpeg::JfifInfo{1, 1, 2, 72, 36};
  jfif.RestartInterval = 3;
  const Info colour = ReadInfo(AsBytes(Photo(61, 35, testjpeg::YCbCrComponents(2, 1), jfif)));
  EXPECT_EQ(colour.Width, 61u);
  EXPECT_EQ(colour.Height, 35u);
  EXPECT_EQ(colour.Components, 3);
  EXPECT_EQ(colour.Space, Info::ColorSpace::YCbCr);
  EXPECT_EQ(colour.Process, Info::CodingProcess::Baseline);
  EXPECT_EQ(colour.Precision, 8);
  ASSERT_EQ(colour.ComponentSampling.size(), 3u);
  EXPECT_EQ(colour.ComponentSampling[0].H, 2);
  EXPECT_EQ(colour.ComponentSampling[0].V, 1);
  EXPECT_EQ(colour.ComponentSampling[2].H, 1);
  EXPECT_EQ(colour.RestartInterval, 3u);
  EXPECT_EQ(colour.Jfif, Info::Segment::Present);
  EXPECT_EQ(colour.Adobe, Info::Segment::Absent);
  EXPECT_EQ(colour.DensityUnit, 2);
  EXPECT_EQ(colour.XDensity, 72);
  EXPECT_EQ(colour.YDensity, 36);

  const testjpeg::CoefImage grey(40, 24, testjpeg::GreyComponents());
  const Info progressive =
      ReadInfo(AsBytes(testjpeg::WriteProgressive(grey, testjpeg::TypicalProgressiveScript(grey))));
  EXPECT_EQ(progressive.Space, Info::ColorSpace::Grayscale);
  EXPECT_EQ(progressive.Process, Info::CodingProcess::Progressive);

  const Info cmyk = ReadInfo(AsBytes(Cmyk()));
  EXPECT_EQ(cmyk.Space, Info::ColorSpace::CMYK);
  EXPECT_EQ(cmyk.Adobe, Info::Segment::Present);

  // A start-of-image marker and the first byte of the next marker, then nothing: the file ends
  // inside its headers and gives the same code as one cut in its scan.
  const Result<Info> broken = TryReadInfo(AsBytes(Bytes{0xFF, 0xD8, 0xFF}));
  ASSERT_FALSE(broken.Ok());
  EXPECT_EQ(broken.Error().Code(), 116);
}

// A reader that gives the file a few bytes at a time.
Reader Trickle(const Bytes& file) {
  // Unlike the overload above, this one keeps the position inside the reader, so each reader made
  // starts at the beginning; the file is still held by reference.
  return [&file, at = size_t{0}](std::span<std::byte> buffer) mutable {
    const size_t n = std::min({buffer.size(), file.size() - at, size_t{5}});
    std::memcpy(buffer.data(), file.data() + at, n);
    at += n;
    return n;
  };
}

TEST(ReadInfoTest, GivesTheFactsOfTheApplicationSegments) {
  const Bytes file = testsegments::PanoramaSegments();
  // Read from memory and through a callback alike.
  for (const Info& info : {ReadInfo(AsBytes(file)), ReadInfo(Trickle(file))}) {
    EXPECT_EQ(info.Width, 16u);
    EXPECT_EQ(info.Jfif, Info::Segment::Present);
    EXPECT_EQ(info.Exif, Info::Segment::Present);
    EXPECT_EQ(info.Orientation, 6);
    EXPECT_EQ(info.Icc, Info::Segment::Present);
    EXPECT_EQ(info.Xmp, Info::Segment::Present);
    const Info::GPanoFields& gpano = info.GPano;
    EXPECT_EQ(gpano.ProjectionType, "equirectangular");
    EXPECT_EQ(gpano.FullPanoWidthPixels, 8000);
    EXPECT_EQ(gpano.FullPanoHeightPixels, 4000);
    EXPECT_EQ(gpano.CroppedAreaImageWidthPixels, 16);
    EXPECT_EQ(gpano.CroppedAreaImageHeightPixels, 8);
    // A negative offset, so the sign has to survive the reading of the field.
    EXPECT_EQ(gpano.CroppedAreaLeftPixels, -3);
    EXPECT_EQ(gpano.CroppedAreaTopPixels, 1996);
  }

  const Info plain = ReadInfo(AsBytes(testsegments::WithSegments([](testjpeg::JpegBuilder&) {})));
  EXPECT_EQ(plain.Exif, Info::Segment::Absent);
  EXPECT_EQ(plain.Orientation, 0);
  EXPECT_EQ(plain.Icc, Info::Segment::Absent);
  EXPECT_EQ(plain.Xmp, Info::Segment::Absent);
  // A missing field tests as false, which keeps it apart from a field that is present with the
  // value zero.
  EXPECT_FALSE(plain.GPano.ProjectionType);
  EXPECT_FALSE(plain.GPano.CroppedAreaTopPixels);
}

TEST(ReadInfoTest, MalformedSegmentsAreNotedAndTheReadGoesOn) {
  struct Case {
    const char* name;
    Bytes file;
    // A pointer to member lets one loop check a different field of Info for each case.
    Info::Segment Info::*segment; // the segment that is malformed
  };
  const Case cases[] = {
      {"JfifVersion2", testsegments::JfifVersion2(), &Info::Jfif},
      {"AdobeTransform9", testsegments::AdobeTransform9(), &Info::Adobe},
      {"ExifOrientation9", testsegments::ExifOrientation9(), &Info::Exif},
      {"XmpNotXml", testsegments::XmpNotXml(), &Info::Xmp},
      {"IccHalf", testsegments::IccHalf(), &Info::Icc},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Info info = ReadInfo(AsBytes(c.file));
    EXPECT_EQ(info.*c.segment, Info::Segment::Malformed);
    // Zero means that no orientation was told. The Exif case holds 9, outside the valid 1 to 8,
    // and that value must not come through.
    EXPECT_EQ(info.Orientation, 0);
    // The size still being right shows that the reader got past the bad segment to the frame
    // header.
    EXPECT_EQ(info.Width, 16u);
    EXPECT_EQ(info.Height, 8u);
  }
}

// Panorama mode takes pictures 640 to 11000 wide and at most 1500 high, and a larger one at the
// largest of 1/2, 1/4 and 1/8 of its size (sides rounded up) that fits; the viewer decodes only
// pictures of grey or RGB output.
TEST(ReadInfoTest, TellsAtWhatSizeThePanoramaModeShowsThePicture) {
  struct Case {
    int width;
    int height;
    std::vector<FrameComponent> components;
    // The expected divisor, with 0 for a picture that the panorama mode does not take.
    int denominator;
  };
  const std::vector<FrameComponent> colour = testjpeg::YCbCrComponents(2, 2);
  const std::vector<FrameComponent> cmyk = {{1, 1, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}, {4, 1, 1, 0}};
  // 11001 x 1500 is one pixel too wide and halves to 5501 x 750. 8192 x 4096 is still 2048 high at
  // 1/2, so it takes 1/4. 12000 x 12000 just fits at 1/8 as 1500 x 1500, while 5120 x 12001 rounds
  // up to 640 x 1501 and fails. The last case has a fitting size but four components.
  const Case cases[] = {
      {640, 1500, colour, 1},   {11000, 1, testjpeg::GreyComponents(), 1},
      {639, 480, colour, 0},    {11001, 1500, colour, 2},
      {8192, 4096, colour, 4},  {12000, 12000, colour, 8},
      {5120, 12001, colour, 0}, {65500, 65500, colour, 0},
      {4000, 1000, cmyk, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    // The header is all that ReadInfo needs, so even the case of 65500 x 65500 costs no picture
    // data.
    const Bytes header = testframes::HeaderOnly(c.width, c.height, c.components);
    EXPECT_EQ(ReadInfo(AsBytes(header)).PanoramaDenominator, c.denominator);
  }
}

} // namespace

} // namespace vindral
