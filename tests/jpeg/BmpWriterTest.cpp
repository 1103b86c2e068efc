// The bitmap writer: the file it makes from rows of known samples (headers, colour table, rows
// bottom-up with their padding), the density rule, the colour maps, and its refusals.

#include "wrbmp.h"

#include "../jpegcore/FrameFiles.h"
#include "JAddonMessages.h"
#include "JSimd.h"
#include "JpegTestWriter.h"
#include "MemorySource.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace vindral {

namespace {

using testframes::HeaderOnly;
using testjpeg::Bytes;
using testjpeg::FrameComponent;
using testsupport::ExpectFatal;

// A sample of the test rows: differs by row, column and channel, so that any misplaced byte
// shows.
Sample TestSample(uint32_t row, uint32_t col, int channel) {
  return static_cast<Sample>(row * 7 + col * 3 + channel * 101 + 1);
}

// The 54 header bytes the writer must produce, built field by field from the BMP layout.
struct HeaderFields {
  uint32_t fileSize;
  uint32_t pixelOffset;
  uint32_t width;
  uint32_t height;
  uint16_t bitsPerPixel;
  uint32_t xPixelsPerMetre = 0;
  uint32_t yPixelsPerMetre = 0;
  uint32_t colorsUsed = 0;
};

void Put(Bytes& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; i++) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

Bytes ExpectedHeader(const HeaderFields& f) {
  Bytes h = {'B', 'M'};
  Put(h, f.fileSize, 4);
  Put(h, 0, 4);
  Put(h, f.pixelOffset, 4);
  Put(h, 40, 4);
  Put(h, f.width, 4);
  Put(h, f.height, 4);
  Put(h, 1, 2);
  Put(h, f.bitsPerPixel, 2);
  Put(h, 0, 4); // no compression
  Put(h, 0, 4); // image size not given
  Put(h, f.xPixelsPerMetre, 4);
  Put(h, f.yPixelsPerMetre, 4);
  Put(h, f.colorsUsed, 4);
  Put(h, 0, 4); // all colours important
  return h;
}

Bytes Slice(const Bytes& bytes, size_t offset, size_t count) {
  EXPECT_LE(offset + count, bytes.size());
  if (offset + count > bytes.size()) return {};
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
               bytes.begin() + static_cast<std::ptrdiff_t>(offset + count));
}

Bytes Contents(const TMemoryStream& stream) {
  return Bytes(stream.Memory(), stream.Memory() + stream.Size());
}

// A decoder set up with the header of a file and a writer, as the picture control sets them up;
// the test hands the writer rows of its own instead of decoded ones.
class WriterRun {
public:
  // setParameters runs after ReadHeader and before InitBmpWriter.
  explicit WriterRun(const Bytes& file,
                     const std::function<void(DecompressInfo*)>& setParameters = {})
      : source_(file) {
    source_.Attach(&decoder_.info);
    ReadHeader(&decoder_.info, true);
    if (setParameters) setParameters(&decoder_.info);
    writer_ = InitBmpWriter(&decoder_.info);
    writer_->TargetStream = &target_;
  }

  DecompressInfo* Info() { return &decoder_.info; }
  BmpWriter* Writer() { return writer_; }
  TMemoryStream& Target() { return target_; }
  const testsupport::RecordingErrors& Errors() const { return decoder_.errors; }

  void Start() {
    ASSERT_TRUE(StartDecompress(Info()));
    writer_->StartOutput(Info(), writer_);
  }

  // Hands over row `row` of TestSample values, as ReadScanlines would leave it: channel 0 is red,
  // and the decoder stores true colour blue first when the writer asks for that (OutBgrOrder).
  void PutTestRow(uint32_t row) {
    const auto components = static_cast<uint32_t>(Info()->OutputComponents);
    const bool reversed = components == 3 && Info()->OutBgrOrder;
    const uint32_t samples = Info()->OutputWidth * components;
    for (uint32_t i = 0; i < samples; i++) {
      const auto channel = static_cast<int>(i % components);
      writer_->ScanlineBuffer[0][i] =
          TestSample(row, i / components, reversed ? 2 - channel : channel);
    }
    writer_->PutPixelRows(Info(), writer_, 1);
  }

  // Starts, hands over every row, and writes the file.
  Bytes WriteAll() {
    Start();
    for (uint32_t row = 0; row < Info()->OutputHeight; row++) PutTestRow(row);
    writer_->FinishOutput(Info(), writer_);
    return Contents(target_);
  }

private:
  testsupport::TestDecoder decoder_; // the decompression object
  testsupport::MemorySource source_; // the file's bytes
  BmpWriter* writer_ = nullptr;      // the writer under test
  TMemoryStream target_;             // where the file goes
};

Bytes ZeroFile(int width, int height, std::vector<FrameComponent> components,
               const testjpeg::FileOptions& options = {}) {
  return testjpeg::WriteBaseline(testjpeg::CoefImage(width, height, std::move(components)),
                                 options);
}

Bytes ColourFile(int width, int height) {
  return ZeroFile(width, height, testjpeg::YCbCrComponents(1, 1));
}

Bytes GreyFile(int width, int height) {
  return ZeroFile(width, height, testjpeg::GreyComponents());
}

// ---------------------------------------------------------------------------------------------
// The file

struct SizeCase {
  const char* name;
  bool colour;
  int width;
  int height;
  uint32_t fileSize; // by the BMP layout: header + file row bytes x height
  uint32_t rowBytes; // file bytes of one row
};

void PrintTo(const SizeCase& c, std::ostream* os) {
  *os << c.name;
}

class BmpSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(BmpSizeTest, HeadersTableAndRowsBottomUp) {
  const SizeCase& c = GetParam();
  WriterRun run(c.colour ? ColourFile(c.width, c.height) : GreyFile(c.width, c.height));
  const Bytes file = run.WriteAll();

  const uint32_t offset = c.colour ? 54 : 1078;
  ASSERT_EQ(file.size(), c.fileSize);
  EXPECT_EQ(Slice(file, 0, 54),
            ExpectedHeader({c.fileSize, offset, uint32_t(c.width), uint32_t(c.height),
                            uint16_t(c.colour ? 24 : 8), 0, 0, c.colour ? 0u : 256u}));
  if (!c.colour) {
    Bytes ramp;
    for (int i = 0; i < 256; i++) ramp.insert(ramp.end(), {uint8_t(i), uint8_t(i), uint8_t(i), 0});
    EXPECT_EQ(Slice(file, 54, 1024), ramp);
  }

  // The first row handed over is the last row of the file; pixels blue, green, red at 24 bits.
  const int channels = c.colour ? 3 : 1;
  for (int row = 0; row < c.height; row++) {
    Bytes expected;
    for (int x = 0; x < c.width; x++) {
      for (int k = channels - 1; k >= 0; k--) expected.push_back(TestSample(row, x, k));
    }
    expected.resize(c.rowBytes, 0);
    const size_t at = offset + size_t(c.height - 1 - row) * c.rowBytes;
    ASSERT_EQ(Slice(file, at, c.rowBytes), expected) << "image row " << row;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, BmpSizeTest,
                         ::testing::Values(
                             // 54 + (4000 x 3) x 800
                             SizeCase{"Colour4000x800", true, 4000, 800, 9600054, 12000},
                             // 9 bytes of pixels and 3 zero bytes per row
                             SizeCase{"Colour3Wide", true, 3, 2, 54 + 12 * 2, 12},
                             SizeCase{"Colour1x1", true, 1, 1, 54 + 4, 4},
                             SizeCase{"Colour4WideNoPadding", true, 4, 3, 54 + 12 * 3, 12},
                             SizeCase{"Colour5Wide", true, 5, 9, 54 + 16 * 9, 16},
                             // 1078 + 8 x 2
                             SizeCase{"Grey5x2", false, 5, 2, 1094, 8},
                             SizeCase{"Grey8x17", false, 8, 17, 1078 + 8 * 17, 8},
                             SizeCase{"Grey1x3", false, 1, 3, 1078 + 4 * 3, 4}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(BmpWriterTest, ReducedOutputUsesTheOutputSize) {
  // 100 x 75 at 1/8 is 13 x 10.
  WriterRun run(ColourFile(100, 75), [](DecompressInfo* info) {
    info->ScaleNum = 1;
    info->ScaleDenom = 8;
  });
  const Bytes file = run.WriteAll();
  EXPECT_EQ(file.size(), 54u + 40 * 10);
  EXPECT_EQ(Slice(file, 0, 54), ExpectedHeader({54 + 40 * 10, 54, 13, 10, 24}));
}

TEST(BmpWriterTest, MemoryTargetIsSizedToTheFileExactly) {
  // What the stream held before is gone: the file replaces it, however long it was.
  WriterRun run(GreyFile(5, 2));
  const Bytes old(5000, 0xEE);
  run.Target().WriteBuffer(old.data(), int64_t(old.size()));
  const Bytes file = run.WriteAll();
  EXPECT_EQ(file.size(), 1094u);
  EXPECT_EQ(run.Target().Position(), 1094);
  EXPECT_EQ(Slice(file, 0, 2), (Bytes{'B', 'M'}));
}

TEST(BmpWriterTest, DensityInDotsPerCentimetreOnlyBecomesPixelsPerMetre) {
  struct Case {
    int units, x, y;
    uint32_t xPerMetre, yPerMetre;
  };
  const Case cases[] = {{2, 72, 72, 7200, 7200},
                        {2, 72, 30, 7200, 3000},
                        {2, 65535, 1, 6553500, 100},
                        {1, 300, 300, 0, 0},
                        {0, 1, 1, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.units * 100000 + c.x);
    testjpeg::FileOptions options;
    options.Jfif->Units = c.units;
    options.Jfif->XDensity = c.x;
    options.Jfif->YDensity = c.y;
    WriterRun run(ZeroFile(8, 8, testjpeg::YCbCrComponents(1, 1), options));
    const Bytes file = run.WriteAll();
    EXPECT_EQ(Slice(file, 0, 54),
              ExpectedHeader({54 + 24 * 8, 54, 8, 8, 24, c.xPerMetre, c.yPerMetre}));
  }
}

// ---------------------------------------------------------------------------------------------
// Colour maps

// A colour map of the given rows and colours, in the image pool, set as the decoder's own.
void SetColormap(DecompressInfo* info, int rows, int colors) {
  SampleArray map = info->Mem->AllocSampleArray(info, PoolImage, uint32_t(colors), uint32_t(rows));
  for (int r = 0; r < rows; r++) {
    for (int i = 0; i < colors; i++) map[r][i] = static_cast<Sample>(i * 5 + r * 60 + 2);
  }
  info->Colormap = map;
  info->ActualNumberOfColors = colors;
}

Bytes ColormapTableOf(int rows, int colors) {
  Bytes table;
  for (int i = 0; i < 256; i++) {
    const auto row = [&](int r) { return i < colors ? uint8_t(i * 5 + r * 60 + 2) : uint8_t(0); };
    if (rows == 3) {
      table.insert(table.end(), {row(2), row(1), row(0), 0});
    } else {
      table.insert(table.end(), {row(0), row(0), row(0), 0});
    }
  }
  return table;
}

void QuantizeOnePass(DecompressInfo* info, ColorSpace out) {
  info->OutColorSpace = out;
  info->QuantizeColors = true;
  info->TwoPassQuantize = false;
  info->DesiredNumberOfColors = 16;
}

TEST(BmpColormapTest, QuantizedColourGetsTheMapAndBlackBeyondIt) {
  for (int colors : {16, 1, 256}) {
    SCOPED_TRACE(colors);
    WriterRun run(ColourFile(6, 4),
                  [](DecompressInfo* info) { QuantizeOnePass(info, ColorSpace::RGB); });
    run.Start();
    for (uint32_t row = 0; row < 4; row++) run.PutTestRow(row);
    SetColormap(run.Info(), 3, colors);
    run.Writer()->FinishOutput(run.Info(), run.Writer());
    const Bytes file = Contents(run.Target());

    ASSERT_EQ(file.size(), 1078u + 8 * 4);
    EXPECT_EQ(Slice(file, 0, 54), ExpectedHeader({1078 + 8 * 4, 1078, 6, 4, 8, 0, 0, 256}));
    EXPECT_EQ(Slice(file, 54, 1024), ColormapTableOf(3, colors));
    // Indexes are stored as they came, bottom row first.
    Bytes lastRow;
    for (uint32_t x = 0; x < 6; x++) lastRow.push_back(TestSample(3, x, 0));
    lastRow.resize(8, 0);
    EXPECT_EQ(Slice(file, 1078, 8), lastRow);
  }
}

TEST(BmpColormapTest, QuantizedGreyGetsItsOneRowMapAsGrey) {
  WriterRun run(GreyFile(8, 8),
                [](DecompressInfo* info) { QuantizeOnePass(info, ColorSpace::Grayscale); });
  run.Start();
  for (uint32_t row = 0; row < 8; row++) run.PutTestRow(row);
  SetColormap(run.Info(), 1, 16);
  run.Writer()->FinishOutput(run.Info(), run.Writer());
  EXPECT_EQ(Slice(Contents(run.Target()), 54, 1024), ColormapTableOf(1, 16));
}

TEST(BmpColormapTest, MoreColoursThanTableEntriesIsErrTooManyColors) {
  WriterRun run(ColourFile(8, 8),
                [](DecompressInfo* info) { QuantizeOnePass(info, ColorSpace::RGB); });
  run.Start();
  for (uint32_t row = 0; row < 8; row++) run.PutTestRow(row);
  SetColormap(run.Info(), 3, 257);
  const std::string text =
      ExpectFatal(ErrTooManyColors, [&] { run.Writer()->FinishOutput(run.Info(), run.Writer()); });
  EXPECT_EQ(text, "Output file format cannot handle 257 colormap entries");
}

// ---------------------------------------------------------------------------------------------
// Where the rows go: straight to their place in a memory stream or a sized target, or held to
// the end for any other stream. All three give the same file.

// A stream in a vector, sizable first, as a file being written is.
class VectorTarget : public BmpSizedTarget {
public:
  explicit VectorTarget(bool sizable) : sizable_(sizable) {}
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* buffer, int64_t count) override {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    if (position_ + count > int64_t(bytes_.size())) bytes_.resize(size_t(position_ + count));
    std::copy(bytes, bytes + count, bytes_.begin() + position_);
    position_ += count;
    writes++;
    return count;
  }
  int64_t Size() const override { return int64_t(bytes_.size()); }
  int64_t Position() const override { return position_; }
  void SetPosition(int64_t position) override {
    position_ = std::clamp<int64_t>(position, 0, Size());
  }
  void SetSize(int64_t size) override {
    ASSERT_TRUE(sizable_) << "a plain stream was sized";
    bytes_.resize(size_t(size), 0xEE);
    sizings++;
  }
  const Bytes& Contents() const { return bytes_; }

  int sizings = 0; // calls of SetSize
  int writes = 0;  // calls of Write

private:
  bool sizable_; // whether the writer may treat it as a BmpSizedTarget
  Bytes bytes_;  // the stream's bytes
  int64_t position_ = 0;
};

// The same stream seen only as a TStream, so that the writer holds the rows to the end.
class PlainTarget : public TStream {
public:
  int64_t Read(void* b, int64_t n) override { return inner.Read(b, n); }
  int64_t Write(const void* b, int64_t n) override { return inner.Write(b, n); }
  int64_t Size() const override { return inner.Size(); }
  int64_t Position() const override { return inner.Position(); }
  void SetPosition(int64_t p) override { inner.SetPosition(p); }
  VectorTarget inner{false};
};

struct DestinationCase {
  const char* name;
  bool colour;
  int width, height;
};

void PrintTo(const DestinationCase& c, std::ostream* os) {
  *os << c.name;
}

class BmpDestinationTest : public ::testing::TestWithParam<DestinationCase> {};

TEST_P(BmpDestinationTest, MemorySizedAndPlainTargetsGetTheSameFile) {
  const DestinationCase& c = GetParam();
  const Bytes jpeg = c.colour ? ColourFile(c.width, c.height) : GreyFile(c.width, c.height);

  WriterRun memory(jpeg);
  const Bytes expected = memory.WriteAll();

  WriterRun sized(jpeg);
  VectorTarget sizedTarget(true);
  sized.Writer()->TargetStream = &sizedTarget;
  sized.WriteAll();
  EXPECT_EQ(sizedTarget.sizings, 1);
  EXPECT_EQ(sizedTarget.Contents(), expected);
  EXPECT_EQ(sizedTarget.Position(), int64_t(expected.size()));

  WriterRun plain(jpeg);
  PlainTarget plainTarget;
  plain.Writer()->TargetStream = &plainTarget;
  plain.WriteAll();
  EXPECT_EQ(plainTarget.inner.Contents(), expected);

  // A decoder left in its own order (red first) has its rows reversed by the writer, into every
  // target.
  WriterRun redFirst(jpeg);
  redFirst.Info()->OutBgrOrder = false;
  EXPECT_EQ(redFirst.WriteAll(), expected);
  WriterRun redFirstSized(jpeg);
  redFirstSized.Info()->OutBgrOrder = false;
  VectorTarget redFirstTarget(true);
  redFirstSized.Writer()->TargetStream = &redFirstTarget;
  redFirstSized.WriteAll();
  EXPECT_EQ(redFirstTarget.Contents(), expected);
}

// Started before the first row, a writer to a memory stream offers the rows' places in the file
// as the scanline buffer, as many as a call can fill (the luminance's vertical factor) and never
// beyond the image; it writes the zero padding itself, over whatever the stream held.
TEST(BmpDestinationTest, MemoryTargetOffersTheFileRowsThemselves) {
  for (int v : {1, 2}) {
    SCOPED_TRACE(v);
    // 3 x 5 colour: rows of 9 pixel bytes and 3 of padding.
    WriterRun run(ZeroFile(3, 5, testjpeg::YCbCrComponents(2, v)));
    EXPECT_TRUE(run.Info()->OutBgrOrder);
    EXPECT_EQ(run.Writer()->ScanlineCount, 1);
    const Bytes garbage(54 + 12 * 5, 0xEE);
    run.Target().WriteBuffer(garbage.data(), int64_t(garbage.size()));
    run.Start();
    Sample* file = run.Target().Memory();
    for (uint32_t row = 0; row < 5;) {
      const auto count = static_cast<uint32_t>(run.Writer()->ScanlineCount);
      ASSERT_EQ(count, std::min<uint32_t>(v, 5 - row)) << row;
      for (uint32_t i = 0; i < count; i++) {
        ASSERT_EQ(run.Writer()->ScanlineBuffer[i], file + 54 + 12 * (4 - row - i)) << row;
        for (uint32_t x = 0; x < 9; x++) {
          run.Writer()->ScanlineBuffer[i][x] = TestSample(row + i, x / 3, 2 - int(x % 3));
        }
      }
      run.Writer()->PutPixelRows(run.Info(), run.Writer(), count);
      row += count;
    }
    run.Writer()->FinishOutput(run.Info(), run.Writer());
    WriterRun oneByOne(ZeroFile(3, 5, testjpeg::YCbCrComponents(2, v)));
    EXPECT_EQ(Contents(run.Target()), oneByOne.WriteAll());
    for (int r = 0; r < 5; r++) {
      EXPECT_EQ(Slice(Contents(run.Target()), 54 + 12 * r + 9, 3), Bytes(3, 0)) << r;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, BmpDestinationTest,
                         ::testing::Values(DestinationCase{"Colour13x7", true, 13, 7},
                                           DestinationCase{"Colour4001x300", true, 4001, 300},
                                           DestinationCase{"Colour64x9", true, 64, 9},
                                           DestinationCase{"Grey7x5", false, 7, 5},
                                           DestinationCase{"Grey1x1", false, 1, 1}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(BmpDestinationTest, SizedTargetHasEveryRowInPlaceBeforeTheHeaders) {
  // 4000 x 200 colour: rows of 12000 bytes, 2.4 MB of them.
  WriterRun memory(ColourFile(4000, 200));
  const Bytes expected = memory.WriteAll();
  WriterRun run(ColourFile(4000, 200));
  VectorTarget target(true);
  run.Writer()->TargetStream = &target;
  run.Start();
  EXPECT_EQ(target.Size(), 54 + 12000 * 200);
  for (uint32_t row = 0; row < 200; row++) run.PutTestRow(row);
  // Rows go out together where they are adjacent in the file, not one write each.
  EXPECT_LT(target.writes, 20);
  EXPECT_EQ(Slice(target.Contents(), 54, 12000 * 200), Slice(expected, 54, 12000 * 200));
  run.Writer()->FinishOutput(run.Info(), run.Writer());
  EXPECT_EQ(target.Contents(), expected);
}

// Every form of the channel swap the build holds gives the portable form's bytes, for every
// pixel count around the vector steps and for bytes that tell every position apart.
TEST(BmpSwapTest, VectorSwapMatchesThePortableOne) {
  for (uint32_t count = 0; count <= 70; count++) {
    SCOPED_TRACE(count);
    std::vector<Sample> in(3 * count);
    for (size_t i = 0; i < in.size(); i++) in[i] = static_cast<Sample>(i * 37 + 11);
    std::vector<Sample> fast(3 * count + 1, 0xEE);
    std::vector<Sample> plain(3 * count + 1, 0xEE);
    SwapRgbToBgr(in.data(), fast.data(), count);
    SwapRgbToBgrPortable(in.data(), plain.data(), count);
    ASSERT_EQ(fast, plain);
    for (uint32_t p = 0; p < count; p++) {
      ASSERT_EQ(plain[3 * p], in[3 * p + 2]);
      ASSERT_EQ(plain[3 * p + 1], in[3 * p + 1]);
      ASSERT_EQ(plain[3 * p + 2], in[3 * p]);
    }
    EXPECT_EQ(plain.back(), 0xEE) << "written beyond the pixels";
  }
}

// ---------------------------------------------------------------------------------------------
// Refusals

TEST(BmpRefusalTest, OutputOtherThanGreyOrRgbIsErrBmpColorSpaceAtCreation) {
  struct Case {
    const char* name;
    std::vector<FrameComponent> components;
    ColorSpace out; // Unknown: as the defaults chose
  };
  const std::vector<Case> cases = {
      {"Cmyk", {{1, 1, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}, {4, 1, 1, 0}}, ColorSpace::Unknown},
      {"TwoComponents", {{1, 1, 1, 0}, {2, 1, 1, 0}}, ColorSpace::Unknown},
      {"YCbCrAsAsked", testjpeg::YCbCrComponents(1, 1), ColorSpace::YCbCr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testjpeg::FileOptions options;
    options.Jfif.reset();
    testsupport::TestDecoder decoder;
    testsupport::MemorySource source(ZeroFile(8, 8, c.components, options));
    source.Attach(&decoder.info);
    ReadHeader(&decoder.info, true);
    if (c.out != ColorSpace::Unknown) decoder.info.OutColorSpace = c.out;
    const std::string text = ExpectFatal(ErrBmpColorSpace, [&] { InitBmpWriter(&decoder.info); });
    EXPECT_EQ(text, "BMP output must be grayscale or RGB");
  }
}

// A stream that takes at most `room` bytes in all.
class ShortStream : public TStream {
public:
  explicit ShortStream(int64_t room) : room_(room) {}
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void*, int64_t count) override {
    const int64_t n = count < room_ ? count : room_;
    room_ -= n;
    return n;
  }
  int64_t Size() const override { return 0; }
  int64_t Position() const override { return 0; }
  void SetPosition(int64_t) override {}

private:
  int64_t room_; // bytes it will still take
};

TEST(BmpRefusalTest, ShortHeaderWriteIsErrFileWrite) {
  for (int64_t room : {0, 13, 14, 53}) {
    SCOPED_TRACE(room);
    WriterRun run(ColourFile(8, 8));
    ShortStream target(room);
    run.Writer()->TargetStream = &target;
    run.Start();
    for (uint32_t row = 0; row < 8; row++) run.PutTestRow(row);
    const std::string text =
        ExpectFatal(ErrFileWrite, [&] { run.Writer()->FinishOutput(run.Info(), run.Writer()); });
    EXPECT_EQ(text, "Output file write error --- out of disk space?");
  }
}

TEST(BmpRefusalTest, ShortRowWritesAreTheStreamsBusiness) {
  // The headers fit, the rows do not: nothing is raised by the writer.
  WriterRun run(ColourFile(8, 8));
  ShortStream target(54 + 10);
  run.Writer()->TargetStream = &target;
  run.Start();
  for (uint32_t row = 0; row < 8; row++) run.PutTestRow(row);
  run.Writer()->FinishOutput(run.Info(), run.Writer());
  EXPECT_TRUE(run.Errors().messages.empty());
}

TEST(BmpRefusalTest, FileLargerThanItsSizeFieldIsRefusedAtCreation) {
  struct Case {
    const char* name;
    int width, height;
    bool grey;
    uint32_t scaleDenom;
    bool fits;
  };
  // 54 + 196500 x 21857 = 4 294 900 554 fits in 32 bits; one row more does not. Grey rows of
  // 65500 bytes: 1078 + 65500 x 65500 = 4 290 251 078 fits. At 1/8 the output is 8188 x 8188.
  const Case cases[] = {{"Rgb21857Rows", 65500, 21857, false, 1, true},
                        {"Rgb21858Rows", 65500, 21858, false, 1, false},
                        {"RgbLargest", 65500, 65500, false, 1, false},
                        {"RgbLargestAtOneEighth", 65500, 65500, false, 8, true},
                        {"GreyLargest", 65500, 65500, true, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TestDecoder decoder;
    InstallAddonMessages(&decoder.errors);
    testsupport::MemorySource source(HeaderOnly(
        c.width, c.height, c.grey ? testjpeg::GreyComponents() : testjpeg::YCbCrComponents(1, 1)));
    source.Attach(&decoder.info);
    ReadHeader(&decoder.info, true);
    decoder.info.ScaleDenom = c.scaleDenom;
    if (c.fits) {
      BmpWriter* writer = InitBmpWriter(&decoder.info);
      EXPECT_EQ(writer->ScanlineCount, 1);
      const int64_t rowBytes = (int64_t{decoder.info.OutputWidth} * (c.grey ? 1 : 3) + 3) / 4 * 4;
      EXPECT_EQ(writer->FileSize, (c.grey ? 1078 : 54) + rowBytes * decoder.info.OutputHeight);
    } else {
      const std::string text = ExpectFatal(ErrBmpTooLarge, [&] { InitBmpWriter(&decoder.info); });
      EXPECT_EQ(text, "Image of " + std::to_string(c.width) + " x " + std::to_string(c.height) +
                          " pixels is too large for a BMP file (4 GB at most)");
    }
  }
}

TEST(BmpRefusalTest, RowsBeyondTheImageOrMissingOnesAreRefused) {
  {
    // More rows said to be supplied than the writer offered places for.
    WriterRun run(ColourFile(8, 4));
    run.Start();
    ASSERT_EQ(run.Writer()->ScanlineCount, 1);
    ExpectFatal(ErrBadVirtualAccess,
                [&] { run.Writer()->PutPixelRows(run.Info(), run.Writer(), 2); });
  }
  {
    WriterRun run(GreyFile(8, 2));
    run.Start();
    run.PutTestRow(0);
    run.PutTestRow(1);
    ExpectFatal(ErrBadVirtualAccess, [&] { run.PutTestRow(2); });
  }
  {
    WriterRun run(GreyFile(8, 2));
    run.Start();
    run.PutTestRow(0);
    ExpectFatal(ErrBadVirtualAccess, [&] { run.Writer()->FinishOutput(run.Info(), run.Writer()); });
  }
}

} // namespace

} // namespace vindral
