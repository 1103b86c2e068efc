// Marker segments of the JPEG test writer: their contents as records, their payloads as bytes, and
// JpegBuilder, which appends segments and raw bytes to a stream in any order a test wants.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "testjpeg/Huffman.h"
#include "testjpeg/Markers.h"

namespace vindral {

namespace testjpeg {

// A quantization table in natural (row-major) order.
using QuantValues = std::array<uint16_t, 64>;

// Contents of a JFIF APP0 segment.
struct JfifInfo {
  int MajorVersion = 1; // major revision number
  int MinorVersion = 1; // minor revision number
  int Units = 0;        // density unit: 0 none, 1 dots per inch, 2 dots per cm
  int XDensity = 1;     // horizontal pixel density
  int YDensity = 1;     // vertical pixel density
  int ThumbWidth = 0;   // thumbnail width in pixels
  int ThumbHeight = 0;  // thumbnail height in pixels
  Bytes Thumbnail{};    // thumbnail bytes, written as they stand (their size is not checked)
};

// Contents of an Adobe APP14 segment.
struct AdobeInfo {
  int Version = 100; // version number
  int Flags0 = 0;    // first flags word
  int Flags1 = 0;    // second flags word
  int Transform = 1; // colour transform: 0 none (RGB or CMYK), 1 YCbCr, 2 YCCK
};

// One table of a DQT segment.
struct DqtTable {
  int Slot = 0;         // destination slot, low half of the table byte (any 0..15)
  int Precision = 0;    // high half of the table byte: 0 for 8-bit entries, anything else 16-bit
  QuantValues Values{}; // entries in natural order; the segment carries them in zig-zag order
};

// One table of a DHT segment.
struct DhtTable {
  int Class = DcClass;  // high half of the table byte: DcClass or AcClass (any 0..15)
  int Slot = 0;         // low half of the table byte (any 0..15)
  HuffmanTable Table{}; // counts and symbols, written as they stand
};

// One entry of a DAC segment.
struct DacEntry {
  int Class = DcClass; // high half of the index byte
  int Slot = 0;        // low half of the index byte
  int Value = 0;       // conditioning value byte
};

// One component of a frame header.
struct FrameComponent {
  int Id = 1;        // component identifier
  int H = 1;         // horizontal sampling factor
  int V = 1;         // vertical sampling factor
  int QuantSlot = 0; // quantization table slot

  bool operator==(const FrameComponent&) const = default;
};

// Contents of an SOFn segment.
struct FrameHeader {
  uint8_t Marker = marker::SOF0;            // SOF0..SOF15 (any code, for refused frame types)
  int Precision = 8;                        // sample precision in bits
  int Height = 0;                           // number of lines
  int Width = 0;                            // samples per line
  std::vector<FrameComponent> Components{}; // the components; their count is written before them
};

// One component of a scan header.
struct SosComponent {
  int Id = 1;     // component identifier
  int DcSlot = 0; // DC table slot, high half of the table byte
  int AcSlot = 0; // AC table slot, low half of the table byte
};

// Contents of an SOS segment.
struct SosHeader {
  std::vector<SosComponent> Components{}; // the scan's components; their count is written first
  int Ss = 0;                             // start of spectral selection
  int Se = 63;                            // end of spectral selection
  int Ah = 0;                             // successive approximation bit position high
  int Al = 0;                             // successive approximation bit position low
};

// Segment payloads: the bytes after the length field. Values are written modulo the field width.
Bytes JfifPayload(const JfifInfo& info);
Bytes AdobePayload(const AdobeInfo& info);
// Throws std::invalid_argument for an 8-bit table with an entry above 255.
Bytes DqtPayload(const std::vector<DqtTable>& tables);
Bytes DhtPayload(const std::vector<DhtTable>& tables);
Bytes DacPayload(const std::vector<DacEntry>& entries);
Bytes SofPayload(const FrameHeader& frame);
Bytes SosPayload(const SosHeader& scan);

// Appends marker segments and raw bytes to a stream. Every call appends at the end; lengths are
// computed from the payload unless a test overrides them for a malformed segment.
class JpegBuilder {
public:
  // Standalone markers (T.81 B.1.1.3).
  JpegBuilder& Soi() { return BareMarker(marker::SOI); }
  JpegBuilder& Eoi() { return BareMarker(marker::EOI); }
  JpegBuilder& Rst(int n) { return BareMarker(marker::RST(n)); }
  // 0xFF and the code, nothing else: also for refused SOFn, JPG or DNL without a segment.
  JpegBuilder& BareMarker(uint8_t code);

  // A segment with any marker and payload; the length is payload size + 2.
  JpegBuilder& Segment(uint8_t code, const Bytes& payload);
  // A segment whose length field says `length`, whatever the payload size.
  JpegBuilder& SegmentWithLength(uint8_t code, int length, const Bytes& payload);
  // Overwrites the length field of the last segment appended (for malformed segments).
  JpegBuilder& SetLastLength(int length);

  // Bytes as they stand: entropy-coded data, garbage, truncated segments.
  JpegBuilder& Raw(const Bytes& bytes);
  // `count` fill bytes 0xFF (T.81 B.1.1.2), to be followed by a marker code.
  JpegBuilder& Fill(int count);

  // Typed segments (T.81 B.2.2, B.2.3, B.2.4).
  JpegBuilder& App(int n, const Bytes& payload) { return Segment(marker::APP(n), payload); }
  JpegBuilder& Jfif(const JfifInfo& info = {}) { return App(0, JfifPayload(info)); }
  JpegBuilder& Adobe(const AdobeInfo& info = {}) { return App(14, AdobePayload(info)); }
  JpegBuilder& Com(std::string_view text);
  JpegBuilder& Dqt(const std::vector<DqtTable>& tables);
  JpegBuilder& Dht(const std::vector<DhtTable>& tables);
  JpegBuilder& Dac(const std::vector<DacEntry>& entries);
  JpegBuilder& Sof(const FrameHeader& frame);
  JpegBuilder& Dri(int interval);
  JpegBuilder& Dnl(int lines);
  JpegBuilder& Sos(const SosHeader& scan);

  // The stream so far.
  const Bytes& Data() const { return data_; }
  size_t Size() const { return data_.size(); }
  // Hands the stream over and leaves the builder empty.
  Bytes Take();

private:
  Bytes data_;                     // the stream so far
  size_t lastLengthAt_ = SIZE_MAX; // offset of the last segment's length field
};

} // namespace testjpeg

} // namespace vindral
