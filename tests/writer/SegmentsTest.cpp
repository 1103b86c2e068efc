// Marker segments, the bit writer, and damage helpers of the test writer.
#include <gtest/gtest.h>

#include "JpegTestWriter.h"

namespace vindral {

namespace testjpeg {
namespace {

// Byte stuffing and 1-bit padding (T.81 F.1.2.3).
TEST(BitWriter, StuffsAfterFFAndPadsWithOnes) {
  struct Case {
    uint32_t value;
    int count;
    bool marker;
    Bytes expected;
  };
  const Case cases[] = {
      {0xFF, 8, false, {0xFF, 0x00}},        // a whole 0xFF byte
      {0x5, 3, false, {0xBF}},               // 101 padded with 11111
      {0x7F, 7, false, {0xFF, 0x00}},        // padding that makes 0xFF is stuffed too
      {0x5, 3, true, {0xBF, 0xFF, 0xD3}},    // marker after padding, unstuffed
      {0x1FE, 9, false, {0xFF, 0x00, 0x7F}}, // 0xFF then one 0 bit
  };
  // The bits go in most significant first and a fresh writer serves each case, so none carry over.
  // The last partial byte is padded either by PutMarker, which must finish it before its own two
  // bytes, or by Take.
  for (const Case& c : cases) {
    BitWriter writer;
    writer.PutBits(c.value, c.count);
    if (c.marker) writer.PutMarker(marker::RST(3));
    EXPECT_EQ(writer.Take(), c.expected) << c.value << "/" << c.count;
  }
}

// Lengths and layouts of T.81 B.2.
TEST(JpegBuilder, SegmentsHaveTheirLayoutAndLength) {
  QuantValues natural{};
  // Each entry is its natural index plus one, so the bytes written show the order of the scan: 1,
  // 2, 9, 17, 10, 3 are natural indices 0, 1, 8, 16, 9, 2.
  for (int i = 0; i < 64; ++i) natural[i] = static_cast<uint16_t>(i + 1);
  QuantValues wide{};
  for (int i = 0; i < 64; ++i) wide[i] = static_cast<uint16_t>(300 + i);
  Bytes dqt = JpegBuilder().Dqt({{0, 0, natural}, {2, 1, wide}}).Take();
  // Marker, length field, then one precision-and-slot byte per table with 64 entries of one or two
  // bytes. The length field counts itself but not the marker: 2 + 65 + 129 = 196.
  ASSERT_EQ(dqt.size(), 2u + 2 + 65 + 129);
  EXPECT_EQ(Bytes(dqt.begin(), dqt.begin() + 11),
            (Bytes{0xFF, 0xDB, 0x00, 196, 0x00, 1, 2, 9, 17, 10, 3})); // zig-zag order
  EXPECT_EQ(dqt[4 + 65], 0x12);                                        // 16-bit, slot 2
  // 16-bit entries go high byte first: 300 is 0x012C and 301 is 0x012D.
  EXPECT_EQ(Bytes(dqt.begin() + 70, dqt.begin() + 74), (Bytes{0x01, 0x2C, 0x01, 0x2D}));

  HuffmanTable table;
  // Counts[i] is the number of codes of i + 1 bits, so this asks for two codes of 2 bits. The
  // segment length is 2 + 1 + 16 + 2 = 21.
  table.Counts[1] = 2;
  table.Symbols = {0x00, 0x01};
  Bytes dht = JpegBuilder().Dht({{AcClass, 3, table}}).Take();
  Bytes expectedDht = {0xFF, 0xC4, 0x00, 21, 0x13, 0, 2};
  expectedDht.insert(expectedDht.end(), 14, 0);
  expectedDht.insert(expectedDht.end(), {0x00, 0x01});
  EXPECT_EQ(dht, expectedDht);

  // Height comes before width, here 480 (0x01E0) and then 640 (0x0280).
  FrameHeader frame{marker::SOF2, 8, 480, 640, {{1, 2, 2, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}}};
  EXPECT_EQ(JpegBuilder().Sof(frame).Take(), (Bytes{0xFF, 0xC2, 0, 17, 8, 0x01, 0xE0, 0x02, 0x80, 3,
                                                    1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1}));
  // The last byte packs Ah 2 and Al 1 as 0x21.
  SosHeader scan{{{1, 0, 0}, {3, 1, 1}}, 1, 5, 2, 1};
  EXPECT_EQ(JpegBuilder().Sos(scan).Take(),
            (Bytes{0xFF, 0xDA, 0, 10, 2, 1, 0x00, 3, 0x11, 1, 5, 0x21}));
  EXPECT_EQ(JpegBuilder().Dri(300).Take(), (Bytes{0xFF, 0xDD, 0, 4, 0x01, 0x2C}));

  JfifInfo jfif{1, 2, 1, 72, 300, 2, 1, {9, 9, 9, 9, 9, 9}};
  EXPECT_EQ(JpegBuilder().Jfif(jfif).Take(),
            (Bytes{0xFF, 0xE0, 0,    22,   'J', 'F', 'I', 'F', 0, 1, 2, 1,
                   0,    72,   0x01, 0x2C, 2,   1,   9,   9,   9, 9, 9, 9}));
  EXPECT_EQ(JpegBuilder().Adobe({100, 0x8000, 3, 2}).Take(),
            (Bytes{0xFF, 0xEE, 0, 14, 'A', 'd', 'o', 'b', 'e', 0, 100, 0x80, 0, 0, 3, 2}));
}

TEST(JpegBuilder, MalformedPiecesAreWrittenAsAsked) {
  JpegBuilder builder;
  // SetLastLength rewrites only the length field of the DRI just added, from 4 to 5; its two
  // payload bytes stay, and Raw then follows them directly.
  builder.Soi()
      .Fill(2)
      .Dri(7)
      .SetLastLength(5)
      .Raw({0x12, 0x34})
      .SegmentWithLength(marker::COM, 40, {'x'});
  EXPECT_EQ(builder.Data(), (Bytes{0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0xDD, 0, 5, 0, 7, 0x12, 0x34, 0xFF,
                                   0xFE, 0, 40, 'x'}));
  QuantValues big{};
  // One more than an 8-bit entry can hold, in a table declared with precision 0.
  big[0] = 256;
  EXPECT_THROW(DqtPayload({{0, 0, big}}), std::invalid_argument);
}

// A stream whose DQT payload holds 0xFF 0xDA and whose scan data holds a stuffed 0xFF and RSTs.
Bytes StreamWithLookalikes() {
  QuantValues q{};
  q.fill(1);
  q[0] = 0xFF; // zig-zag positions 0 and 1 are natural 0 and 1
  q[1] = 0xDA;
  JpegBuilder b;
  b.Soi().Dqt({{0, 0, q}}).Sof({marker::SOF0, 8, 8, 8, {{1, 1, 1, 0}}});
  b.Sos({{{1, 0, 0}}, 0, 63, 0, 0}).Raw({0x12, 0xFF, 0x00, 0x34}).Rst(0).Raw({0x56}).Rst(1);
  b.Raw({0x78}).Fill(3).Eoi();
  return b.Take();
}

TEST(Damage, MarkersAreFoundOutsideSegmentsOnly) {
  Bytes stream = StreamWithLookalikes();
  std::vector<MarkerPosition> markers = ListMarkers(stream);
  const uint8_t codes[] = {marker::SOI,  marker::DQT,    marker::SOF0, marker::SOS,
                           marker::RST0, marker::RST(1), marker::EOI};
  // Stops the test on a wrong count, since the loop indexes codes by the markers found.
  ASSERT_EQ(markers.size(), std::size(codes));
  for (size_t i = 0; i < markers.size(); ++i) {
    EXPECT_EQ(markers[i].Code, codes[i]) << i;
    EXPECT_EQ(stream[markers[i].Offset], 0xFF);
    EXPECT_EQ(stream[markers[i].Offset + 1], codes[i]);
  }
  size_t sos = FindMarker(stream, marker::SOS);
  // SOI takes 2 bytes, DQT 2 + 2 + 65 = 69 and SOF with one component 2 + 8 + 3 = 13.
  EXPECT_EQ(sos, 2u + 69 + 13);
  EXPECT_EQ(ScanDataOffset(stream), sos + 2 + 8);
  EXPECT_EQ(stream[ScanDataOffset(stream)], 0x12);
  EXPECT_EQ(FindMarker(stream, marker::EOI), stream.size() - 2); // after the fill bytes
  // The last argument counts occurrences from 0, and the stream has a single SOS.
  EXPECT_THROW(FindMarker(stream, marker::SOS, 1), std::out_of_range);
}

TEST(Damage, CutPokeInsertErase) {
  Bytes stream = {1, 2, 3, 4, 5};
  EXPECT_EQ(CutAt(stream, 2), (Bytes{1, 2}));
  // A cut past the end keeps the whole stream.
  EXPECT_EQ(CutAt(stream, 9), stream);
  Poke(stream, 1, Bytes{9, 8});
  // Position 5 equals the size, which appends: {1, 9, 8, 4, 5, 7} before the erase.
  InsertBytes(stream, 5, {7});
  EraseBytes(stream, 0, 1);
  EXPECT_EQ(stream, (Bytes{9, 8, 4, 5, 7}));
  // The stream again has 5 bytes, and each of these three calls would reach position 6. Position 4
  // is valid for Poke, but its second byte is not.
  EXPECT_THROW(Poke(stream, 4, Bytes{1, 2}), std::out_of_range);
  EXPECT_THROW(InsertBytes(stream, 6, {1}), std::out_of_range);
  EXPECT_THROW(EraseBytes(stream, 3, 3), std::out_of_range);
}

} // namespace
} // namespace testjpeg

} // namespace vindral
