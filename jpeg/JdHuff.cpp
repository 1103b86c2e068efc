// Huffman entropy decoding of sequential scans (T.81 Annex F, F.2.2), and the table builder and
// bit reader that the progressive decoder shares.

#include "JdHuff.h"

namespace {

// The sequential decoder's record.
struct HuffDecoder {
  EntropyDecoder pub;                        // the operations the coefficient controller calls
  uint32_t BitBuffer;                        // bits fetched but not yet consumed
  int32_t BitsLeft;                          // valid bits in BitBuffer
  bool EndWarned;                            // premature end reported in this restart segment
  int32_t LastDcValue[kMaxCompsInScan];      // DC predictor by position in the scan
  uint32_t RestartsToGo;                     // MCUs left before the next restart marker
  HuffDecodeTable* DcTables[kNumHuffTables]; // by DC table slot; null until first built
  HuffDecodeTable* AcTables[kNumHuffTables]; // by AC table slot; null until first built
};

HuffDecoder* DecoderOf(DecompressInfo* info) {
  return reinterpret_cast<HuffDecoder*>(info->Entropy);
}

// Takes the next byte of the source into x, refilling the buffer when it is empty; false when
// the source suspended.
inline bool NextSourceByte(DecompressInfo* info, const uint8_t*& next, int32_t& left, uint32_t& x) {
  if (left == 0) {
    if (!info->Src->FillInputBuffer(info)) return false;
    next = info->Src->NextInputByte;
    left = info->Src->BytesInBuffer;
  }
  left--;
  x = *next++;
  return true;
}

// Reads the magnitude bits of a DC difference of the given category (T.81 F.2.2.1). Categories
// above 15 cannot occur in 8-bit data and lie outside the sign tables: they are treated as a bad
// code (warning 114) with a zero difference and no bits taken.
inline bool DecodeDcDifference(BitReader& reader, BitState& bits, int32_t category,
                               int32_t& difference) {
  difference = 0;
  if (category == 0) return true;
  if (category > 15) {
    ReportWarning(reader.Info, WrnHuffBadCode);
    return true;
  }
  if (!EnsureBits(reader, bits, category)) return false;
  difference = ExtendSign(TakeBits(bits, category), category);
  return true;
}

// Decodes the AC coefficients of one block (T.81 F.2.2.2), storing them in natural order when
// Store is set and only consuming their bits otherwise.
template <bool Store>
bool DecodeAcCoefficients(BitReader& reader, BitState& bits, const HuffDecodeTable* table,
                          Block& block) {
  for (int32_t k = 1; k < kDctSize2; k++) {
    const int rs = DecodeSymbol(reader, bits, table);
    if (rs < 0) return false;
    const int32_t r = rs >> 4;
    const int32_t s = rs & 15;
    if (s != 0) {
      k += r; // at most 78: ZigzagToNatural maps 64..79 to 63
      if (!EnsureBits(reader, bits, s)) return false;
      const int32_t v = TakeBits(bits, s);
      if constexpr (Store) block[ZigzagToNatural[k]] = ExtendSign(v, s);
    } else {
      if (r != 15) break; // end of block
      k += 15;            // sixteen zeros
    }
  }
  return true;
}

// Resets the decoder at a restart marker (T.81 F.2.2.1, E.2.4); false when suspended.
bool HandleRestart(DecompressInfo* info) {
  HuffDecoder* decoder = DecoderOf(info);
  if (!ReadRestart(info, decoder->BitsLeft)) return false;
  for (int32_t ci = 0; ci < info->CompsInScan; ci++) decoder->LastDcValue[ci] = 0;
  decoder->RestartsToGo = info->RestartInterval;
  decoder->EndWarned = false;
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
  LoadBitReader(info, reader, bits, decoder->BitBuffer, decoder->BitsLeft, &decoder->EndWarned);
  int32_t lastDc[kMaxCompsInScan];
  for (int i = 0; i < kMaxCompsInScan; i++) lastDc[i] = decoder->LastDcValue[i];

  for (int32_t b = 0; b < info->BlocksInMcu; b++) {
    const int32_t ci = info->McuMembership[b];
    const ComponentInfo* comp = info->CurCompInfo[ci];
    Block& block = *mcuData[b];

    const int category = DecodeSymbol(reader, bits, decoder->DcTables[comp->DcTblNo]);
    if (category < 0) return false;
    int32_t difference;
    if (!DecodeDcDifference(reader, bits, category, difference)) return false;

    bool storeAc = false;
    if (comp->ComponentNeeded) {
      lastDc[ci] += difference;
      block[0] = lastDc[ci];
      storeAc = comp->DctScaledSize > 1;
    }
    const HuffDecodeTable* acTable = decoder->AcTables[comp->AcTblNo];
    const bool done = storeAc ? DecodeAcCoefficients<true>(reader, bits, acTable, block)
                              : DecodeAcCoefficients<false>(reader, bits, acTable, block);
    if (!done) return false;
  }

  StoreBitReader(info, reader);
  decoder->BitBuffer = bits.Buffer;
  decoder->BitsLeft = bits.Count;
  for (int i = 0; i < kMaxCompsInScan; i++) decoder->LastDcValue[i] = lastDc[i];
  decoder->RestartsToGo--;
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
    PrepareDecodeTable(info, info->DcHuffTblPtrs, dcNo, decoder->DcTables);
    PrepareDecodeTable(info, info->AcHuffTblPtrs, acNo, decoder->AcTables);
    decoder->LastDcValue[ci] = 0;
  }
  decoder->BitsLeft = 0;
  decoder->BitBuffer = 0;
  decoder->EndWarned = false;
  decoder->RestartsToGo = info->RestartInterval;
}

} // namespace

void BuildDecodeTable(DecompressInfo* info, const HuffTable* table, HuffDecodeTable** slot) {
  HuffDecodeTable* dtbl = *slot;
  if (dtbl == nullptr) {
    dtbl = static_cast<HuffDecodeTable*>(
        info->Mem->AllocSmall(info, PoolImage, sizeof(HuffDecodeTable)));
    *slot = dtbl;
  }
  dtbl->Source = table;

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
}

HuffDecodeTable* PrepareDecodeTable(DecompressInfo* info, HuffTable* const* tables, int32_t tableNo,
                                    HuffDecodeTable** slots) {
  if (tableNo < 0 || tableNo >= kNumHuffTables || tables[tableNo] == nullptr) {
    ReportError(info, ErrNoHuffTable, tableNo);
  }
  BuildDecodeTable(info, tables[tableNo], &slots[tableNo]);
  return slots[tableNo];
}

bool RefillBits(BitReader& reader, uint32_t bitBuffer, int32_t bitsLeft, int32_t wanted) {
  DecompressInfo* info = reader.Info;
  const uint8_t* next = reader.NextByte;
  int32_t left = reader.BytesLeft;

  while (bitsLeft < kBitBufferMinFill) {
    uint32_t x = 0;
    bool haveByte = false;
    if (reader.UnreadMarker == 0) {
      if (!NextSourceByte(info, next, left, x)) return false;
      if (x != 0xFF) {
        haveByte = true;
      } else {
        uint32_t y;
        do {
          if (!NextSourceByte(info, next, left, y)) return false;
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
      if (bitsLeft >= wanted) break;
      if (!*reader.EndWarned) {
        *reader.EndWarned = true;
        ReportWarning(info, WrnHitMarker);
      }
      x = 0;
    }
    bitBuffer = (bitBuffer << 8) | x;
    bitsLeft += 8;
  }

  reader.NextByte = next;
  reader.BytesLeft = left;
  reader.BitBuffer = bitBuffer;
  reader.BitsLeft = bitsLeft;
  return true;
}

int DecodeLongCode(BitReader& reader, uint32_t bitBuffer, int32_t bitsLeft,
                   const HuffDecodeTable* table, int32_t minLength) {
  int32_t length = minLength;
  if (bitsLeft < length) {
    if (!RefillBits(reader, bitBuffer, bitsLeft, length)) return -1;
    bitBuffer = reader.BitBuffer;
    bitsLeft = reader.BitsLeft;
  }
  bitsLeft -= length;
  int32_t code = static_cast<int32_t>((bitBuffer >> bitsLeft) & ((1u << length) - 1));

  // The sentinel of length 17 ends the walk for any code.
  while (code > table->LastCode[length]) {
    if (bitsLeft < 1) {
      if (!RefillBits(reader, bitBuffer, bitsLeft, 1)) return -1;
      bitBuffer = reader.BitBuffer;
      bitsLeft = reader.BitsLeft;
    }
    bitsLeft--;
    code = (code << 1) | static_cast<int32_t>((bitBuffer >> bitsLeft) & 1);
    length++;
  }

  reader.BitBuffer = bitBuffer;
  reader.BitsLeft = bitsLeft;
  if (length > kHuffMaxCodeLength) {
    ReportWarning(reader.Info, WrnHuffBadCode);
    return 0;
  }
  return table->Source->Symbols[table->FirstSymbol[length] + code - table->FirstCode[length]];
}

bool ReadRestart(DecompressInfo* info, int32_t& bitsLeft) {
  info->Marker->DiscardedBytes += bitsLeft / 8;
  bitsLeft = 0;
  return info->Marker->ReadRestartMarker(info);
}

void InitHuffDecoder(DecompressInfo* info) {
  HuffDecoder* decoder =
      static_cast<HuffDecoder*>(info->Mem->AllocSmall(info, PoolImage, sizeof(HuffDecoder)));
  info->Entropy = &decoder->pub;
  decoder->pub.StartPass = StartPass;
  decoder->pub.DecodeMcu = DecodeMcu;
  for (int i = 0; i < kNumHuffTables; i++) {
    decoder->DcTables[i] = nullptr;
    decoder->AcTables[i] = nullptr;
  }
}
