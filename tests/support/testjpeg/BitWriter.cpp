/*
 * Bits gather in a pending value until PutBits has eight, and EmitByte then stores and stuffs the
 * byte; PutMarker appends its two bytes directly, since stuffing would break the marker.
 */
#include "testjpeg/BitWriter.h"

#include <stdexcept>

namespace vindral {

namespace testjpeg {

void BitWriter::PutBits(uint32_t value, int count) {
  if (count < 0 || count > 24) throw std::invalid_argument("bit count outside 0..24");
  for (int i = count - 1; i >= 0; --i) {
    pending_ = (pending_ << 1) | ((value >> i) & 1);
    if (++pendingCount_ == 8) {
      EmitByte(static_cast<uint8_t>(pending_));
      pending_ = 0;
      pendingCount_ = 0;
    }
  }
}

void BitWriter::PutCode(const HuffmanCode& code) {
  if (code.Length == 0) throw std::invalid_argument("symbol has no Huffman code");
  PutBits(code.Code, code.Length);
}

void BitWriter::AlignWithOnes() {
  // With 101 pending, five 1 bits complete 10111111. On a byte boundary nothing is added.
  if (pendingCount_ != 0) PutBits(0xFF, 8 - pendingCount_);
}

void BitWriter::PutMarker(uint8_t code) {
  AlignWithOnes();
  out_.push_back(0xFF);
  out_.push_back(code);
}

Bytes BitWriter::Take() {
  AlignWithOnes();
  Bytes bytes = std::move(out_);
  out_.clear();
  return bytes;
}

void BitWriter::EmitByte(uint8_t byte) {
  out_.push_back(byte);
  if (byte == 0xFF) out_.push_back(0x00);
}

} // namespace testjpeg

} // namespace vindral
