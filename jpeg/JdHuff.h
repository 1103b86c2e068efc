#pragma once
// Huffman decoding machinery shared by the sequential and the progressive entropy decoders: the
// derived decoding table, the bit reader over the data source with its refill, symbol decoding
// through a look-ahead table with a bit-serial path for longer codes, and sign extension.
//
// The bit reader has two modes. The careful mode is the reference reader of T.81 F.2.2.5 as this
// decoder defines it: it takes whole bytes (undoing byte stuffing) only when a request needs
// them, then until it holds at least 15 bits, stops at a marker and supplies zero bits past the
// end of the segment. Where the data source's buffer holds plain entropy-coded bytes (none of
// them 0xFF), the fast mode takes them 8 at a time into a 64-bit buffer and decodes with a 10-bit
// table that resolves most codes together with their magnitude bits. Where a byte-at-a-time
// reader would stand in the data, what it would have fetched and when, is visible: the source
// position and the bit count saved at the end of every MCU (the marker reader counts the bytes
// between the saved position and the next marker, and the whole bytes left in the buffer at a
// restart), and the points at which it would ask the source for more data (a suspension, a
// premature end of file). The fast mode therefore keeps, beside the bits it holds, the count of
// bits the careful reader would hold at the same point of the data (BitsLeft), and gives its
// read-ahead (whole plain bytes) back whenever it hands over to the careful mode and at the end
// of every MCU. Both modes thus decode the same bits, save the same state and ask the source for
// data at the same points. The fast mode also takes a stuffed zero (0xFF 0x00) as the data byte
// 0xFF, and notes which of its bytes were such pairs so that it can give them back; any other
// 0xFF (fill bytes or a marker) is passed by the careful mode.

#include "JSimd.h"
#include "JpegInternal.h"

#include <cstddef>
#include <cstdint>

// The per-symbol routines below must be inlined into the decoders' loops, where the bit buffer
// then lives in registers; left to itself the compiler keeps them out of line for their size.
#if defined(__GNUC__)
#define HUFF_INLINE inline __attribute__((always_inline))
#else
#define HUFF_INLINE inline
#endif

namespace vindral {

constexpr int kHuffLookaheadBits = 8;  // code bits resolved by one lookup of the careful mode
constexpr int kHuffMaxCodeLength = 16; // longest code of a T.81 Huffman table
constexpr int kBitBufferMinFill = 15;  // a careful refill tops the bit buffer up to at least this
constexpr int kHuffFastBits = 10;      // code and magnitude bits resolved by one fast lookup

// What a decoding table's fast lookups resolve besides the code: the magnitude bits that follow
// a DC category or an AC run/size symbol, or nothing.
enum class HuffUsage : uint8_t { CodesOnly, Dc, Ac };

// An entry of the fast look-ahead table, indexed by the next kHuffFastBits bits:
//   bits 0..7   the symbol
//   bits 8..12  the bits the entry accounts for: the code length, plus the magnitude bits when
//               they are resolved too; 0 when no code of up to kHuffFastBits bits prefixes them
//   bit 13      the magnitude bits are resolved: bits 21..31 hold the sign-extended value
//   bits 14..20 the row of kCountAfterSymbol for the careful reader's count: code length x 10 +
//               the magnitude bits resolved
constexpr uint32_t kFastConsumeShift = 8;
constexpr uint32_t kFastResolved = 1u << 13;
constexpr uint32_t kFastRowShift = 14;
constexpr uint32_t kFastValueShift = 21;
constexpr int32_t kFastRowsPerLength = 10; // magnitude bits 0..9 can be resolved with a code

constexpr int kHuffAcFastBits = 11; // code and magnitude bits resolved by one AC-step lookup

// An entry of the AC-step table of a HuffUsage::Ac table, indexed by the next kHuffAcFastBits
// bits, for codes whose magnitude bits follow within them; each says what one step of the AC
// walk (T.81 F.2.2.2) does; an entry whose code or magnitude reaches beyond them is 0:
//   bits 0..5   the bits it consumes, code and magnitude
//   bits 6..12  the advance of the zig-zag position past the coefficient: run + 1, or 65 for
//               a symbol that ends the block (size 0 other than sixteen zeros), so that the
//               position always ends beyond 63 then
//   bits 13..20 the row of AcStepTables::CountAfter: code length x 16 + magnitude bits
//   bits 21..31 the sign-extended value (0 for a symbol of size 0), stored at the zig-zag
//               position before the advanced one (AcStepTables::Zigzag maps those beyond 63 to 63)
// Placing the bits consumed lowest lets a decoder shift its bit buffer by the entry itself, and
// the row sits where (entry >> 8) & kAcStepRowBytes is its byte offset in AcStepTables::CountAfter.
constexpr uint32_t kAcStepConsumeMask = 63;
constexpr uint32_t kAcStepAdvanceShift = 6;
constexpr uint32_t kAcStepAdvanceMask = 127;
constexpr uint32_t kAcStepEndsBlock = 65; // the advance of a step that ends the block
constexpr uint32_t kAcStepRowShift = 13;
constexpr uint32_t kAcStepRowBytes = 255u << 5;
constexpr uint32_t kAcStepValueShift = 21;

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
  HuffUsage Usage;                             // what the fast entries resolve
  uint32_t Fast[1 << kHuffFastBits];           // by 10-bit look-ahead: the fast entries above
  uint32_t AcStep[1 << kHuffAcFastBits];       // by 11-bit look-ahead: the AC-step entries above,
                                               // built for HuffUsage::Ac only
};

// The bit buffer of the MCU being decoded. The decoders keep it in a local variable whose
// address is never taken, so that the common path stays in registers; it travels through
// BitReader only across the out-of-line routines. No two 32-bit fields are neighbours: the
// compiler would otherwise pack them into one vector register, with a transfer on every access.
struct BitState {
  uint64_t Buffer;     // bits held, the oldest at bit 63; below them zeros, or in the fast mode
                       // the leading bits of the byte at Next
  int32_t Held;        // valid bits at the top of Buffer
  const uint8_t* Next; // next unread byte of the source's buffer
  int32_t BitsLeft;    // bits a careful reader would hold at this point (<= Held); the
                       // difference is whole data bytes of fast-mode read-ahead
  int32_t Left;        // unread bytes from Next
  uint64_t Stuffed;    // by data byte the fast mode fetched, the latest lowest: 1 where it was
                       // a stuffed zero's 0xFF, two bytes of the source; read for the read-ahead
};

// A decoder's count of the bad codes (WrnHuffBadCode) of the MCU it is decoding. A try at the MCU
// after a suspension decodes the same bits as the tries before it, so that it meets the bad codes
// they reported first, in the same order, and reports only those beyond.
struct BadCodeCount {
  int32_t Warned; // reported in the MCU, by this try or earlier ones
  int32_t Seen;   // met by this try
};

// The rest of the bit reader's working state while one MCU is decoded.
struct BitReader {
  BitState State;         // the bit buffer, as handed to the careful routines
  int32_t UnreadMarker;   // marker met in the data, 0 while none
  DecompressInfo* Info;   // the decompression object
  bool* EndWarned;        // the decoder's flag: premature end reported in this segment
  BadCodeCount* BadCodes; // the decoder's count for the MCU being decoded
};

// Derives the decoding table in *slot from table, allocating it in the image pool when *slot is
// null (T.81 Annex C, Figure C.2); usage says what the fast entries also resolve. Codes that do
// not fit their length are ErrDhtCounts.
void BuildDecodeTable(DecompressInfo* info, const HuffTable* table, HuffDecodeTable** slot,
                      HuffUsage usage = HuffUsage::CodesOnly);

// Checks that tableNo names a defined table among the four tables (ErrNoHuffTable otherwise) and
// builds it into slots[tableNo] for usage; returns the decoding table.
HuffDecodeTable* PrepareDecodeTable(DecompressInfo* info, HuffTable* const* tables, int32_t tableNo,
                                    HuffDecodeTable** slots, HuffUsage usage);

// Restart processing common to both decoders: drops the bits left in the buffer (their whole
// bytes count as discarded) and reads the expected restart marker. False when suspended.
bool ReadRestart(DecompressInfo* info, int32_t& bitsLeft);

// The careful mode's routines, out of line; each works on reader.State (Held = BitsLeft) and
// returns false when the source suspended.

// Tops the buffer up a byte at a time to at least 15 bits, undoing byte stuffing (T.81 F.1.2.3)
// and stopping at a marker; past the end of the segment it supplies zero bytes, with WrnHitMarker
// once per segment, until wanted bits are there.
bool RefillBits(BitReader& reader, int32_t wanted);

// Decodes one symbol (T.81 F.2.2.3, Figure F.16): the 8-bit look-ahead, then bit by bit.
// Returns the symbol, 0 with WrnHuffBadCode for a code longer than 16 bits, or -1 when suspended.
int DecodeSymbolCarefully(BitReader& reader, const HuffDecodeTable* table);

// Reports a bad code (WrnHuffBadCode) unless an earlier try at the same MCU did. Out of line and
// off the hot paths: only corrupt data comes here.
__attribute__((cold, noinline)) void WarnBadCode(BitReader& reader);

// Takes the next n bits (0..16) into value.
bool TakeBitsCarefully(BitReader& reader, int32_t n, int32_t& value);

// The fast mode's refill where the next 8 bytes are not all plain, out of line: tops the buffer
// in reader.State up from the source's buffer a byte at a time, taking stuffed zeros, up to any
// other 0xFF or the end of the buffer. True when it then holds kFastMinHeld bits; otherwise the
// read-ahead is given back and the mode is careful.
bool FillFastBytes(BitReader& reader);

// ---------------------------------------------------------------------------------------------
// Inline fast paths

// Bits the fast mode holds before every symbol or bits request: after a code of up to 16 bits
// it still holds the 22 bits a careful refill may reach, so that the careful reader never holds
// a byte the fast one has not fetched, and enough for the 15 magnitude bits that may follow.
constexpr int32_t kFastMinHeld = 38;

// Sign extension of an s-bit magnitude (T.81 Figure F.12), by category s = 0..15.
inline constexpr int32_t SignThreshold[16] = {0,   1,   2,   4,    8,    16,   32,   64,
                                              128, 256, 512, 1024, 2048, 4096, 8192, 16384};
inline constexpr int32_t SignOffset[16] = {
    0,       1 - 2,   1 - 4,    1 - 8,    1 - 16,   1 - 32,   1 - 64,    1 - 128,
    1 - 256, 1 - 512, 1 - 1024, 1 - 2048, 1 - 4096, 1 - 8192, 1 - 16384, 1 - 32768};

inline int32_t ExtendSign(int32_t value, int32_t category) {
  return value < SignThreshold[category] ? value + SignOffset[category] : value;
}

// The careful reader's bit count after a refill for a request of need bits (T.81 F.2.2.5 as the
// careful mode does it): bytes are added while fewer than 15 bits are held.
constexpr int32_t CarefulCountFor(int32_t held, int32_t need) {
  return held < need ? held + ((kBitBufferMinFill + 7 - held) & ~7) : held;
}

// The careful reader's bit count after the requests of one symbol of length codeLength (17 for
// a code matching no length), by its count before: the 8-bit look-ahead, then for longer codes
// the 9-bit request and one bit at a time.
struct CountAfterCodeTable {
  uint8_t Entries[kHuffMaxCodeLength + 2][32]; // by code length 1..17, then count 0..31
  constexpr CountAfterCodeTable() : Entries{} {
    for (int32_t length = 1; length <= kHuffMaxCodeLength + 1; length++) {
      for (int32_t count = 0; count < 32; count++) {
        int32_t c = CarefulCountFor(count, kHuffLookaheadBits);
        if (length <= kHuffLookaheadBits) {
          c -= length;
        } else {
          c = CarefulCountFor(c, kHuffLookaheadBits + 1) - (kHuffLookaheadBits + 1);
          for (int32_t bit = kHuffLookaheadBits + 1; bit < length; bit++) {
            c = CarefulCountFor(c, 1) - 1;
          }
        }
        Entries[length][count] = static_cast<uint8_t>(c);
      }
    }
  }
};
inline constexpr CountAfterCodeTable kCountAfterCode{};

// The careful reader's bit count after a request of n = 0..16 bits, by its count before.
struct CountAfterBitsTable {
  uint8_t Entries[kHuffMaxCodeLength + 1][32]; // by request 0..16, then count 0..31
  constexpr CountAfterBitsTable() : Entries{} {
    for (int32_t n = 0; n <= kHuffMaxCodeLength; n++) {
      for (int32_t count = 0; count < 32; count++) {
        Entries[n][count] = static_cast<uint8_t>(CarefulCountFor(count, n) - n);
      }
    }
  }
};
inline constexpr CountAfterBitsTable kCountAfterBits{};

// The careful reader's bit count after a fast entry (a code of up to kHuffFastBits bits, then
// the magnitude bits it resolves), by the entry's row and the count before: the two tables above
// in one lookup.
struct CountAfterSymbolTable {
  uint8_t Entries[(kHuffFastBits + 1) * kFastRowsPerLength][32]; // by row, then count 0..31
  constexpr CountAfterSymbolTable() : Entries{} {
    for (int32_t length = 1; length <= kHuffFastBits; length++) {
      for (int32_t size = 0; size < kFastRowsPerLength; size++) {
        for (int32_t count = 0; count < 32; count++) {
          Entries[length * kFastRowsPerLength + size][count] =
              kCountAfterBits.Entries[size][kCountAfterCode.Entries[length][count]];
        }
      }
    }
  }
};
inline constexpr CountAfterSymbolTable kCountAfterSymbol{};

// What an AC step needs besides its entry, together so that one base address reaches both.
struct AcStepTables {
  // ZigzagToNatural in bytes and extended to 128 entries (64..127 are 63), for the positions up
  // to 63 + kAcStepEndsBlock.
  uint8_t Zigzag[128];
  // The careful reader's bit count after an entry, by its row (code length x 16 + magnitude
  // bits) and the count before.
  uint8_t CountAfter[(kHuffAcFastBits + 1) * 16][32];
  constexpr AcStepTables() : Zigzag{}, CountAfter{} {
    constexpr uint8_t order[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                   12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                   35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                   58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
    for (int i = 0; i < 128; i++) Zigzag[i] = i < 64 ? order[i] : 63;
    for (int32_t length = 1; length <= kHuffAcFastBits; length++) {
      for (int32_t size = 0; size + length <= kHuffAcFastBits; size++) {
        for (int32_t count = 0; count < 32; count++) {
          CountAfter[length * 16 + size][count] =
              kCountAfterBits.Entries[size][kCountAfterCode.Entries[length][count]];
        }
      }
    }
  }
};
inline constexpr AcStepTables kAcStepTables{};

// Big-endian 8 bytes from p.
inline uint64_t LoadBigEndian64(const uint8_t* p) {
  uint64_t x = 0;
  for (int i = 0; i < 8; i++) x = (x << 8) | p[i];
  return x;
}

// Whether any byte of x is 0xFF.
inline bool HasByteFF(uint64_t x) {
  const uint64_t t = ~x;
  return ((t - 0x0101010101010101ull) & ~t & 0x8080808080808080ull) != 0;
}

// Fills the reader from the source and the decoder's saved bit buffer, in the careful mode, for
// a try at an MCU; badCodes is the decoder's count of the MCU's bad codes.
inline void LoadBitReader(DecompressInfo* info, BitReader& reader, BitState& bits,
                          uint32_t bitBuffer, int32_t bitsLeft, bool* endWarned,
                          BadCodeCount* badCodes) {
  reader.UnreadMarker = info->UnreadMarker;
  reader.Info = info;
  reader.EndWarned = endWarned;
  reader.BadCodes = badCodes;
  badCodes->Seen = 0;
  bits.Buffer = bitsLeft > 0 ? uint64_t{bitBuffer} << (64 - bitsLeft) : 0;
  bits.Held = bitsLeft;
  bits.BitsLeft = bitsLeft;
  bits.Next = info->Src->NextInputByte;
  bits.Left = info->Src->BytesInBuffer;
  bits.Stuffed = 0;
}

// Hands the fast mode's read-ahead back: the buffer then holds what a careful reader would, and
// the mode is careful. The read-ahead is the latest data bytes fetched, one for each 8 bits, each
// one source byte or two for a stuffed zero; in the careful mode there is none.
HUFF_INLINE void GiveBack(BitState& bits) {
  const int32_t bytes = (bits.Held - bits.BitsLeft) >> 3;
  int32_t sourceBytes = bytes;
  if (bits.Stuffed != 0) {
    sourceBytes += __builtin_popcountll(bits.Stuffed & ((uint64_t{1} << bytes) - 1));
    bits.Stuffed >>= bytes;
  }
  bits.Next -= sourceBytes;
  bits.Left += sourceBytes;
  bits.Buffer = bits.BitsLeft > 0 ? bits.Buffer & (~uint64_t{0} << (64 - bits.BitsLeft)) : 0;
  bits.Held = bits.BitsLeft;
}

// Ends an MCU: gives back the read-ahead and writes the source position, the marker and the bit
// buffer back in the careful reader's form.
HUFF_INLINE void StoreBitReader(DecompressInfo* info, const BitReader& reader, BitState& bits,
                                uint32_t& bitBuffer, int32_t& bitsLeft) {
  GiveBack(bits);
  info->Src->NextInputByte = bits.Next;
  info->Src->BytesInBuffer = bits.Left;
  info->UnreadMarker = reader.UnreadMarker;
  bitBuffer = bits.Held > 0 ? static_cast<uint32_t>(bits.Buffer >> (64 - bits.Held)) : 0;
  bitsLeft = bits.Held;
}

// Tops the fast mode's bits up from the next 8 source bytes when none of them is 0xFF: whole bytes
// up to 56..63 bits; the bits below them are those of the next byte, which a later refill puts
// there again. False, with nothing taken, where fewer than 8 bytes are left or one is 0xFF.
HUFF_INLINE bool RefillFromPlainWord(BitState& bits) {
  if (bits.Left < 8) return false;
  const uint64_t word = LoadBigEndian64(bits.Next);
  if (HasByteFF(word)) return false;
  bits.Buffer |= word >> bits.Held;
  const int32_t bytes = (63 - bits.Held) >> 3;
  bits.Next += bytes;
  bits.Left -= bytes;
  bits.Held += bytes * 8;
  bits.Stuffed <<= bytes;
  return true;
}

// Makes sure the fast mode can serve the next request: enters it where no marker has been met
// and tops the buffer up to kFastMinHeld bits. False when this cannot be done from the source's
// buffer; the reader is then in the careful mode.
HUFF_INLINE bool ReadyFast(BitReader& reader, BitState& bits) {
  if (bits.Held >= kFastMinHeld) return true; // only the fast mode holds that many
  // The careful reader sets UnreadMarker; nothing is read past a marker.
  if (reader.UnreadMarker != 0) return false;
  if (RefillFromPlainWord(bits)) return true;
  reader.State = bits;
  const bool ok = FillFastBytes(reader);
  bits = reader.State;
  return ok;
}

// Drops n bits in the fast mode.
HUFF_INLINE void DropBits(BitState& bits, int32_t n) {
  bits.Buffer <<= n;
  bits.Held -= n;
}

// The next n bits (1..16) in the fast mode, without dropping them.
HUFF_INLINE int32_t PeekBits(const BitState& bits, int32_t n) {
  return static_cast<int32_t>(bits.Buffer >> (64 - n));
}

// Runs a careful routine on bits through reader.
template <typename Routine>
HUFF_INLINE bool Carefully(BitReader& reader, BitState& bits, Routine routine) {
  reader.State = bits;
  const bool ok = routine(reader);
  bits = reader.State;
  return ok;
}

// Takes the next n bits (0..16) as an unsigned number; false when the source suspended.
HUFF_INLINE bool TakeBits(BitReader& reader, BitState& bits, int32_t n, int32_t& value) {
  if (ReadyFast(reader, bits)) {
    bits.BitsLeft = kCountAfterBits.Entries[n][bits.BitsLeft];
    value = n == 0 ? 0 : PeekBits(bits, n);
    DropBits(bits, n);
    return true;
  }
  return Carefully(reader, bits,
                   [n, &value](BitReader& r) { return TakeBitsCarefully(r, n, value); });
}

// Decodes a code longer than the fast table resolves, in the fast mode with kFastMinHeld bits
// held in reader.State: bit by bit from length 11 on (T.81 Figure F.16). Returns the symbol; a
// code longer than 16 bits drops 17 bits and gives 0 with WrnHuffBadCode.
int DecodeLongCodeFast(BitReader& reader, const HuffDecodeTable* table);

// DecodeLongCodeFast on bits.
HUFF_INLINE int DecodeLongCode(BitReader& reader, BitState& bits, const HuffDecodeTable* table) {
  reader.State = bits;
  const int symbol = DecodeLongCodeFast(reader, table);
  bits = reader.State;
  return symbol;
}

// Drops the bits of a fast entry with consume bits and counts them for the careful reader.
HUFF_INLINE void DropEntry(BitState& bits, uint32_t entry, int32_t consume) {
  bits.BitsLeft = kCountAfterSymbol.Entries[(entry >> kFastRowShift) & 127][bits.BitsLeft];
  DropBits(bits, consume);
}

// The outcome of DecodeValue: a symbol and the sign-extended value its magnitude bits carry.
struct DecodedValue {
  int32_t Symbol; // the symbol, -1 when the source suspended
  int32_t Value;  // the value of its magnitude bits, 0 when it has none
};

// Decodes a symbol and its magnitude bits together (T.81 F.2.2.1, F.2.2.2) with a table built for
// HuffUsage::Dc (the category is the symbol) or HuffUsage::Ac (its low four bits). A DC category
// above 15 lies outside the sign tables and beyond what a refill guarantees; it cannot occur in
// 8-bit data and is taken as a bad code (WrnHuffBadCode) with no bits and a zero value.
HUFF_INLINE DecodedValue DecodeValue(BitReader& reader, BitState& bits,
                                     const HuffDecodeTable* table) {
  int32_t symbol;
  if (ReadyFast(reader, bits)) {
    const uint32_t entry = table->Fast[PeekBits(bits, kHuffFastBits)];
    const int32_t consume = static_cast<int32_t>((entry >> kFastConsumeShift) & 31);
    if (consume != 0) {
      DropEntry(bits, entry, consume);
      // The common case: code and magnitude in one lookup.
      if (entry & kFastResolved) {
        return {static_cast<int32_t>(entry & 0xFF), static_cast<int32_t>(entry) >> kFastValueShift};
      }
      symbol = static_cast<int32_t>(entry & 0xFF);
    } else {
      symbol = DecodeLongCode(reader, bits, table);
    }
  } else {
    symbol = -1;
    Carefully(reader, bits, [table, &symbol](BitReader& r) {
      symbol = DecodeSymbolCarefully(r, table);
      return symbol >= 0;
    });
    if (symbol < 0) return {-1, 0};
  }
  const int32_t size = table->Usage == HuffUsage::Ac ? (symbol & 15) : symbol;
  if (size == 0) return {symbol, 0};
  if (size > 15) {
    WarnBadCode(reader);
    return {symbol, 0};
  }
  int32_t value;
  if (!TakeBits(reader, bits, size, value)) return {-1, 0};
  return {symbol, ExtendSign(value, size)};
}

// ---------------------------------------------------------------------------------------------
// Past the end of a segment's data
//
// Once a request of the careful reader has found no more data in a restart interval (a marker
// met, the premature end reported), it answers every further request with zero bits and says
// nothing more until the next restart (RefillBits). From there on every block of the interval
// decodes from the same bits, so that a decoder may work out what they do without reading them:
// the zero code of each table, and the bits the blocks take. Fewer than 8 zero bits are then
// held, and how many does not matter to anything that follows: a request beyond them is served
// zeros without a message, and a restart or the scan's end drops them without counting a byte.

// The code all zero bits decode to: canonical codes start at zero (T.81 Figure C.2), so it is
// the first code of the shortest length, with the table's first symbol.
struct ZeroCode {
  int32_t Symbol; // the symbol
  int32_t Length; // its code length; 0 for a table without codes, where zero bits are a bad code
};
ZeroCode ZeroCodeOf(const HuffDecodeTable* table);

// Whether the reader is past the end of its segment's data: a marker met, the premature end
// reported in this restart interval, and only zero bits held (in the careful mode, which is the
// only one once a marker has been met).
HUFF_INLINE bool PastDataEnd(const BitReader& reader, const BitState& bits) {
  return reader.UnreadMarker != 0 && *reader.EndWarned && bits.Buffer == 0;
}

// PastDataEnd for a block or MCU about to request bits, which also holds where a restart has
// just begun an interval past the data's end (a marker met, no bit held): its first request
// finds no data and reports the premature end, which is reported (or where it would only be
// counted, counted) here instead, before any other message of the block could come.
inline bool ReachPastDataEnd(BitReader& reader, const BitState& bits) {
  if (reader.UnreadMarker == 0 || bits.Buffer != 0) return false;
  if (*reader.EndWarned) return true;
  if (bits.Held != 0) return false;
  *reader.EndWarned = true;
  if (WarningsOnlyCounted(reader.Info)) {
    CountWarnings(reader.Info, 1);
  } else {
    ReportWarning(reader.Info, WrnHitMarker);
  }
  return true;
}

// The bits held after zero bits have served requests of taken bits in all from bits: the careful
// reader adds a zero byte whenever a request finds too few.
inline void TakeZeroBits(BitState& bits, int64_t taken) {
  const int64_t missing = taken - bits.Held;
  bits.Held = missing <= 0 ? bits.Held - static_cast<int32_t>(taken)
                           : static_cast<int32_t>((8 - missing % 8) % 8);
  bits.BitsLeft = bits.Held;
}

// The DC difference zero bits give with a table whose zero code has category zeroDc.Symbol
// (at most 15): its magnitude bits are zeros too (T.81 Figure F.12).
inline int32_t ZeroDcDifference(const ZeroCode& zeroDc) {
  return zeroDc.Symbol == 0 ? 0 : ExtendSign(0, zeroDc.Symbol);
}

// The most blocks a decode may take from zero bits where they write coefficients, as a multiple
// of the frame's blocks: a real file has a scan or two cut short (a cut file just one), none
// longer than the frame, but a file of many scans that all end at once would cost the frame's
// time for every scan. Blocks whose zero bits change nothing are passed without cost and not
// counted.
constexpr uint64_t kZeroTailFrames = 4;

// The allowance of a decode of info's frame: kZeroTailFrames times its blocks, all components.
uint64_t ZeroTailAllowance(const DecompressInfo* info);

// Takes blocks from a decode's allowance; ErrZeroTailTooLong where they are more than is left.
void SpendZeroTail(DecompressInfo* info, uint64_t& allowance, uint32_t blocks);

// The zig-zag positions (bits 0..63) of the block's nonzero coefficients, as the progressive
// refinement finds them: the portable form, and the vector form this build holds beside it.
uint64_t NonzeroPositionsPortable(const Block& block);
#if VINDRAL_SIMD_SSE2
uint64_t NonzeroPositionsSse2(const Block& block);
#endif

// ---------------------------------------------------------------------------------------------
// Restart-marker bands (JdBands.cpp): restart intervals of a sequential scan decoded on other
// threads, each by a decoder of its own.

// Room for a sequential decoder beside the image's own.
struct SequentialDecoderCopy {
  alignas(std::max_align_t) unsigned char Bytes[512];
};

// Whether info's entropy decoder is the sequential one.
bool IsSequentialDecoder(const DecompressInfo* info);

// Makes copy a sequential decoder with the tables of info's (the sequential one) and a state of
// its own, which StartRestartInterval sets.
EntropyDecoder* CopySequentialDecoder(const DecompressInfo* info, SequentialDecoderCopy& copy);

// Sets info's sequential decoder as a restart leaves it: no bits held, the DC predictions zero,
// a whole interval to go.
void StartRestartInterval(DecompressInfo* info);

// The bits info's sequential decoder holds and has not decoded.
int32_t HeldBits(const DecompressInfo* info);

// Sets info's sequential decoder as at the end of a restart interval that left no whole byte in
// its buffer: its next MCU reads the restart marker first.
void AwaitRestart(DecompressInfo* info);

} // namespace vindral
