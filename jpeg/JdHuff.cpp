// Huffman entropy decoding of sequential scans (T.81 Annex F, F.2.2), and the table builder and
// bit reader that the progressive decoder shares.

#include "JdHuff.h"

#include "JAddonMessages.h"
#include "JdMarker.h"

#include <algorithm>
#include <limits>
#include <new>

namespace vindral {

namespace {

// The sequential decoder's record.
struct HuffDecoder {
  EntropyDecoder pub;                        // the operations the coefficient controller calls
  uint32_t BitBuffer;                        // bits fetched but not yet consumed
  int32_t BitsLeft;                          // valid bits in BitBuffer
  bool EndWarned;                            // premature end reported in this restart segment
  BadCodeCount BadCodes;                     // WrnHuffBadCode in the MCU being decoded
  int32_t LastDcValue[kMaxCompsInScan];      // DC predictor by position in the scan
  uint32_t RestartsToGo;                     // MCUs left before the next restart marker
  HuffDecodeTable* DcTables[kNumHuffTables]; // by DC table slot; null until first built
  HuffDecodeTable* AcTables[kNumHuffTables]; // by AC table slot; null until first built
  // By block of the MCU, the tables of its component, set at scan start: one load from the block
  // to its table where a branch mispredicted at the end of the previous block waits for it.
  const HuffDecodeTable* BlockDc[kMaxBlocksInMcu];
  const HuffDecodeTable* BlockAc[kMaxBlocksInMcu];
  uint64_t ZeroTailLeft; // blocks the decode may still take from zero bits (SpendZeroTail)
};

HuffDecoder* DecoderOf(DecompressInfo* info) {
  return reinterpret_cast<HuffDecoder*>(info->Entropy);
}

// Decodes the AC coefficients of one block (T.81 F.2.2.2), storing them in natural order when
// Store is set and only consuming their bits otherwise.
template <bool Store>
bool DecodeAcCoefficients(BitReader& reader, BitState& bits, const HuffDecodeTable* table,
                          Block& block) {
  for (int32_t k = 1; k < kDctSize2; k++) {
    const DecodedValue coef = DecodeValue(reader, bits, table);
    if (coef.Symbol < 0) return false;
    const int32_t r = coef.Symbol >> 4;
    if ((coef.Symbol & 15) != 0) {
      k += r; // at most 78: ZigzagToNatural maps 64..79 to 63
      if constexpr (Store) block[ZigzagToNatural[k]] = coef.Value;
    } else {
      if (r != 15) break; // end of block
      k += 15;            // sixteen zeros
    }
  }
  return true;
}

// The state of a decoder at the start of a restart interval, its bits aside.
void ResetInterval(DecompressInfo* info, HuffDecoder* decoder) {
  for (int32_t ci = 0; ci < info->CompsInScan; ci++) decoder->LastDcValue[ci] = 0;
  decoder->RestartsToGo = info->RestartInterval;
  decoder->EndWarned = false;
  decoder->BadCodes = {};
}

// Resets the decoder at a restart marker (T.81 F.2.2.1, E.2.4); false when suspended.
bool HandleRestart(DecompressInfo* info) {
  HuffDecoder* decoder = DecoderOf(info);
  if (!ReadRestart(info, decoder->BitsLeft)) return false;
  ResetInterval(info, decoder);
  return true;
}

// Decodes one MCU past the end of its segment's data (PastDataEnd): each block decodes as the
// careful reader would decode zero bits, code by code, without reading them: the DC table's zero
// code with zero magnitude bits, and the AC table's zero code until the block is full or that
// code ends it. False, with nothing changed, where a zero code would be a bad code (a table
// without codes, a DC category above 15): the bit reader then decodes the MCU.
bool DecodeZeroTailMcu(DecompressInfo* info, HuffDecoder* decoder, BlockRow* mcuData,
                       BitState& bits, int32_t* lastDc) {
  ZeroCode dcCodes[kMaxBlocksInMcu], acCodes[kMaxBlocksInMcu];
  for (int32_t b = 0; b < info->BlocksInMcu; b++) {
    dcCodes[b] = ZeroCodeOf(decoder->BlockDc[b]);
    acCodes[b] = ZeroCodeOf(decoder->BlockAc[b]);
    if (dcCodes[b].Length == 0 || dcCodes[b].Symbol > 15 || acCodes[b].Length == 0) return false;
  }
  int64_t taken = 0;
  for (int32_t b = 0; b < info->BlocksInMcu; b++) {
    const int32_t ci = info->McuMembership[b];
    const ComponentInfo* comp = info->CurCompInfo[ci];
    Block& block = *mcuData[b];
    const ZeroCode dc = dcCodes[b];
    const ZeroCode ac = acCodes[b];

    taken += dc.Length + dc.Symbol;
    const bool storeAc = comp->ComponentNeeded && comp->DctScaledSize > 1;
    if (comp->ComponentNeeded) {
      lastDc[ci] += ZeroDcDifference(dc);
      block[0] = lastDc[ci];
    }
    // The AC loop of DecodeAcCoefficients with the one symbol all zero bits give.
    const int32_t r = ac.Symbol >> 4, size = ac.Symbol & 15;
    const int32_t value = size == 0 ? 0 : ExtendSign(0, size);
    for (int32_t k = 1; k < kDctSize2; k++) {
      taken += ac.Length + size;
      if (size != 0) {
        k += r;
        if (storeAc) block[ZigzagToNatural[k]] = value;
      } else {
        if (r != 15) break;
        k += 15;
      }
    }
  }
  TakeZeroBits(bits, taken);
  return true;
}

// Bits the fast mode holds before a DC or AC step that one lookup resolves: such a step takes at
// most kHuffAcFastBits bits, and the careful reader never holds more than 22 (a refill stops at
// 15 or more), so that it still holds no byte the fast one has not fetched.
constexpr int32_t kStepMinHeld = kHuffAcFastBits + kBitBufferMinFill + 7;
static_assert(kHuffFastBits <= kHuffAcFastBits && kStepMinHeld <= kFastMinHeld);

// Tops bits up in the fast mode from 8 plain bytes when it holds fewer than kStepMinHeld;
// false where that cannot be done so (readable clear: a marker has been met). Where it holds
// fewer than kFastMinHeld, DecodeValue then tops up again as ReadyFast does.
HUFF_INLINE bool TopUpForStep(BitState& bits, bool readable) {
  if (bits.Held >= kStepMinHeld) return true;
  if (!readable) return false;
  return RefillFromPlainWord(bits);
}

// Decodes the blocks of one MCU (T.81 F.2.2.1, F.2.2.2) from state into mcuData and lastDc, as
// DecodeValue and DecodeAcCoefficients would. Where the fast mode can go on from plain bytes in
// the source's buffer, a DC symbol with its magnitude is one Fast lookup and an AC step one
// AcStep lookup, on a local copy of the bit state that stays in registers; anything else (a
// longer code or magnitude, a refill across a 0xFF or the buffer's end, the careful mode) is one
// symbol through DecodeValue on state. Storing the zero of a sixteen zeros or an end of block is
// harmless: the block arrives zeroed and the position lies beyond every one stored so far (a
// store at 63 or beyond ends the walk). False when the source suspended.
__attribute__((noinline)) bool DecodeMcuBlocks(DecompressInfo* info, const HuffDecoder* decoder,
                                               BlockRow* mcuData, BitReader& reader,
                                               BitState& state, int32_t* lastDc) {
  const uint8_t* const acCountRows = &kAcStepTables.CountAfter[0][0];
  BitState bits = state;
  bool readable = reader.UnreadMarker == 0; // nothing is read past a marker
  for (int32_t b = 0; b < info->BlocksInMcu; b++) {
    const int32_t ci = info->McuMembership[b];
    const ComponentInfo* comp = info->CurCompInfo[ci];
    Coef* const out = *mcuData[b];

    // The DC difference.
    const HuffDecodeTable* dcTable = decoder->BlockDc[b];
    int32_t diff;
    const uint32_t dcEntry =
        TopUpForStep(bits, readable) ? dcTable->Fast[PeekBits(bits, kHuffFastBits)] : 0;
    if (dcEntry & kFastResolved) {
      bits.BitsLeft = kCountAfterSymbol.Entries[(dcEntry >> kFastRowShift) & 127][bits.BitsLeft];
      DropBits(bits, static_cast<int32_t>((dcEntry >> kFastConsumeShift) & 31));
      diff = static_cast<int32_t>(dcEntry) >> kFastValueShift;
    } else {
      state = bits;
      const DecodedValue dc = DecodeValue(reader, state, dcTable);
      bits = state;
      readable = reader.UnreadMarker == 0;
      if (dc.Symbol < 0) return false;
      diff = dc.Value;
    }

    const HuffDecodeTable* acTable = decoder->BlockAc[b];
    if (!comp->ComponentNeeded || comp->DctScaledSize <= 1) {
      if (comp->ComponentNeeded) {
        lastDc[ci] += diff;
        out[0] = lastDc[ci];
      }
      state = bits;
      const bool done = DecodeAcCoefficients<false>(reader, state, acTable, *mcuData[b]);
      bits = state;
      readable = reader.UnreadMarker == 0;
      if (!done) return false;
      continue;
    }
    lastDc[ci] += diff;
    out[0] = lastDc[ci];

    // The AC coefficients, stored.
    const uint32_t* const steps = acTable->AcStep;
    size_t k = 1; // zig-zag position of the next coefficient; size_t spares index widening
    for (;;) {
      const uint32_t entry =
          TopUpForStep(bits, readable) ? steps[PeekBits(bits, kHuffAcFastBits)] : 0;
      const uint32_t consume = entry & kAcStepConsumeMask;
      if (consume != 0) {
        bits.BitsLeft = acCountRows[((entry >> 8) & kAcStepRowBytes) +
                                    size_t{static_cast<uint32_t>(bits.BitsLeft)}];
        DropBits(bits, static_cast<int32_t>(consume));
        k += (entry >> kAcStepAdvanceShift) & kAcStepAdvanceMask;
        out[kAcStepTables.Zigzag[k - 1]] = static_cast<int32_t>(entry) >> kAcStepValueShift;
        if (k >= kDctSize2) break;
        continue;
      }
      state = bits;
      const DecodedValue coef = DecodeValue(reader, state, acTable);
      bits = state;
      readable = reader.UnreadMarker == 0;
      if (coef.Symbol < 0) return false;
      const uint32_t r = static_cast<uint32_t>(coef.Symbol) >> 4;
      if ((coef.Symbol & 15) != 0) {
        k += r; // at most 78: ZigzagToNatural maps 64..79 to 63
        out[ZigzagToNatural[k]] = coef.Value;
      } else {
        if (r != 15) break; // end of block
        k += 15;            // sixteen zeros
      }
      if (++k >= kDctSize2) break;
    }
  }
  state = bits;
  return true;
}

// Decodes one MCU into mcuData (T.81 F.2.2). The blocks arrive zeroed; nothing permanent
// changes unless the whole MCU has been decoded.
bool DecodeMcu(DecompressInfo* info, BlockRow* mcuData) {
  HuffDecoder* decoder = DecoderOf(info);
  if (info->RestartInterval != 0 && decoder->RestartsToGo == 0) {
    if (!HandleRestart(info)) return false;
  }

  BitReader reader;
  BitState bits;
  LoadBitReader(info, reader, bits, decoder->BitBuffer, decoder->BitsLeft, &decoder->EndWarned,
                &decoder->BadCodes);
  int32_t lastDc[kMaxCompsInScan];
  for (int i = 0; i < kMaxCompsInScan; i++) lastDc[i] = decoder->LastDcValue[i];

  // A cut file's missing rest: a shortcut that decodes what the bit reader would.
  const bool pastDataEnd = ReachPastDataEnd(reader, bits);
  if (pastDataEnd) SpendZeroTail(info, decoder->ZeroTailLeft, info->BlocksInMcu);
  if (!(pastDataEnd && DecodeZeroTailMcu(info, decoder, mcuData, bits, lastDc)) &&
      !DecodeMcuBlocks(info, decoder, mcuData, reader, bits, lastDc)) {
    return false;
  }

  StoreBitReader(info, reader, bits, decoder->BitBuffer, decoder->BitsLeft);
  for (int i = 0; i < kMaxCompsInScan; i++) decoder->LastDcValue[i] = lastDc[i];
  decoder->RestartsToGo--;
  decoder->BadCodes = {};
  return true;
}

// Prepares for a sequential scan: checks its parameters and builds its tables.
void StartPass(DecompressInfo* info) {
  HuffDecoder* decoder = DecoderOf(info);
  if (info->Ss != 0 || info->Se != kDctSize2 - 1 || info->Ah != 0 || info->Al != 0) {
    ReportWarning(info, WrnNotSequential);
  }
  for (int32_t ci = 0; ci < info->CompsInScan; ci++) {
    const ComponentInfo* comp = info->CurCompInfo[ci];
    const int32_t dcNo = comp->DcTblNo;
    const int32_t acNo = comp->AcTblNo;
    PrepareDecodeTable(info, info->DcHuffTblPtrs, dcNo, decoder->DcTables, HuffUsage::Dc);
    PrepareDecodeTable(info, info->AcHuffTblPtrs, acNo, decoder->AcTables, HuffUsage::Ac);
    decoder->LastDcValue[ci] = 0;
  }
  for (int32_t b = 0; b < info->BlocksInMcu; b++) {
    const ComponentInfo* comp = info->CurCompInfo[info->McuMembership[b]];
    decoder->BlockDc[b] = decoder->DcTables[comp->DcTblNo];
    decoder->BlockAc[b] = decoder->AcTables[comp->AcTblNo];
  }
  decoder->BitsLeft = 0;
  decoder->BitBuffer = 0;
  decoder->EndWarned = false;
  decoder->BadCodes = {};
  decoder->RestartsToGo = info->RestartInterval;
}

} // namespace

namespace {

// AC-step entries: every kHuffAcFastBits-bit value that starts with a code whose magnitude bits
// follow within it, with what that step of the AC walk does; the rest stay 0.
void BuildAcStepEntries(HuffDecodeTable* dtbl, const HuffTable* table, const uint32_t* codes) {
  for (uint32_t& e : dtbl->AcStep) e = 0;
  int32_t p = 0;
  for (int32_t l = 1; l <= kHuffAcFastBits; l++) {
    for (int32_t i = 0; i < table->CodeCounts[l]; i++, p++) {
      const uint32_t symbol = table->Symbols[p];
      const int32_t free = kHuffAcFastBits - l; // look-ahead bits after the code
      const int32_t size = static_cast<int32_t>(symbol & 15);
      if (size > free) continue;
      const uint32_t run = symbol >> 4;
      const bool endsBlock = size == 0 && run != 15;
      const uint32_t base = codes[p] << free;
      for (uint32_t j = 0; j < (1u << free); j++) {
        const int32_t magnitude = static_cast<int32_t>(j >> (free - size));
        const int32_t value = size == 0 ? 0 : ExtendSign(magnitude, size);
        dtbl->AcStep[base + j] = static_cast<uint32_t>(l + size) |
                                 (endsBlock ? kAcStepEndsBlock : run + 1) << kAcStepAdvanceShift |
                                 static_cast<uint32_t>(l * 16 + size) << kAcStepRowShift |
                                 static_cast<uint32_t>(value) << kAcStepValueShift;
      }
    }
  }
}

} // namespace

void BuildDecodeTable(DecompressInfo* info, const HuffTable* table, HuffDecodeTable** slot,
                      HuffUsage usage) {
  HuffDecodeTable* dtbl = *slot;
  if (dtbl == nullptr) {
    dtbl = static_cast<HuffDecodeTable*>(
        info->Mem->AllocSmall(info, PoolImage, sizeof(HuffDecodeTable)));
    *slot = dtbl;
  }
  dtbl->Source = table;
  dtbl->Usage = usage;

  // The code length of every symbol, in symbol order, ended by 0 (T.81 Figure C.1).
  uint8_t lengths[257];
  int32_t count = 0;
  for (int32_t l = 1; l <= kHuffMaxCodeLength; l++) {
    const int32_t n = table->CodeCounts[l];
    if (count + n > 256) ReportError(info, ErrDhtCounts);
    for (int32_t i = 0; i < n; i++) lengths[count++] = static_cast<uint8_t>(l);
  }
  lengths[count] = 0;

  // Canonical codes (T.81 Figure C.2). A code that outgrows its length means the counts do not
  // form a prefix code; such a table would index past the look-ahead tables and is refused.
  uint32_t codes[256];
  uint32_t code = 0;
  int32_t length = lengths[0];
  for (int32_t p = 0; lengths[p] != 0;) {
    while (lengths[p] == length) codes[p++] = code++;
    if (code > (1u << length)) ReportError(info, ErrDhtCounts);
    code <<= 1;
    length++;
  }

  // Decoding bounds by length (T.81 F.2.2.3).
  int32_t p = 0;
  for (int32_t l = 1; l <= kHuffMaxCodeLength; l++) {
    const int32_t n = table->CodeCounts[l];
    if (n != 0) {
      dtbl->FirstSymbol[l] = p;
      dtbl->FirstCode[l] = static_cast<int32_t>(codes[p]);
      p += n;
      dtbl->LastCode[l] = static_cast<int32_t>(codes[p - 1]);
    } else {
      dtbl->FirstSymbol[l] = 0;
      dtbl->FirstCode[l] = 0;
      dtbl->LastCode[l] = -1;
    }
  }
  dtbl->FirstSymbol[0] = dtbl->FirstCode[0] = dtbl->LastCode[0] = 0;
  dtbl->LastCode[kHuffMaxCodeLength + 1] = 0xFFFFF;

  // Look-ahead: every 8-bit value that starts with a code of up to 8 bits.
  for (int32_t& l : dtbl->LookLength) l = 0;
  for (uint8_t& s : dtbl->LookSymbol) s = 0;
  p = 0;
  for (int32_t l = 1; l <= kHuffLookaheadBits; l++) {
    for (int32_t i = 0; i < table->CodeCounts[l]; i++, p++) {
      const int32_t spread = 1 << (kHuffLookaheadBits - l);
      const int32_t base = static_cast<int32_t>(codes[p]) * spread;
      for (int32_t j = 0; j < spread; j++) {
        dtbl->LookLength[base + j] = l;
        dtbl->LookSymbol[base + j] = table->Symbols[p];
      }
    }
  }

  // Fast look-ahead: every 10-bit value that starts with a code of up to 10 bits, and where the
  // code's magnitude bits follow within the 10 bits, their value.
  for (uint32_t& e : dtbl->Fast) e = 0;
  p = 0;
  for (int32_t l = 1; l <= kHuffFastBits; l++) {
    for (int32_t i = 0; i < table->CodeCounts[l]; i++, p++) {
      const uint32_t symbol = table->Symbols[p];
      const int32_t free = kHuffFastBits - l; // look-ahead bits after the code
      int32_t size = -1;                      // magnitude bits, -1: not resolved
      if (usage == HuffUsage::Ac) size = static_cast<int32_t>(symbol & 15);
      if (usage == HuffUsage::Dc && symbol <= 15) size = static_cast<int32_t>(symbol);
      if (size > free) size = -1;
      const uint32_t base = codes[p] << free;
      for (uint32_t j = 0; j < (1u << free); j++) {
        uint32_t entry = symbol | static_cast<uint32_t>(l * kFastRowsPerLength) << kFastRowShift;
        if (size < 0) {
          entry |= static_cast<uint32_t>(l) << kFastConsumeShift;
        } else {
          const int32_t magnitude = static_cast<int32_t>(j >> (free - size));
          const int32_t value = size == 0 ? 0 : ExtendSign(magnitude, size);
          entry += static_cast<uint32_t>(size) << kFastRowShift;
          entry |= static_cast<uint32_t>(l + size) << kFastConsumeShift | kFastResolved |
                   static_cast<uint32_t>(value) << kFastValueShift;
        }
        dtbl->Fast[base + j] = entry;
      }
    }
  }
  if (usage == HuffUsage::Ac) BuildAcStepEntries(dtbl, table, codes);
}

HuffDecodeTable* PrepareDecodeTable(DecompressInfo* info, HuffTable* const* tables, int32_t tableNo,
                                    HuffDecodeTable** slots, HuffUsage usage) {
  if (tableNo < 0 || tableNo >= kNumHuffTables || tables[tableNo] == nullptr) {
    ReportError(info, ErrNoHuffTable, tableNo);
  }
  BuildDecodeTable(info, tables[tableNo], &slots[tableNo], usage);
  return slots[tableNo];
}

namespace {

// Takes the next byte of the source into x, refilling the buffer when it is empty; false when
// the source suspended.
inline bool NextSourceByte(DecompressInfo* info, BitState& bits, uint32_t& x) {
  if (bits.Left == 0) {
    if (!info->Src->FillInputBuffer(info)) return false;
    bits.Next = info->Src->NextInputByte;
    bits.Left = info->Src->BytesInBuffer;
  }
  bits.Left--;
  x = *bits.Next++;
  return true;
}

// Appends a byte below the bits held.
inline void AppendByte(BitState& bits, uint32_t x) {
  bits.Buffer |= uint64_t{x} << (56 - bits.Held);
  bits.Held += 8;
}

} // namespace

bool RefillBits(BitReader& reader, int32_t wanted) {
  DecompressInfo* info = reader.Info;
  BitState& bits = reader.State;
  while (bits.Held < kBitBufferMinFill) {
    uint32_t x = 0;
    bool haveByte = false;
    if (reader.UnreadMarker == 0) {
      if (!NextSourceByte(info, bits, x)) return false;
      if (x != 0xFF) {
        haveByte = true;
      } else {
        uint32_t y;
        do {
          if (!NextSourceByte(info, bits, y)) return false;
        } while (y == 0xFF);
        if (y == 0) {
          haveByte = true; // a stuffed zero: the data byte 0xFF
        } else {
          reader.UnreadMarker = static_cast<int32_t>(y);
        }
      }
    }
    if (!haveByte) {
      // No more data in this segment: zero bits, once warned, for what is still wanted.
      if (bits.Held >= wanted) break;
      if (!*reader.EndWarned) {
        *reader.EndWarned = true;
        ReportWarning(info, WrnHitMarker);
      }
      x = 0;
    }
    AppendByte(bits, x);
  }
  bits.BitsLeft = bits.Held;
  return true;
}

namespace {

// Takes one bit in the careful mode; false when suspended.
inline bool TakeBitCarefully(BitReader& reader, int32_t& bit) {
  BitState& bits = reader.State;
  if (bits.Held < 1 && !RefillBits(reader, 1)) return false;
  bit = static_cast<int32_t>(bits.Buffer >> 63);
  bits.Buffer <<= 1;
  bits.Held--;
  bits.BitsLeft = bits.Held;
  return true;
}

} // namespace

int DecodeSymbolCarefully(BitReader& reader, const HuffDecodeTable* table) {
  BitState& bits = reader.State;
  int32_t length = kHuffLookaheadBits + 1;
  if (bits.Held < kHuffLookaheadBits) {
    if (!RefillBits(reader, 0)) return -1;
    if (bits.Held < kHuffLookaheadBits) length = 1; // end of data: no full look-ahead
  }
  if (length > 1) {
    const uint32_t look = static_cast<uint32_t>(bits.Buffer >> 56);
    const int32_t codeLength = table->LookLength[look];
    if (codeLength != 0) {
      bits.Buffer <<= codeLength;
      bits.Held -= codeLength;
      bits.BitsLeft = bits.Held;
      return table->LookSymbol[look];
    }
  }

  // Bit by bit from the shortest length not yet ruled out; the sentinel of length 17 ends the
  // walk for any code.
  int32_t code;
  if (!TakeBitsCarefully(reader, length, code)) return -1;
  while (code > table->LastCode[length]) {
    int32_t bit;
    if (!TakeBitCarefully(reader, bit)) return -1;
    code = (code << 1) | bit;
    length++;
  }
  if (length > kHuffMaxCodeLength) {
    WarnBadCode(reader);
    return 0;
  }
  return table->Source->Symbols[table->FirstSymbol[length] + code - table->FirstCode[length]];
}

void WarnBadCode(BitReader& reader) {
  BadCodeCount& count = *reader.BadCodes;
  if (count.Seen++ < count.Warned) return; // reported by an earlier try
  count.Warned = count.Seen;
  ReportWarning(reader.Info, WrnHuffBadCode);
}

bool TakeBitsCarefully(BitReader& reader, int32_t n, int32_t& value) {
  BitState& bits = reader.State;
  if (bits.Held < n && !RefillBits(reader, n)) return false;
  value = n == 0 ? 0 : static_cast<int32_t>(bits.Buffer >> (64 - n));
  bits.Buffer = n == 0 ? bits.Buffer : bits.Buffer << n;
  bits.Held -= n;
  bits.BitsLeft = bits.Held;
  return true;
}

bool FillFastBytes(BitReader& reader) {
  BitState& bits = reader.State;
  while (bits.Held <= 56 && bits.Left > 0) {
    if (*bits.Next != 0xFF) {
      AppendByte(bits, *bits.Next++);
      bits.Left--;
      bits.Stuffed <<= 1;
    } else if (bits.Left >= 2 && bits.Next[1] == 0) {
      AppendByte(bits, 0xFF); // a stuffed zero: the data byte 0xFF
      bits.Next += 2;
      bits.Left -= 2;
      bits.Stuffed = bits.Stuffed << 1 | 1;
    } else {
      break; // fill bytes or a marker: the careful mode's business
    }
  }
  if (bits.Held >= kFastMinHeld) return true;
  GiveBack(bits);
  return false;
}

int DecodeLongCodeFast(BitReader& reader, const HuffDecodeTable* table) {
  BitState& bits = reader.State;
  // The fast entries hold every code of up to kHuffFastBits bits, so the walk of Figure F.16
  // would pass lengths 9 and 10 without a match: it can start at 11.
  const int32_t peek = PeekBits(bits, kHuffMaxCodeLength);
  int32_t length = kHuffFastBits + 1;
  int32_t code = 0;
  for (; length <= kHuffMaxCodeLength; length++) {
    code = peek >> (kHuffMaxCodeLength - length);
    if (code <= table->LastCode[length]) break;
  }
  bits.BitsLeft = kCountAfterCode.Entries[length][bits.BitsLeft];
  DropBits(bits, length);
  if (length > kHuffMaxCodeLength) {
    WarnBadCode(reader);
    return 0;
  }
  return table->Source->Symbols[table->FirstSymbol[length] + code - table->FirstCode[length]];
}

bool ReadRestart(DecompressInfo* info, int32_t& bitsLeft) {
  info->Marker->DiscardedBytes += bitsLeft / 8;
  bitsLeft = 0;
  // After the marker that ended the data, as in a cut file with restarts, every restart warns
  // and leaves the marker; where the warning is only counted, nothing else of it need be done.
  if (RestartsLeaveMarker(info) && WarningsOnlyCounted(info)) {
    PassRestartsLeavingMarker(info, 1);
    return true;
  }
  return info->Marker->ReadRestartMarker(info);
}

ZeroCode ZeroCodeOf(const HuffDecodeTable* table) {
  for (int32_t length = 1; length <= kHuffMaxCodeLength; length++) {
    if (table->LastCode[length] >= 0) return {table->Source->Symbols[0], length};
  }
  return {0, 0};
}

uint64_t ZeroTailAllowance(const DecompressInfo* info) {
  uint64_t blocks = 0;
  for (int32_t ci = 0; ci < info->NumComponents; ci++) {
    const ComponentInfo& comp = info->CompInfo[ci];
    blocks += static_cast<uint64_t>(RoundUp(comp.WidthInBlocks, comp.HSampFactor)) *
              static_cast<uint64_t>(RoundUp(comp.HeightInBlocks, comp.VSampFactor));
  }
  return blocks * kZeroTailFrames;
}

void SpendZeroTail(DecompressInfo* info, uint64_t& allowance, uint32_t blocks) {
  if (blocks > allowance) {
    const uint64_t limit = ZeroTailAllowance(info);
    ReportError(
        info, ErrZeroTailTooLong,
        static_cast<int32_t>(std::min<uint64_t>(limit, std::numeric_limits<int32_t>::max())));
  }
  allowance -= blocks;
}

void InitHuffDecoder(DecompressInfo* info) {
  HuffDecoder* decoder =
      static_cast<HuffDecoder*>(info->Mem->AllocSmall(info, PoolImage, sizeof(HuffDecoder)));
  info->Entropy = &decoder->pub;
  decoder->pub.StartPass = StartPass;
  decoder->pub.DecodeMcu = DecodeMcu;
  decoder->pub.DecodeBlocks = nullptr;
  decoder->pub.PassMcus = nullptr;
  for (int i = 0; i < kNumHuffTables; i++) {
    decoder->DcTables[i] = nullptr;
    decoder->AcTables[i] = nullptr;
  }
  decoder->ZeroTailLeft = ZeroTailAllowance(info);
}

static_assert(sizeof(HuffDecoder) <= sizeof(SequentialDecoderCopy::Bytes));

bool IsSequentialDecoder(const DecompressInfo* info) {
  return info->Entropy->DecodeMcu == DecodeMcu;
}

EntropyDecoder* CopySequentialDecoder(const DecompressInfo* info, SequentialDecoderCopy& copy) {
  auto* decoder =
      new (copy.Bytes) HuffDecoder(*reinterpret_cast<const HuffDecoder*>(info->Entropy));
  return &decoder->pub;
}

void StartRestartInterval(DecompressInfo* info) {
  HuffDecoder* decoder = DecoderOf(info);
  decoder->BitBuffer = 0;
  decoder->BitsLeft = 0;
  ResetInterval(info, decoder);
}

int32_t HeldBits(const DecompressInfo* info) {
  return reinterpret_cast<const HuffDecoder*>(info->Entropy)->BitsLeft;
}

void AwaitRestart(DecompressInfo* info) {
  HuffDecoder* decoder = DecoderOf(info);
  decoder->BitBuffer = 0;
  decoder->BitsLeft = 0;
  decoder->RestartsToGo = 0;
}

} // namespace vindral
