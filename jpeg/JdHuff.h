#pragma once
// Huffman decoding machinery shared by the sequential and the progressive entropy decoders: the
// derived decoding table, the bit reader over the data source with its refill, symbol decoding
// through an 8-bit look-ahead with a bit-serial path for longer codes, and sign extension.

#include "JpegInternal.h"

#include <cstdint>

constexpr int kHuffLookaheadBits = 8;  // code bits resolved by one table lookup
constexpr int kHuffMaxCodeLength = 16; // longest code of a T.81 Huffman table
constexpr int kBitBufferMinFill = 15;  // a refill tops the bit buffer up to at least this

// A Huffman table in the form the decoder reads it (T.81 Annex C and F.2.2.3), derived from one
// HuffTable at every scan start.
struct HuffDecodeTable {
  int32_t FirstCode[kHuffMaxCodeLength + 1];   // by length 1..16: smallest code of that length
  int32_t LastCode[kHuffMaxCodeLength + 2];    // by length 1..17: largest code, -1 when none;
                                               // entry 17 is the sentinel 0xFFFFF
  int32_t FirstSymbol[kHuffMaxCodeLength + 1]; // by length 1..16: index in Source->Symbols of
                                               // the first symbol whose code has that length
  const HuffTable* Source;                     // the table this was built from
  int32_t LookLength[1 << kHuffLookaheadBits]; // by 8-bit look-ahead: length of the code that
                                               // prefixes it, 0 when longer than 8 bits
  uint8_t LookSymbol[1 << kHuffLookaheadBits]; // by 8-bit look-ahead: that code's symbol
};

// Working state of the bit reader while one MCU is decoded: copied in from the source and the
// decoder at the start of the MCU and written back once the MCU is complete.
struct BitReader {
  const uint8_t* NextByte; // next unread byte of the source's buffer
  int32_t BytesLeft;       // unread bytes from NextByte
  int32_t UnreadMarker;    // marker met in the data, 0 while none
  uint32_t BitBuffer;      // bit buffer handed back by the last refill or long-code decode
  int32_t BitsLeft;        // valid bits in BitBuffer
  DecompressInfo* Info;    // the decompression object
  bool* EndWarned;         // the decoder's flag: premature end reported in this segment
};

// The bit buffer of the MCU being decoded. Kept in locals by the decoders; it travels through
// BitReader only across the out-of-line refill and long-code calls, so that the common path
// stays in registers.
struct BitState {
  uint32_t Buffer; // bits fetched but not yet consumed, the oldest highest
  int32_t Count;   // number of valid bits at the bottom of Buffer
};

// Derives the decoding table in *slot from table, allocating it in the image pool when *slot is
// null (T.81 Annex C, Figure C.2). Codes that do not fit their length are fatal 28.
void BuildDecodeTable(DecompressInfo* info, const HuffTable* table, HuffDecodeTable** slot);

// Checks that tableNo names a defined table among the four tables (fatal 49 otherwise) and
// builds it into slots[tableNo]; returns the decoding table.
HuffDecodeTable* PrepareDecodeTable(DecompressInfo* info, HuffTable* const* tables, int32_t tableNo,
                                    HuffDecodeTable** slots);

// Tops up the bit buffer a byte at a time to at least 15 bits, undoing byte stuffing (T.81
// F.1.2.3) and stopping at a marker; past the end of the segment it supplies zero bytes, with
// warning 113 once per segment, until wanted bits are there. The result is stored in reader;
// false when the source suspended.
bool RefillBits(BitReader& reader, uint32_t bitBuffer, int32_t bitsLeft, int32_t wanted);

// Decodes one symbol bit by bit from minLength bits on (T.81 F.2.2.3, Figure F.16); stores the
// bit buffer in reader. Returns the symbol, 0 with warning 114 for a code longer than 16 bits,
// or -1 when the source suspended.
int DecodeLongCode(BitReader& reader, uint32_t bitBuffer, int32_t bitsLeft,
                   const HuffDecodeTable* table, int32_t minLength);

// Restart processing common to both decoders: drops the bits left in the buffer (their whole
// bytes count as discarded) and reads the expected restart marker. False when suspended.
bool ReadRestart(DecompressInfo* info, int32_t& bitsLeft);

// ---------------------------------------------------------------------------------------------
// Inline fast paths

// Sign extension of an s-bit magnitude (T.81 Figure F.12), by category s = 0..15.
inline constexpr int32_t SignThreshold[16] = {0,   1,   2,   4,    8,    16,   32,   64,
                                              128, 256, 512, 1024, 2048, 4096, 8192, 16384};
inline constexpr int32_t SignOffset[16] = {
    0,       1 - 2,   1 - 4,    1 - 8,    1 - 16,   1 - 32,   1 - 64,    1 - 128,
    1 - 256, 1 - 512, 1 - 1024, 1 - 2048, 1 - 4096, 1 - 8192, 1 - 16384, 1 - 32768};

inline int32_t ExtendSign(int32_t value, int32_t category) {
  return value < SignThreshold[category] ? value + SignOffset[category] : value;
}

// Fills reader from the source and the decoder's saved bit buffer.
inline void LoadBitReader(DecompressInfo* info, BitReader& reader, BitState& bits,
                          uint32_t bitBuffer, int32_t bitsLeft, bool* endWarned) {
  reader.NextByte = info->Src->NextInputByte;
  reader.BytesLeft = info->Src->BytesInBuffer;
  reader.UnreadMarker = info->UnreadMarker;
  reader.BitBuffer = bitBuffer;
  reader.BitsLeft = bitsLeft;
  reader.Info = info;
  reader.EndWarned = endWarned;
  bits.Buffer = bitBuffer;
  bits.Count = bitsLeft;
}

// Writes the reader's source position and marker back; the caller saves bits itself.
inline void StoreBitReader(DecompressInfo* info, const BitReader& reader) {
  info->Src->NextInputByte = reader.NextByte;
  info->Src->BytesInBuffer = reader.BytesLeft;
  info->UnreadMarker = reader.UnreadMarker;
}

// RefillBits with its common case inline: plain data bytes taken straight from the source's
// buffer. Whatever that case cannot handle (an empty buffer, a 0xFF, a marker met before) is
// left to RefillBits, which carries on from the same state, so the outcome is the same.
inline bool FillBitBuffer(BitReader& reader, BitState& bits, int32_t wanted) {
  if (reader.UnreadMarker == 0) {
    while (bits.Count < kBitBufferMinFill && reader.BytesLeft > 0 && *reader.NextByte != 0xFF) {
      bits.Buffer = (bits.Buffer << 8) | *reader.NextByte++;
      reader.BytesLeft--;
      bits.Count += 8;
    }
    if (bits.Count >= kBitBufferMinFill) return true;
  }
  if (!RefillBits(reader, bits.Buffer, bits.Count, wanted)) return false;
  bits.Buffer = reader.BitBuffer;
  bits.Count = reader.BitsLeft;
  return true;
}

// Makes at least n bits (n <= 15) available; false when the source suspended.
inline bool EnsureBits(BitReader& reader, BitState& bits, int32_t n) {
  return bits.Count >= n || FillBitBuffer(reader, bits, n);
}

// Consumes the next n bits (1..16) and returns them as an unsigned number.
inline int32_t TakeBits(BitState& bits, int32_t n) {
  bits.Count -= n;
  return static_cast<int32_t>((bits.Buffer >> bits.Count) & ((1u << n) - 1));
}

// Decodes one Huffman symbol (T.81 F.2.2.3): one lookup for codes of up to 8 bits, the
// bit-serial path for longer ones. Returns -1 when the source suspended.
inline int DecodeSymbol(BitReader& reader, BitState& bits, const HuffDecodeTable* table) {
  int32_t minLength = kHuffLookaheadBits + 1;
  if (bits.Count < kHuffLookaheadBits) {
    if (!FillBitBuffer(reader, bits, 0)) return -1;
    if (bits.Count < kHuffLookaheadBits) minLength = 1; // end of data: no full look-ahead
  }
  if (minLength > 1) {
    const uint32_t look = (bits.Buffer >> (bits.Count - kHuffLookaheadBits)) & 0xFF;
    const int32_t length = table->LookLength[look];
    if (length != 0) {
      bits.Count -= length;
      return table->LookSymbol[look];
    }
  }
  const int symbol = DecodeLongCode(reader, bits.Buffer, bits.Count, table, minLength);
  bits.Buffer = reader.BitBuffer;
  bits.Count = reader.BitsLeft;
  return symbol;
}
