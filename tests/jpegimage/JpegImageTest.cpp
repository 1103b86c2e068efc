// The JPEG picture control: its options and which writes decode again, reading a file, progress,
// what a failed decode leaves, and its stored layout.
#include "JpgImg.h"
#include "PictureFiles.h"
#include "jpegcore/FrameFiles.h"

#include "ui/Forms.h"
#include "ui/Layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace vindral {

namespace {

using picturefiles::ColourNear;
using picturefiles::FlatColourJpeg;
using picturefiles::WriteFile;

// The bytes of a memory stream.
std::vector<uint8_t> BytesOf(const TMemoryStream& stream) {
  // The braces pick the vector's range constructor, since pointers cannot become uint8_t elements.
  // The result is a copy, so FailedLoadTest can keep the old bytes and compare them after the
  // control has loaded something else.
  return {stream.Memory(), stream.Memory() + stream.Size()};
}

// Holds one control on a window, a folder for files and a counter of progress reports. Since a
// decode reports its progress, the tests use progressCalls to tell whether, and how far, a decode
// ran. Apart from AutoSize and OnProgress the control keeps its start values until a test calls
// UseViewerOptions or a setter.
class JpegImageTest : public testing::Test {
protected:
  void SetUp() override {
    form = std::make_unique<TForm>(nullptr);
    // A plain new without a delete: the form passed as owner frees the control, so image must not
    // be used once form is gone.
    image = new TJPEGImage(form.get());
    image->SetParent(form.get());
    image->SetAutoSize(true);
    image->OnProgress = [this](TObject* sender) {
      EXPECT_EQ(sender, image);
      ++progressCalls;
    };
  }

  // The viewer's img1 settings: true colour, fast processing.
  void UseViewerOptions() {
    // Call this before loading. Once a file is held, each of these two writes decodes it again and
    // adds its own reports to progressCalls.
    image->SetNumOfColors(TNumOfColors::TrueColor);
    image->SetFastProcessing(true);
  }

  // Loads a flat-coloured file of the given size and returns its name.
  std::string LoadFlat(const std::string& name, int width, int height, uint8_t red, uint8_t green,
                       uint8_t blue) {
    // FlatColourJpeg gives the same bytes for the same arguments, so a test can call it again to
    // get the expected content of the file instead of reading it back.
    const std::string file =
        WriteFile(folder / name, FlatColourJpeg(width, height, red, green, blue));
    // The load and its decode are finished when this returns, so callers check the picture and the
    // counter right after it. An error leaves through LoadFlat as an exception.
    image->SetFileName(file);
    return file;
  }

  std::unique_ptr<TForm> form;     // the window that holds the control
  TJPEGImage* image = nullptr;     // the control under test (owned by the form)
  picturefiles::TempFolder folder; // the test's files
  int progressCalls = 0;           // calls of OnProgress so far
};

TEST_F(JpegImageTest, StartsWithTheControlsStartValuesAndAnEmptyPicture) {
  // A separate control is needed because SetUp has already changed AutoSize and OnProgress on the
  // shared one. It has no owner and lives on the stack.
  TJPEGImage fresh(nullptr);
  EXPECT_EQ(fresh.NumOfColors(), TNumOfColors::_256);
  EXPECT_EQ(fresh.DCTMethod(), TDCTMethod::Integ);
  EXPECT_EQ(fresh.Dither(), TDither::FS);
  EXPECT_FALSE(fresh.FastProcessing());
  EXPECT_FALSE(fresh.GrayScale());
  EXPECT_FALSE(fresh.NoSmooth());
  EXPECT_FALSE(fresh.OnePass());
  // Other tests build on this value: with a step of 10, a decode of 100 rows gives the 10 reports
  // they expect.
  EXPECT_EQ(fresh.ProgressStep(), 10);
  EXPECT_EQ(fresh.Quality(), 75);
  EXPECT_FALSE(fresh.Progressive());
  EXPECT_EQ(fresh.FileName(), "");
  EXPECT_EQ(fresh.JpegData().Size(), 0);
  EXPECT_TRUE(fresh.Picture()->Empty());
  EXPECT_FALSE(fresh.OnProgress);
}

TEST_F(JpegImageTest, ViewerOptionsDecodeA4000By800FileInto24BitsWithTenProgressReports) {
  UseViewerOptions();
  progressCalls = 0;
  // With 800 rows, 10 % is 80 rows, so the reports come after rows 80, 160 and so on up to 800:
  // ten in all.
  const std::string file = LoadFlat("wide.jpg", 4000, 800, 200, 40, 90);
  EXPECT_EQ(image->FileName(), file);
  EXPECT_EQ(BytesOf(image->JpegData()), FlatColourJpeg(4000, 800, 200, 40, 90));
  const TBitmap& bitmap = image->Picture()->Bitmap();
  EXPECT_EQ(bitmap.Width(), 4000);
  EXPECT_EQ(bitmap.Height(), 800);
  EXPECT_EQ(bitmap.PixelFormat(), pf24bit);
  // AutoSize: the control takes the picture's size.
  EXPECT_EQ(image->Width(), 4000);
  EXPECT_EQ(image->Height(), 800);
  EXPECT_EQ(progressCalls, 10);
  // JPEG is lossy, so the colours are compared with a tolerance. The first and the very last pixel
  // are taken so that a shifted, shortened or wrongly padded row would show.
  EXPECT_TRUE(ColourNear(bitmap.Pixel(0, 0), 200, 40, 90));
  EXPECT_TRUE(ColourNear(bitmap.Pixel(3999, 799), 200, 40, 90));
}

// Progress comes at each new multiple of ProgressStep that the share of decoded rows reaches.
struct ProgressCase {
  int rows;     // picture height
  int step;     // ProgressStep
  int expected; // OnProgress calls of one decode
};

// Googletest accepts only letters, digits and underscores in a parameter name and needs each name
// to be unique, so two cases must not share both rows and step. The first case becomes
// 100rows_step10.
std::string ProgressCaseName(const ProgressCase& c) {
  return std::to_string(c.rows) + "rows_step" + std::to_string(c.step);
}
// Googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ProgressCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const ProgressCase& c, std::ostream* out) {
  *out << ProgressCaseName(c) << " expecting " << c.expected;
}

// WithParamInterface adds GetParam to the existing fixture, so SetUp and LoadFlat work here as in
// the plain tests.
class ProgressStepTest : public JpegImageTest, public testing::WithParamInterface<ProgressCase> {};

TEST_P(ProgressStepTest, ReportsAtTheMultiplesItReaches) {
  UseViewerOptions();
  // The step has to be set before the load, because writing ProgressStep does not decode again and
  // would not change reports already made.
  image->SetProgressStep(GetParam().step);
  progressCalls = 0;
  LoadFlat("rows.jpg", 16, GetParam().rows, 10, 20, 30);
  EXPECT_EQ(progressCalls, GetParam().expected);
}

// The share is a whole percentage, cut down: row 1 of 7 is 100 / 7 = 14. A row that jumps over a
// multiple reports nothing; the share must land on one. With step 100 that is the last row alone,
// while 3 rows at step 1 give 33, 66 and 100, each a multiple of 1.
INSTANTIATE_TEST_SUITE_P(
    Steps, ProgressStepTest,
    testing::Values(ProgressCase{100, 10, 10}, // 10 % ... 100 %; 0 % never
                    ProgressCase{7, 10, 1},    // 14, 28, 42, 57, 71, 85, 100: only 100
                    ProgressCase{100, 30, 3},  // 30, 60, 90: 100 is no multiple of 30
                    ProgressCase{100, 100, 1}, ProgressCase{3, 1, 3}),
    [](const testing::TestParamInfo<ProgressCase>& info) { return ProgressCaseName(info.param); });

// The picture the control shows is the bitmap of the decode core's BMP file, byte for byte, as
// a plain copy of the file's rows gives it: for 24-bit output, quantized and grey 8-bit output,
// and widths whose rows are padded.
TEST_F(JpegImageTest, ThePictureIsTheDecodedBmpFile) {
  struct Case {
    const char* name;              // what is decoded
    int width, height;             // picture size
    std::function<void()> options; // sets the control's options
    TPixelFormat format;           // the picture's format
  };
  // The cases run in order on one control and their options add up: FastProcessing stays on after
  // the first, and the grey case still has 256 colours set. Rows in a BMP file are padded to 4
  // bytes, and every width here needs it: 37 pixels of 3 bytes are 111, stored as 112; 5 give 15,
  // stored as 16; 29 and 13 bytes become 32 and 16.
  const std::vector<Case> cases = {
      {"viewer options", 37, 11, [&] { UseViewerOptions(); }, pf24bit},
      {"viewer options, one row", 5, 1, [&] { UseViewerOptions(); }, pf24bit},
      {"256 colours", 29, 6, [&] { image->SetNumOfColors(TNumOfColors::_256); }, pf8bit},
      {"grey", 13, 3, [&] { image->SetGrayScale(true); }, pf8bit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.options();
    testjpeg::Picture picture = testjpeg::GradientPicture(c.width, c.height, 3);
    const testjpeg::Picture noise = testjpeg::NoisePicture(c.width, c.height, 3, 5);
    // Half gradient, half noise: neighbouring rows and pixels differ, so swapped or shifted rows
    // cannot pass as equal. The sum is computed as int, so 255 + 255 = 510 does not wrap before it
    // is halved to 255.
    for (size_t i = 0; i < picture.Samples.size(); ++i) {
      picture.Samples[i] = uint8_t((picture.Samples[i] + noise.Samples[i]) / 2);
    }
    const std::string file = WriteFile(folder / "picture.jpg", picturefiles::ColourJpeg(picture));
    // Each case overwrites picture.jpg, so the name written here is the one the control already
    // has from the second case on. The write must read the file again all the same.
    image->SetFileName(file);

    TMemoryStream jpeg;
    jpeg.LoadFromFile(file);
    TMemoryStream bmp;
    // Decodes the same file directly with the control's own options, so any difference found below
    // comes from how the control turns the BMP into its picture.
    ASSERT_TRUE(DecodeJpegToBmp(jpeg, image->DecodeOptions(), bmp, {}));
    TBitmap expected;
    expected.LoadFromBytes({bmp.Memory(), size_t(bmp.Size())});

    const TBitmap& shown = image->Picture()->Bitmap();
    ASSERT_EQ(shown.PixelFormat(), c.format);
    ASSERT_EQ(shown.Width(), c.width);
    ASSERT_EQ(shown.Height(), c.height);
    // These checks are ASSERTs because the loop below reads RowBytes() bytes per row from both
    // bitmaps; with unequal sizes it would run past the end of the smaller one.
    ASSERT_EQ(shown.RowBytes(), expected.RowBytes());
    for (int y = 0; y < c.height; ++y) {
      EXPECT_TRUE(
          std::equal(shown.ScanLine(y), shown.ScanLine(y) + shown.RowBytes(), expected.ScanLine(y)))
          << "row " << y;
    }
    // Compared for the 24-bit cases as well, so Palette() must give 256 readable entries whatever
    // the pixel format.
    EXPECT_TRUE(std::equal(shown.Palette(), shown.Palette() + 256, expected.Palette()));
  }
}

TEST_F(JpegImageTest, DecodingOptionsDecodeAgainAndTheOthersDoNot) {
  LoadFlat("again.jpg", 16, 100, 100, 150, 200);
  struct Write {
    const char* name;          // the property
    std::function<void()> set; // writes it
    bool decodes;              // the write decodes the held file again
  };
  // Order matters. The repeated NumOfColors shows that a write without a change decodes too, as
  // does GrayScale, which is already false. The ProgressStep writes come after the decoding ones,
  // since a step of 20 would give 5 reports per decode instead of 10.
  const std::vector<Write> writes = {
      {"NumOfColors", [&] { image->SetNumOfColors(TNumOfColors::TrueColor); }, true},
      {"NumOfColors same value", [&] { image->SetNumOfColors(TNumOfColors::TrueColor); }, true},
      {"DCTMethod", [&] { image->SetDCTMethod(TDCTMethod::FloatingPoint); }, true},
      {"Dither", [&] { image->SetDither(TDither::Ordered); }, true},
      {"FastProcessing", [&] { image->SetFastProcessing(true); }, true},
      {"GrayScale", [&] { image->SetGrayScale(false); }, true},
      {"NoSmooth", [&] { image->SetNoSmooth(true); }, true},
      {"OnePass", [&] { image->SetOnePass(true); }, true},
      {"Quality", [&] { image->SetQuality(30); }, false},
      {"Progressive", [&] { image->SetProgressive(true); }, false},
      {"ProgressStep", [&] { image->SetProgressStep(20); }, false},
      {"ProgressStep back", [&] { image->SetProgressStep(10); }, false},
  };
  for (const Write& write : writes) {
    progressCalls = 0;
    write.set();
    // The held picture has 100 rows and the step is 10, so exactly 10 reports mean one full
    // decode, and 20 would mean two.
    EXPECT_EQ(progressCalls, write.decodes ? 10 : 0) << write.name;
  }
  int newHandlerCalls = 0;
  image->OnProgress = [&](TObject*) { ++newHandlerCalls; };
  EXPECT_EQ(newHandlerCalls, 0) << "OnProgress";
  EXPECT_EQ(image->Quality(), 30);
  EXPECT_TRUE(image->Progressive());
}

// ProgressStep runs from 1 to 100 and Quality from 0 to 100, so 0 is refused for one and accepted
// for the other. A refused write must leave the old value in place.
TEST_F(JpegImageTest, SubrangeOptionsRefuseValuesOutsideTheirRange) {
  EXPECT_THROW(image->SetProgressStep(0), Exception);
  EXPECT_THROW(image->SetProgressStep(101), Exception);
  EXPECT_THROW(image->SetQuality(101), Exception);
  EXPECT_EQ(image->ProgressStep(), 10);
  EXPECT_EQ(image->Quality(), 75);
  image->SetProgressStep(100);
  image->SetQuality(0);
  EXPECT_EQ(image->ProgressStep(), 100);
  EXPECT_EQ(image->Quality(), 0);
}

TEST_F(JpegImageTest, EmptyFileAndEmptyNameEmptyThePictureWithoutAnError) {
  UseViewerOptions();
  LoadFlat("first.jpg", 64, 32, 1, 2, 3);
  ASSERT_FALSE(image->Picture()->Empty());
  const std::string empty = WriteFile(folder / "empty.jpg", {});
  progressCalls = 0;
  image->SetFileName(empty);
  EXPECT_TRUE(image->Picture()->Empty());
  EXPECT_EQ(image->JpegData().Size(), 0);
  EXPECT_EQ(image->FileName(), empty);
  EXPECT_EQ(progressCalls, 0);
  // AutoSize takes only a non-empty picture's size.
  EXPECT_EQ(image->Width(), 64);

  // Fills the picture again, so that the empty name is tested against a control that has something
  // to clear.
  LoadFlat("second.jpg", 64, 32, 1, 2, 3);
  image->SetFileName("");
  EXPECT_TRUE(image->Picture()->Empty());
  EXPECT_EQ(image->JpegData().Size(), 0);
  EXPECT_EQ(image->FileName(), "");
}

// The state a failed load must leave: the old picture, and the new name (and, for a decode
// failure, the new bytes).
class FailedLoadTest : public JpegImageTest {
protected:
  // The base SetUp must run first, as it creates the control. The good file is loaded before the
  // old state is recorded, and each test then makes a further load fail.
  void SetUp() override {
    JpegImageTest::SetUp();
    UseViewerOptions();
    LoadFlat("good.jpg", 48, 24, 250, 250, 0);
    oldBytes = BytesOf(image->JpegData());
    oldStamp = image->Picture()->Bitmap().Stamp();
  }
  // Runs the load and returns the message of the Exception it raised ("" when none).
  std::string FailingLoad(const std::string& file) {
    // EJPEGException is caught here too, through its base Exception. A load that wrongly succeeds
    // returns "", which matches none of the expected messages and so fails the caller's check.
    try {
      image->SetFileName(file);
    } catch (const Exception& error) {
      return error.Message();
    }
    return "";
  }
  // The stamp shows that the bitmap was not replaced or rewritten; size and colour show that it
  // still holds the good picture.
  void ExpectOldPicture() {
    const TBitmap& bitmap = image->Picture()->Bitmap();
    EXPECT_EQ(bitmap.Stamp(), oldStamp);
    EXPECT_EQ(bitmap.Width(), 48);
    EXPECT_EQ(bitmap.Height(), 24);
    EXPECT_TRUE(ColourNear(bitmap.Pixel(10, 10), 250, 250, 0));
  }
  std::vector<uint8_t> oldBytes; // the good file's bytes
  uint64_t oldStamp = 0;         // the good picture's stamp
};

TEST_F(FailedLoadTest, BytesThatAreNoJpegFailWithTheDecodersMessage) {
  const std::string file = WriteFile(folder / "text.jpg", {'h', 'e', 'l', 'l', 'o'});
  EXPECT_THROW(image->SetFileName(file), EJPEGException);
  // A second load of the same file, this time for the text. The message quotes the first two bytes
  // in hex: 'h' is $68 and 'e' is $65.
  EXPECT_EQ(FailingLoad(file), "Not a JPEG file: starts with $68 $65");
  ExpectOldPicture();
  EXPECT_EQ(image->FileName(), file);
  EXPECT_EQ(BytesOf(image->JpegData()), (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));
}

TEST_F(FailedLoadTest, TheFirstWarningEndsTheDecodeAndTheOldPictureStays) {
  // Size and colour both differ from the good 48 x 24 yellow picture, so even a partly taken over
  // result would be noticed.
  const std::vector<uint8_t> whole = FlatColourJpeg(48, 48, 0, 0, 255);
  const std::vector<uint8_t> cut = testjpeg::CutAt(whole, testjpeg::ScanDataOffset(whole) + 10);
  const std::string file = WriteFile(folder / "cut.jpg", cut);
  EXPECT_EQ(FailingLoad(file), "Premature end of JPEG file");
  ExpectOldPicture();
  EXPECT_EQ(image->FileName(), file);
  EXPECT_EQ(BytesOf(image->JpegData()), cut);
}

TEST_F(FailedLoadTest, AFileThatCannotBeOpenedKeepsTheBytesButTakesTheName) {
  const std::string missing = folder / "missing.jpg";
  const std::string message = FailingLoad(missing);
  // rfind with start position 0 can match at the very beginning alone, which makes this a prefix
  // test. The rest of the message is left open.
  EXPECT_EQ(message.rfind("Cannot open file \"" + missing + "\"", 0), 0u) << message;
  ExpectOldPicture();
  EXPECT_EQ(image->FileName(), missing);
  // Opening fails before new bytes exist, so the old ones stay. In the two decode failures above,
  // the new bytes have already replaced them.
  EXPECT_EQ(BytesOf(image->JpegData()), oldBytes);
}

TEST_F(FailedLoadTest, AnErrorOfTheProgressHandlerEndsTheDecode) {
  // Replaces the counting handler. The exception has to pass through the decoder to the caller of
  // SetFileName with its message unchanged.
  image->OnProgress = [](TObject*) { throw Exception("stopped by the handler"); };
  EXPECT_EQ(FailingLoad(WriteFile(folder / "other.jpg", FlatColourJpeg(40, 40, 0, 0, 0))),
            "stopped by the handler");
  ExpectOldPicture();
}

// A picture the viewer could not hold besides its BMP (its 32-bit copy and the view, 8 bytes a
// pixel) is refused before a row is decoded, though the BMP alone would fit the budget.
TEST_F(FailedLoadTest, APictureTheViewerCouldNotHoldIsRefusedBeforeDecoding) {
  // A grey frame whose one scan holds every component: no whole-image arrays, an 8-bit BMP.
  constexpr uint64_t kWidth = 30000, kHeight = 30000, kMB = uint64_t{1} << 20;
  const testjpeg::Bytes header = testframes::HeaderOnly(kWidth, kHeight, {{1, 1, 1, 0}});
  // An 8-bit BMP has 14 + 40 bytes of headers and 256 palette entries of 4 bytes, 1078 in all.
  // Here that makes 900,001,078 bytes, about 858 MB.
  const uint64_t bmp = 1078 + kWidth * kHeight; // rows of 30000 bytes need no padding
  // These two guard the premise: the budget must lie between the BMP alone and the BMP plus 8
  // bytes a pixel, 8,100,001,078 bytes. If the default budget moves out of that range, the test
  // stops here instead of failing in a confusing way below.
  ASSERT_LT(bmp, kDefaultMemoryBudget);
  ASSERT_GT(bmp + 8 * kWidth * kHeight, kDefaultMemoryBudget);

  const std::string message = FailingLoad(WriteFile(folder / "huge.jpg", header));
  unsigned long need = 0, budget = 0;
  // sscanf returns the number of values it converted, so 2 means that the text matched up to the
  // second number.
  ASSERT_EQ(
      std::sscanf(message.c_str(),
                  "Image of 30000 x 30000 pixels needs %lu MB, more than the budget of %lu MB",
                  &need, &budget),
      2)
      << message;
  EXPECT_EQ(budget, kDefaultMemoryBudget / kMB);
  // A lower bound, because the decoder may count working memory of its own. Whole megabytes are
  // compared: 8,100,001,078 / 1,048,576 gives 7724.
  EXPECT_GE(need, (bmp + 8 * kWidth * kHeight) / kMB);
  ExpectOldPicture();

  // The same file without the viewer's bitmaps passes the budget and fails only for its missing
  // data.
  TMemoryStream jpeg, out;
  jpeg.Write(header.data(), static_cast<int64_t>(header.size()));
  JpegDecodeOptions options;
  options.NumOfColors = TNumOfColors::TrueColor;
  options.FastProcessing = true;
  try {
    DecodeJpegToBmpWithExtras(jpeg, options, out, JpegDecodeExtras{});
    ADD_FAILURE() << "a file without scan data decoded";
  } catch (const EJPEGException& error) {
    // Any decoder error will do as long as it is not the refusal for memory, so the wording of the
    // missing-data error is not tied down here.
    EXPECT_EQ(std::string(error.Message()).find("budget"), std::string::npos) << error.Message();
  }
}

// ------------------------------------------------------------------------------- reduced copy

// The rows of two bitmaps of one format hold the same pixels.
void ExpectSamePixels(const TBitmap& shown, const TBitmap& expected) {
  ASSERT_EQ(shown.PixelFormat(), expected.PixelFormat());
  ASSERT_EQ(shown.Width(), expected.Width());
  ASSERT_EQ(shown.Height(), expected.Height());
  const size_t rowBytes =
      size_t(shown.Width()) * size_t(TBitmap::BitsPerPixel(shown.PixelFormat()) / 8);
  for (int y = 0; y < shown.Height(); ++y) {
    ASSERT_TRUE(std::equal(shown.ScanLine(y), shown.ScanLine(y) + rowBytes, expected.ScanLine(y)))
        << "row " << y;
  }
}

class ReducedPictureTest : public JpegImageTest {
protected:
  // A viewer-options load of a file whose every block differs, of a size that no reduction
  // divides.
  void SetUp() override {
    JpegImageTest::SetUp();
    UseViewerOptions();
    file = WriteFile(folder / "blocks.jpg", testjpeg::FlatBlocksColour(203, 45, BlockColour));
    image->SetFileName(file);
  }
  static std::array<uint8_t, 3> BlockColour(int bx, int by) {
    return {uint8_t(bx * 9), uint8_t(by * 40), uint8_t(200 - bx * by)};
  }
  // The decoder's own output of the file at 1/denominator with the control's options.
  TBitmap ScaledDecode(const std::string& name, uint32_t denominator) const {
    return picturefiles::ScaledDecode(name, image->DecodeOptions(), denominator);
  }
  std::string file; // the file loaded
};

TEST_F(ReducedPictureTest, IsTheDecodersScaledOutputDecodedOnceAndDroppedWithThePicture) {
  const uint64_t pictureStamp = image->Picture()->Bitmap().Stamp();
  for (const int32_t denominator : {2, 4, 8}) {
    SCOPED_TRACE(denominator);
    progressCalls = 0;
    ASSERT_TRUE(image->CanReduce(denominator));
    const TBitmap& copy = image->ReducedPicture(denominator);
    // 203 x 45 rounded up: 102 x 23, 51 x 12, 26 x 6.
    EXPECT_EQ(copy.Width(), (203 + denominator - 1) / denominator);
    EXPECT_EQ(copy.Height(), (45 + denominator - 1) / denominator);
    ExpectSamePixels(copy, ScaledDecode(file, uint32_t(denominator)));
    EXPECT_EQ(progressCalls, 0);
    // Asked again: the same copy, not decoded again.
    const uint64_t stamp = copy.Stamp();
    EXPECT_EQ(&image->ReducedPicture(denominator), &copy);
    EXPECT_EQ(copy.Stamp(), stamp);
    EXPECT_EQ(image->Picture()->Bitmap().Stamp(), pictureStamp);
  }

  // The next load drops the copy; the new one is the new file's.
  const std::string next =
      WriteFile(folder / "next.jpg", testjpeg::FlatBlocksColour(64, 64, BlockColour));
  image->SetFileName(next);
  ExpectSamePixels(image->ReducedPicture(4), ScaledDecode(next, 4));

  // A picture set from outside is not the decode of the bytes held.
  image->Picture()->Assign(TBitmap(image->Picture()->Bitmap()));
  EXPECT_FALSE(image->CanReduce(4));
  EXPECT_THROW(image->ReducedPicture(4), Exception);
}

TEST_F(ReducedPictureTest, AFailedLoadKeepsTheCopyOfThePictureItLeaves) {
  const TBitmap& copy = image->ReducedPicture(2);
  const uint64_t stamp = copy.Stamp();
  const std::string bad = WriteFile(folder / "bad.jpg", {'h', 'e', 'l', 'l', 'o'});
  EXPECT_THROW(image->SetFileName(bad), EJPEGException);
  // The copy held still shows the picture; no other can be made from the bytes now held.
  EXPECT_TRUE(image->CanReduce(2));
  EXPECT_EQ(image->ReducedPicture(2).Stamp(), stamp);
  EXPECT_FALSE(image->CanReduce(4));
  EXPECT_THROW(image->ReducedPicture(4), Exception);
  // A file that cannot be opened leaves the bytes, and so what can be made, as they were.
  image->SetFileName(file);
  EXPECT_THROW(image->SetFileName(folder / "missing.jpg"), Exception);
  EXPECT_TRUE(image->CanReduce(4));
}

TEST_F(ReducedPictureTest, TheMemoryBudgetCountsTheCopyAsItCountsALoad) {
  constexpr uint64_t kMB = uint64_t{1} << 20;
  // 1/2 of a 2000 x 1000 picture: a BMP of 1000 x 500 x 3 bytes and the viewer's 8 bytes a pixel,
  // 5.7 MB.
  const std::string large =
      WriteFile(folder / "large.jpg", testjpeg::FlatBlocksColour(2000, 1000, BlockColour));
  image->SetFileName(large);
  const uint64_t pictureStamp = image->Picture()->Bitmap().Stamp();
  image->SetMemoryBudget(4 * kMB);
  std::string message;
  try {
    image->ReducedPicture(2);
  } catch (const EJPEGException& error) {
    message = error.Message();
  }
  unsigned long need = 0, budget = 0;
  ASSERT_EQ(std::sscanf(message.c_str(),
                        "Image of 2000 x 1000 pixels needs %lu MB, more than the budget of %lu MB",
                        &need, &budget),
            2)
      << message;
  EXPECT_EQ(budget, 4u);
  EXPECT_GE(need, (1000 * 500 * 11) / kMB);
  EXPECT_LT(need, 11u); // the full picture's need is not counted
  EXPECT_EQ(image->Picture()->Bitmap().Stamp(), pictureStamp);
  EXPECT_TRUE(image->CanReduce(2));

  image->SetMemoryBudget(kDefaultMemoryBudget);
  ExpectSamePixels(image->ReducedPicture(2), ScaledDecode(large, 2));
  // A load under the budget of the copy is refused the same way.
  image->SetMemoryBudget(4 * kMB);
  EXPECT_THROW(image->SetFileName(large), EJPEGException);
}

TEST_F(JpegImageTest, SixteenGreyColoursGiveAPaletteWhoseRestIsBlack) {
  // A grey ramp over 16 columns of 8 pixels.
  testjpeg::Picture ramp{128, 16, 1, {}};
  // The samples run from 0 at x = 0 to 254 at x = 127, so doubling x stays within uint8_t.
  ramp.Samples.resize(128 * 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 128; ++x) ramp.At(x, y) = uint8_t(x * 2);
  std::array<testjpeg::QuantValues, 4> quant;
  // Quantizing by 1 keeps the coefficients almost exact, so the ramp's ends stay close to black
  // and white and map to the outermost levels.
  quant.fill(testjpeg::FlatQuant(1));
  const auto file =
      WriteFile(folder / "ramp.jpg",
                testjpeg::WriteBaseline(testjpeg::CoefImageFromPicture(
                    ramp, testjpeg::GreyComponents(), quant, testjpeg::ColorTransform::None)));
  image->SetNumOfColors(TNumOfColors::_16);
  image->SetGrayScale(true);
  image->SetFileName(file);
  const TBitmap& bitmap = image->Picture()->Bitmap();
  ASSERT_EQ(bitmap.PixelFormat(), pf8bit);
  const TRGBQuad* palette = bitmap.Palette();
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(palette[i].Red, palette[i].Green) << i;
    EXPECT_EQ(palette[i].Red, palette[i].Blue) << i;
    if (i > 0) {
      // Strictly rising, so the 16 entries are all different and sorted from dark to light, which
      // the checks of the ramp's ends rely on.
      EXPECT_GT(palette[i].Red, palette[i - 1].Red) << i;
    }
  }
  for (int i = 16; i < 256; ++i) EXPECT_EQ(palette[i], TRGBQuad{}) << i;
  // The ramp's ends get the darkest and the lightest level.
  EXPECT_EQ(bitmap.Pixel(0, 8), RGB(palette[0].Red, palette[0].Red, palette[0].Red));
  EXPECT_EQ(bitmap.Pixel(127, 8), RGB(palette[15].Red, palette[15].Red, palette[15].Red));
}

// A window whose layout holds one picture control.
class TLayoutHost : public TForm {
public:
  // The handler keeps a reference to the caller's counter, so the counter must outlive the host.
  // Registering in the constructor makes the name known before ReadLayout meets "OnProgress =
  // PictureProgress".
  explicit TLayoutHost(int& progressCalls) : TForm(nullptr) {
    RegisterHandler("PictureProgress",
                    TNotifyEvent([&progressCalls](TObject*) { ++progressCalls; }));
  }
  std::string ClassName() const override { return "TLayoutHost"; }
};

// The properties must be whole lines, each with its own line break, because the closing "  end" is
// appended directly after them.
std::string LayoutWithPicture(const std::string& properties) {
  return "object Host: TLayoutHost\n  object Picture: TJPEGImage\n" + properties + "  end\nend\n";
}

TEST_F(JpegImageTest, NothingIsDecodedWhileTheLayoutIsRead) {
  const std::string file = WriteFile(folder / "stored.jpg", FlatColourJpeg(32, 100, 9, 9, 9));
  int calls = 0;
  TLayoutHost host(calls);
  // FileName stands before the options on purpose of the check: each option written after it would
  // decode on a finished control, but must not while the layout is still being read.
  ReadLayout(host, LayoutWithPicture("    AutoSize = True\n"
                                     "    FileName = '" +
                                     file +
                                     "'\n"
                                     "    NumOfColors = TrueColor\n"
                                     "    FastProcessing = True\n"
                                     "    OnProgress = PictureProgress\n"));
  auto* stored = dynamic_cast<TJPEGImage*>(host.FindComponent("Picture"));
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->FileName(), file);
  // The file itself is read during loading, although the picture stays empty; a later decode works
  // from these bytes.
  EXPECT_EQ(stored->JpegData().Size(), int64_t(FlatColourJpeg(32, 100, 9, 9, 9).size()));
  EXPECT_TRUE(stored->Picture()->Empty());
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(stored->NumOfColors(), TNumOfColors::TrueColor);
  EXPECT_TRUE(stored->FastProcessing());
  // Once loaded, the next decoding write decodes.
  stored->SetNoSmooth(false);
  // NoSmooth was already false, so the write alone triggers the decode. The 10 reports for 100
  // rows also show that the handler named in the layout is connected.
  EXPECT_EQ(stored->Picture()->Width(), 32);
  EXPECT_EQ(calls, 10);
}

TEST_F(JpegImageTest, StoresItsOptionsAndProgressiveOnlyWhenSet) {
  auto properties = [](const TComponent& component) {
    TLayoutWriter writer;
    component.WriteProperties(writer);
    std::vector<std::string> lines;
    for (const auto& [name, value] : writer.Properties())
      lines.push_back(name + " = " + value.ToText());
    return lines;
  };
  const std::vector<std::string> defaults = properties(*image);
  // These are stored even though they still have their start values. Progressive and FileName are
  // left out while false and empty.
  for (const char* line : {"NumOfColors = _256", "DCTMethod = Integ", "Dither = FS",
                           "FastProcessing = False", "GrayScale = False", "NoSmooth = False",
                           "OnePass = False", "ProgressStep = 10", "Quality = 75"}) {
    EXPECT_NE(std::find(defaults.begin(), defaults.end(), line), defaults.end()) << line;
  }
  for (const std::string& line : defaults) {
    // The prefix "Progressive" does not match the stored "ProgressStep = 10", as the two part
    // after "Progress".
    EXPECT_NE(line.rfind("Progressive", 0), 0u) << line;
    EXPECT_NE(line.rfind("FileName", 0), 0u) << line;
  }
  image->SetProgressive(true);
  image->SetDither(TDither::Ordered);
  const std::vector<std::string> changed = properties(*image);
  EXPECT_NE(std::find(changed.begin(), changed.end(), "Progressive = True"), changed.end());
  EXPECT_NE(std::find(changed.begin(), changed.end(), "Dither = Ordered"), changed.end());
}

TEST_F(JpegImageTest, TheLayoutReaderRefusesValuesTheOptionsDoNotHave) {
  // Two names that their enumerations lack and two numbers just outside the range: the setters'
  // limits hold for stored values as well.
  for (const char* bad : {"    NumOfColors = _512\n", "    ProgressStep = 0\n",
                          "    Quality = 101\n", "    Dither = Random\n"}) {
    int calls = 0;
    // A new host for each value, so nothing left from a refused layout can affect the next one.
    TLayoutHost host(calls);
    EXPECT_THROW(ReadLayout(host, LayoutWithPicture(bad)), Exception) << bad;
  }
}

} // namespace

} // namespace vindral
