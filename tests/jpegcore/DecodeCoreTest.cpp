// The decode core: the comment handler and the header reading.

#include "JAddonMessages.h"
#include "JMemMgr.h"
#include "JpegDecodeCore.h"

#include "JpegTestWriter.h"
#include "SegmentFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace vindral {

namespace {

namespace marker = testjpeg::marker;
using testjpeg::Bytes;

// A source over bytes that hands them out in chunks and suspends at their end.
struct ChunkedSource : SourceManager {
  Bytes data;           // the bytes served
  size_t chunk;         // most bytes per refill
  size_t handedOut = 0; // offset just past the bytes handed out so far

  ChunkedSource(Bytes bytes, size_t chunkSize)
      : SourceManager{}, data(std::move(bytes)), chunk(chunkSize) {
    InitSource = [](DecompressInfo*) {};
    FillInputBuffer = Fill;
    SkipInputData = [](DecompressInfo*, int32_t) { FAIL() << "nothing is skipped here"; };
    ResyncToRestart = vindral::ResyncToRestart;
    TermSource = [](DecompressInfo*) {};
  }

  // Offset of the next byte the decoder will read.
  size_t Position() const { return handedOut - static_cast<size_t>(BytesInBuffer); }

  static bool Fill(DecompressInfo* info) {
    auto* self = static_cast<ChunkedSource*>(info->Src);
    if (self->handedOut >= self->data.size()) return false;
    const size_t n = std::min(self->chunk, self->data.size() - self->handedOut);
    self->NextInputByte = self->data.data() + self->handedOut;
    self->BytesInBuffer = static_cast<int32_t>(n);
    self->handedOut += n;
    return true;
  }
};

// A decompression object with the standard handlers, destroyed at the end.
class StandardDecoder {
public:
  StandardDecoder() {
    info.Err = StdError(&err);
    CreateDecompress(&info);
  }
  ~StandardDecoder() { DestroyDecompress(&info); }
  StandardDecoder(const StandardDecoder&) = delete;
  StandardDecoder& operator=(const StandardDecoder&) = delete;

  ErrorManager err{};
  DecompressInfo info{};
};

// The bytes after a COM marker: the length field, the given data, then a byte of what follows.
Bytes CommentBody(int length, size_t dataBytes) {
  Bytes body(2 + dataBytes + 1, 'c');
  body[0] = static_cast<uint8_t>(length >> 8);
  body[1] = static_cast<uint8_t>(length & 0xFF);
  body.back() = 0x99;
  return body;
}

TEST(SkipCommentTest, PassesOverExactlyTheSegment) {
  struct Case {
    int length;       // the length field
    size_t dataBytes; // bytes after it that belong to the segment
    size_t chunk;     // bytes per refill of the source
  };
  const Case cases[] = {
      {2, 0, 4096}, {7, 5, 4096}, {7, 5, 1}, {5000, 4998, 300}, {65535, 65533, 4096}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    StandardDecoder decoder;
    ChunkedSource source(CommentBody(c.length, c.dataBytes), c.chunk);
    decoder.info.Src = &source;
    EXPECT_TRUE(SkipComment(&decoder.info));
    EXPECT_EQ(source.Position(), 2 + c.dataBytes);
  }
}

TEST(SkipCommentTest, LengthBelowTwoReadsOnlyTheLengthField) {
  for (int length : {0, 1}) {
    SCOPED_TRACE(length);
    StandardDecoder decoder;
    ChunkedSource source(CommentBody(length, 0), 4096);
    decoder.info.Src = &source;
    EXPECT_TRUE(SkipComment(&decoder.info));
    EXPECT_EQ(source.Position(), 2u);
  }
}

TEST(SkipCommentTest, SuspensionIsAFatalError) {
  // The segment says 10 bytes; the source has 6 and then suspends.
  Bytes body = CommentBody(10, 4);
  body.pop_back();
  StandardDecoder decoder;
  ChunkedSource source(body, 3);
  decoder.info.Src = &source;
  try {
    SkipComment(&decoder.info);
    FAIL() << "a suspension was passed over";
  } catch (const EJPEGException& e) {
    EXPECT_STREQ(e.what(), "Suspension not allowed here");
  }
  EXPECT_EQ(decoder.info.GlobalState, 0); // destroyed by the standard handlers
}

// ---------------------------------------------------------------------------------------------

TEST(OpenJpegDecodeTest, SetsUpTheObjectAsEveryDecodeDoes) {
  TMemoryStream data;
  ErrorManager err{};
  DecompressInfo info{};
  OpenJpegDecode(&info, &err, &data);
  EXPECT_EQ(info.Err, &err);
  EXPECT_EQ(info.GlobalState, StateStart);
  EXPECT_EQ(err.TraceLevel, 0);
  // The decoder's own texts after the standard table's.
  EXPECT_EQ(err.AddonMessageTable, AddonMessageTable);
  EXPECT_EQ(err.FirstAddonMessage, ErrOverBudget);
  EXPECT_EQ(err.LastAddonMessage, kLastAddonMessage);
  EXPECT_EQ(MemoryManagerOf(&info)->MemoryBudget, kDefaultMemoryBudget);
  EXPECT_EQ(info.MaxScans, kMaxScans);
  EXPECT_EQ(info.Marker->ProcessCom, SkipComment);
  ASSERT_NE(info.Src, nullptr);
  EXPECT_EQ(info.Src->BytesInBuffer, 0);
  DestroyDecompress(&info);
}

TEST(ReadJpegHeaderTest, NamesTheFrameMarker) {
  struct Case {
    uint8_t sof;
    bool progressive;
    bool arithmetic;
  };
  const Case cases[] = {{marker::SOF0, false, false},
                        {marker::SOF1, false, false},
                        {marker::SOF2, true, false},
                        {marker::SOF9, false, true},
                        {marker::SOF10, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.sof));
    testjpeg::CoefImage image(24, 16, testjpeg::YCbCrComponents(2, 1));
    testjpeg::FileOptions options;
    options.SofMarker = c.sof;
    const Bytes file =
        c.progressive
            ? testjpeg::WriteProgressive(image, testjpeg::TypicalProgressiveScript(image), options)
            : testjpeg::WriteBaseline(image, options);
    TMemoryStream stream;
    stream.WriteBuffer(file.data(), static_cast<int64_t>(file.size())); // left at its end

    const JpegHeaderFacts facts = ReadJpegHeader(stream);
    EXPECT_EQ(facts.FrameMarker, c.sof);
    EXPECT_EQ(facts.Progressive, c.progressive);
    EXPECT_EQ(facts.Arithmetic, c.arithmetic);
    EXPECT_EQ(facts.Width, 24u);
    EXPECT_EQ(facts.Height, 16u);
    EXPECT_EQ(facts.Components, 3);
    EXPECT_EQ(facts.JpegColorSpace, ColorSpace::YCbCr);
    EXPECT_EQ(facts.Precision, 8);
    ASSERT_EQ(facts.Sampling.size(), 3u);
    EXPECT_EQ(facts.Sampling[0].H, 2);
    EXPECT_EQ(facts.Sampling[0].V, 1);
    EXPECT_EQ(facts.Sampling[2].H, 1);
    EXPECT_EQ(facts.Jfif, SegmentFound::Yes);
    EXPECT_EQ(facts.Adobe, SegmentFound::No);
  }
}

JpegHeaderFacts FactsOf(const Bytes& file) {
  TMemoryStream stream;
  stream.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
  return ReadJpegHeader(stream);
}

TEST(ReadJpegHeaderTest, GathersTheFactsOfTheApplicationSegments) {
  const JpegHeaderFacts facts = FactsOf(testsegments::PanoramaSegments());
  EXPECT_EQ(facts.Jfif, SegmentFound::Yes);
  EXPECT_EQ(facts.DensityUnit, 1);
  EXPECT_EQ(facts.XDensity, 300);
  EXPECT_EQ(facts.YDensity, 150);
  EXPECT_EQ(facts.App.Exif, SegmentFound::Yes);
  EXPECT_EQ(facts.App.Orientation, 6);
  EXPECT_EQ(facts.App.Icc, SegmentFound::Yes);
  EXPECT_EQ(facts.App.Xmp, SegmentFound::Yes);
  EXPECT_EQ(facts.App.GPano.ProjectionType, "equirectangular");
  EXPECT_EQ(facts.App.GPano.CroppedAreaTopPixels, 1996);
  EXPECT_EQ(facts.App.GPano.FullPanoWidthPixels, 8000);
  EXPECT_TRUE(facts.ViewerDecodes);
  EXPECT_EQ(facts.Width, 16u);
}

// What the header read makes of segments whose content is broken: it goes on to the frame, and
// says which segment is malformed and whether the viewer would still decode the file.
TEST(ReadJpegHeaderTest, MalformedSegmentsAreNotedAndTheReadGoesOn) {
  struct Case {
    const char* name;
    Bytes file;
    SegmentFound JpegHeaderFacts::*segment; // the segment of the file's header ...
    SegmentFound AppSegmentFacts::*app;     // ... or of its APP1 and APP2 facts
    bool viewerDecodes;
  };
  const Case cases[] = {
      {"JfifVersion2", testsegments::JfifVersion2(), &JpegHeaderFacts::Jfif, nullptr, false},
      {"AdobeTransform9", testsegments::AdobeTransform9(), &JpegHeaderFacts::Adobe, nullptr, false},
      {"ExifWithoutTiff", testsegments::ExifWithoutTiff(), nullptr, &AppSegmentFacts::Exif, true},
      {"XmpNotXml", testsegments::XmpNotXml(), nullptr, &AppSegmentFacts::Xmp, true},
      {"IccHalf", testsegments::IccHalf(), nullptr, &AppSegmentFacts::Icc, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const JpegHeaderFacts facts = FactsOf(c.file);
    EXPECT_EQ(c.segment ? facts.*c.segment : facts.App.*c.app, SegmentFound::Malformed);
    EXPECT_EQ(facts.ViewerDecodes, c.viewerDecodes);
    EXPECT_EQ(facts.Width, 16u);
    EXPECT_EQ(facts.Height, 8u);
  }
  // Empty APP1 and APP2 segments are passed over; one the file's end cuts short is a cut file.
  const Bytes empty = testsegments::WithSegments([](auto& b) { b.App(1, {}).App(2, {}); });
  EXPECT_EQ(FactsOf(empty).App.Exif, SegmentFound::No);
  const Bytes cut = testjpeg::CutAt(
      testsegments::WithSegments([](auto& b) { b.App(1, testjpeg::ExifOrientationPayload(1)); }),
      40);
  try {
    FactsOf(cut);
    FAIL() << "read a cut file";
  } catch (const EJPEGException& e) {
    EXPECT_STREQ(e.what(), "Premature end of JPEG file");
  }
}

TEST(ReadJpegHeaderTest, ViewerDecodesHuffmanCodedGreyAndColourOnly) {
  struct Case {
    const char* name;
    std::vector<testjpeg::FrameComponent> components;
    uint8_t sof;
    bool viewerDecodes;
  };
  const Case cases[] = {
      {"Grey", testjpeg::GreyComponents(), marker::SOF0, true},
      {"YCbCr", testjpeg::YCbCrComponents(2, 2), marker::SOF1, true},
      {"Rgb", {{'R', 1, 1, 0}, {'G', 1, 1, 0}, {'B', 1, 1, 0}}, marker::SOF0, true},
      {"Cmyk", {{1, 1, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}, {4, 1, 1, 0}}, marker::SOF0, false},
      {"TwoComponents", {{1, 1, 1, 0}, {2, 1, 1, 0}}, marker::SOF0, false},
      {"Arithmetic", testjpeg::GreyComponents(), marker::SOF9, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testjpeg::FileOptions options;
    options.Jfif.reset();
    options.SofMarker = c.sof;
    EXPECT_EQ(FactsOf(testjpeg::WriteBaseline(testjpeg::CoefImage(8, 8, c.components), options))
                  .ViewerDecodes,
              c.viewerDecodes);
  }
}

// A stream whose reads fail, as a file on a broken disk does.
class FailingStream : public TStream {
public:
  int64_t Read(void*, int64_t) override { throw Exception("Cannot read file \"x\". I/O error"); }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Size() const override { return 100; }
  int64_t Position() const override { return 0; }
  void SetPosition(int64_t) override {}
};

TEST(ReadJpegHeaderTest, FailuresLeaveWithTheirMessage) {
  TMemoryStream notJpeg;
  notJpeg.WriteBuffer("GIF89a", 6);
  try {
    ReadJpegHeader(notJpeg);
    FAIL() << "read a GIF";
  } catch (const EJPEGException& e) {
    EXPECT_STREQ(e.what(), "Not a JPEG file: starts with $47 $49");
  }

  // The stream's own error leaves as it is; the decoder's memory is released all the same.
  FailingStream failing;
  try {
    ReadJpegHeader(failing);
    FAIL() << "read from a failing stream";
  } catch (const EJPEGException&) {
    FAIL() << "the stream's error became a decoder error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Cannot read file \"x\". I/O error");
  }
}

} // namespace

} // namespace vindral
