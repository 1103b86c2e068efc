/*
 * Turns the records of Segments.h into marker segment bytes and strings them into one stream. The
 * payload functions build only what follows a length field, from a few helpers that append
 * big-endian numbers and packed half-bytes. The typed builder methods pass such payloads to
 * Segment, which works out the length and leaves the writing to SegmentWithLength. The builder
 * shares two things between calls: the stream, which grows at its end, and the offset of the
 * latest length field, which SetLastLength needs to patch it afterwards.
 */
#include "testjpeg/Segments.h"

#include <stdexcept>
#include <string>

#include "testjpeg/ZigZag.h"

namespace vindral {

namespace testjpeg {

namespace {

void PutByte(Bytes& out, int value) {
  out.push_back(static_cast<uint8_t>(value & 0xFF));
}

// Multi-byte numbers in marker segments are big-endian (T.81 B.1.1.4).
void PutWord(Bytes& out, int value) {
  // PutByte keeps the low 8 bits, so 0x1234 goes out as 0x12, 0x34 and bits above the sixteenth
  // are dropped.
  PutByte(out, value >> 8);
  PutByte(out, value);
}

// Each half is cut to 4 bits before packing: 2 and 1 give 0x21, and a high half of 17 is written
// as 1 without spilling over.
void PutNibbles(Bytes& out, int high, int low) {
  PutByte(out, ((high & 15) << 4) | (low & 15));
}

void PutText(Bytes& out, std::string_view text) {
  for (const char c : text) PutByte(out, static_cast<uint8_t>(c));
}

} // namespace

Bytes JfifPayload(const JfifInfo& info) {
  Bytes out;
  // The explicit length 5 keeps the terminating zero byte in the payload; a view made from the
  // bare literal would stop before it.
  PutText(out, std::string_view("JFIF\0", 5));
  PutByte(out, info.MajorVersion);
  PutByte(out, info.MinorVersion);
  PutByte(out, info.Units);
  PutWord(out, info.XDensity);
  PutWord(out, info.YDensity);
  PutByte(out, info.ThumbWidth);
  PutByte(out, info.ThumbHeight);
  out.insert(out.end(), info.Thumbnail.begin(), info.Thumbnail.end());
  return out;
}

Bytes AdobePayload(const AdobeInfo& info) {
  Bytes out;
  PutText(out, "Adobe");
  PutWord(out, info.Version);
  PutWord(out, info.Flags0);
  PutWord(out, info.Flags1);
  PutByte(out, info.Transform);
  return out;
}

// T.81 B.2.4.1: Pq/Tq, then 64 entries in zig-zag order.
Bytes DqtPayload(const std::vector<DqtTable>& tables) {
  const std::array<int, 64>& zigzag = ZigzagOrder();
  Bytes out;
  for (const DqtTable& table : tables) {
    PutNibbles(out, table.Precision, table.Slot);
    for (int k = 0; k < 64; ++k) {
      // Values is in row-major order, so position k is looked up through the zig-zag table: k = 2
      // reads Values[8], the first entry of the second row.
      int value = table.Values[zigzag[k]];
      if (table.Precision == 0) {
        // Refused rather than cut to its low byte, since 256 would otherwise be written as 0.
        if (value > 255)
          throw std::invalid_argument("8-bit quantization entry " + std::to_string(value));
        PutByte(out, value);
      } else {
        PutWord(out, value);
      }
    }
  }
  return out;
}

// T.81 B.2.4.2: Tc/Th, 16 counts, then the symbols.
Bytes DhtPayload(const std::vector<DhtTable>& tables) {
  Bytes out;
  for (const DhtTable& entry : tables) {
    PutNibbles(out, entry.Class, entry.Slot);
    out.insert(out.end(), entry.Table.Counts.begin(), entry.Table.Counts.end());
    // The symbols are copied whole, not limited by the sum of the counts, so a test can make the
    // two disagree.
    out.insert(out.end(), entry.Table.Symbols.begin(), entry.Table.Symbols.end());
  }
  return out;
}

// T.81 B.2.4.3: Tc/Tb, then the conditioning value.
Bytes DacPayload(const std::vector<DacEntry>& entries) {
  Bytes out;
  for (const DacEntry& entry : entries) {
    PutNibbles(out, entry.Class, entry.Slot);
    PutByte(out, entry.Value);
  }
  return out;
}

// T.81 B.2.2: P, Y, X, Nf, then Ci, Hi/Vi, Tqi per component.
Bytes SofPayload(const FrameHeader& frame) {
  Bytes out;
  PutByte(out, frame.Precision);
  PutWord(out, frame.Height);
  PutWord(out, frame.Width);
  // Three components give 6 + 3 * 3 = 15 payload bytes.
  PutByte(out, static_cast<int>(frame.Components.size()));
  for (const FrameComponent& c : frame.Components) {
    PutByte(out, c.Id);
    PutNibbles(out, c.H, c.V);
    PutByte(out, c.QuantSlot);
  }
  return out;
}

// T.81 B.2.3: Ns, then Csj, Tdj/Taj per component, then Ss, Se, Ah/Al.
Bytes SosPayload(const SosHeader& scan) {
  Bytes out;
  PutByte(out, static_cast<int>(scan.Components.size()));
  for (const SosComponent& c : scan.Components) {
    PutByte(out, c.Id);
    PutNibbles(out, c.DcSlot, c.AcSlot);
  }
  PutByte(out, scan.Ss);
  PutByte(out, scan.Se);
  PutNibbles(out, scan.Ah, scan.Al);
  return out;
}

// Leaves lastLengthAt_ alone, so SetLastLength still reaches the segment before a standalone
// marker.
JpegBuilder& JpegBuilder::BareMarker(uint8_t code) {
  data_.push_back(0xFF);
  data_.push_back(code);
  return *this;
}

JpegBuilder& JpegBuilder::Segment(uint8_t code, const Bytes& payload) {
  // The length field counts its own two bytes but not the marker: a DRI payload of 2 bytes gives
  // 4.
  return SegmentWithLength(code, static_cast<int>(payload.size()) + 2, payload);
}

JpegBuilder& JpegBuilder::SegmentWithLength(uint8_t code, int length, const Bytes& payload) {
  BareMarker(code);
  // Taken after the marker and before the length is written, so it is the offset of the length's
  // high byte.
  lastLengthAt_ = data_.size();
  PutWord(data_, length);
  return Raw(payload);
}

JpegBuilder& JpegBuilder::SetLastLength(int length) {
  // SIZE_MAX means that no segment has been appended since construction or the last Take.
  if (lastLengthAt_ == SIZE_MAX) throw std::logic_error("no segment to set the length of");
  data_[lastLengthAt_] = static_cast<uint8_t>((length >> 8) & 0xFF);
  data_[lastLengthAt_ + 1] = static_cast<uint8_t>(length & 0xFF);
  return *this;
}

// The bytes must not be this builder's own Data(), because vector::insert does not allow a source
// range inside the vector itself.
JpegBuilder& JpegBuilder::Raw(const Bytes& bytes) {
  data_.insert(data_.end(), bytes.begin(), bytes.end());
  return *this;
}

JpegBuilder& JpegBuilder::Fill(int count) {
  // The count must not be negative: the cast would turn it into a huge size.
  data_.insert(data_.end(), static_cast<size_t>(count), 0xFF);
  return *this;
}

JpegBuilder& JpegBuilder::Com(std::string_view text) {
  Bytes payload;
  PutText(payload, text);
  return Segment(marker::COM, payload);
}

JpegBuilder& JpegBuilder::Dqt(const std::vector<DqtTable>& tables) {
  return Segment(marker::DQT, DqtPayload(tables));
}

JpegBuilder& JpegBuilder::Dht(const std::vector<DhtTable>& tables) {
  return Segment(marker::DHT, DhtPayload(tables));
}

JpegBuilder& JpegBuilder::Dac(const std::vector<DacEntry>& entries) {
  return Segment(marker::DAC, DacPayload(entries));
}

JpegBuilder& JpegBuilder::Sof(const FrameHeader& frame) {
  return Segment(frame.Marker, SofPayload(frame));
}

JpegBuilder& JpegBuilder::Dri(int interval) {
  Bytes payload;
  PutWord(payload, interval);
  return Segment(marker::DRI, payload);
}

JpegBuilder& JpegBuilder::Dnl(int lines) {
  Bytes payload;
  PutWord(payload, lines);
  return Segment(marker::DNL, payload);
}

JpegBuilder& JpegBuilder::Sos(const SosHeader& scan) {
  // The length covers the scan header alone; entropy-coded data is appended afterwards with Raw.
  return Segment(marker::SOS, SosPayload(scan));
}

Bytes JpegBuilder::Take() {
  Bytes out = std::move(data_);
  // A moved-from vector has no guaranteed contents, so it is cleared explicitly, and the old
  // offset is dropped because it would point outside the new stream.
  data_.clear();
  lastLengthAt_ = SIZE_MAX;
  return out;
}

} // namespace testjpeg

} // namespace vindral
