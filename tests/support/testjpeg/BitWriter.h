// The bit writer of the JPEG test writer: entropy-coded bytes with byte stuffing.
#pragma once

#include <cstdint>

#include "testjpeg/Huffman.h"
#include "testjpeg/Markers.h"

namespace vindral {

namespace testjpeg {

// Writes bits most significant first into bytes, stuffing a 0x00 after every 0xFF it produces
// (T.81 F.1.2.3). A test can use it directly to hand-craft entropy-coded data.
class BitWriter {
public:
  // Appends the low `count` bits of `value` (count 0..24).
  void PutBits(uint32_t value, int count);
  // Appends a Huffman code; throws std::invalid_argument for a symbol without a code.
  void PutCode(const HuffmanCode& code);
  // Pads the last byte with 1 bits, as at the end of every entropy-coded segment (F.1.2.3).
  void AlignWithOnes();
  // Pads with 1 bits, then appends 0xFF and the code unstuffed (a restart marker, say).
  void PutMarker(uint8_t code);

  // Bits appended but not yet in a byte (0..7).
  int PendingBits() const { return pendingCount_; }
  // The bytes so far; pending bits are not in them.
  const Bytes& Data() const { return out_; }
  // Pads with 1 bits and hands the bytes over.
  Bytes Take();

private:
  void EmitByte(uint8_t byte);

  Bytes out_;            // complete bytes, stuffed
  uint32_t pending_ = 0; // bits not yet in a byte, right-aligned
  int pendingCount_ = 0; // how many of them there are
};

} // namespace testjpeg

} // namespace vindral
