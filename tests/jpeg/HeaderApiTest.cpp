// The header side of the public operations: creation with its checks, marker handlers, reading
// the header, absorbing input in every state, and the default parameters with the guess of the
// file's colour space.

#include "JpegInternal.h"
#include "MemorySource.h"
#include "SuspendingSource.h"
#include "TestSupport.h"

#include "JpegTestWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace vindral {

namespace {

using testjpeg::AdobeInfo;
using testjpeg::Bytes;
using testjpeg::FrameComponent;
using testjpeg::FrameHeader;
using testjpeg::JpegBuilder;
using testjpeg::SosHeader;
using testsupport::ExpectFatal;
namespace marker = testjpeg::marker;

using testsupport::FlatTable;

// Width comes first: Frame(40, 30, ...) is 40 samples wide and 30 high. The list is taken by
// value, so a caller can pass a temporary and have it moved into the frame.
FrameHeader Frame(int width, int height, std::vector<FrameComponent> components) {
  FrameHeader frame;
  frame.Width = width;
  frame.Height = height;
  frame.Components = std::move(components);
  return frame;
}

// The id must be one the frame declares. One component is enough even for a frame of several,
// since these tests end at the scan header and decode no image data.
SosHeader ScanOf(int id) {
  SosHeader scan;
  scan.Components.push_back({id, 0, 0});
  return scan;
}

// Gives every component 1 x 1 sampling and quantization slot 0, so only the ids and their number
// vary. A stream built from it has to define slot 0, which is why the callers pair it with
// FlatTable(0, ...).
std::vector<FrameComponent> WithIds(std::vector<int> ids) {
  std::vector<FrameComponent> components;
  for (int id : ids) components.push_back({id, 1, 1, 0});
  return components;
}

// A header up to the first scan header: SOI, DQT, a 16 x 16 frame, SOS of the first component.
Bytes HeaderWith(const std::vector<FrameComponent>& components) {
  // The list must not be empty, because the scan takes the id of its first entry.
  JpegBuilder b;
  b.Soi().Dqt({FlatTable(0, 1)}).Sof(Frame(16, 16, components)).Sos(ScanOf(components[0].Id));
  return b.Take();
}

Bytes SimpleHeader() {
  return HeaderWith(WithIds({1, 2, 3}));
}

// A decoder with a recording error manager whose source is kept alive with it.
class HeaderApiTest : public ::testing::Test {
protected:
  DecompressInfo& info() { return decoder_.info; }
  testsupport::RecordingErrors& errors() { return decoder_.errors; }

  void Attach(const Bytes& bytes) {
    // On the heap, because the decoder goes on reading from the source after Attach has returned.
    // A second call replaces the earlier source.
    source_ = std::make_unique<testsupport::MemorySource>(bytes);
    source_->Attach(&info());
  }

  testsupport::TestDecoder decoder_;
  std::unique_ptr<testsupport::MemorySource> source_;
};

// ---------------------------------------------------------------------------------------------
// Creation

TEST(CreateDecompressTest, StartsFromAZeroedRecordWithItsModules) {
  testsupport::RecordingErrors errors;
  DecompressInfo info;
  // Filled with a non-zero pattern, so that a field CreateDecompress forgets to clear shows up
  // below. Err is set after the fill, which would otherwise overwrite it.
  std::memset(&info, 0xA5, sizeof info);
  info.Err = &errors;
  CreateDecompress(&info);

  // The error manager is the caller's, and has to survive the zeroing of the record around it.
  EXPECT_EQ(info.Err, &errors);
  EXPECT_TRUE(info.IsDecompressor);
  EXPECT_EQ(info.GlobalState, StateStart);
  EXPECT_NE(info.Mem, nullptr);
  EXPECT_NE(info.Marker, nullptr);
  EXPECT_NE(info.InputCtl, nullptr);
  EXPECT_EQ(info.Progress, nullptr);
  EXPECT_EQ(info.Src, nullptr);
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(info.QuantTblPtrs[i], nullptr);
    EXPECT_EQ(info.DcHuffTblPtrs[i], nullptr);
    EXPECT_EQ(info.AcHuffTblPtrs[i], nullptr);
  }
  // Everything else zero: a sample of the groups.
  EXPECT_EQ(info.ImageWidth, 0u);
  EXPECT_EQ(info.CompInfo, nullptr);
  EXPECT_EQ(info.Colormap, nullptr);
  EXPECT_EQ(info.CoefBits, nullptr);
  EXPECT_EQ(info.UnreadMarker, 0);
  EXPECT_EQ(info.Master, nullptr);
  EXPECT_EQ(info.Entropy, nullptr);
  EXPECT_EQ(info.CQuantize, nullptr);
  EXPECT_FALSE(info.InputCtl->HasMultipleScans);
  EXPECT_FALSE(info.InputCtl->EoiReached);
  DestroyDecompress(&info);
  // Zero marks a destroyed object. It differs from StateStart, so later calls can tell the two
  // apart and refuse the object.
  EXPECT_EQ(info.GlobalState, 0);
}

TEST(CreateDecompressTest, RefusesAnotherVersionOrRecordSize) {
  struct Case {
    int32_t version;
    size_t size;
    int code;
    std::string text;
  };
  const size_t own = sizeof(DecompressInfo);
  // The second case has both values wrong and expects the version message, which fixes the order
  // of the checks: version first, then size. The size texts are built from sizeof, so they hold
  // for whatever size the record has on the platform.
  const Case cases[] = {
      {60, own, ErrBadLibVersion, "Wrong JPEG library version: library is 61, caller expects 60"},
      {62, own - 8, ErrBadLibVersion,
       "Wrong JPEG library version: library is 61, caller expects 62"},
      {61, own - 8, ErrBadStructSize,
       "JPEG parameter struct mismatch: library thinks size is " + std::to_string(own) +
           ", caller expects " + std::to_string(own - 8)},
      {61, 404, ErrBadStructSize,
       "JPEG parameter struct mismatch: library thinks size is " + std::to_string(own) +
           ", caller expects 404"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    testsupport::RecordingErrors errors;
    DecompressInfo info;
    // With the pattern in place, the null Mem expected below proves that creation clears the
    // pointer even when it refuses. Otherwise DestroyDecompress would meet a garbage pointer.
    std::memset(&info, 0xA5, sizeof info);
    info.Err = &errors;
    // ExpectFatal checks the code and hands back the formatted message, so both are tested in one
    // expression.
    EXPECT_EQ(ExpectFatal(c.code, [&] { CreateDecompressChecked(&info, c.version, c.size); }),
              c.text);
    // Nothing was allocated, so destroying the object afterwards has nothing to release.
    EXPECT_EQ(info.Mem, nullptr);
    DestroyDecompress(&info);
    EXPECT_EQ(info.GlobalState, 0);
  }
}

TEST(CreateDecompressTest, StandardHandlersRaiseTheRefusalAsException) {
  ErrorManager err;
  DecompressInfo info{};
  info.Err = StdError(&err);
  try {
    CreateDecompressChecked(&info, 7, sizeof info);
    // Reached only if nothing was thrown; FAIL then leaves the test.
    FAIL() << "created with a wrong version";
  } catch (const EJPEGException& e) {
    EXPECT_STREQ(e.what(), "Wrong JPEG library version: library is 61, caller expects 7");
  }
  EXPECT_EQ(info.Mem, nullptr);
  EXPECT_EQ(info.GlobalState, 0);
}

// ---------------------------------------------------------------------------------------------
// Marker handlers

// What the test handler saw: the marker it was entered with and the segment's data.
struct SeenSegment {
  int marker;
  // A string that carries its own length, so data with zero bytes in it, such as the JFIF
  // segment's, is kept whole.
  std::string data;
  bool operator==(const SeenSegment&) const = default;
};
// Global because a marker handler is a plain function that receives only the decoder and has no
// other place to leave its results. A test has to clear it before reading.
std::vector<SeenSegment> gSeenSegments;

// Refills only when the buffer is empty, then takes one byte and moves the source's count and
// pointer together. It takes the byte without checking for a suspension, so it suits a source that
// can always deliver, such as the fixture's MemorySource.
uint8_t NextSourceByte(DecompressInfo* info) {
  SourceManager* src = info->Src;
  if (src->BytesInBuffer == 0) src->FillInputBuffer(info);
  src->BytesInBuffer--;
  return *src->NextInputByte++;
}

// A caller's handler: reads the segment's length and data through the source.
bool RecordSegment(DecompressInfo* info) {
  // The high byte is read in a statement of its own, because C++ does not fix which operand of +
  // is evaluated first; two reads in one expression could swap the bytes.
  const int high = NextSourceByte(info);
  const int length = high * 256 + NextSourceByte(info);
  // UnreadMarker still holds the marker's code while its handler runs, which lets one function
  // serve several markers.
  SeenSegment seen{info->UnreadMarker, {}};
  // The length counts its own two bytes, so the loop starts at 2. For "Exif" the length is 6 and i
  // runs from 2 to 5, four bytes; an empty segment has length 2 and the loop does not run.
  for (int i = 2; i < length; i++) seen.data += static_cast<char>(NextSourceByte(info));
  gSeenSegments.push_back(seen);
  return true;
}

TEST_F(HeaderApiTest, InstalledHandlersReadCommentAndApplicationSegments) {
  gSeenSegments.clear();
  SetMarkerProcessor(&info(), MarkerCom, RecordSegment);
  SetMarkerProcessor(&info(), MarkerApp0, RecordSegment);
  SetMarkerProcessor(&info(), MarkerApp0 + 1, RecordSegment);
  SetMarkerProcessor(&info(), MarkerApp15, RecordSegment);
  JpegBuilder b;
  b.Soi().Jfif().App(1, {'E', 'x', 'i', 'f'}).Com("first").App(15, {}).Com("second");
  b.App(2, {'s', 'k', 'i', 'p'}); // still the default handler
  b.Dqt({FlatTable(0, 1)}).Sof(Frame(8, 8, WithIds({1}))).Sos(ScanOf(1));
  Attach(b.Take());
  ASSERT_EQ(ReadHeader(&info(), true), HeaderOk);

  // Written as a list of characters because a string literal would end at the zero after "JFIF".
  // These are the 14 data bytes that follow the length field.
  const std::string jfif = {'J', 'F', 'I', 'F', '\0', 1, 1, 0, 0, 1, 0, 1, 0, 0};
  // In file order, with both comments kept apart. APP2 is missing because no handler was installed
  // for it, and APP15 appears with empty data.
  const std::vector<SeenSegment> expected = {
      {0xE0, jfif}, {0xE1, "Exif"}, {0xFE, "first"}, {0xEF, ""}, {0xFE, "second"}};
  EXPECT_EQ(gSeenSegments, expected);
  // The replaced APP0 handler no longer notes JFIF.
  EXPECT_FALSE(info().SawJfifMarker);
}

TEST_F(HeaderApiTest, HandlerForOtherMarkersIsRefused) {
  struct Case {
    int32_t code;
    const char* text;
  };
  // 0xDF and 0xF0 lie directly outside the accepted range of APP0 (0xE0) to APP15 (0xEF). The last
  // case shows that the code is printed in hexadecimal, padded with a blank to two places.
  const Case cases[] = {{0xDF, "Unsupported marker type $DF"},
                        {0xF0, "Unsupported marker type $F0"},
                        {0xC0, "Unsupported marker type $C0"},
                        {0xDA, "Unsupported marker type $DA"},
                        {0x01, "Unsupported marker type $ 1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(
        ExpectFatal(ErrUnknownMarker, [&] { SetMarkerProcessor(&info(), c.code, RecordSegment); }),
        c.text);
  }
}

TEST_F(HeaderApiTest, HandlerCannotBeInstalledInADestroyedObject) {
  DestroyDecompress(&info());
  EXPECT_EQ(
      ExpectFatal(ErrBadState, [&] { SetMarkerProcessor(&info(), MarkerCom, RecordSegment); }),
      "Improper call to JPEG library in state 0");
}

// ---------------------------------------------------------------------------------------------
// ReadHeader and ConsumeInput

TEST_F(HeaderApiTest, HeaderOfAnImageLeavesTheObjectReady) {
  Attach(SimpleHeader());
  EXPECT_EQ(ReadHeader(&info(), true), HeaderOk);
  EXPECT_EQ(info().GlobalState, StateReady);
  EXPECT_EQ(info().ImageWidth, 16u);
  EXPECT_EQ(info().NumComponents, 3);
}

TEST_F(HeaderApiTest, TablesOnlyDatastream) {
  JpegBuilder b;
  b.Soi().Dqt({FlatTable(2, 9)}).Eoi();
  const Bytes tables = b.Take();

  // With an image required it is refused.
  Attach(tables);
  EXPECT_EQ(ExpectFatal(ErrNoImage, [&] { ReadHeader(&info(), true); }),
            "JPEG datastream contains no image");

  // Otherwise the object is back at the start, the tables kept for the next datastream.
  testsupport::TestDecoder decoder;
  // A decoder of its own, since the fixture's has just ended in a fatal error.
  testsupport::MemorySource tablesSource(tables);
  tablesSource.Attach(&decoder.info);
  EXPECT_EQ(ReadHeader(&decoder.info, false), HeaderTablesOnly);
  EXPECT_EQ(decoder.info.GlobalState, StateStart);
  ASSERT_NE(decoder.info.QuantTblPtrs[2], nullptr);
  EXPECT_EQ(decoder.info.QuantTblPtrs[2]->QuantValues[0], 9);

  // An image whose frame uses slot 2 without defining it.
  JpegBuilder image;
  // The last number of the component is its quantization slot, here 2. The stream has no DQT, so
  // the table can only come from the tables-only stream read before.
  image.Soi().Sof(Frame(8, 8, {{1, 1, 1, 2}})).Sos(ScanOf(1));
  testsupport::MemorySource imageSource(image.Take());
  // The same decoder gets a new source without being created again, which is what lets the stored
  // table carry over.
  imageSource.Attach(&decoder.info);
  EXPECT_EQ(ReadHeader(&decoder.info, true), HeaderOk);
  // The last of the 64 entries; together with entry 0 above, it shows that the table was kept to
  // its end.
  EXPECT_EQ(decoder.info.QuantTblPtrs[2]->QuantValues[63], 9);
  EXPECT_TRUE(decoder.errors.messages.empty());
}

TEST_F(HeaderApiTest, SuspendedHeaderReadReturnsZeroAndResumes) {
  const Bytes header = SimpleHeader();
  testsupport::SuspendingSource source(header);
  // Stops before the first byte, inside the DQT length field (SOI and the DQT marker take bytes 0
  // to 3, the length bytes 4 and 5), and before the last byte of the header. Each stop ends one
  // call, so the fourth call is the one that completes.
  source.SuspendAt({0, 5, header.size() - 1});
  source.Attach(&info());
  EXPECT_EQ(ReadHeader(&info(), true), 0);
  EXPECT_EQ(info().GlobalState, StateInHeader);
  EXPECT_EQ(ReadHeader(&info(), true), 0);
  EXPECT_EQ(ConsumeInput(&info()), InputSuspended); // ConsumeInput resumes the same way
  EXPECT_EQ(info().GlobalState, StateInHeader);
  EXPECT_EQ(ReadHeader(&info(), true), HeaderOk);
  EXPECT_EQ(info().GlobalState, StateReady);
  EXPECT_EQ(source.Suspensions(), 3);
  // The source is started only by the call that leaves StateStart; the resuming calls find
  // StateInHeader and must not start it again.
  EXPECT_EQ(source.InitSourceCalls(), 1);
  EXPECT_EQ(source.Position(), header.size());
}

TEST_F(HeaderApiTest, ReadHeaderOnlyBeforeTheFirstScanHeader) {
  Attach(SimpleHeader());
  ASSERT_EQ(ReadHeader(&info(), true), HeaderOk);
  for (int state :
       {StateReady, StatePreload, StatePrescan, StateScanning, StateRawOk, StateBufferedImage,
        StateBufferedPost, StateReadCoefficients, StateStopping, 0, 100}) {
    SCOPED_TRACE(state);
    // The state is set by hand, so each one can be tried without running a real decompression up
    // to it. StateStart and StateInHeader are left out, since ReadHeader accepts them.
    info().GlobalState = state;
    EXPECT_EQ(ExpectFatal(ErrBadState, [&] { ReadHeader(&info(), true); }),
              "Improper call to JPEG library in state " + std::to_string(state));
  }
}

// Stands in for the input controller's Consume once decompression has started.
int gConsumeCalls = 0;
int CountingConsume(DecompressInfo*) {
  gConsumeCalls++;
  return InputRowCompleted;
}

TEST_F(HeaderApiTest, ConsumeInputInEveryState) {
  Attach(SimpleHeader());
  EXPECT_EQ(ConsumeInput(&info()), InputReachedSos); // from the start: the whole header
  EXPECT_EQ(info().GlobalState, StateReady);

  gConsumeCalls = 0;
  // Replaced only after the header has been read, so the count covers nothing but the calls made
  // from here on.
  info().InputCtl->Consume = CountingConsume;
  // Ready: the scan header is already there; nothing is read.
  EXPECT_EQ(ConsumeInput(&info()), InputReachedSos);
  EXPECT_EQ(gConsumeCalls, 0);

  // Once decompression has started: whatever the input controller consumes.
  int expectedCalls = 0;
  for (int state : {StatePreload, StatePrescan, StateScanning, StateRawOk, StateBufferedImage,
                    StateBufferedPost, StateStopping}) {
    SCOPED_TRACE(state);
    info().GlobalState = state;
    EXPECT_EQ(ConsumeInput(&info()), InputRowCompleted);
    // Exactly one Consume for each ConsumeInput. Its result is passed on unchanged, and the state
    // stays as it was.
    EXPECT_EQ(gConsumeCalls, ++expectedCalls);
    EXPECT_EQ(info().GlobalState, state);
  }

  // StateReadCoefficients is refused here although it is a named state; the numbers stand for
  // values that are no valid state for this call.
  for (int state : {StateReadCoefficients, 0, 100, 199, 211}) {
    SCOPED_TRACE(state);
    info().GlobalState = state;
    EXPECT_EQ(ExpectFatal(ErrBadState, [&] { ConsumeInput(&info()); }),
              "Improper call to JPEG library in state " + std::to_string(state));
  }
  // The refused calls must fail before they reach the input controller, so the count has not
  // moved.
  EXPECT_EQ(gConsumeCalls, expectedCalls);
}

TEST_F(HeaderApiTest, ConsumeInputFromTheStartResetsTheInputSideAndStartsTheSource) {
  const Bytes header = SimpleHeader();
  testsupport::SuspendingSource source(header);
  source.Attach(&info());
  info().InputCtl->EoiReached = true; // left over from an earlier image
  errors().NumWarnings = 3;
  // Serves only as a non-null pointer to be cleared. The array belongs to the test, and the
  // decoder just has to forget it.
  int32_t coefBits[3][64] = {};
  info().CoefBits = coefBits;

  EXPECT_EQ(ConsumeInput(&info()), InputReachedSos);
  EXPECT_FALSE(info().InputCtl->EoiReached);
  EXPECT_EQ(source.InitSourceCalls(), 1);
  EXPECT_EQ(errors().NumWarnings, 0);
  EXPECT_EQ(info().CoefBits, nullptr);
  EXPECT_EQ(info().GlobalState, StateReady);
}

// ---------------------------------------------------------------------------------------------
// Default parameters

TEST_F(HeaderApiTest, HeaderSetsEveryParameterToItsDefault) {
  // Parameters a caller left from an earlier image.
  Sample row[4] = {};
  Sample* rows[1] = {row};
  // Each value set here differs from the default expected below, so a parameter that the header
  // read fails to reset is noticed.
  info().ScaleNum = 3;
  info().ScaleDenom = 7;
  info().OutputGamma = 2.2;
  info().BufferedImage = true;
  info().RawDataOut = true;
  info().DctMethod = DctMethod::Float;
  info().DoFancyUpsampling = false;
  info().DoBlockSmoothing = false;
  info().QuantizeColors = true;
  info().DitherMode = DitherMode::Ordered;
  info().TwoPassQuantize = false;
  info().DesiredNumberOfColors = 16;
  info().Colormap = rows;
  info().Enable1PassQuant = true;
  info().EnableExternalQuant = true;
  info().Enable2PassQuant = true;

  // The values are set before the read on purpose: a caller's own choices have to be made after
  // ReadHeader, which overwrites earlier ones.
  Attach(SimpleHeader());
  ASSERT_EQ(ReadHeader(&info(), true), HeaderOk);
  EXPECT_EQ(info().ScaleNum, 1u);
  EXPECT_EQ(info().ScaleDenom, 1u);
  EXPECT_EQ(info().OutputGamma, 1.0);
  EXPECT_FALSE(info().BufferedImage);
  EXPECT_FALSE(info().RawDataOut);
  EXPECT_EQ(info().DctMethod, DctMethod::IntegerSlow);
  EXPECT_TRUE(info().DoFancyUpsampling);
  EXPECT_TRUE(info().DoBlockSmoothing);
  EXPECT_FALSE(info().QuantizeColors);
  EXPECT_EQ(info().DitherMode, DitherMode::FloydSteinberg);
  EXPECT_TRUE(info().TwoPassQuantize);
  EXPECT_EQ(info().DesiredNumberOfColors, 256);
  EXPECT_EQ(info().Colormap, nullptr);
  EXPECT_FALSE(info().Enable1PassQuant);
  EXPECT_FALSE(info().EnableExternalQuant);
  EXPECT_FALSE(info().Enable2PassQuant);
}

// One colour-space guess: the frame's identifiers, the application segments, what comes out.
struct ColorGuessCase {
  const char* name;
  std::vector<int> ids;
  bool jfif;
  int adobeTransform; // -1: no Adobe segment
  ColorSpace jpeg;
  ColorSpace out;
  std::vector<int> warnings; // codes reported at trace level 0
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name on a failure
// instead of the raw bytes of the struct.
void PrintTo(const ColorGuessCase& c, std::ostream* os) {
  *os << c.name;
}

// With three components JFIF decides first, then the Adobe transform, then the ids. Ids 82 71 66
// are the letters R, G, B: alone they give RGB, with transform 1 YCbCr; in the order 66 71 82 they
// do not count. With four components only Adobe matters: none or 0 gives CMYK, others YCCK. An
// unknown transform warns only where it is consulted, so transform 5 beside JFIF stays silent. The
// output is RGB for YCbCr, CMYK for YCCK, and otherwise the file's own space.
const ColorGuessCase kColorGuessCases[] = {
    {"Grey", {1}, false, -1, ColorSpace::Grayscale, ColorSpace::Grayscale, {}},
    {"GreyWithAdobe", {7}, false, 0, ColorSpace::Grayscale, ColorSpace::Grayscale, {}},
    {"TwoComponents", {1, 2}, false, -1, ColorSpace::Unknown, ColorSpace::Unknown, {}},
    {"FiveComponents", {1, 2, 3, 4, 5}, false, 2, ColorSpace::Unknown, ColorSpace::Unknown, {}},
    {"JfifIds123", {1, 2, 3}, true, -1, ColorSpace::YCbCr, ColorSpace::RGB, {}},
    {"JfifWinsOverAdobeRgb", {82, 71, 66}, true, 0, ColorSpace::YCbCr, ColorSpace::RGB, {}},
    {"JfifWinsOverUnknownTransform", {1, 2, 3}, true, 5, ColorSpace::YCbCr, ColorSpace::RGB, {}},
    {"AdobeTransform0", {1, 2, 3}, false, 0, ColorSpace::RGB, ColorSpace::RGB, {}},
    {"AdobeTransform1", {82, 71, 66}, false, 1, ColorSpace::YCbCr, ColorSpace::RGB, {}},
    {"AdobeTransform7", {1, 2, 3}, false, 7, ColorSpace::YCbCr, ColorSpace::RGB, {WrnAdobeXform}},
    {"Ids123", {1, 2, 3}, false, -1, ColorSpace::YCbCr, ColorSpace::RGB, {}},
    {"IdsRGB", {82, 71, 66}, false, -1, ColorSpace::RGB, ColorSpace::RGB, {}},
    {"IdsBGR", {66, 71, 82}, false, -1, ColorSpace::YCbCr, ColorSpace::RGB, {}},
    {"Ids012", {0, 1, 2}, false, -1, ColorSpace::YCbCr, ColorSpace::RGB, {}},
    {"FourNoAdobe", {1, 2, 3, 4}, false, -1, ColorSpace::CMYK, ColorSpace::CMYK, {}},
    {"FourJfifNoAdobe", {1, 2, 3, 4}, true, -1, ColorSpace::CMYK, ColorSpace::CMYK, {}},
    {"FourAdobe0", {1, 2, 3, 4}, false, 0, ColorSpace::CMYK, ColorSpace::CMYK, {}},
    {"FourAdobe2", {1, 2, 3, 4}, false, 2, ColorSpace::YCCK, ColorSpace::CMYK, {}},
    {"FourAdobe1", {1, 2, 3, 4}, false, 1, ColorSpace::YCCK, ColorSpace::CMYK, {WrnAdobeXform}},
    {"FourAdobe5", {1, 2, 3, 4}, false, 5, ColorSpace::YCCK, ColorSpace::CMYK, {WrnAdobeXform}},
};

// TEST_P needs a fixture that also supplies the parameter, so the header fixture is joined with
// GoogleTest's parameter interface.
class ColorGuessTest : public HeaderApiTest,
                       public ::testing::WithParamInterface<ColorGuessCase> {};

TEST_P(ColorGuessTest, GuessesTheFilesColorSpace) {
  const ColorGuessCase& c = GetParam();
  JpegBuilder b;
  b.Soi();
  if (c.jfif) b.Jfif();
  // Transform 0 is a real value and must write a segment, hence the test for >= 0; only -1 leaves
  // it out.
  if (c.adobeTransform >= 0) b.Adobe(AdobeInfo{100, 0, 0, c.adobeTransform});
  b.Dqt({FlatTable(0, 1)}).Sof(Frame(16, 16, WithIds(c.ids))).Sos(ScanOf(c.ids[0]));
  Attach(b.Take());
  ASSERT_EQ(ReadHeader(&info(), true), HeaderOk);
  EXPECT_EQ(info().JpegColorSpace, c.jpeg);
  EXPECT_EQ(info().OutColorSpace, c.out);
  EXPECT_EQ(errors().Codes(), c.warnings);
  if (!c.warnings.empty()) {
    EXPECT_EQ(errors().messages[0].text,
              "Unknown Adobe color transform code " + std::to_string(c.adobeTransform));
  }
}

// The case name becomes part of the test name, so names in the table must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Guesses, ColorGuessTest, ::testing::ValuesIn(kColorGuessCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(HeaderApiTest, UnrecognisedIdentifiersAreTracedAtLevelOne) {
  // Must be set before the read. At level 0 the same ids leave no message, as the case Ids012
  // expects.
  errors().TraceLevel = 1;
  Attach(HeaderWith(WithIds({0, 1, 2})));
  ASSERT_EQ(ReadHeader(&info(), true), HeaderOk);
  EXPECT_EQ(info().JpegColorSpace, ColorSpace::YCbCr);
  bool traced = false;
  // Searched by code rather than by position, because level 1 may let other trace messages through
  // as well.
  for (const testsupport::RecordedMessage& m : errors().messages) {
    if (m.code == TrcUnknownIds) {
      EXPECT_EQ(m.text, "Unrecognized component IDs 0 1 2, assuming YCbCr");
      traced = true;
    }
  }
  EXPECT_TRUE(traced);
}

// ---------------------------------------------------------------------------------------------
// With the standard handlers, as every decode of the viewer runs

// Reads the header of bytes the way a decode does; returns the message it ended with, or an
// empty text when the header was read.
std::string StandardHeaderRead(const Bytes& bytes, int* stateAfter = nullptr) {
  ErrorManager err;
  DecompressInfo info{};
  info.Err = StdError(&err);
  CreateDecompress(&info);
  testsupport::MemorySource source(bytes);
  source.Attach(&info);
  std::string message;
  try {
    ReadHeader(&info, true);
  } catch (const EJPEGException& e) {
    message = e.what();
  }
  // Taken before DestroyDecompress, which sets the state to 0 in any case and would hide whether
  // the failed read had already destroyed the object.
  if (stateAfter) *stateAfter = info.GlobalState;
  DestroyDecompress(&info);
  return message;
}

TEST(StandardHeaderReadTest, FirstWarningEndsTheHeaderReadAndDestroysTheObject) {
  JpegBuilder b;
  // With the recording error manager an unknown transform on four components is only noted and the
  // read goes on to YCCK; under the standard handlers the same warning is thrown as an exception.
  b.Soi().Adobe(AdobeInfo{100, 0, 0, 9}).Dqt({FlatTable(0, 1)});
  b.Sof(Frame(8, 8, WithIds({1, 2, 3, 4}))).Sos(ScanOf(1));
  // Starts at a value that is not the expected one, so the 0 below must have come from the
  // decoder.
  int state = -1;
  EXPECT_EQ(StandardHeaderRead(b.Take(), &state), "Unknown Adobe color transform code 9");
  EXPECT_EQ(state, 0);
}

TEST(StandardHeaderReadTest, EveryTruncatedHeaderEndsInAPrematureEnd) {
  JpegBuilder b;
  // Several kinds of segment, so the cuts below fall into markers, length fields and data of each:
  // application data, comment, tables, frame, restart interval and scan header.
  b.Soi().Jfif().Com("comment").Dqt({FlatTable(0, 1), FlatTable(1, 2)});
  b.Sof(Frame(40, 30, {{1, 2, 2, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}})).Dri(4);
  b.Sos(SosHeader{{{1, 0, 0}, {2, 1, 1}, {3, 1, 1}}});
  const Bytes header = b.Take();
  // The uncut header has to pass first; otherwise the failures below would prove nothing about the
  // cuts.
  ASSERT_EQ(StandardHeaderRead(header), "");
  EXPECT_EQ(StandardHeaderRead({}), "Empty input file");
  // Starts at 1 because an input with no bytes has its own message, checked above, and stops one
  // short of the full size, which is a complete header.
  for (size_t length = 1; length < header.size(); length++) {
    SCOPED_TRACE(length);
    EXPECT_EQ(StandardHeaderRead(testjpeg::CutAt(header, length)), "Premature end of JPEG file");
  }
}

} // namespace

} // namespace vindral
