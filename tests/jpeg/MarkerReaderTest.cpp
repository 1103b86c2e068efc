// The marker reader: every segment handler, the search for markers, restart markers and their
// recovery, malformed and truncated headers, and resumption after the source suspends.

#include "JAddonMessages.h"
#include "JdMarker.h"
#include "JpegInternal.h"
#include "MemorySource.h"
#include "SuspendingSource.h"
#include "TestSupport.h"

#include "JpegTestWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace vindral {

namespace {

namespace mk = testjpeg::marker;
using testjpeg::Bytes;
using testjpeg::FrameComponent;
using testjpeg::FrameHeader;
using testjpeg::JpegBuilder;
using testjpeg::SosHeader;
using testsupport::ExpectFatal;
using testsupport::FatalError;
using testsupport::SuspendingSource;
using testsupport::TestDecoder;

constexpr int kMaxCalls = 100000; // no header needs anywhere near this many suspended calls

// Parameters come width first, but the frame header lists height before width, so the two swap
// places here: GreyFrame(65500, 8) gives a frame 65500 wide and 8 high. The single component has
// id 1, factors 1x1 and quantization slot 0, which is what GreyScan refers to.
FrameHeader GreyFrame(int width = 16, int height = 8, uint8_t sof = mk::SOF0) {
  return {sof, 8, height, width, {{1, 1, 1, 0}}};
}

// 17 wide and 9 high, so neither side is a multiple of a block, and swapped width and height would
// show in the checks. The first component is sampled 2x2 with quantization slot 0, the other two
// 1x1 with slot 1, so the components can be told apart by their fields.
FrameHeader ColourFrame() {
  return {mk::SOF0, 8, 9, 17, {{1, 2, 2, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}}};
}

// One component with id 1 using DC and AC slot 0, then Ss=0, Se=63, Ah=0, Al=0. The id must stay
// the one GreyFrame gives its component, or the scan header is refused with ErrBadComponentId.
SosHeader GreyScan() {
  return {{{1, 0, 0}}, 0, 63, 0, 0};
}

// A DQT payload of one 8-bit table whose zig-zag entry k holds k + 1, as raw bytes.
Bytes RawZigzagDqt(int tableByte, bool sixteenBit) {
  // The table byte holds the precision in its upper four bits and the slot in its lower four, so
  // 0x12 means two-byte entries for slot 2. The reader goes by this byte alone, so sixteenBit has
  // to agree with it: true gives 1 + 128 bytes, false gives 1 + 64.
  Bytes payload = {static_cast<uint8_t>(tableByte)};
  for (int k = 0; k < 64; k++) {
    if (sixteenBit) payload.push_back(0x01); // 256 + k + 1
    payload.push_back(static_cast<uint8_t>(k + 1));
  }
  return payload;
}

// A marker-reader test: a decompression object with a recording error manager and a source
// that can suspend.
class MarkerTest : public ::testing::Test {
protected:
  // Replaces the source but keeps the decoder, so tables and state from an earlier file stay in
  // the object. A test that reads a second file this way has to call ResetMarkerReader as well,
  // since a further SOI is otherwise refused as a duplicate.
  void Use(const Bytes& data) {
    src_ = std::make_unique<SuspendingSource>(data);
    src_->Attach(&info());
  }
  DecompressInfo& info() { return dec_.info; }
  MarkerReader* Marker() { return dec_.info.Marker; }

  // One call of ReadMarkers.
  int Read() { return Marker()->ReadMarkers(&info()); }
  // ReadMarkers repeated while it suspends.
  int ReadThroughSuspensions() {
    // The call count is bounded so that a reader that stops making progress fails the test instead
    // of hanging it. Results other than InputSuspended, such as a reached SOS or EOI, go straight
    // back to the caller.
    for (int calls = 0; calls < kMaxCalls; calls++) {
      const int status = Read();
      if (status != InputSuspended) return status;
    }
    ADD_FAILURE() << "ReadMarkers never got past its suspensions";
    return InputSuspended;
  }
  std::vector<int> Codes() const { return dec_.errors.Codes(); }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const auto& m : dec_.errors.messages) texts.push_back(m.text);
    return texts;
  }
  // The level decides what gets recorded. The tests use 1 for the segment traces, 2 for the table
  // contents, 3 for the restart markers and for warnings after the first, and 4 for the recovery
  // actions. Without a call here no traces are recorded, so an empty Codes() then speaks only for
  // warnings.
  void Trace(int level) { dec_.errors.TraceLevel = level; }
  // The texts of the recorded messages with the given code.
  std::vector<std::string> TextsOf(int code) const {
    // Filtering by code lets a test check one kind of message in order without listing the other
    // traces that the same level lets through.
    std::vector<std::string> texts;
    for (const auto& m : dec_.errors.messages) {
      if (m.code == code) texts.push_back(m.text);
    }
    return texts;
  }

  TestDecoder dec_;
  // Stays null until Use is called. Tests that loop over cases build their own decoder and source
  // for each one and leave this pair alone, because a fatal error ends the use of the object it
  // happens in.
  std::unique_ptr<SuspendingSource> src_;
};

// ---------------------------------------------------------------------------------------------
// Finding markers

TEST_F(MarkerTest, AFileMustStartWithSoi) {
  struct Case {
    Bytes start;
    std::string text;
  };
  // The first two bytes are taken as they stand, with no search and no skipping of fill bytes.
  // That is why $FF $FF $D8 is refused although a marker search would find an SOI in it. The third
  // case shows that the message names only two bytes of a longer input. Hex digits are padded with
  // a space, so zero prints as "$ 0".
  const std::vector<Case> cases = {
      {{0xFF, 0xD9}, "Not a JPEG file: starts with $FF $D9"},
      {{0x00, 0xD8}, "Not a JPEG file: starts with $ 0 $D8"},
      {{0x47, 0x49, 0x46}, "Not a JPEG file: starts with $47 $49"},
      {{0xFF, 0xFF, 0xD8}, "Not a JPEG file: starts with $FF $FF"},
  };
  for (const Case& c : cases) {
    TestDecoder dec;
    SuspendingSource src(c.start);
    src.Attach(&dec.info);
    EXPECT_EQ(ExpectFatal(ErrNoSoi, [&] { dec.info.Marker->ReadMarkers(&dec.info); }), c.text);
  }
}

// A file of one byte, read on after its premature end, is refused naming the one byte, where the
// decoder's add-on texts are installed; without them it keeps the standard text, which reads the
// first byte of the inserted end-of-image marker as the second.
TEST_F(MarkerTest, AFileOfOneByteIsRefusedWithThatByte) {
  struct Case {
    Bytes start;
    bool addon;
    int code;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{0xFF}, true, ErrNoSoiOneByte, "Not a JPEG file: one byte only, $FF"},
      {{0x47}, true, ErrNoSoiOneByte, "Not a JPEG file: one byte only, $47"},
      {{0xFF, 0xFF}, true, ErrNoSoi, "Not a JPEG file: starts with $FF $FF"},
      {{0x47}, false, ErrNoSoi, "Not a JPEG file: starts with $47 $FF"},
  };
  for (const Case& c : cases) {
    TestDecoder dec;
    if (c.addon) InstallAddonMessages(&dec.errors);
    SuspendingSource src(c.start);
    src.Attach(&dec.info);
    EXPECT_EQ(ExpectFatal(c.code, [&] { dec.info.Marker->ReadMarkers(&dec.info); }), c.text);
    // Only the one-byte inputs make the reader ask for more data than there is, which brings the
    // end-of-file warning before the fatal error. With $FF $FF both bytes are present, so no
    // warning may be recorded. The fatal error itself is thrown and does not appear in Codes().
    const std::vector<int> warnings =
        c.start.size() == 1 ? std::vector<int>{WrnJpegEof} : std::vector<int>{};
    EXPECT_EQ(dec.errors.Codes(), warnings) << c.text;
  }
}

TEST_F(MarkerTest, FillBytesBeforeAMarkerAreSkippedSilently) {
  JpegBuilder b;
  // Fill bytes are extra $FF bytes in front of a marker code and do not count as garbage, so no
  // extraneous-data warning may follow. The last table entry is checked below to show that the
  // table after them was read from its right start.
  b.Soi().Fill(3).Dqt({{1, 0, testjpeg::FlatQuant(9)}}).Eoi();
  Use(b.Data());
  EXPECT_EQ(Read(), InputReachedEoi);
  ASSERT_NE(info().QuantTblPtrs[1], nullptr);
  EXPECT_EQ(info().QuantTblPtrs[1]->QuantValues[63], 9);
  EXPECT_TRUE(Codes().empty());
}

TEST_F(MarkerTest, GarbageBeforeAMarkerIsCountedAndWarnedOnce) {
  JpegBuilder b;
  // Garbage is counted in bytes of the file. Three plain bytes give 3, the pair $FF $00 is a
  // stuffed byte and no marker and gives 2, and $55 $FF $00 $66 gives 4. The count is reported
  // when the next real marker turns up, under that marker's code.
  b.Soi().Raw({0x12, 0x00, 0x34}).Dqt({{0, 0, testjpeg::FlatQuant(1)}});
  b.Raw({0xFF, 0x00}).Dqt({{1, 0, testjpeg::FlatQuant(1)}});
  b.Raw({0x55, 0xFF, 0x00, 0x66}).Eoi();
  Use(b.Data());
  Trace(3); // every warning is shown from level 3 on, not only the first
  EXPECT_EQ(Read(), InputReachedEoi);
  EXPECT_EQ(TextsOf(WrnExtraneousData),
            (std::vector<std::string>{"Corrupt JPEG data: 3 extraneous bytes before marker $DB",
                                      "Corrupt JPEG data: 2 extraneous bytes before marker $DB",
                                      "Corrupt JPEG data: 4 extraneous bytes before marker $D9"}));
  // The count goes back to zero once it has been reported. If it did not, the second warning would
  // say 5 instead of 2.
  EXPECT_EQ(Marker()->DiscardedBytes, 0);
}

TEST_F(MarkerTest, TheMarkersOfTheTableAreDispatchedOrRefused) {
  struct Case {
    uint8_t code;
    int fatal; // 0: accepted
    std::string text;
  };
  const std::vector<Case> cases = {
      {mk::SOF3, ErrSofUnsupported, "Unsupported JPEG process: SOF type $C3"},
      {mk::SOF5, ErrSofUnsupported, "Unsupported JPEG process: SOF type $C5"},
      {mk::SOF6, ErrSofUnsupported, "Unsupported JPEG process: SOF type $C6"},
      {mk::SOF7, ErrSofUnsupported, "Unsupported JPEG process: SOF type $C7"},
      {mk::JPG, ErrSofUnsupported, "Unsupported JPEG process: SOF type $C8"},
      {mk::SOF11, ErrSofUnsupported, "Unsupported JPEG process: SOF type $CB"},
      {mk::SOF13, ErrSofUnsupported, "Unsupported JPEG process: SOF type $CD"},
      {mk::SOF14, ErrSofUnsupported, "Unsupported JPEG process: SOF type $CE"},
      {mk::SOF15, ErrSofUnsupported, "Unsupported JPEG process: SOF type $CF"},
      {0x02, ErrUnknownMarker, "Unsupported marker type $ 2"},
      {0xBF, ErrUnknownMarker, "Unsupported marker type $BF"},
      {0xDE, ErrUnknownMarker, "Unsupported marker type $DE"},
      {0xDF, ErrUnknownMarker, "Unsupported marker type $DF"},
      {0xF0, ErrUnknownMarker, "Unsupported marker type $F0"},
      {0xFD, ErrUnknownMarker, "Unsupported marker type $FD"},
  };
  for (const Case& c : cases) {
    TestDecoder dec;
    JpegBuilder b;
    // The payload is the same well-formed frame under each code, so a refusal can come only from
    // the marker code and not from the contents. The codes lie around and between the accepted SOF
    // types and at both ends of the ranges the reader does not know.
    b.Soi().Segment(c.code, testjpeg::SofPayload(GreyFrame()));
    SuspendingSource src(b.Data());
    src.Attach(&dec.info);
    EXPECT_EQ(ExpectFatal(c.fatal, [&] { dec.info.Marker->ReadMarkers(&dec.info); }), c.text)
        << std::hex << int(c.code);
  }
}

TEST_F(MarkerTest, RestartMarkersAndTemBetweenSegmentsAreOnlyTraced) {
  JpegBuilder b;
  // RST and TEM are bare markers without a length field, so the reader must go on directly after
  // the code. DNL does have a length: two bytes for the length and two for the line count make the
  // 4 in its trace, and all of it is skipped.
  b.Soi().Rst(0).BareMarker(mk::TEM).Rst(7).Dnl(8).Eoi();
  Use(b.Data());
  Trace(1);
  EXPECT_EQ(Read(), InputReachedEoi);
  EXPECT_EQ(TextsOf(TrcParmLess),
            (std::vector<std::string>{"Unexpected marker $D0", "Unexpected marker $ 1",
                                      "Unexpected marker $D7"}));
  EXPECT_EQ(TextsOf(TrcMiscMarker), (std::vector<std::string>{"Skipping marker $DC, length 4"}));
  EXPECT_EQ(TextsOf(TrcSoi), (std::vector<std::string>{"Start of Image"}));
  EXPECT_EQ(TextsOf(TrcEoi), (std::vector<std::string>{"End Of Image"}));
}

TEST_F(MarkerTest, ScanHeaderAndEndOfImageEndACall) {
  JpegBuilder b;
  b.Soi().Sof(GreyFrame()).Sos(GreyScan()).Raw({0x12, 0x34}).Eoi();
  Use(b.Data());
  EXPECT_EQ(Read(), InputReachedSos);
  EXPECT_EQ(info().UnreadMarker, 0);
  // On returning at a scan header the source stands at the first byte of entropy-coded data, and
  // no marker is pending. A decoder for the scan data can therefore take over the source from
  // exactly this position.
  EXPECT_EQ(src_->Position(), testjpeg::ScanDataOffset(b.Data()));
  EXPECT_EQ(Read(), InputReachedEoi); // the two data bytes are garbage to the marker search
  EXPECT_EQ(info().UnreadMarker, 0);
  EXPECT_EQ(Codes(), (std::vector<int>{WrnExtraneousData}));
}

// ---------------------------------------------------------------------------------------------
// Image structure: SOI, SOF, SOS

TEST_F(MarkerTest, SoiResetsThePerImageState) {
  // Each field is first given a value that differs from its default, so that a field the SOI
  // handler forgets to reset shows up below. The handler has to undo what an earlier image in the
  // same object left behind.
  info().RestartInterval = 9;
  info().SawJfifMarker = true;
  info().SawAdobeMarker = true;
  info().AdobeTransform = 2;
  info().DensityUnit = 2;
  info().XDensity = 300;
  info().YDensity = 300;
  info().JpegColorSpace = ColorSpace::CMYK;
  info().Ccir601Sampling = true;
  for (int i = 0; i < 16; i++) info().ArithDcU[i] = info().ArithDcL[i] = info().ArithAcK[i] = 9;
  JpegBuilder b;
  b.Soi().Eoi();
  Use(b.Data());
  EXPECT_EQ(Read(), InputReachedEoi);
  EXPECT_TRUE(Marker()->SawSoi);
  EXPECT_EQ(info().RestartInterval, 0u);
  EXPECT_FALSE(info().SawJfifMarker);
  EXPECT_FALSE(info().SawAdobeMarker);
  EXPECT_EQ(info().AdobeTransform, 0);
  EXPECT_EQ(info().DensityUnit, 0);
  EXPECT_EQ(info().XDensity, 1);
  EXPECT_EQ(info().YDensity, 1);
  EXPECT_EQ(info().JpegColorSpace, ColorSpace::Unknown);
  EXPECT_FALSE(info().Ccir601Sampling);
  for (int i = 0; i < 16; i++) {
    // The conditioning defaults are L=0 and U=1 for DC and K=5 for AC. They have to be in place
    // from the SOI on, because a DAC segment changes only the entries it names and the others are
    // used as they are.
    EXPECT_EQ(info().ArithDcL[i], 0);
    EXPECT_EQ(info().ArithDcU[i], 1);
    EXPECT_EQ(info().ArithAcK[i], 5);
  }
}

TEST_F(MarkerTest, FrameAndScanHeadersFillTheImageAndScanDescription) {
  JpegBuilder b;
  b.Soi().Sof(ColourFrame());
  // The scan names component 3 before component 1 and gives them different table numbers, so
  // mixing up scan order and frame order would show. The spectral and approximation values are
  // unusual for a baseline frame. The marker reader stores them as read and raises no objection.
  b.Sos({{{3, 1, 2}, {1, 0, 3}}, 1, 5, 2, 1});
  Use(b.Data());
  Trace(1);
  EXPECT_EQ(Read(), InputReachedSos);
  EXPECT_EQ(info().ImageWidth, 17u);
  EXPECT_EQ(info().ImageHeight, 9u);
  EXPECT_EQ(info().NumComponents, 3);
  EXPECT_EQ(info().DataPrecision, 8);
  EXPECT_FALSE(info().ProgressiveMode);
  EXPECT_FALSE(info().ArithCode);
  EXPECT_TRUE(Marker()->SawSof);
  ASSERT_NE(info().CompInfo, nullptr);
  const int ids[3] = {1, 2, 3}, hs[3] = {2, 1, 1}, vs[3] = {2, 1, 1}, qs[3] = {0, 1, 1};
  for (int i = 0; i < 3; i++) {
    const ComponentInfo& c = info().CompInfo[i];
    EXPECT_EQ(c.ComponentIndex, i);
    EXPECT_EQ(c.ComponentId, ids[i]);
    EXPECT_EQ(c.HSampFactor, hs[i]);
    EXPECT_EQ(c.VSampFactor, vs[i]);
    EXPECT_EQ(c.QuantTblNo, qs[i]);
  }
  EXPECT_EQ(info().CompsInScan, 2);
  // CurCompInfo follows the order of the scan header, while CompInfo keeps the order of the frame
  // header. The entries are pointers into CompInfo and not copies, so the table numbers stored
  // through them appear in the frame's component array, as checked next.
  EXPECT_EQ(info().CurCompInfo[0], &info().CompInfo[2]);
  EXPECT_EQ(info().CurCompInfo[1], &info().CompInfo[0]);
  EXPECT_EQ(info().CompInfo[2].DcTblNo, 1);
  EXPECT_EQ(info().CompInfo[2].AcTblNo, 2);
  EXPECT_EQ(info().CompInfo[0].DcTblNo, 0);
  EXPECT_EQ(info().CompInfo[0].AcTblNo, 3);
  EXPECT_EQ(info().Ss, 1);
  EXPECT_EQ(info().Se, 5);
  EXPECT_EQ(info().Ah, 2);
  EXPECT_EQ(info().Al, 1);
  EXPECT_EQ(info().InputScanNumber, 1);
  EXPECT_EQ(Marker()->NextRestartNum, 0);

  EXPECT_EQ(TextsOf(TrcSof),
            (std::vector<std::string>{"Start Of Frame $C0: width=17, height=9, components=3"}));
  EXPECT_EQ(TextsOf(TrcSofComponent),
            (std::vector<std::string>{"    Component 1: 2hx2v q=0", "    Component 2: 1hx1v q=1",
                                      "    Component 3: 1hx1v q=1"}));
  EXPECT_EQ(TextsOf(TrcSos), (std::vector<std::string>{"Start Of Scan: 2 components"}));
  EXPECT_EQ(TextsOf(TrcSosComponent),
            (std::vector<std::string>{"    Component 3: dc=1 ac=2", "    Component 1: dc=0 ac=3"}));
  EXPECT_EQ(TextsOf(TrcSosParams), (std::vector<std::string>{"  Ss=1, Se=5, Ah=2, Al=1"}));
}

TEST_F(MarkerTest, TheFrameTypeSetsProgressiveAndArithmeticMode) {
  struct Case {
    uint8_t sof;
    bool progressive, arithmetic;
  };
  const std::vector<Case> cases = {{mk::SOF0, false, false},
                                   {mk::SOF1, false, false},
                                   {mk::SOF2, true, false},
                                   {mk::SOF9, false, true},
                                   {mk::SOF10, true, true}};
  for (const Case& c : cases) {
    TestDecoder dec;
    JpegBuilder b;
    // An end of image right after the frame is accepted at this level, so no scan is needed to
    // look at the mode flags. ReadHeader is stricter and refuses the same sequence with
    // ErrSofNoSos.
    b.Soi().Sof(GreyFrame(16, 8, c.sof)).Eoi();
    SuspendingSource src(b.Data());
    src.Attach(&dec.info);
    EXPECT_EQ(dec.info.Marker->ReadMarkers(&dec.info), InputReachedEoi);
    EXPECT_EQ(dec.info.ProgressiveMode, c.progressive) << int(c.sof);
    EXPECT_EQ(dec.info.ArithCode, c.arithmetic) << int(c.sof);
  }
}

TEST_F(MarkerTest, TheNextScanHeaderCountsOnAndRestartsTheRestartNumbers) {
  JpegBuilder b;
  b.Soi().Sof(GreyFrame()).Sos(GreyScan()).Sos(GreyScan());
  Use(b.Data());
  EXPECT_EQ(Read(), InputReachedSos);
  // Stands for five restarts having been met in the first scan. Without this the number would be 0
  // before the second header too, and the check below could not tell a reset from a field nobody
  // touched.
  Marker()->NextRestartNum = 5;
  EXPECT_EQ(Read(), InputReachedSos);
  EXPECT_EQ(info().InputScanNumber, 2);
  EXPECT_EQ(Marker()->NextRestartNum, 0);
}

// Headers that break the structure or the lengths of the frame and scan segments.
TEST_F(MarkerTest, MalformedStructureIsFatalWithItsMessage) {
  // Returns the builder it was given, so that a case can go on chaining segments after the frame.
  // SOI and a valid frame have to come first, or the scan cases would fail earlier with
  // ErrSosNoSof.
  auto withFrame = [](JpegBuilder& b) -> JpegBuilder& { return b.Soi().Sof(GreyFrame()); };
  struct Case {
    std::string name;
    Bytes data;
    int code;
    std::string text;
  };
  std::vector<Case> cases;
  // Takes the bytes out of the builder, which is why each block makes a builder of its own. The
  // cases are only run after all of them have been collected.
  auto add = [&](std::string name, JpegBuilder& b, int code, std::string text) {
    cases.push_back({std::move(name), b.Take(), code, std::move(text)});
  };
  {
    JpegBuilder b;
    b.Soi().Soi();
    add("two SOI", b, ErrSoiDuplicate, "Invalid JPEG file structure: two SOI markers");
  }
  {
    JpegBuilder b;
    withFrame(b).Sof(GreyFrame());
    add("two SOF", b, ErrSofDuplicate, "Invalid JPEG file structure: two SOF markers");
  }
  {
    JpegBuilder b;
    b.Soi().Sos(GreyScan());
    add("SOS before SOF", b, ErrSosNoSof, "Invalid JPEG file structure: SOS before SOF");
  }
  // Zero width, zero height and no components at all are three ways to an empty frame, and they
  // share one error. A zero height would be legal with a later DNL marker, which this reader skips
  // without using it.
  for (const FrameHeader& f :
       {GreyFrame(0, 8), GreyFrame(16, 0), FrameHeader{mk::SOF0, 8, 8, 8, {}}}) {
    JpegBuilder b;
    b.Soi().Sof(f);
    add("empty frame", b, ErrEmptyImage, "Empty JPEG image (DNL not supported)");
  }
  {
    JpegBuilder b;
    // The right length for three components is 8 + 3 * 3 = 17, so this one is a single byte too
    // long. The extra byte added next makes the data match the declared length, which leaves the
    // disagreement with the component count as the only error.
    b.Soi().Sof(ColourFrame()).SetLastLength(8 + 3 * 3 + 1);
    b.Raw({0});
    add("SOF length", b, ErrBadLength, "Bogus marker length");
  }
  {
    JpegBuilder b;
    // The payload has 9 bytes, so the length field says 11, while a count of two components calls
    // for 8 + 3 * 2 = 14. The check compares length and count before any component is read, so the
    // missing one is never looked for in the following data.
    b.Soi().Segment(mk::SOF0, {8, 0, 8, 0, 8, 2, 1, 0x11, 0}); // two components, one given
    add("SOF count", b, ErrBadLength, "Bogus marker length");
  }
  {
    JpegBuilder b;
    withFrame(b).Sos({{{9, 0, 0}}, 0, 63, 0, 0});
    add("SOS component", b, ErrBadComponentId, "Invalid component ID 9 in SOS");
  }
  {
    // T.81 B.2.3: the components of a scan are distinct; a repeated one would leave another
    // component of the frame undecoded.
    JpegBuilder b;
    withFrame(b).Sos({{{1, 0, 0}, {1, 0, 0}}, 0, 63, 0, 0});
    add("SOS repeated component", b, ErrBadComponentId, "Invalid component ID 1 in SOS");
  }
  {
    JpegBuilder b;
    // A scan may have at most four components. Their ids repeat here, yet the expected error is
    // the length error and not ErrBadComponentId, so the count must be checked before the
    // components are looked at. That order also keeps the reader from filling CurCompInfo beyond
    // its four entries.
    withFrame(b).Sos({{{1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}}, 0, 63, 0, 0});
    add("SOS with 5", b, ErrBadLength, "Bogus marker length");
  }
  {
    JpegBuilder b;
    withFrame(b).Sos({{}, 0, 63, 0, 0});
    add("SOS with 0", b, ErrBadLength, "Bogus marker length");
  }
  {
    JpegBuilder b;
    // One component needs a length of 6 + 2 * 1 = 8, so 9 is one too many.
    withFrame(b).Sos(GreyScan()).SetLastLength(9);
    add("SOS length", b, ErrBadLength, "Bogus marker length");
  }
  {
    JpegBuilder b;
    // A DRI segment has one legal length, 4: the length field and a two-byte interval. Three
    // payload bytes make it 5.
    b.Soi().Segment(mk::DRI, {0, 1, 0});
    add("DRI length 5", b, ErrBadLength, "Bogus marker length");
  }
  for (const Case& c : cases) {
    TestDecoder dec;
    SuspendingSource src(c.data);
    src.Attach(&dec.info);
    EXPECT_EQ(ExpectFatal(c.code, [&] { dec.info.Marker->ReadMarkers(&dec.info); }), c.text)
        << c.name;
  }
}

// ---------------------------------------------------------------------------------------------
// Tables: DHT, DQT, DAC, DRI

TEST_F(MarkerTest, DhtDefinesDcAndAcTablesByItsTableByte) {
  testjpeg::HuffmanTable dc;
  // The writer's Counts start at index 0 for codes of length 1, while the decoder's CodeCounts are
  // indexed by the length itself and keep entry 0 at zero. Counts[1] = 3 therefore arrives as
  // CodeCounts[2] = 3.
  dc.Counts[1] = 3; // three codes of length 2
  dc.Symbols = {4, 5, 6};
  const testjpeg::HuffmanTable ac = testjpeg::TypicalAcLuminanceTable();
  JpegBuilder b;
  b.Soi().Dht({{testjpeg::DcClass, 2, dc}, {testjpeg::AcClass, 3, ac}}).Eoi();
  Use(b.Data());
  Trace(2);
  EXPECT_EQ(Read(), InputReachedEoi);
  ASSERT_NE(info().DcHuffTblPtrs[2], nullptr);
  ASSERT_NE(info().AcHuffTblPtrs[3], nullptr);
  // The same slot numbers in the other class must stay empty. The class sits in the upper half of
  // the table byte, so AC slot 3 is sent as $13, and a reader that dropped the class would store
  // it among the DC tables.
  EXPECT_EQ(info().DcHuffTblPtrs[3], nullptr);
  EXPECT_EQ(info().AcHuffTblPtrs[2], nullptr);
  const HuffTable* d = info().DcHuffTblPtrs[2];
  EXPECT_EQ(d->CodeCounts[0], 0);
  EXPECT_EQ(d->CodeCounts[2], 3);
  EXPECT_EQ(std::vector<uint8_t>(d->Symbols, d->Symbols + 3), dc.Symbols);
  const HuffTable* a = info().AcHuffTblPtrs[3];
  for (int len = 1; len <= 16; len++) EXPECT_EQ(a->CodeCounts[len], ac.Counts[len - 1]);
  EXPECT_EQ(std::vector<uint8_t>(a->Symbols, a->Symbols + ac.Symbols.size()), ac.Symbols);
  EXPECT_EQ(TextsOf(TrcDht),
            (std::vector<std::string>{"Define Huffman Table $ 2", "Define Huffman Table $13"}));
  const std::vector<std::string> bits = TextsOf(TrcHuffBits);
  // Two tables with two lines each, for code lengths 1 to 8 and 9 to 16. The first line has its 3
  // in the second column, for the three codes of length 2.
  ASSERT_EQ(bits.size(), 4u);
  EXPECT_EQ(bits[0], "          0   3   0   0   0   0   0   0");
  EXPECT_EQ(bits[1], "          0   0   0   0   0   0   0   0");
}

TEST_F(MarkerTest, ARepeatedDhtOrDqtReplacesTheTableInPlace) {
  testjpeg::HuffmanTable first;
  first.Counts[0] = 2;
  first.Symbols = {1, 2};
  testjpeg::HuffmanTable second;
  second.Counts[2] = 1;
  second.Symbols = {9};
  JpegBuilder b;
  b.Soi().Dht({{testjpeg::AcClass, 1, first}}).Dqt({{3, 0, testjpeg::FlatQuant(4)}}).Eoi();
  Use(b.Data());
  ASSERT_EQ(Read(), InputReachedEoi);
  HuffTable* huff = info().AcHuffTblPtrs[1];
  QuantTable* quant = info().QuantTblPtrs[3];
  ASSERT_NE(huff, nullptr);
  ASSERT_NE(quant, nullptr);

  JpegBuilder again;
  again.Soi().Dht({{testjpeg::AcClass, 1, second}}).Dqt({{3, 0, testjpeg::FlatQuant(7)}}).Eoi();
  // Needed before a second SOI, which would otherwise be refused as a duplicate. The reset leaves
  // the tables in the object, and that is what the test relies on to find the same slots again.
  Marker()->ResetMarkerReader(&info());
  Use(again.Data());
  ASSERT_EQ(Read(), InputReachedEoi);
  // The pointers must be the same as before: a slot keeps the table it already has and only the
  // contents change. CodeCounts[1], which was 2 in the first table, has to read 0 now, so old
  // counts are overwritten even where the new table has no codes.
  EXPECT_EQ(info().AcHuffTblPtrs[1], huff);
  EXPECT_EQ(info().QuantTblPtrs[3], quant);
  EXPECT_EQ(huff->CodeCounts[1], 0);
  EXPECT_EQ(huff->CodeCounts[3], 1);
  EXPECT_EQ(huff->Symbols[0], 9);
  EXPECT_EQ(quant->QuantValues[0], 7);
}

TEST_F(MarkerTest, DqtStoresZigzagEntriesInNaturalOrder) {
  JpegBuilder b;
  b.Soi().Segment(mk::DQT, RawZigzagDqt(0x00, false)).Eoi();
  Use(b.Data());
  Trace(2);
  EXPECT_EQ(Read(), InputReachedEoi);
  const QuantTable* q = info().QuantTblPtrs[0];
  ASSERT_NE(q, nullptr);
  // Zig-zag order of T.81 Figure A.6: natural indices 0, 1, 8, 16, 9, 2, 3, 10, 17, 24, ...,
  // 47, 55, 62, 63 for zig-zag positions 0, 1, 2, ....
  const std::vector<std::pair<int, int>> naturalAndValue = {
      {0, 1},  {1, 2},  {8, 3},   {16, 4},  {9, 5},   {2, 6},   {3, 7},
      {10, 8}, {17, 9}, {24, 10}, {47, 61}, {55, 62}, {62, 63}, {63, 64}};
  // The expected value is the zig-zag position plus one. Natural index 16 is at zig-zag position 3
  // and holds 4, and natural index 63 is at position 63 and holds 64. Had the entries been stored
  // in file order, index 8 would hold 9 instead of 3.
  for (auto [natural, value] : naturalAndValue) EXPECT_EQ(q->QuantValues[natural], value);
  EXPECT_EQ(TextsOf(TrcDqt),
            (std::vector<std::string>{"Define Quantization Table 0  precision 0"}));
  const std::vector<std::string> rows = TextsOf(TrcQuantVals);
  ASSERT_EQ(rows.size(), 8u);
  // The trace prints the stored table row by row, so this first row shows natural indices 0 to 7,
  // not the first eight entries of the segment.
  EXPECT_EQ(rows[0], "           1    2    6    7   15   16   28   29");
  EXPECT_EQ(rows[7], "          36   37   49   50   58   59   63   64");
}

TEST_F(MarkerTest, DqtWithAnyPrecisionButZeroHasTwoByteEntries) {
  JpegBuilder b;
  Bytes payload = RawZigzagDqt(0x12, true);
  const Bytes eightBit = RawZigzagDqt(0x00, false);
  // The table with one-byte entries goes in front, so the segment holds 65 + 129 = 194 bytes. To
  // find the second table byte the reader must size the first table by its own precision. Taking
  // two bytes per entry there would run into the second table.
  payload.insert(payload.begin(), eightBit.begin(), eightBit.end()); // two tables, one segment
  b.Soi().Segment(mk::DQT, payload).Eoi();
  Use(b.Data());
  Trace(1);
  EXPECT_EQ(Read(), InputReachedEoi);
  ASSERT_NE(info().QuantTblPtrs[2], nullptr);
  ASSERT_NE(info().QuantTblPtrs[0], nullptr);
  // Natural index 8 is zig-zag position 2, whose low byte is 3. The high byte 1 adds 256. A reader
  // that swapped the bytes would get 3 * 256 + 1 = 769.
  EXPECT_EQ(info().QuantTblPtrs[2]->QuantValues[8], 256 + 3);
  EXPECT_EQ(info().QuantTblPtrs[2]->QuantValues[63], 256 + 64);
  EXPECT_EQ(info().QuantTblPtrs[0]->QuantValues[8], 3);
  EXPECT_TRUE(TextsOf(TrcQuantVals).empty()); // rows are traced only from level 2 on
  EXPECT_EQ(TextsOf(TrcDqt),
            (std::vector<std::string>{"Define Quantization Table 0  precision 0",
                                      "Define Quantization Table 2  precision 1"}));
}

TEST_F(MarkerTest, ADqtLengthShortOfATableStillReadsTheWholeTable) {
  JpegBuilder b;
  // The declared length of 32 leaves room for 30 bytes, but the table byte and its 64 entries take
  // 65. The reader finishes the table it has begun, and since no garbage warning follows, it goes
  // on right behind the last entry and not where the length field would put the end.
  b.Soi().SegmentWithLength(mk::DQT, 2 + 30, RawZigzagDqt(0x01, false)).Eoi();
  Use(b.Data());
  EXPECT_EQ(Read(), InputReachedEoi);
  ASSERT_NE(info().QuantTblPtrs[1], nullptr);
  EXPECT_EQ(info().QuantTblPtrs[1]->QuantValues[63], 64);
  EXPECT_TRUE(Codes().empty());
}

TEST_F(MarkerTest, DacAndDriSetTheirFields) {
  JpegBuilder b;
  // For a DC table the value byte holds two bounds: 0x52 means U=5 from the upper half and L=2
  // from the lower. For an AC table the whole byte is K, so 0x3F is stored unsplit. The traces
  // show the index with 16 added for AC, hence $11 for AC table 1.
  b.Soi().Dac({{testjpeg::DcClass, 3, 0x52}, {testjpeg::AcClass, 1, 0x3F}}).Dri(300).Eoi();
  Use(b.Data());
  Trace(1);
  EXPECT_EQ(Read(), InputReachedEoi);
  EXPECT_EQ(info().ArithDcL[3], 2);
  EXPECT_EQ(info().ArithDcU[3], 5);
  EXPECT_EQ(info().ArithAcK[1], 0x3F);
  EXPECT_EQ(info().ArithAcK[3], 5); // untouched entries keep the values SOI gave them
  EXPECT_EQ(info().RestartInterval, 300u);
  EXPECT_EQ(TextsOf(TrcDac), (std::vector<std::string>{"Define Arithmetic Table $ 3: $52",
                                                       "Define Arithmetic Table $11: $3F"}));
  EXPECT_EQ(TextsOf(TrcDri), (std::vector<std::string>{"Define Restart Interval 300"}));
}

TEST_F(MarkerTest, MalformedTablesAreFatalWithTheirMessage) {
  testjpeg::HuffmanTable tooMany;
  // 255 codes of length 8 and 2 of length 9 make 257, one more than the 256 symbols a table can
  // hold. All 257 symbols are supplied, so the sum of the counts is what gets refused and not a
  // lack of data.
  tooMany.Counts = {0, 0, 0, 0, 0, 0, 0, 255, 2}; // 257 symbols
  tooMany.Symbols.assign(257, 0);
  testjpeg::HuffmanTable shortOfSymbols;
  // Ten codes of length 4 with all ten symbols present. The table itself is complete; the cases
  // that need it short lower the segment's length field instead.
  shortOfSymbols.Counts[3] = 10;
  shortOfSymbols.Symbols = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  struct Case {
    std::string name;
    Bytes data;
    int code;
    std::string text;
  };
  // Starts the file with SOI and lets the given function add the one segment under test, so that
  // the list of cases can hold finished byte strings.
  auto file = [](auto&& build) {
    JpegBuilder b;
    b.Soi();
    build(b);
    return b.Take();
  };
  const std::vector<Case> cases = {
      {"DHT slot 4", file([&](JpegBuilder& b) {
         b.Dht({{testjpeg::AcClass, 4, shortOfSymbols}});
       }),
       ErrDhtIndex, "Bogus DHT index 4"},
      {"DHT class 2", file([&](JpegBuilder& b) {
         // Class 2 with slot 0 makes the table byte 0x20, and the message shows all of it as 32.
         // For AC slot 4 the byte is 0x14, and the class bit is taken off first, which leaves the
         // 4 in the case before.
         b.Dht({{2, 0, shortOfSymbols}});
       }),
       ErrDhtIndex, "Bogus DHT index 32"},
      {"DHT 257 symbols", file([&](JpegBuilder& b) {
         b.Dht({{testjpeg::DcClass, 0, tooMany}});
       }),
       ErrDhtCounts, "Bogus DHT counts"},
      {"DHT counts beyond the segment", file([&](JpegBuilder& b) {
         // Two bytes of length, 17 for the table byte and the counts, and 9 for symbols, though
         // the counts ask for 10. The tenth symbol is in the data but lies outside the segment, so
         // the counts are refused before it is used.
         b.Dht({{testjpeg::DcClass, 0, shortOfSymbols}}).SetLastLength(2 + 17 + 9);
       }),
       ErrDhtCounts, "Bogus DHT counts"},
      {"DHT length shorter than its counts", file([&](JpegBuilder& b) {
         // With a length of 5 only three bytes follow the length field, not enough for the table
         // byte and its 16 counts. What is left for symbols is then negative, and this must count
         // as too few rather than as a huge unsigned number.
         b.Dht({{testjpeg::DcClass, 0, shortOfSymbols}}).SetLastLength(5);
       }),
       ErrDhtCounts, "Bogus DHT counts"},
      {"DQT slot 4", file([](JpegBuilder& b) { b.Segment(mk::DQT, RawZigzagDqt(0x04, false)); }),
       ErrDqtIndex, "Bogus DQT index 4"},
      {"DQT slot 15", file([](JpegBuilder& b) { b.Segment(mk::DQT, RawZigzagDqt(0x1F, true)); }),
       ErrDqtIndex, "Bogus DQT index 15"},
      {"DAC index 32", file([](JpegBuilder& b) {
         // DC tables use indices 0 to 15 and AC tables 16 to 31, so 32 is the first one past the
         // end.
         b.Segment(mk::DAC, {32, 0x10});
       }),
       ErrDacIndex, "Bogus DAC index 32"},
      {"DAC bounds", file([](JpegBuilder& b) {
         // The byte 0x0F means L=15 and U=0, and a lower bound above the upper one is refused. The
         // index is 0, a DC table; an AC table would take the same byte as K=15.
         b.Segment(mk::DAC, {0, 0x0F});
       }),
       ErrDacValue, "Bogus DAC value $F"},
  };
  for (const Case& c : cases) {
    TestDecoder dec;
    SuspendingSource src(c.data);
    src.Attach(&dec.info);
    EXPECT_EQ(ExpectFatal(c.code, [&] { dec.info.Marker->ReadMarkers(&dec.info); }), c.text)
        << c.name;
  }
}

// ---------------------------------------------------------------------------------------------
// Application segments, comments and marker handlers

// One APP0 case: the segment and what it must leave behind.
struct App0Case {
  std::string name;
  Bytes payload;
  bool jfif;                       // SawJfifMarker afterwards
  std::vector<int> warnings;       // warnings expected
  std::vector<std::string> traces; // level-1 traces of the APP0 handler, in order
};

TEST_F(MarkerTest, App0ReadsJfifAndSkipsEverythingElseWhole) {
  testjpeg::JfifInfo dpi;
  dpi.MinorVersion = 2;
  dpi.Units = 1;
  dpi.XDensity = 300;
  dpi.YDensity = 72;
  testjpeg::JfifInfo major2 = dpi;
  major2.MajorVersion = 2;
  major2.MinorVersion = 1;
  testjpeg::JfifInfo minor3 = dpi;
  minor3.MinorVersion = 3;
  testjpeg::JfifInfo thumb = dpi;
  thumb.ThumbWidth = 2;
  thumb.ThumbHeight = 1;
  // A thumbnail of 2 x 1 pixels with three bytes each needs 6 bytes, so this one fits. The variant
  // below has 5, which the handler only mentions in a trace: the segment is still accepted as JFIF
  // and no warning is counted.
  thumb.Thumbnail.assign(6, 0x80);
  testjpeg::JfifInfo badThumb = thumb;
  badThumb.Thumbnail.assign(5, 0x80);
  Bytes notJfif = testjpeg::JfifPayload(dpi);
  // Spoils the fourth letter of the identifier while the length stays sufficient, so the segment
  // is rejected for its name. The separate "short" case has the right name and fails on its
  // length.
  notJfif[3] = 'X';
  notJfif.resize(20, 0xFF); // trailing bytes that look like markers must be skipped too

  const std::string density = "JFIF APP0 marker, density 300x72  1";
  const std::vector<App0Case> cases = {
      {"JFIF 1.02", testjpeg::JfifPayload(dpi), true, {}, {density}},
      {"JFIF 2.01", testjpeg::JfifPayload(major2), true, {WrnJfifMajor}, {density}},
      {"JFIF 1.03",
       testjpeg::JfifPayload(minor3),
       true,
       {},
       {"Unknown JFIF minor revision number 1. 3", density}},
      {"thumbnail",
       testjpeg::JfifPayload(thumb),
       true,
       {},
       {density, "    with 2 x 1 thumbnail image"}},
      {"thumbnail size",
       testjpeg::JfifPayload(badThumb),
       true,
       {},
       {density, "    with 2 x 1 thumbnail image",
        "Warning: thumbnail image size does not match data length 5"}},
      {"short", {'J', 'F', 'I', 'F', 0}, false, {}, {"Unknown APP0 marker (not JFIF), length 5"}},
      {"not JFIF", notJfif, false, {}, {"Unknown APP0 marker (not JFIF), length 20"}},
  };
  for (const App0Case& c : cases) {
    TestDecoder dec;
    dec.errors.TraceLevel = 1;
    JpegBuilder b;
    b.Soi().App(0, c.payload).Dqt({{0, 0, testjpeg::FlatQuant(5)}}).Eoi();
    SuspendingSource src(b.Data());
    src.Attach(&dec.info);
    EXPECT_EQ(dec.info.Marker->ReadMarkers(&dec.info), InputReachedEoi) << c.name;
    EXPECT_EQ(dec.info.SawJfifMarker, c.jfif) << c.name;
    std::vector<int> warnings;
    std::vector<std::string> traces;
    for (const auto& m : dec.errors.messages) {
      // The codes from WrnAdobeXform on are taken to be warnings. The traces have lower codes and
      // are sorted out by the list in the next loop, so both lists depend on how the message codes
      // are numbered.
      if (m.code >= WrnAdobeXform) warnings.push_back(m.code);
      for (int code : {TrcApp0, TrcJfif, TrcJfifBadThumbnailSize, TrcJfifMinor, TrcJfifThumbnail}) {
        if (m.code == code) traces.push_back(m.text);
      }
    }
    EXPECT_EQ(warnings, c.warnings) << c.name;
    EXPECT_EQ(traces, c.traces) << c.name;
    // The table stands right behind the APP0 segment, so it can be found only if the whole
    // segment, thumbnail or trailing bytes included, was passed over. The first $FF read as a
    // marker would have led the reader elsewhere.
    EXPECT_NE(dec.info.QuantTblPtrs[0], nullptr) << c.name;
    if (c.jfif) {
      EXPECT_EQ(dec.info.DensityUnit, 1);
      EXPECT_EQ(dec.info.XDensity, 300);
      EXPECT_EQ(dec.info.YDensity, 72);
    }
  }
}

TEST_F(MarkerTest, TheUnknownJfifRevisionWarningCarriesBothNumbers) {
  testjpeg::JfifInfo major2;
  major2.MajorVersion = 2;
  major2.MinorVersion = 1;
  JpegBuilder b;
  b.Soi().Jfif(major2).Eoi();
  Use(b.Data());
  EXPECT_EQ(Read(), InputReachedEoi);
  // With tracing off, the density trace is not recorded and the warning is the only message. The
  // whole list is compared, so a second message would fail the test as well.
  EXPECT_EQ(Texts(), (std::vector<std::string>{"Warning: unknown JFIF revision number 2. 1"}));
}

TEST_F(MarkerTest, App14ReadsTheAdobeTransformAndSkipsEverySegmentWhole) {
  testjpeg::AdobeInfo adobe;
  adobe.Version = 101;
  adobe.Flags0 = 0x8000;
  adobe.Flags1 = 0x0003;
  adobe.Transform = 2;
  Bytes longer = testjpeg::AdobePayload(adobe);
  // The added bytes look like an EOI and an SOS marker. Should the handler stop after the twelve
  // bytes it needs, the reader would take this $FF $D9 as the end of the image and never reach the
  // quantization table behind it.
  longer.insert(longer.end(), {0xFF, 0xD9, 0xFF, 0xDA});
  Bytes notAdobe = testjpeg::AdobePayload(adobe);
  notAdobe[4] = 'f';
  struct Case {
    std::string name;
    Bytes payload;
    bool adobe;
    std::string trace;
  };
  const std::vector<Case> cases = {
      {"Adobe", testjpeg::AdobePayload(adobe), true,
       "Adobe APP14 marker: version 101, flags $8000 $   3, transform 2"},
      {"Adobe and more", longer, true,
       "Adobe APP14 marker: version 101, flags $8000 $   3, transform 2"},
      {"not Adobe", notAdobe, false, "Unknown APP14 marker (not Adobe), length 12"},
      // A segment too short for the Adobe fields is skipped whole, not read as markers.
      {"short",
       {0x01, 0x02, 0xFF, 0x04, 0x05},
       false,
       "Unknown APP14 marker (not Adobe), length 5"},
      {"short Adobe",
       {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0},
       false,
       "Unknown APP14 marker (not Adobe), length 11"},
  };
  for (const Case& c : cases) {
    TestDecoder dec;
    dec.errors.TraceLevel = 1;
    JpegBuilder b;
    b.Soi().App(14, c.payload).Dqt({{0, 0, testjpeg::FlatQuant(5)}}).Eoi();
    SuspendingSource src(b.Data());
    src.Attach(&dec.info);
    EXPECT_EQ(dec.info.Marker->ReadMarkers(&dec.info), InputReachedEoi) << c.name;
    EXPECT_EQ(dec.info.SawAdobeMarker, c.adobe) << c.name;
    if (c.adobe) {
      EXPECT_EQ(dec.info.AdobeTransform, 2);
    }
    std::vector<std::string> traces, warnings;
    for (const auto& m : dec.errors.messages) {
      if (m.code == TrcAdobe || m.code == TrcApp14) traces.push_back(m.text);
      if (m.code >= WrnAdobeXform) warnings.push_back(m.text);
    }
    EXPECT_EQ(traces, std::vector<std::string>{c.trace}) << c.name;
    // None of the segments may cause a warning, not even the short ones. Bytes left unread would
    // be reported as extraneous data before the next marker. The first warning's text is printed
    // only if there is one, since the list is otherwise empty.
    EXPECT_TRUE(warnings.empty()) << c.name << ": " << (warnings.empty() ? "" : warnings[0]);
    EXPECT_NE(dec.info.QuantTblPtrs[0], nullptr) << c.name;
  }
}

TEST_F(MarkerTest, CommentsAndOtherApplicationSegmentsAreSkipped) {
  JpegBuilder b;
  // The 30 bytes of $FF would pass for fill bytes if they were searched for markers. The APP15
  // segment has no payload at all, so its length is 2 and nothing remains to be skipped. Traced
  // lengths include the length field: nine letters of comment give 11.
  b.Soi().Com("a comment").App(1, Bytes(30, 0xFF)).App(15, {}).Dnl(5);
  b.Dqt({{0, 0, testjpeg::FlatQuant(5)}}).Eoi();
  Use(b.Data());
  Trace(1);
  EXPECT_EQ(Read(), InputReachedEoi);
  EXPECT_EQ(
      TextsOf(TrcMiscMarker),
      (std::vector<std::string>{"Skipping marker $FE, length 11", "Skipping marker $E1, length 32",
                                "Skipping marker $EF, length 2", "Skipping marker $DC, length 4"}));
  EXPECT_NE(info().QuantTblPtrs[0], nullptr);
  EXPECT_TRUE(TextsOf(WrnExtraneousData).empty());
}

TEST_F(MarkerTest, SegmentLengthsBelowTwoSkipNothing) {
  // The reader goes on right after the length field: nothing is skipped backwards.
  for (uint8_t code : {mk::COM, mk::APP(0), mk::APP(14), mk::APP(3)}) {
    for (int length : {0, 1}) {
      TestDecoder dec;
      JpegBuilder b;
      // Writes the marker and the length field with nothing after it. A length of 0 or 1 does not
      // even cover the field itself, and length - 2 becomes negative. It has to count as nothing
      // to skip, so that the table directly behind is still found.
      b.Soi().SegmentWithLength(code, length, {}).Dqt({{0, 0, testjpeg::FlatQuant(5)}}).Eoi();
      SuspendingSource src(b.Data());
      src.Attach(&dec.info);
      EXPECT_EQ(dec.info.Marker->ReadMarkers(&dec.info), InputReachedEoi);
      EXPECT_NE(dec.info.QuantTblPtrs[0], nullptr);
      EXPECT_TRUE(dec.errors.messages.empty()) << int(code) << " " << length;
    }
  }
}

// A handler installed for APP5: it sees the marker and reads the segment through the source.
int g_app5Calls = 0;
// A marker handler is a plain function that receives only the decompression object, so what it
// sees is passed to the test through these globals. They are not reset anywhere: the count of 1
// expected in the test holds because one segment is read with this handler.
int g_app5Marker = 0;
int g_app5Length = 0;
bool ReadApp5(DecompressInfo* info) {
  g_app5Calls++;
  // While a handler runs, the code of its marker is still in UnreadMarker, so one function could
  // serve several markers. Returning false reports a suspension, and the handler is then called
  // again for the same marker.
  g_app5Marker = info->UnreadMarker;
  SourceManager* src = info->Src;
  if (src->BytesInBuffer < 2 && !src->FillInputBuffer(info)) return false;
  // The length is stored high byte first and counts its own two bytes. Seven bytes of payload
  // therefore give 9, and 9 - 2 = 7 remain to be skipped.
  g_app5Length = src->NextInputByte[0] * 256 + src->NextInputByte[1];
  src->NextInputByte += 2;
  src->BytesInBuffer -= 2;
  // A handler has to take its whole segment. Bytes it leaves behind would go to the search for the
  // next marker and come out as an extraneous-data warning, which the empty message list in the
  // test rules out.
  src->SkipInputData(info, g_app5Length - 2);
  return true;
}

TEST_F(MarkerTest, AnInstalledHandlerGetsItsSegments) {
  SetMarkerProcessor(&info(), 0xE5, ReadApp5);
  JpegBuilder b;
  b.Soi().App(5, Bytes(7, 1)).Dqt({{0, 0, testjpeg::FlatQuant(5)}}).Eoi();
  Use(b.Data());
  EXPECT_EQ(Read(), InputReachedEoi);
  EXPECT_EQ(g_app5Calls, 1);
  EXPECT_EQ(g_app5Marker, 0xE5);
  EXPECT_EQ(g_app5Length, 9);
  EXPECT_NE(info().QuantTblPtrs[0], nullptr);
  EXPECT_TRUE(Codes().empty());
}

// ---------------------------------------------------------------------------------------------
// Restart markers

struct RestartCase {
  std::string name;
  int expected;                     // NextRestartNum before the call
  Bytes data;                       // what follows in the data
  std::vector<std::string> actions; // TrcRecoveryAction texts, in order
  int unreadAfter;                  // UnreadMarker after the call
  size_t positionAfter;             // source position after the call
};

TEST_F(MarkerTest, RestartMarkersAreConsumedOrRecoveredByTheActionTable) {
  auto rst = [](int n) { return static_cast<uint8_t>(0xD0 + n); };
  // The action follows from the distance (found - expected) mod 8. Distances 1 and 2 leave the
  // marker for a later restart (3), 6 and 7 pass it and look further (2), and the rest drop it and
  // resume (1). RST5 for RST3 is 2, RST1 for RST3 is 6, RST7 for RST3 is 4, and RST0 for RST7
  // wraps to 1. Other valid markers are left, and codes below SOF0 are passed.
  const std::vector<RestartCase> cases = {
      {"expected RST3", 3, {0xFF, rst(3)}, {}, 0, 2},
      {"RST5 for RST3: one of the next two, left",
       3,
       {0xFF, rst(5)},
       {"At marker $D5, recovery action 3"},
       0xD5,
       2},
      {"RST4 for RST3: left", 3, {0xFF, rst(4)}, {"At marker $D4, recovery action 3"}, 0xD4, 2},
      {"RST7 for RST3: too far off, resume",
       3,
       {0xFF, rst(7)},
       {"At marker $D7, recovery action 1"},
       0,
       2},
      {"RST0 for RST3: too far off, resume",
       3,
       {0xFF, rst(0)},
       {"At marker $D0, recovery action 1"},
       0,
       2},
      {"RST1 for RST3: passed, look further",
       3,
       {0xFF, rst(1), 0x12, 0xFF, rst(3)},
       {"At marker $D1, recovery action 2", "At marker $D3, recovery action 1"},
       0,
       5},
      {"RST2 then EOI",
       3,
       {0xFF, rst(2), 0xFF, 0xD9},
       {"At marker $D2, recovery action 2", "At marker $D9, recovery action 3"},
       0xD9,
       4},
      {"DHT for RST3: left for the marker reader",
       3,
       {0xFF, 0xC4},
       {"At marker $C4, recovery action 3"},
       0xC4,
       2},
      {"TEM: not a valid marker, discarded",
       3,
       {0xFF, 0x01, 0xFF, rst(4)},
       {"At marker $ 1, recovery action 2", "At marker $D4, recovery action 3"},
       0xD4,
       4},
      {"RST0 for RST7 wraps: one of the next two",
       7,
       {0xFF, rst(0)},
       {"At marker $D0, recovery action 3"},
       0xD0,
       2},
      {"RST6 for RST0 wraps: passed",
       0,
       {0xFF, rst(6), 0xFF, rst(0)},
       {"At marker $D6, recovery action 2", "At marker $D0, recovery action 1"},
       0,
       4},
  };
  for (const RestartCase& c : cases) {
    TestDecoder dec;
    dec.errors.TraceLevel = 4;
    SuspendingSource src(c.data);
    src.Attach(&dec.info);
    dec.info.Marker->NextRestartNum = c.expected;
    EXPECT_TRUE(dec.info.Marker->ReadRestartMarker(&dec.info)) << c.name;
    // The expected number moves on by one whatever was found, and wraps from 7 to 0. The next
    // restart is then judged against its own number, even if this one was missing from the data.
    EXPECT_EQ(dec.info.Marker->NextRestartNum, (c.expected + 1) & 7) << c.name;
    EXPECT_EQ(dec.info.UnreadMarker, c.unreadAfter) << c.name;
    // A marker that is left in place has still been read: its code waits in UnreadMarker and the
    // source stands behind its two bytes. Reading must therefore go on from UnreadMarker, not by
    // looking for the marker in the data again.
    EXPECT_EQ(src.Position(), c.positionAfter) << c.name;
    std::vector<std::string> actions;
    int resyncWarnings = 0;
    for (const auto& m : dec.errors.messages) {
      if (m.code == TrcRecoveryAction) actions.push_back(m.text);
      if (m.code == WrnMustResync) resyncWarnings++;
    }
    EXPECT_EQ(actions, c.actions) << c.name;
    // One warning per restart, however many markers the recovery passes over. In the RST1 case two
    // actions are traced, but the warning is given only for the first marker found.
    EXPECT_EQ(resyncWarnings, c.actions.empty() ? 0 : 1) << c.name;
  }
}

TEST_F(MarkerTest, AWrongRestartMarkerIsWarnedWithBothNumbers) {
  Use({0x00, 0xFF, 0xD5});
  Marker()->NextRestartNum = 3;
  // Level 3 lets both warnings through but not the recovery action, which is traced from level 4
  // on. The garbage before the marker is reported first, because it is noticed before the number
  // can be compared.
  Trace(3);
  EXPECT_TRUE(Marker()->ReadRestartMarker(&info()));
  EXPECT_EQ(Texts(),
            (std::vector<std::string>{"Corrupt JPEG data: 1 extraneous bytes before marker $D5",
                                      "Corrupt JPEG data: found marker $D5 instead of RST3"}));
}

TEST_F(MarkerTest, TheExpectedRestartMarkerIsTracedAtLevel3) {
  Use({0xFF, 0xD7, 0xFF, 0xD0});
  Marker()->NextRestartNum = 7;
  Trace(3);
  EXPECT_TRUE(Marker()->ReadRestartMarker(&info()));
  EXPECT_TRUE(Marker()->ReadRestartMarker(&info()));
  EXPECT_EQ(Marker()->NextRestartNum, 1);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"RST7", "RST0"}));
}

// Restarts that meet a marker no restart takes leave it in place with WrnMustResync each, so that
// after the first warning they can be passed at once: only the restart number moves on.
TEST_F(MarkerTest, RestartsThatLeaveTheMarkerArePassedAtOnce) {
  struct Case {
    int32_t unread;
    bool leaves;
  };
  // The markers that stay are those from $C0 up, except RST0 to RST7. Zero means no marker is
  // pending, so the data would have to be read first. $01 and $BF are not valid markers and get
  // discarded. For restart codes the action depends on the expected number, so they are left to
  // the ordinary path.
  for (const Case& c : std::vector<Case>{{0, false},
                                         {0x01, false},
                                         {0xBF, false},
                                         {0xC0, true},
                                         {0xC4, true},
                                         {0xD0, false},
                                         {0xD5, false},
                                         {0xD7, false},
                                         {0xD8, true},
                                         {0xD9, true},
                                         {0xDA, true},
                                         {0xFE, true}}) {
    // Counts above 8 take the restart number once or more around its range. Starting from 6, a
    // count of 9 ends at (6 + 9) & 7 = 7, and 23 ends at 29 & 7 = 5.
    for (uint32_t count : {1u, 2u, 9u, 23u}) {
      TestDecoder plain, passed;
      SuspendingSource plainSource(Bytes{0xFF, 0xD9}), passedSource(Bytes{0xFF, 0xD9});
      plainSource.Attach(&plain.info);
      passedSource.Attach(&passed.info);
      for (TestDecoder* dec : {&plain, &passed}) {
        dec->info.UnreadMarker = c.unread;
        dec->info.Marker->NextRestartNum = 6;
        dec->errors.NumWarnings = 1; // the first warning has been shown
      }
      EXPECT_EQ(RestartsLeaveMarker(&passed.info), c.leaves) << c.unread;
      if (!c.leaves) continue;
      // One decoder goes through the restarts one at a time and the other passes them in a single
      // step. Afterwards the restart number, the warning count and the pending marker must agree,
      // so the shortcut cannot be told from the long way by its results.
      for (uint32_t i = 0; i < count; i++) plain.info.Marker->ReadRestartMarker(&plain.info);
      PassRestartsLeavingMarker(&passed.info, count);
      EXPECT_EQ(passed.info.Marker->NextRestartNum, plain.info.Marker->NextRestartNum);
      EXPECT_EQ(passed.errors.NumWarnings, plain.errors.NumWarnings);
      EXPECT_EQ(plain.errors.NumWarnings, static_cast<int32_t>(1 + count));
      EXPECT_EQ(passed.info.UnreadMarker, c.unread);
      EXPECT_EQ(plain.info.UnreadMarker, c.unread);
    }
  }
  // Another recovery than the standard one might do anything.
  Use({0xFF, 0xD9});
  info().UnreadMarker = 0xD9;
  // The shortcut rests on knowing what the standard recovery does with such a marker. Once a
  // source has its own function here, even one that just returns true, the restarts must be read
  // one by one.
  info().Src->ResyncToRestart = [](DecompressInfo*, int32_t) { return true; };
  EXPECT_FALSE(RestartsLeaveMarker(&info()));
}

TEST_F(MarkerTest, ARestartMarkerAlreadyReadIsUsedWithoutReadingFurther) {
  Use({0xFF, 0xD9});
  info().UnreadMarker = 0xD2;
  Marker()->NextRestartNum = 2;
  EXPECT_TRUE(Marker()->ReadRestartMarker(&info()));
  EXPECT_EQ(info().UnreadMarker, 0);
  // The pending code alone satisfies the restart, so the source has not moved. The EOI in the data
  // is there to catch a reader that searches for a marker although one is already waiting.
  EXPECT_EQ(src_->Position(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Suspension: every routine is called again after the source suspends and ends exactly as an
// uninterrupted run does.

// What the marker reader leaves in the object, as one comparable list.
std::vector<int64_t> Snapshot(const DecompressInfo& info) {
  std::vector<int64_t> v = {info.ImageWidth,
                            info.ImageHeight,
                            info.NumComponents,
                            info.DataPrecision,
                            info.ProgressiveMode,
                            info.ArithCode,
                            info.CompsInScan,
                            info.Ss,
                            info.Se,
                            info.Ah,
                            info.Al,
                            info.InputScanNumber,
                            info.RestartInterval,
                            info.SawJfifMarker,
                            info.DensityUnit,
                            info.XDensity,
                            info.YDensity,
                            info.SawAdobeMarker,
                            info.AdobeTransform,
                            info.UnreadMarker};
  // CompInfo is null until a frame header has been read, so the loop checks it before using the
  // component count. This lets a snapshot be taken of an object at any stage.
  for (int i = 0; info.CompInfo != nullptr && i < info.NumComponents; i++) {
    const ComponentInfo& c = info.CompInfo[i];
    v.insert(v.end(), {c.ComponentId, c.ComponentIndex, c.HSampFactor, c.VSampFactor, c.QuantTblNo,
                       c.DcTblNo, c.AcTblNo});
  }
  for (int i = 0; i < info.CompsInScan && i < 4; i++)
    v.push_back(info.CurCompInfo[i]->ComponentIndex);
  for (int i = 0; i < 16; i++)
    v.insert(v.end(), {info.ArithDcL[i], info.ArithDcU[i], info.ArithAcK[i]});
  for (const QuantTable* q : info.QuantTblPtrs) {
    // The flag in front of the values records whether the slot is filled. Without it, a table
    // missing from one slot and present in the next could give the same list as the other way
    // round.
    v.push_back(q != nullptr);
    if (q != nullptr) v.insert(v.end(), q->QuantValues, q->QuantValues + 64);
  }
  for (const HuffTable* const* slots : {info.DcHuffTblPtrs, info.AcHuffTblPtrs}) {
    for (int s = 0; s < 4; s++) {
      const HuffTable* h = slots[s];
      v.push_back(h != nullptr);
      if (h != nullptr) {
        v.insert(v.end(), h->CodeCounts, h->CodeCounts + 17);
        // All 256 symbols are compared, not just those covered by the counts. A resumed read must
        // leave the unused rest of a table in the same state as an uninterrupted one.
        v.insert(v.end(), h->Symbols, h->Symbols + 256);
      }
    }
  }
  return v;
}

// A header with a segment of every kind, garbage and fill bytes, a JFIF warning and an
// application segment long enough to be skipped across buffers.
Bytes RichHeader() {
  testjpeg::JfifInfo jfif;
  jfif.MajorVersion = 2;
  jfif.XDensity = 0x1234;
  testjpeg::HuffmanTable dc;
  dc.Counts[1] = 3;
  dc.Symbols = {0, 1, 2};
  testjpeg::HuffmanTable ac = testjpeg::TypicalAcChrominanceTable();
  testjpeg::QuantValues q16 = testjpeg::TypicalLuminanceQuant();
  // Raises one entry above 255, so this table cannot be written with one-byte entries. It goes out
  // with precision 1 into slot 1, and together with the plain table in slot 0 it makes a DQT
  // segment with both entry sizes.
  q16[5] = 1000;
  JpegBuilder b;
  b.Soi().Jfif(jfif).App(2, Bytes(40, 0xFF)).Com("remark");
  b.Adobe({101, 1, 2, 1}).App(14, {1, 2, 3});
  // Four garbage bytes, $33, $FF, $00 and $44, followed by two fill bytes that are not counted.
  // The warning for the DQT marker behind them must therefore say 4, also when the source suspends
  // in the middle of the run.
  b.Raw({0x33, 0xFF, 0x00, 0x44}).Fill(2);
  b.Dqt({{0, 0, testjpeg::TypicalLuminanceQuant()}, {1, 1, q16}});
  b.Dht({{testjpeg::DcClass, 0, dc}, {testjpeg::AcClass, 1, ac}});
  b.Dac({{testjpeg::DcClass, 1, 0x21}, {testjpeg::AcClass, 2, 7}}).Dri(7).Rst(3);
  // A Huffman table between frame and scan is legal and comes in a second DHT segment, so the
  // table handler runs both before and after the frame is known. The file stops right after the
  // scan header, which lets the tests compare the final position with its size.
  b.Sof(ColourFrame()).Dht({{testjpeg::AcClass, 0, testjpeg::TypicalAcLuminanceTable()}});
  b.Sos({{{1, 0, 0}, {2, 0, 1}, {3, 0, 1}}, 0, 63, 0, 0});
  return b.Take();
}

// Runs ReadMarkers to its first result, suspending wherever the source says; checks after each
// suspended call that the position kept is one a routine can resume from.
int ReadMarkersResuming(TestDecoder& dec, SuspendingSource& src, size_t& calls) {
  size_t last = 0;
  // The caller's variable is the loop counter itself, so on return it includes the last call, the
  // one that did not suspend. This is why the callers expect it to be one more than the number of
  // suspensions.
  for (calls = 1; calls < kMaxCalls; calls++) {
    const int status = dec.info.Marker->ReadMarkers(&dec.info);
    const size_t at = src.Position();
    // Bytes given up to the source may be gone, so a reader may keep its position when it suspends
    // but never move it back behind the one it had after the previous call.
    EXPECT_GE(at, last) << "the position went back";
    last = at;
    if (status != InputSuspended) return status;
    // With a marker pending, the handler starts over from the length field on the next call. The
    // position must then stand directly behind the code, not somewhere inside the segment, or the
    // rest of the payload would be taken for a length.
    if (dec.info.UnreadMarker != 0) {
      // A marker whose segment is not yet read: the source stands right after its code.
      EXPECT_GE(at, 2u);
      EXPECT_EQ(src.Data()[at - 2], 0xFF);
      EXPECT_EQ(src.Data()[at - 1], dec.info.UnreadMarker);
    }
  }
  ADD_FAILURE() << "no end to the suspensions";
  return InputSuspended;
}

// The texts of the warnings recorded (every one is shown from trace level 3 on).
std::vector<std::string> WarningTexts(const TestDecoder& dec) {
  std::vector<std::string> texts;
  for (const auto& m : dec.errors.messages) {
    // Both ends of the range are checked here, so codes above the standard warnings, such as those
    // of add-on messages, are not counted as warnings.
    if (m.code >= WrnAdobeXform && m.code <= WrnTooMuchData) texts.push_back(m.text);
  }
  return texts;
}

// The texts of every message recorded, traces included.
std::vector<std::string> AllTexts(const TestDecoder& dec) {
  std::vector<std::string> texts;
  for (const auto& m : dec.errors.messages) texts.push_back(m.text);
  return texts;
}

TEST_F(MarkerTest, EveryHandlerResumesExactlyAfterASuspensionAtAnyByte) {
  const Bytes header = RichHeader();
  TestDecoder plain;
  plain.errors.TraceLevel = 3;
  SuspendingSource plainSrc(header);
  plainSrc.Attach(&plain.info);
  ASSERT_EQ(plain.info.Marker->ReadMarkers(&plain.info), InputReachedSos);
  ASSERT_EQ(WarningTexts(plain),
            (std::vector<std::string>{"Warning: unknown JFIF revision number 2. 1",
                                      "Corrupt JPEG data: 4 extraneous bytes before marker $DB"}));
  ASSERT_EQ(plainSrc.Position(), header.size());

  // One-byte chunks split every field of more than one byte, and seven-byte chunks put the breaks
  // at changing places within fields and tables. The run with 4096 bytes keeps the suspensions
  // while the chunk size sets no further limit. The results must be equal to those of the
  // undisturbed run above.
  for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}}) {
    TestDecoder dec;
    dec.errors.TraceLevel = 3;
    SuspendingSource src(header);
    src.SetChunkSize(chunk);
    src.SuspendAtEveryByte();
    src.Attach(&dec.info);
    size_t calls = 0;
    EXPECT_EQ(ReadMarkersResuming(dec, src, calls), InputReachedSos) << chunk;
    // Makes sure that the source really suspended many times. If it did not, the comparisons would
    // hold trivially and say nothing about resuming.
    EXPECT_GT(src.Suspensions(), static_cast<int>(header.size() / 2)) << chunk;
    EXPECT_EQ(calls, static_cast<size_t>(src.Suspensions()) + 1) << chunk;
    EXPECT_EQ(src.Position(), header.size()) << chunk;
    EXPECT_EQ(Snapshot(dec.info), Snapshot(plain.info)) << chunk;
    EXPECT_EQ(WarningTexts(dec), WarningTexts(plain)) << chunk;
    // A segment read again after a suspension traces only what the interrupted read had not.
    EXPECT_EQ(AllTexts(dec), AllTexts(plain)) << chunk;
  }
}

// A restart whose recovery passes over markers and garbage, with every message it must give at
// trace level 4: one WrnMustResync for the restart, then only the search's own messages.
struct ResumedRestartCase {
  std::string name;
  int expected;                      // NextRestartNum before the call
  Bytes data;                        // what follows in the data
  std::vector<std::string> messages; // every message, in order
  int unreadAfter;                   // UnreadMarker after the call
  size_t positionAfter;              // source position after the call
};

TEST_F(MarkerTest, RestartRecoveryResumesExactlyAfterASuspensionAtAnyByte) {
  const std::vector<ResumedRestartCase> cases = {
      {"RST1 and RST2 passed, garbage, then the wanted RST3",
       3,
       {0x00, 0xFF, 0xD1, 0x45, 0xFF, 0x00, 0xFF, 0xFF, 0xD2, 0xFF, 0xD3, 0x99},
       {"Corrupt JPEG data: 1 extraneous bytes before marker $D1",
        "Corrupt JPEG data: found marker $D1 instead of RST3", "At marker $D1, recovery action 2",
        // The garbage is counted once, however often the search was resumed.
        "Corrupt JPEG data: 3 extraneous bytes before marker $D2",
        "At marker $D2, recovery action 2", "At marker $D3, recovery action 1"},
       0,
       11},
      {"RST7 passed, garbage up to the end of the image, which is left",
       0,
       {0xFF, 0xD7, 0x11, 0x22, 0xFF, 0x00, 0x33, 0xFF, 0xD9},
       {"Corrupt JPEG data: found marker $D7 instead of RST0", "At marker $D7, recovery action 2",
        "Corrupt JPEG data: 5 extraneous bytes before marker $D9",
        "At marker $D9, recovery action 3"},
       0xD9,
       9},
      {"TEM discarded, then RST5, one of the next two, left",
       4,
       {0xFF, 0x01, 0x66, 0xFF, 0xFF, 0xD5},
       {"Corrupt JPEG data: found marker $ 1 instead of RST4", "At marker $ 1, recovery action 2",
        "Corrupt JPEG data: 1 extraneous bytes before marker $D5",
        "At marker $D5, recovery action 3"},
       0xD5,
       6},
  };
  struct Reading {
    size_t chunk;
    bool suspendEverywhere;
  };
  for (const ResumedRestartCase& c : cases) {
    // Three ways of reading the same data: all at once, refilled byte by byte without suspending,
    // and suspending at every byte. The first two need one call each. The messages and end state
    // must not depend on which of them is used.
    for (const Reading reading :
         {Reading{c.data.size(), false}, Reading{1, false}, Reading{1, true}}) {
      const std::string what = c.name + ", chunks of " + std::to_string(reading.chunk) +
                               (reading.suspendEverywhere ? ", suspending at every byte" : "");
      TestDecoder dec;
      dec.errors.TraceLevel = 4;
      SuspendingSource src(c.data);
      src.SetChunkSize(reading.chunk);
      if (reading.suspendEverywhere) src.SuspendAtEveryByte();
      src.Attach(&dec.info);
      dec.info.Marker->NextRestartNum = c.expected;
      int calls = 1;
      // False means the source suspended inside the search or the recovery. The call is repeated
      // with no preparation, so the reader has to remember in the object that the warning was
      // given, which marker was found and how much garbage was counted.
      while (!dec.info.Marker->ReadRestartMarker(&dec.info)) {
        ASSERT_LT(++calls, kMaxCalls) << what;
      }
      if (reading.suspendEverywhere) {
        EXPECT_GT(calls, 3) << what;
      }
      EXPECT_EQ(dec.info.UnreadMarker, c.unreadAfter) << what;
      EXPECT_EQ(dec.info.Marker->NextRestartNum, (c.expected + 1) & 7) << what;
      // The position is right behind the last marker handled, even if data follows. In the first
      // case the $99 after RST3 stays unread, which makes it 11 of 12 bytes.
      EXPECT_EQ(src.Position(), c.positionAfter) << what;
      std::vector<std::string> texts;
      for (const auto& m : dec.errors.messages) texts.push_back(m.text);
      EXPECT_EQ(texts, c.messages) << what;
    }
  }
}

TEST_F(MarkerTest, ReadHeaderResumesAfterEverySuspension) {
  const Bytes header = RichHeader();
  TestDecoder plain;
  SuspendingSource plainSrc(header);
  plainSrc.Attach(&plain.info);
  ASSERT_EQ(ReadHeader(&plain.info, true), HeaderOk);

  TestDecoder dec;
  SuspendingSource src(header);
  src.SetChunkSize(3);
  src.SuspendAtEveryByte();
  src.Attach(&dec.info);
  int result = 0;
  int calls = 0;
  // Zero means the source suspended. The object then has to stay in StateInHeader so that
  // ReadHeader can be called again; the one call to InitSource expected below shows that resuming
  // does not start the source anew.
  while ((result = ReadHeader(&dec.info, true)) == 0) {
    ASSERT_EQ(dec.info.GlobalState, StateInHeader);
    ASSERT_LT(++calls, kMaxCalls);
  }
  EXPECT_EQ(result, HeaderOk);
  // Only the suspended calls are counted here, because the final one leaves the loop before the
  // increment. Each suspension thus matches exactly one return of zero.
  EXPECT_EQ(calls, src.Suspensions());
  EXPECT_EQ(src.InitSourceCalls(), 1);
  EXPECT_EQ(dec.info.GlobalState, StateReady);
  EXPECT_EQ(src.Position(), header.size());
  EXPECT_EQ(Snapshot(dec.info), Snapshot(plain.info));
  EXPECT_EQ(dec.errors.Codes(), plain.errors.Codes());
  // With tracing off only the first warning is recorded, although this header causes two. The
  // codes alone would not show a second warning that was lost or given twice, so the running count
  // is compared too.
  EXPECT_EQ(dec.errors.NumWarnings, plain.errors.NumWarnings);
}

// ---------------------------------------------------------------------------------------------
// The writer's files

TEST_F(MarkerTest, TheWritersBaselineHeaderIsReadBackWhole) {
  testjpeg::CoefImage image(17, 9, testjpeg::YCbCrComponents(2, 2));
  image.Quant[0] = testjpeg::TypicalLuminanceQuant();
  image.Quant[1] = testjpeg::TypicalChrominanceQuant();
  image.At(0, 0, 0)[0] = 12;
  testjpeg::FileOptions options;
  options.Tables = testjpeg::TableMode::Typical;
  options.RestartInterval = 2;
  options.Jfif->Units = 2;
  options.Jfif->XDensity = 40;
  options.Jfif->YDensity = 50;
  const Bytes file = testjpeg::WriteBaseline(image, options);

  testsupport::MemorySource bytes(file);
  bytes.Attach(&info());
  ASSERT_EQ(ReadHeader(&info(), true), HeaderOk);
  EXPECT_TRUE(Codes().empty());
  EXPECT_EQ(info().ImageWidth, 17u);
  EXPECT_EQ(info().ImageHeight, 9u);
  ASSERT_EQ(info().NumComponents, 3);
  for (int i = 0; i < 3; i++) {
    const FrameComponent& want = image.Components()[i];
    EXPECT_EQ(info().CompInfo[i].ComponentId, want.Id);
    EXPECT_EQ(info().CompInfo[i].HSampFactor, want.H);
    EXPECT_EQ(info().CompInfo[i].VSampFactor, want.V);
    EXPECT_EQ(info().CompInfo[i].QuantTblNo, want.QuantSlot);
    // The writer's baseline scan lists the components in frame order, so here the scan's pointers
    // match the frame's array one for one, unlike in the test with a reordered scan.
    EXPECT_EQ(info().CurCompInfo[i], &info().CompInfo[i]);
  }
  for (int slot = 0; slot < 2; slot++) {
    ASSERT_NE(info().QuantTblPtrs[slot], nullptr);
    const testjpeg::QuantValues& want = *image.Quant[slot];
    EXPECT_TRUE(std::equal(want.begin(), want.end(), info().QuantTblPtrs[slot]->QuantValues));
  }
  const testjpeg::HuffmanSlots typical = testjpeg::TypicalTables();
  for (int slot = 0; slot < 2; slot++) {
    for (bool isAc : {false, true}) {
      const HuffTable* got = isAc ? info().AcHuffTblPtrs[slot] : info().DcHuffTblPtrs[slot];
      const testjpeg::HuffmanTable& want = isAc ? *typical.Ac[slot] : *typical.Dc[slot];
      ASSERT_NE(got, nullptr);
      // The decoder's counts start at index 1 for code length 1, while the writer's start at index
      // 0, hence the shift by one. Symbols need no shift.
      EXPECT_TRUE(std::equal(want.Counts.begin(), want.Counts.end(), got->CodeCounts + 1));
      EXPECT_TRUE(std::equal(want.Symbols.begin(), want.Symbols.end(), got->Symbols));
    }
  }
  EXPECT_EQ(info().RestartInterval, 2u);
  EXPECT_TRUE(info().SawJfifMarker);
  EXPECT_EQ(info().DensityUnit, 2);
  EXPECT_EQ(info().XDensity, 40);
  EXPECT_EQ(info().YDensity, 50);
  EXPECT_EQ(info().Ss, 0);
  EXPECT_EQ(info().Se, 63);
  EXPECT_EQ(info().JpegColorSpace, ColorSpace::YCbCr);
  // The source stands at the first byte of entropy-coded data.
  const int64_t consumed = bytes.Stream().Position() - info().Src->BytesInBuffer;
  // The stream has already handed whole buffers to the source, so its own position is ahead of the
  // reader. Taking off the bytes still waiting in the buffer gives the place reading has actually
  // reached.
  EXPECT_EQ(consumed, static_cast<int64_t>(testjpeg::ScanDataOffset(file)));
}

TEST_F(MarkerTest, EveryMarkerOfTheWritersProgressiveFileIsReadInOrder) {
  testjpeg::CoefImage image(24, 16, testjpeg::YCbCrComponents(2, 1));
  for (int ci = 0; ci < 3; ci++) {
    for (int by = 0; by < image.PaddedBlocksHigh(ci); by++) {
      for (int bx = 0; bx < image.PaddedBlocksWide(ci); bx++) {
        testjpeg::Block& block = image.At(ci, bx, by);
        // The formula gives small values from -4 to 4 that vary with block, position and
        // component. With them the scans carry real entropy-coded data for the marker search to
        // pass over.
        for (int k = 0; k < 64; k++) block[k] = ((bx * 7 + by * 3 + k * 5 + ci) % 9) - 4;
      }
    }
  }
  const std::vector<testjpeg::ScanPlan> script = testjpeg::TypicalProgressiveScript(image);
  const Bytes file = testjpeg::WriteProgressive(image, script);
  const std::vector<testjpeg::MarkerPosition> markers = testjpeg::ListMarkers(file);

  Use(file);
  Trace(3); // every warning is shown from level 3 on, not only the first
  for (size_t s = 0; s < script.size(); s++) {
    // The scan data is not decoded between the calls. Each call but the first therefore starts at
    // the previous scan's data, searches through it for the next marker and stops after the
    // following scan header, reading any tables in between.
    ASSERT_EQ(ReadThroughSuspensions(), InputReachedSos) << s;
    EXPECT_TRUE(info().ProgressiveMode);
    const testjpeg::ScanPlan& want = script[s];
    EXPECT_EQ(info().InputScanNumber, static_cast<int>(s) + 1);
    ASSERT_EQ(info().CompsInScan, static_cast<int>(want.Components.size()));
    for (size_t i = 0; i < want.Components.size(); i++) {
      EXPECT_EQ(info().CurCompInfo[i]->ComponentIndex, want.Components[i].Index);
    }
    EXPECT_EQ(info().Ss, want.Ss);
    EXPECT_EQ(info().Se, want.Se);
    EXPECT_EQ(info().Ah, want.Ah);
    EXPECT_EQ(info().Al, want.Al);
    const size_t dataAt = testjpeg::ScanDataOffset(file, static_cast<int>(s));
    EXPECT_EQ(src_->Position(), dataAt);
  }
  ASSERT_EQ(ReadThroughSuspensions(), InputReachedEoi);
  EXPECT_EQ(src_->Position(), file.size());

  // The marker search passed over each scan's data as garbage: its byte count, stuffed zeros
  // included, is what each warning reports.
  std::vector<std::string> expected;
  for (size_t s = 0; s < script.size(); s++) {
    const size_t dataAt = testjpeg::ScanDataOffset(file, static_cast<int>(s));
    // The first marker at or behind the start of the data ends the scan. A stuffed $FF $00 is not
    // a marker and belongs to the data, which is why both of its bytes are in the expected count.
    const auto next = std::find_if(markers.begin(), markers.end(),
                                   [&](const auto& m) { return m.Offset >= dataAt; });
    ASSERT_NE(next, markers.end());
    const size_t count = next->Offset - dataAt;
    // A scan without data leaves nothing to complain about, so no warning is expected for it.
    if (count == 0) continue;
    char text[100];
    std::snprintf(text, sizeof text, "Corrupt JPEG data: %zu extraneous bytes before marker $%02X",
                  count, next->Code);
    expected.push_back(text);
  }
  EXPECT_EQ(TextsOf(WrnExtraneousData), expected);
}

// ---------------------------------------------------------------------------------------------
// Bad input through ReadHeader: the checks of the frame at its first scan, and truncations.

Bytes GreyFileWith(const FrameHeader& frame) {
  JpegBuilder b;
  // The scan header is followed directly by EOI. ReadHeader stops behind the scan header, so
  // images up to 65500 pixels a side can be tried without any image data.
  b.Soi().Dqt({{0, 0, testjpeg::FlatQuant(1)}}).Sof(frame).Sos(GreyScan()).Eoi();
  return b.Take();
}

TEST_F(MarkerTest, TheFrameIsCheckedAtItsFirstScanHeader) {
  struct Case {
    std::string name;
    Bytes data;
    int code; // 0: accepted
    std::string text;
  };
  FrameHeader eleven = GreyFrame();
  // Adds ids 2 to 11 to the component already there, which makes eleven, one above the limit of
  // ten. The count passes the SOF handler and is refused only when the frame is checked.
  for (int id = 2; id <= 11; id++) eleven.Components.push_back({id, 1, 1, 0});
  FrameHeader factor0 = GreyFrame();
  factor0.Components[0].H = 0;
  FrameHeader factor5 = GreyFrame();
  factor5.Components[0].V = 5;
  FrameHeader precision12 = GreyFrame();
  precision12.Precision = 12;
  JpegBuilder noSos;
  // This file and the next end before any scan header. With an SOF but no SOS the structure is at
  // fault, while a file with tables only is well formed and is refused because the call asks for
  // an image.
  noSos.Soi().Sof(GreyFrame()).Eoi();
  JpegBuilder tablesOnly;
  tablesOnly.Soi().Dqt({{0, 0, testjpeg::FlatQuant(1)}}).Eoi();
  const std::vector<Case> cases = {
      {"width 65500", GreyFileWith(GreyFrame(65500, 8)), 0, ""},
      {"height 65500", GreyFileWith(GreyFrame(8, 65500)), 0, ""},
      {"width 65501", GreyFileWith(GreyFrame(65501, 8)), ErrImageTooBig,
       "Maximum supported image dimension is 65500 pixels"},
      {"height 65535", GreyFileWith(GreyFrame(8, 65535)), ErrImageTooBig,
       "Maximum supported image dimension is 65500 pixels"},
      {"precision 12", GreyFileWith(precision12), ErrBadPrecision,
       "Unsupported JPEG data precision 12"},
      {"11 components", GreyFileWith(eleven), ErrComponentCount,
       "Too many color components: 11, max 10"},
      {"factor 0", GreyFileWith(factor0), ErrBadSampling, "Bogus sampling factors"},
      {"factor 5", GreyFileWith(factor5), ErrBadSampling, "Bogus sampling factors"},
      {"no SOS", noSos.Take(), ErrSofNoSos, "Invalid JPEG file structure: missing SOS marker"},
      {"tables only", tablesOnly.Take(), ErrNoImage, "JPEG datastream contains no image"},
  };
  for (const Case& c : cases) {
    TestDecoder dec;
    testsupport::MemorySource bytes(c.data);
    bytes.Attach(&dec.info);
    if (c.code == 0) {
      EXPECT_EQ(ReadHeader(&dec.info, true), HeaderOk) << c.name;
    } else {
      EXPECT_EQ(ExpectFatal(c.code, [&] { ReadHeader(&dec.info, true); }), c.text) << c.name;
    }
  }
}

Bytes WritersBaselineFile() {
  testjpeg::CoefImage image(16, 16, testjpeg::YCbCrComponents(2, 2));
  image.Quant[0] = testjpeg::TypicalLuminanceQuant();
  image.Quant[1] = testjpeg::TypicalChrominanceQuant();
  testjpeg::FileOptions options;
  // The Adobe segment, the comment and the restart interval are there to give the header more
  // kinds of segments, so that cuts and poked bytes fall into the handlers for APP14, COM and DRI
  // as well as those for tables, frame and scan.
  options.Adobe = testjpeg::AdobeInfo{};
  options.Comments = {"made for the truncation test"};
  options.RestartInterval = 1;
  return testjpeg::WriteBaseline(image, options);
}

TEST_F(MarkerTest, AHeaderCutAnywhereEndsWithThePrematureEndUnderTheStandardHandlers) {
  const Bytes file = WritersBaselineFile();
  const size_t headerEnd = testjpeg::ScanDataOffset(file);
  for (size_t cut = 0; cut < headerEnd; cut++) {
    ErrorManager err{};
    DecompressInfo info{};
    // The error manager must be in place before CreateDecompress, which can already report errors
    // through it. Under these standard handlers the premature-end warning is thrown as an
    // exception, so the first attempt to read past the cut ends the call.
    info.Err = StdError(&err);
    CreateDecompress(&info);
    testsupport::MemorySource bytes(testjpeg::CutAt(file, cut));
    bytes.Attach(&info);
    std::string text;
    try {
      ReadHeader(&info, true);
    } catch (const EJPEGException& e) {
      text = e.what();
    }
    // With no bytes at all the source reports an empty file, a different error from running out
    // later. Had nothing been thrown, the text would still be empty and the comparison would fail.
    EXPECT_EQ(text, cut == 0 ? "Empty input file" : "Premature end of JPEG file") << cut;
    EXPECT_EQ(info.GlobalState, 0) << cut;
    DestroyDecompress(&info);
  }
}

// With warnings that return, the inserted end-of-image markers are read as data: every cut must
// still end, in a fatal error or a result, after the premature-end warning.
TEST_F(MarkerTest, AHeaderCutAnywhereEndsWhenWarningsReturn) {
  const Bytes file = WritersBaselineFile();
  const size_t headerEnd = testjpeg::ScanDataOffset(file);
  // Starts at 1, because an empty file is a fatal error from the start and never comes to the
  // warning this test looks for.
  for (size_t cut = 1; cut < headerEnd; cut++) {
    for (bool suspending : {false, true}) {
      // The runs that suspend at every byte are made only for cuts of 5, 10, 15 and so on. The
      // others use just the memory source.
      if (suspending && cut % 5 != 0) continue;
      TestDecoder dec;
      testsupport::MemorySource bytes(testjpeg::CutAt(file, cut));
      SuspendingSource src(testjpeg::CutAt(file, cut));
      if (suspending) {
        src.SetChunkSize(1);
        src.SuspendAtEveryByte();
        src.Attach(&dec.info);
      } else {
        bytes.Attach(&dec.info);
      }
      try {
        int calls = 0;
        // The body is empty because the work is in the condition. A result other than zero ends
        // the loop before the counter is raised, so only suspended calls count towards the limit.
        while (ReadHeader(&dec.info, true) == 0 && ++calls < kMaxCalls) {
        }
        EXPECT_LT(calls, kMaxCalls) << cut;
      } catch (const FatalError&) {
      }
      ASSERT_FALSE(dec.errors.messages.empty()) << cut;
      // The uncut header gives no warning, so the first message has to be the premature end.
      // Anything the reader makes of the inserted end-of-image bytes can only come after it.
      EXPECT_EQ(dec.errors.messages[0].code, WrnJpegEof) << cut << " " << suspending;
    }
  }
}

// Bytes poked anywhere in the header: whatever they make of it, reading ends in a result or a
// fatal error, never outside a buffer (the sanitizers watch) and never in an endless loop.
TEST_F(MarkerTest, AHeaderWithPokedBytesEndsInAResultOrAFatalError) {
  const Bytes file = WritersBaselineFile();
  const size_t headerEnd = testjpeg::ScanDataOffset(file);
  // A fixed start value makes the damage the same from run to run, so a failing round can be found
  // again by its number. The unsigned arithmetic wraps at 32 bits, which the generator depends on.
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    // The lowest bits of such a generator repeat after very few steps, so eight of them are
    // dropped and the next 16 are used. Taken modulo the header size, these can reach any offset
    // in a header shorter than 65536 bytes.
    return (seed >> 8) & 0xFFFF;
  };
  for (int round = 0; round < 400; round++) {
    // Each round damages a fresh copy in one to three places, so errors do not add up from round
    // to round and the header stays close to a valid one.
    Bytes damaged = file;
    const int pokes = 1 + static_cast<int>(next() % 3);
    for (int i = 0; i < pokes; i++) {
      testjpeg::Poke(damaged, next() % headerEnd, static_cast<uint8_t>(next()));
    }
    TestDecoder dec;
    dec.errors.TraceLevel = 4; // every trace is formatted too
    testsupport::MemorySource bytes(damaged);
    bytes.Attach(&dec.info);
    // No result of ReadHeader is expected to be -1, so this value cannot pass for a success.
    int result = -1;
    try {
      result = ReadHeader(&dec.info, true);
    } catch (const FatalError& e) {
      EXPECT_NE(e.code, 0) << round;
      continue;
    }
    // The memory source does not suspend and the call asks for an image, so a return without an
    // exception has to mean a complete header. Zero, the result for a suspension, would be a
    // failure here.
    EXPECT_EQ(result, HeaderOk) << round;
  }
}

} // namespace

} // namespace vindral
