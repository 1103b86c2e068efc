// Huffman entropy decoding of progressive scans (T.81 Annex G, G.2): spectral selection and
// successive approximation, with the progression status of every coefficient.

#include "JdHuff.h"

#include "JSimd.h"
#include "JdMarker.h"

#include <algorithm>
#include <bit>
#if VINDRAL_SIMD_SSE2
#include <emmintrin.h>
#endif

namespace vindral {

namespace {

// The zig-zag order of T.81 Figure A.6 as bit masks: for each group of four coefficients in
// natural order (by group 0..15) and each pattern of them (a nibble), the bits of their zig-zag
// positions.
struct ZigzagBitsTable {
  uint64_t Bits[16][16]; // by natural group, then pattern
  constexpr ZigzagBitsTable() : Bits{} {
    int32_t zigzagOf[kDctSize2] = {};
    int32_t k = 0;
    for (int32_t sum = 0; sum <= 2 * (kDctSize - 1); sum++) {
      // Odd diagonals run down the rows, even ones up.
      const int32_t first = sum < kDctSize ? 0 : sum - (kDctSize - 1);
      const int32_t last = sum < kDctSize ? sum : kDctSize - 1;
      for (int32_t i = first; i <= last; i++) {
        const int32_t row = sum % 2 == 1 ? i : first + last - i;
        zigzagOf[row * kDctSize + sum - row] = k++;
      }
    }
    for (int32_t group = 0; group < 16; group++) {
      for (int32_t pattern = 0; pattern < 16; pattern++) {
        for (int32_t j = 0; j < 4; j++) {
          if (pattern & (1 << j)) Bits[group][pattern] |= uint64_t{1} << zigzagOf[4 * group + j];
        }
      }
    }
  }
};
inline constexpr ZigzagBitsTable kZigzagBits{};

// Natural-order nonzero bits to zig-zag-order bits.
inline uint64_t ZigzagPositions(uint64_t natural) {
  uint64_t positions = 0;
  for (int group = 0; group < 16; group++) {
    positions |= kZigzagBits.Bits[group][(natural >> (4 * group)) & 15];
  }
  return positions;
}

} // namespace

uint64_t NonzeroPositionsPortable(const Block& block) {
  uint64_t natural = 0; // by natural index
  for (int i = 0; i < kDctSize2; i++) natural |= uint64_t{block[i] != 0} << i;
  return ZigzagPositions(natural);
}

#if VINDRAL_SIMD_SSE2
uint64_t NonzeroPositionsSse2(const Block& block) {
  uint64_t natural = 0; // by natural index
  const __m128i zero = _mm_setzero_si128();
  for (int i = 0; i < 4; i++) {
    const auto* v = reinterpret_cast<const __m128i*>(block + 16 * i);
    const __m128i a = _mm_packs_epi32(_mm_cmpeq_epi32(_mm_loadu_si128(v), zero),
                                      _mm_cmpeq_epi32(_mm_loadu_si128(v + 1), zero));
    const __m128i b = _mm_packs_epi32(_mm_cmpeq_epi32(_mm_loadu_si128(v + 2), zero),
                                      _mm_cmpeq_epi32(_mm_loadu_si128(v + 3), zero));
    const uint32_t zeros = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(a, b)));
    natural |= uint64_t{~zeros & 0xFFFF} << (16 * i);
  }
  return ZigzagPositions(natural);
}
#endif

namespace {

// The progressive decoder's record.
struct ProgressiveDecoder {
  EntropyDecoder pub;                            // the operations; DecodeMcu set per scan
  uint32_t BitBuffer;                            // bits fetched but not yet consumed
  int32_t BitsLeft;                              // valid bits in BitBuffer
  bool EndWarned;                                // premature end reported in this segment
  BadCodeCount BadCodes;                         // WrnHuffBadCode in the MCU being decoded
  uint32_t EobRun;                               // blocks still covered by the end-of-band run
  int32_t LastDcValue[kMaxCompsInScan];          // DC predictor by scan position, in 2^Al units
  uint32_t RestartsToGo;                         // MCUs left before the next restart marker
  HuffDecodeTable* DecodeTables[kNumHuffTables]; // by table slot, rebuilt at each scan start
  HuffDecodeTable* AcTable;                      // the one table of the current AC scan
  // The zig-zag positions of the nonzero AC coefficients of every block, by component and then
  // block in raster order, kept beside the coefficients so that the blocks of a refinement run
  // are told apart without reading them: coefficients become nonzero only in AC scans, and then
  // stay so (corrections add to their magnitude).
  uint64_t* Nonzero[kMaxComponents];
  uint64_t* ScanNonzero; // Nonzero of the current AC scan's component, else null
  uint32_t ScanBlocks;   // blocks of the current AC scan's component
  uint32_t Position;     // MCUs of the current scan completed, in raster order
  uint32_t BandLines;    // the cache lines of a block the current AC scan's band lies in
  // Blocks of the current scan past the end of its data (PastDataEnd): whether their zero bits
  // change no coefficient, so that they are passed rather than decoded (PassUnchangedTail), and
  // the end-of-band run the zero code of an AC scan starts (0 where it starts none).
  bool TailUnchanged;
  uint32_t TailRun;
  uint64_t ZeroTailLeft; // blocks the decode may still take from zero bits (SpendZeroTail)
};

constexpr uint32_t kLineBytes = 64;                          // a cache line
constexpr uint32_t kBlockLines = sizeof(Block) / kLineBytes; // cache lines of a block

ProgressiveDecoder* DecoderOf(DecompressInfo* info) {
  return reinterpret_cast<ProgressiveDecoder*>(info->Entropy);
}

// value x 2^shift with 32-bit wrap-around.
inline Coef Scaled(int32_t value, int32_t shift) {
  return static_cast<Coef>(static_cast<uint32_t>(value) << shift);
}

// Resets the decoder at a restart marker (T.81 G.1.2.2, E.2.4); false when suspended.
bool HandleRestart(DecompressInfo* info) {
  ProgressiveDecoder* decoder = DecoderOf(info);
  if (!ReadRestart(info, decoder->BitsLeft)) return false;
  for (int32_t ci = 0; ci < info->CompsInScan; ci++) decoder->LastDcValue[ci] = 0;
  decoder->EobRun = 0;
  decoder->RestartsToGo = info->RestartInterval;
  decoder->EndWarned = false;
  decoder->BadCodes = {};
  return true;
}

// The common start of every MCU: a due restart; false when suspended.
inline bool RestartIfDue(DecompressInfo* info, ProgressiveDecoder* decoder) {
  if (info->RestartInterval == 0 || decoder->RestartsToGo != 0) return true;
  return HandleRestart(info);
}

inline void LoadReader(DecompressInfo* info, ProgressiveDecoder* decoder, BitReader& reader,
                       BitState& bits) {
  LoadBitReader(info, reader, bits, decoder->BitBuffer, decoder->BitsLeft, &decoder->EndWarned,
                &decoder->BadCodes);
}

// One MCU (or block of a single-component scan) done: counted toward the restart interval and
// the scan's position.
inline void CountMcu(ProgressiveDecoder* decoder) {
  decoder->RestartsToGo--;
  decoder->Position++;
}

// The common end of a completed MCU: the reader and bit buffer saved, one MCU counted.
inline void CommitMcu(DecompressInfo* info, ProgressiveDecoder* decoder, BitReader& reader,
                      BitState& bits) {
  StoreBitReader(info, reader, bits, decoder->BitBuffer, decoder->BitsLeft);
  decoder->BadCodes = {};
  CountMcu(decoder);
}

// What a read does before the careful mode may ask the source for data: nothing for one MCU,
// whose state is saved at its end anyway.
struct NoWriteBack {
  void operator()() const {}
};

// Readies the fast mode for the next read; where it cannot serve it the careful mode takes
// over, which may ask the source for data, and writeBack first puts the state of the last
// completed block where the source and a resumed decode look for it.
template <typename WriteBack>
HUFF_INLINE void ReadyForRead(BitReader& reader, BitState& bits, WriteBack& writeBack) {
  if (!ReadyFast(reader, bits)) writeBack();
}

// Records the zig-zag positions an AC scan has made nonzero in the block just decoded.
inline void RecordNonzero(ProgressiveDecoder* decoder, uint64_t positions) {
  if (positions != 0 && decoder->Position < decoder->ScanBlocks) {
    decoder->ScanNonzero[decoder->Position] |= positions;
  }
}

// The zig-zag position whose coefficient ZigzagToNatural[k] names, for k up to 79.
constexpr int32_t PositionOf(int32_t k) {
  return k < kDctSize2 ? k : kDctSize2 - 1;
}

// One MCU of a first DC scan past the end of its data (PastDataEnd), decoded as the careful
// reader would decode zero bits without reading them: each block's difference is its table's
// zero code with zero magnitude bits. False, with nothing changed, where a zero code is a bad
// code (a table without codes, a category above 15): the bit reader then decodes the MCU.
bool DecodeDcFirstFromZeros(const DecompressInfo* info, const ProgressiveDecoder* decoder,
                            BlockRow* mcuData, BitState& bits, int32_t* lastDc) {
  ZeroCode codes[kMaxBlocksInMcu];
  for (int32_t b = 0; b < info->BlocksInMcu; b++) {
    const ComponentInfo* comp = info->CurCompInfo[info->McuMembership[b]];
    codes[b] = ZeroCodeOf(decoder->DecodeTables[comp->DcTblNo]);
    if (codes[b].Length == 0 || codes[b].Symbol > 15) return false;
  }
  int64_t taken = 0;
  for (int32_t b = 0; b < info->BlocksInMcu; b++) {
    const int32_t ci = info->McuMembership[b];
    taken += codes[b].Length + codes[b].Symbol;
    lastDc[ci] += ZeroDcDifference(codes[b]);
    (*mcuData[b])[0] = Scaled(lastDc[ci], info->Al);
  }
  TakeZeroBits(bits, taken);
  return true;
}

// First DC scan (T.81 G.1.2.1): the DC differences of every block of the MCU, scaled by 2^Al.
bool DecodeDcFirst(DecompressInfo* info, BlockRow* mcuData) {
  ProgressiveDecoder* decoder = DecoderOf(info);
  if (!RestartIfDue(info, decoder)) return false;
  BitReader reader;
  BitState bits;
  LoadReader(info, decoder, reader, bits);
  int32_t lastDc[kMaxCompsInScan];
  for (int i = 0; i < kMaxCompsInScan; i++) lastDc[i] = decoder->LastDcValue[i];

  const bool pastDataEnd = ReachPastDataEnd(reader, bits);
  if (pastDataEnd) SpendZeroTail(info, decoder->ZeroTailLeft, info->BlocksInMcu);
  if (!(pastDataEnd && DecodeDcFirstFromZeros(info, decoder, mcuData, bits, lastDc))) {
    for (int32_t b = 0; b < info->BlocksInMcu; b++) {
      const int32_t ci = info->McuMembership[b];
      const ComponentInfo* comp = info->CurCompInfo[ci];
      const DecodedValue dc = DecodeValue(reader, bits, decoder->DecodeTables[comp->DcTblNo]);
      if (dc.Symbol < 0) return false;
      lastDc[ci] += dc.Value;
      (*mcuData[b])[0] = Scaled(lastDc[ci], info->Al);
    }
  }

  for (int i = 0; i < kMaxCompsInScan; i++) decoder->LastDcValue[i] = lastDc[i];
  CommitMcu(info, decoder, reader, bits);
  return true;
}

// DC refinement scan (T.81 G.1.2.1): one more bit of every DC coefficient of the MCU.
bool DecodeDcRefine(DecompressInfo* info, BlockRow* mcuData) {
  ProgressiveDecoder* decoder = DecoderOf(info);
  if (!RestartIfDue(info, decoder)) return false;
  const Coef p1 = Scaled(1, info->Al);
  if (decoder->BitsLeft >= info->BlocksInMcu) {
    // The bits the careful reader holds serve the MCU: it takes them without a refill, and the
    // fast mode would give back all it reads ahead.
    int32_t left = decoder->BitsLeft;
    for (int32_t b = 0; b < info->BlocksInMcu; b++) {
      left--;
      if ((decoder->BitBuffer >> left) & 1) (*mcuData[b])[0] |= p1;
    }
    decoder->BitBuffer &= (uint32_t{1} << left) - 1;
    decoder->BitsLeft = left;
    decoder->BadCodes = {};
    CountMcu(decoder);
    return true;
  }
  BitReader reader;
  BitState bits;
  LoadReader(info, decoder, reader, bits);
  for (int32_t b = 0; b < info->BlocksInMcu; b++) {
    int32_t bit;
    if (!TakeBits(reader, bits, 1, bit)) return false;
    if (bit != 0) (*mcuData[b])[0] |= p1;
  }

  CommitMcu(info, decoder, reader, bits);
  return true;
}

// An AC block about to walk its band (no end-of-band run pending) past the end of its data, in a
// scan whose zero bits write coefficients: taken from the decode's allowance.
inline void SpendIfWrittenTail(DecompressInfo* info, ProgressiveDecoder* decoder, BitReader& reader,
                               const BitState& bits) {
  if (!decoder->TailUnchanged && ReachPastDataEnd(reader, bits)) {
    SpendZeroTail(info, decoder->ZeroTailLeft, 1);
  }
}

// Moves the scan's position on by count MCUs past the end of its data whose zero bits change no
// coefficient, none of them at a restart: the end-of-band run they leave is what remains of one
// pending, or of the last the zero code starts (one every TailRun blocks).
void AdvanceUnchangedTail(ProgressiveDecoder* decoder, uint32_t count) {
  const uint32_t pending = decoder->EobRun;
  const uint32_t run = decoder->TailRun;
  if (count <= pending) {
    decoder->EobRun = pending - count;
  } else {
    decoder->EobRun = run == 0 ? 0 : (run - (count - pending) % run) % run;
  }
  decoder->RestartsToGo -= count;
  decoder->Position += count;
}

// Passes up to count MCUs past the end of the scan's data whose zero bits change no coefficient,
// the first of them due for no restart: the rest of this restart interval and, where each
// restart after it meets the marker that ended the data and its warnings would only be counted,
// whole intervals, each a restart and an MCU that reports the premature end again, both counted.
// The last interval among count is left to the decode, whose restart and first MCU report as
// one by one. Returns the MCUs passed.
uint32_t PassUnchangedTail(DecompressInfo* info, ProgressiveDecoder* decoder, uint32_t count) {
  const uint32_t interval = info->RestartInterval;
  const uint32_t passed = interval == 0 ? count : std::min(count, decoder->RestartsToGo);
  AdvanceUnchangedTail(decoder, passed);
  const uint32_t rest = count - passed;
  if (interval == 0 || rest <= interval || !RestartsLeaveMarker(info) ||
      !WarningsOnlyCounted(info)) {
    return passed;
  }
  const uint32_t intervals = (rest - 1) / interval;
  PassRestartsLeavingMarker(info, intervals);
  CountWarnings(info, intervals); // each interval's WrnHitMarker
  // As HandleRestart leaves the last of them, and its blocks after it.
  for (int32_t ci = 0; ci < info->CompsInScan; ci++) decoder->LastDcValue[ci] = 0;
  decoder->EobRun = 0;
  decoder->RestartsToGo = interval;
  decoder->BadCodes = {};
  AdvanceUnchangedTail(decoder, interval);
  decoder->Position += (intervals - 1) * interval;
  return passed + intervals * interval;
}

// Readies a block or MCU for passing past the end of its data; true where it is so passed.
// requestsBits: its decode would read bits (no end-of-band run pending).
inline bool PassesUnchangedTail(const ProgressiveDecoder* decoder, BitReader& reader,
                                const BitState& bits, bool requestsBits) {
  if (!decoder->TailUnchanged) return false;
  return requestsBits ? ReachPastDataEnd(reader, bits) : PastDataEnd(reader, bits);
}

// DC refinement scans: passes MCUs past the end of the data (PassUnchangedTail), a restart due
// first included where it can only meet a marker already read.
uint32_t PassDcRefineMcus(DecompressInfo* info, uint32_t count) {
  ProgressiveDecoder* decoder = DecoderOf(info);
  if (count == 0) return 0;
  if (info->RestartInterval != 0 && decoder->RestartsToGo == 0) {
    if (!RestartsLeaveMarker(info)) return 0;
    HandleRestart(info); // reads nothing: the marker stays
  }
  BitReader reader;
  BitState bits;
  LoadReader(info, decoder, reader, bits);
  if (!PassesUnchangedTail(decoder, reader, bits, true)) return 0;
  return PassUnchangedTail(info, decoder, count);
}

// Reads the length of an end-of-band run whose symbol carried r (T.81 G.1.2.2, Table G.1):
// 2^r plus r further bits. False when suspended.
template <typename WriteBack = NoWriteBack>
inline bool ReadEobRun(BitReader& reader, BitState& bits, int32_t r, uint32_t& eobRun,
                       WriteBack writeBack = {}) {
  uint32_t run = 1u << r;
  if (r != 0) {
    int32_t extra;
    ReadyForRead(reader, bits, writeBack);
    if (!TakeBits(reader, bits, r, extra)) return false;
    run += static_cast<uint32_t>(extra);
  }
  eobRun = run;
  return true;
}

// The band Ss..Se of one block of a first AC scan (T.81 G.1.2.2), scaled by 2^Al: the zig-zag
// positions it writes go to written, the blocks of a run it starts after this one to eobRun.
// False when suspended; the values written stay, and a repeat writes them again.
template <typename WriteBack = NoWriteBack>
HUFF_INLINE bool DecodeFirstBand(const DecompressInfo* info, BitReader& reader, BitState& bits,
                                 Block& block, const HuffDecodeTable* table, uint32_t& eobRun,
                                 uint64_t& written, WriteBack writeBack = {}) {
  const int32_t al = info->Al;
  const int32_t se = info->Se;
  for (int32_t k = info->Ss; k <= se; k++) {
    ReadyForRead(reader, bits, writeBack);
    const DecodedValue coef = DecodeValue(reader, bits, table);
    if (coef.Symbol < 0) return false;
    const int32_t r = coef.Symbol >> 4;
    const int32_t s = coef.Symbol & 15;
    if (s != 0) {
      k += r; // at most 78: ZigzagToNatural maps 64..79 to 63
      block[ZigzagToNatural[k]] = Scaled(coef.Value, al);
      written |= uint64_t{1} << PositionOf(k);
    } else if (r == 15) {
      k += 15; // sixteen zeros
    } else {
      if (!ReadEobRun(reader, bits, r, eobRun, writeBack)) return false;
      eobRun--; // this block is the first of the run
      break;
    }
  }
  return true;
}

// First AC scan (T.81 G.1.2.2): one block's band Ss..Se, scaled by 2^Al, or one block of a
// pending end-of-band run.
bool DecodeAcFirst(DecompressInfo* info, BlockRow* mcuData) {
  ProgressiveDecoder* decoder = DecoderOf(info);
  if (!RestartIfDue(info, decoder)) return false;

  if (decoder->EobRun > 0) {
    // The band of this block stays zero; no bits are read.
    decoder->EobRun--;
    CountMcu(decoder);
    return true;
  }

  BitReader reader;
  BitState bits;
  LoadReader(info, decoder, reader, bits);
  SpendIfWrittenTail(info, decoder, reader, bits);
  uint32_t eobRun = 0;
  uint64_t written = 0;
  if (!DecodeFirstBand(info, reader, bits, *mcuData[0], decoder->AcTable, eobRun, written)) {
    return false;
  }
  decoder->EobRun = eobRun;
  RecordNonzero(decoder, written);
  CommitMcu(info, decoder, reader, bits);
  return true;
}

// The blocks among count that a pending end-of-band run covers: up to the end of the run and,
// with restarts, up to the next marker (where the run ends anyway).
inline uint32_t BlocksInRun(const DecompressInfo* info, const ProgressiveDecoder* decoder,
                            uint32_t count) {
  uint32_t n = count < decoder->EobRun ? count : decoder->EobRun;
  if (info->RestartInterval != 0 && decoder->RestartsToGo < n) n = decoder->RestartsToGo;
  return n;
}

// Applies one correction bit to an already nonzero coefficient (T.81 G.1.2.3): its magnitude
// grows by 2^Al unless bit Al is already set, which a repeat after a suspension finds.
inline void ApplyCorrection(Coef& coef, int32_t bit, Coef p1, Coef m1) {
  // Without branches: the bit is as likely 0 as 1.
  const Coef value = coef;
  const int32_t negative = value >> 31; // -1 or 0
  const Coef step = (p1 & ~negative) | (m1 & negative);
  const int32_t apply = -(bit & static_cast<int32_t>((value & p1) == 0));
  coef = value + (step & apply);
}

// The zig-zag positions of the block's nonzero coefficients, as bits 0..63.
inline uint64_t NonzeroPositions(const Block& block) {
#if VINDRAL_SIMD_SSE2
  return NonzeroPositionsSse2(block);
#else
  return NonzeroPositionsPortable(block);
#endif
}

// Bits first .. 63 of a mask (first <= 63).
constexpr uint64_t BitsFrom(int32_t first) {
  return ~uint64_t{0} << first;
}

// The zig-zag positions ss..se as bits (ss <= se <= 63).
constexpr uint64_t BandBits(int32_t ss, int32_t se) {
  return BitsFrom(ss) & (se == kDctSize2 - 1 ? ~uint64_t{0} : ~BitsFrom(se + 1));
}

// The zig-zag positions of the block's nonzero coefficients within the band ss..se: the same
// as NonzeroPositions(block) & BandBits(ss, se), but a narrow band looks at its own
// coefficients only.
inline uint64_t BandNonzeroPositions(const Block& block, int32_t ss, int32_t se) {
  if (se - ss >= 16) return NonzeroPositions(block) & BandBits(ss, se);
  uint64_t positions = 0;
  for (int32_t k = ss; k <= se; k++) {
    positions |= uint64_t{block[ZigzagToNatural[k]] != 0} << k;
  }
  return positions;
}

// Applies a correction bit to each coefficient at the zig-zag positions of the mask, in
// increasing order. In the fast mode up to 16 bits are taken at once, counted for the careful
// reader as as many 1-bit requests; otherwise one bit at a time. False when suspended.
template <typename WriteBack = NoWriteBack>
HUFF_INLINE bool CorrectPositions(BitReader& reader, BitState& bits, Block& block,
                                  uint64_t positions, Coef p1, Coef m1, WriteBack writeBack = {}) {
  while (positions != 0) {
    if (!ReadyFast(reader, bits)) {
      writeBack();
      int32_t bit;
      if (!TakeBits(reader, bits, 1, bit)) return false;
      ApplyCorrection(block[ZigzagToNatural[std::countr_zero(positions)]], bit, p1, m1);
      positions &= positions - 1;
      continue;
    }
    const int32_t window = PeekBits(bits, kHuffMaxCodeLength);
    int32_t used = 0;
    do {
      const int32_t bit = (window >> (kHuffMaxCodeLength - 1 - used)) & 1;
      ApplyCorrection(block[ZigzagToNatural[std::countr_zero(positions)]], bit, p1, m1);
      positions &= positions - 1;
      used++;
    } while (positions != 0 && used < kHuffMaxCodeLength);
    // The careful reader's count after used 1-bit requests: it refills to 16 bits whenever it
    // runs dry.
    const int32_t shortfall = used - bits.BitsLeft;
    bits.BitsLeft = shortfall <= 0 ? -shortfall : -shortfall & 15;
    DropBits(bits, used);
  }
  return true;
}

// One symbol of an AC refinement band (T.81 G.1.2.3) into rs and, where it makes a coefficient
// nonzero, the coefficient's sign (+1 or -1, else 0) from the one bit that follows; the table is
// built for HuffUsage::Ac, so that a size of 1 comes with its bit in one lookup. Whatever the
// size, one bit follows (another size than 1 is WrnHuffBadCode). False when suspended.
template <typename WriteBack>
HUFF_INLINE bool DecodeRefineSymbol(BitReader& reader, BitState& bits, const HuffDecodeTable* table,
                                    WriteBack& writeBack, int32_t& rs, int32_t& sign) {
  if (ReadyFast(reader, bits)) {
    const uint32_t entry = table->Fast[PeekBits(bits, kHuffFastBits)];
    const int32_t consume = static_cast<int32_t>((entry >> kFastConsumeShift) & 31);
    if (consume != 0) {
      rs = static_cast<int32_t>(entry & 0xFF);
      if ((entry & kFastResolved) != 0 && (rs & 15) <= 1) {
        // The common case: the code and the sign bit of size 1, or a size of 0, in one lookup.
        DropEntry(bits, entry, consume);
        sign = static_cast<int32_t>(entry) >> kFastValueShift;
        return true;
      }
      // The code alone: its sign bit lies beyond the lookup, or its size is not 1.
      const int32_t length =
          static_cast<int32_t>((entry >> kFastRowShift) & 127) / kFastRowsPerLength;
      bits.BitsLeft = kCountAfterCode.Entries[length][bits.BitsLeft];
      DropBits(bits, length);
    } else {
      rs = DecodeLongCode(reader, bits, table);
    }
  } else {
    writeBack();
    // The careful mode decodes the code alone, whatever the table's usage.
    rs = -1;
    Carefully(reader, bits, [table, &rs](BitReader& r) {
      rs = DecodeSymbolCarefully(r, table);
      return rs >= 0;
    });
    if (rs < 0) return false;
  }
  if ((rs & 15) == 0) {
    sign = 0;
    return true;
  }
  if ((rs & 15) != 1) WarnBadCode(reader);
  int32_t bit;
  ReadyForRead(reader, bits, writeBack);
  if (!TakeBits(reader, bits, 1, bit)) return false;
  sign = bit != 0 ? 1 : -1;
  return true;
}

// The band walk of an AC refinement block; the zig-zag positions of the coefficients it makes
// nonzero go to newZigzag. False when suspended. The coefficients the walk passes are found from
// the mask of nonzero ones taken at the start: corrections never make a coefficient zero or
// nonzero, and a new coefficient is set where the walk has already passed.
template <typename WriteBack = NoWriteBack>
bool RefineBand(DecompressInfo* info, ProgressiveDecoder* decoder, BitReader& reader,
                BitState& bits, Block& block, uint32_t& eobRun, uint64_t& newZigzag,
                WriteBack writeBack = {}) {
  const int32_t se = info->Se;
  const Coef p1 = Scaled(1, info->Al);
  const Coef m1 = Scaled(-1, info->Al);
  const uint64_t band = BandBits(info->Ss, se);
  const HuffDecodeTable* table = decoder->AcTable;
  // The recorded positions spare a look at all the band's coefficients.
  const uint64_t nonzero = decoder->Position < decoder->ScanBlocks
                               ? decoder->ScanNonzero[decoder->Position] & band
                               : BandNonzeroPositions(block, info->Ss, se);
  int32_t k = info->Ss;

  if (eobRun == 0) {
    for (; k <= se; k++) {
      int32_t rs;
      int32_t sign;
      if (!DecodeRefineSymbol(reader, bits, table, writeBack, rs, sign)) {
        return false;
      }
      const int32_t r = rs >> 4;
      const int32_t s = rs & 15;
      if (s == 0 && r != 15) {
        // End of band: the rest of this block goes with the run.
        if (!ReadEobRun(reader, bits, r, eobRun, writeBack)) return false;
        break;
      }
      // A newly nonzero coefficient has magnitude 1 in this bit position; sixteen zeros set none.
      const Coef newValue = s == 0 ? 0 : sign > 0 ? p1 : m1;
      // Skip r zero coefficients, refining the nonzero ones passed on the way: the walk stops at
      // the (r + 1)-th zero coefficient from k, or just past the band. Each nonzero coefficient
      // up to the target so far moves it on by one.
      const uint64_t ahead = nonzero & BitsFrom(k);
      uint64_t beyond = ahead;
      int32_t target = k + r;
      while (beyond != 0 && std::countr_zero(beyond) <= target) {
        beyond &= beyond - 1;
        target++;
      }
      if (ahead != beyond &&
          !CorrectPositions(reader, bits, block, ahead ^ beyond, p1, m1, writeBack)) {
        return false;
      }
      k = target > se ? se + 1 : target;
      if (newValue != 0) {
        block[ZigzagToNatural[k]] = newValue;      // k <= Se + 1 <= 64
        newZigzag |= uint64_t{1} << PositionOf(k); // ZigzagToNatural maps 64 to 63
      }
    }
  }

  if (eobRun > 0) {
    // Inside an end-of-band run only the nonzero coefficients take correction bits.
    if (k <= se &&
        !CorrectPositions(reader, bits, block, nonzero & BitsFrom(k), p1, m1, writeBack)) {
      return false;
    }
    eobRun--;
  }
  return true;
}

// Sets the coefficients at the zig-zag positions back to zero: those a suspended refinement made
// nonzero.
void TakeBack(Block& block, uint64_t positions) {
  for (; positions != 0; positions &= positions - 1) {
    block[ZigzagToNatural[std::countr_zero(positions)]] = 0;
  }
}

// AC refinement scan (T.81 G.1.2.3): one more bit of the band Ss..Se of one block. A suspension
// takes back the coefficients this call made nonzero, so that a repeat decodes identically.
bool DecodeAcRefine(DecompressInfo* info, BlockRow* mcuData) {
  ProgressiveDecoder* decoder = DecoderOf(info);
  if (!RestartIfDue(info, decoder)) return false;
  Block& block = *mcuData[0];

  if (decoder->EobRun > 0) {
    // A block of a pending end-of-band run: only its nonzero coefficients take correction
    // bits, and with none of them no bits are read (loading and storing the reader would give
    // back the same state).
    const uint64_t nonzero = BandNonzeroPositions(block, info->Ss, info->Se);
    if (nonzero != 0) {
      BitReader reader;
      BitState bits;
      LoadReader(info, decoder, reader, bits);
      if (!CorrectPositions(reader, bits, block, nonzero, Scaled(1, info->Al),
                            Scaled(-1, info->Al))) {
        return false;
      }
      StoreBitReader(info, reader, bits, decoder->BitBuffer, decoder->BitsLeft);
    }
    decoder->EobRun--;
    CountMcu(decoder);
    return true;
  }

  BitReader reader;
  BitState bits;
  LoadReader(info, decoder, reader, bits);
  SpendIfWrittenTail(info, decoder, reader, bits);
  uint32_t eobRun = 0;
  uint64_t newZigzag = 0;

  if (!RefineBand(info, decoder, reader, bits, block, eobRun, newZigzag)) {
    TakeBack(block, newZigzag);
    return false;
  }

  RecordNonzero(decoder, newZigzag);
  decoder->EobRun = eobRun;
  CommitMcu(info, decoder, reader, bits);
  return true;
}

// Has the block kPrefetchDistance ahead of blocks fetched into the cache, where count says it
// is one of the row's: the blocks of a large image lie far beyond the caches, and the scattered
// touches of a band escape the hardware's stream detection. Only the lines holding the band
// (bits of lines) are fetched. Always inlined: a routine that only prefetches counts as free of
// effects, and its calls would be dropped.
HUFF_INLINE void PrefetchBlocks(const Block* blocks, uint32_t count, uint32_t lines) {
  constexpr uint32_t kPrefetchDistance = 6;
  if (count > kPrefetchDistance) {
    const char* p = reinterpret_cast<const char*>(blocks + kPrefetchDistance);
    for (uint32_t line = 0; line < kBlockLines; line++) {
      if (lines & (1u << line)) __builtin_prefetch(p + line * kLineBytes, 1);
    }
  }
}

// The cache lines of a block (bits 0..3) that hold the coefficients of the band ss..se.
uint32_t BandLines(int32_t ss, int32_t se) {
  uint32_t lines = 0;
  for (int32_t k = ss; k <= se; k++) {
    lines |= 1u << (ZigzagToNatural[k] * sizeof(Coef) / kLineBytes);
  }
  return lines;
}

// The reader of a row of one-block MCUs: the bit buffer stays in registers from block to block,
// and the state at the end of the last completed block, the one DecodeMcu would have saved
// there, is written back only where it is looked at: before the careful mode may ask the source
// for data (a suspending source goes back to it), before a restart marker and at the end.
struct RowReader {
  DecompressInfo* Info;
  ProgressiveDecoder* Decoder;
  BitReader Reader;
  BitState Saved;      // the bit buffer at the end of the last completed block
  int32_t SavedMarker; // UnreadMarker there
  bool Pending;        // Saved is not yet written back

  RowReader(DecompressInfo* info, ProgressiveDecoder* decoder, BitState& bits)
      : Info(info), Decoder(decoder), Reader{}, Saved{}, SavedMarker(0), Pending(false) {
    Load(bits);
  }
  // Starts from the saved state, as a fresh DecodeMcu would.
  void Load(BitState& bits) { LoadReader(Info, Decoder, Reader, bits); }
  // A block is complete: its end is the state to go back to, and the next block's bad codes are
  // counted afresh.
  void Commit(const BitState& bits) {
    Saved = bits;
    SavedMarker = Reader.UnreadMarker;
    Pending = true;
    Decoder->BadCodes = {};
  }
  void WriteBack() {
    if (!Pending) return;
    Pending = false;
    BitReader reader = Reader;
    reader.UnreadMarker = SavedMarker;
    StoreBitReader(Info, reader, Saved, Decoder->BitBuffer, Decoder->BitsLeft);
  }
  // A due restart at the start of a block; false when suspended.
  bool RestartIfDue(BitState& bits) {
    if (Info->RestartInterval == 0 || Decoder->RestartsToGo != 0) return true;
    WriteBack();
    if (!HandleRestart(Info)) return false;
    Load(bits);
    return true;
  }
};

// The write-back of a row's reader, as a read's hook.
struct RowWriteBack {
  RowReader* Row;
  void operator()() const { Row->WriteBack(); }
};

// First AC scan: count consecutive blocks from blocks on, as count calls of DecodeAcFirst would
// decode them; the blocks of a pending end-of-band run are passed together. False when
// suspended after *done blocks.
bool DecodeAcFirstBlocks(DecompressInfo* info, Block* blocks, uint32_t count, uint32_t* done) {
  ProgressiveDecoder* decoder = DecoderOf(info);
  BitState bits;
  RowReader row(info, decoder, bits);
  const RowWriteBack writeBack{&row};
  const HuffDecodeTable* table = decoder->AcTable;
  BitReader& reader = row.Reader;
  uint32_t i = 0;
  while (i < count) {
    if (!row.RestartIfDue(bits)) break;
    if (decoder->EobRun > 0) {
      // The band of these blocks stays zero; no bits are read.
      const uint32_t n = BlocksInRun(info, decoder, count - i);
      decoder->EobRun -= n;
      decoder->RestartsToGo -= n;
      decoder->Position += n;
      i += n;
      continue;
    }
    if (PassesUnchangedTail(decoder, reader, bits, true)) {
      i += PassUnchangedTail(info, decoder, count - i);
      row.Commit(bits);
      continue;
    }
    SpendIfWrittenTail(info, decoder, reader, bits);
    PrefetchBlocks(blocks + i, count - i, decoder->BandLines);
    uint32_t eobRun = 0;
    uint64_t written = 0;
    if (!DecodeFirstBand(info, reader, bits, blocks[i], table, eobRun, written, writeBack)) break;
    decoder->EobRun = eobRun;
    RecordNonzero(decoder, written);
    CountMcu(decoder);
    row.Commit(bits);
    i++;
  }
  row.WriteBack();
  *done = i;
  return i == count;
}

// AC refinement scan: count consecutive blocks from blocks on, as count calls of DecodeAcRefine
// would decode them. False when suspended after *done blocks.
bool DecodeAcRefineBlocks(DecompressInfo* info, Block* blocks, uint32_t count, uint32_t* done) {
  ProgressiveDecoder* decoder = DecoderOf(info);
  // The controller hands over the blocks of the scan in order, none beyond its last; any
  // beyond the record go one by one.
  const uint32_t left =
      decoder->Position < decoder->ScanBlocks ? decoder->ScanBlocks - decoder->Position : 0;
  const uint32_t recorded = count < left ? count : left;
  const uint64_t band = BandBits(info->Ss, info->Se);
  const Coef p1 = Scaled(1, info->Al);
  const Coef m1 = Scaled(-1, info->Al);
  BitState bits;
  RowReader row(info, decoder, bits);
  const RowWriteBack writeBack{&row};
  BitReader& reader = row.Reader;
  uint32_t i = 0;
  while (i < recorded) {
    if (!row.RestartIfDue(bits)) break;
    if (PassesUnchangedTail(decoder, reader, bits, decoder->EobRun == 0)) {
      i += PassUnchangedTail(info, decoder, recorded - i);
      row.Commit(bits);
      continue;
    }
    if (decoder->EobRun > 0) {
      // The blocks of a pending end-of-band run without a nonzero coefficient in the band read
      // nothing: passed together, up to the first that takes correction bits.
      const uint64_t* const record = decoder->ScanNonzero + decoder->Position;
      const uint32_t n = BlocksInRun(info, decoder, recorded - i);
      uint32_t empty = 0;
      while (empty < n && (record[empty] & band) == 0) empty++;
      if (empty != 0) {
        decoder->EobRun -= empty;
        decoder->RestartsToGo -= empty;
        decoder->Position += empty;
        i += empty;
        continue;
      }
    }
    PrefetchBlocks(blocks + i, count - i, decoder->BandLines);
    Block& block = blocks[i];
    if (decoder->EobRun > 0) {
      // A block of a pending end-of-band run that takes correction bits for its nonzero
      // coefficients.
      const uint64_t nonzero = decoder->ScanNonzero[decoder->Position] & band;
      if (!CorrectPositions(reader, bits, block, nonzero, p1, m1, writeBack)) break;
      row.Commit(bits);
      decoder->EobRun--;
    } else {
      SpendIfWrittenTail(info, decoder, reader, bits);
      uint32_t eobRun = 0;
      uint64_t newZigzag = 0;
      if (!RefineBand(info, decoder, reader, bits, block, eobRun, newZigzag, writeBack)) {
        // Taken back, so that the repeat finds the block as it was.
        TakeBack(block, newZigzag);
        break;
      }
      RecordNonzero(decoder, newZigzag);
      decoder->EobRun = eobRun;
      row.Commit(bits);
    }
    CountMcu(decoder);
    i++;
  }
  row.WriteBack();
  if (i == recorded) {
    for (; i < count; i++) {
      BlockRow block = blocks + i;
      if (!DecodeAcRefine(info, &block)) break;
    }
  }
  *done = i;
  return i == count;
}

// Refuses scan parameters outside T.81 G.1.1.1.1 (ErrBadProgression).
void CheckScanParameters(DecompressInfo* info) {
  const bool isDc = info->Ss == 0;
  bool bad = false;
  if (isDc) {
    if (info->Se != 0) bad = true;
  } else {
    if (info->Se < info->Ss || info->Se >= kDctSize2 || info->CompsInScan != 1) bad = true;
  }
  if (info->Ah != 0 && info->Al != info->Ah - 1) bad = true;
  if (info->Al > 13) bad = true;
  if (bad) ReportError(info, ErrBadProgression, info->Ss, info->Se, info->Ah, info->Al);
}

// Checks the scan against the progression status of its coefficients (WrnBogusProgression for each
// out-of-order coefficient) and records the scan in it.
void UpdateProgression(DecompressInfo* info) {
  const bool isDc = info->Ss == 0;
  for (int32_t ci = 0; ci < info->CompsInScan; ci++) {
    const int32_t j = info->CurCompInfo[ci]->ComponentIndex;
    int32_t* coefBits = info->CoefBits[j];
    if (!isDc && coefBits[0] < 0) ReportWarning(info, WrnBogusProgression, j, 0);
    for (int32_t k = info->Ss; k <= info->Se; k++) {
      const int32_t expected = coefBits[k] < 0 ? 0 : coefBits[k];
      if (info->Ah != expected) ReportWarning(info, WrnBogusProgression, j, k);
      coefBits[k] = info->Al;
    }
  }
}

// The record of comp's nonzero coefficients, made empty at its first AC scan: no AC scan has
// made any coefficient of the component nonzero before.
uint64_t* NonzeroRecord(DecompressInfo* info, ProgressiveDecoder* decoder,
                        const ComponentInfo* comp) {
  uint64_t*& record = decoder->Nonzero[comp->ComponentIndex];
  if (record == nullptr) {
    const size_t size = size_t{comp->WidthInBlocks} * comp->HeightInBlocks * sizeof(uint64_t);
    record = static_cast<uint64_t*>(info->Mem->AllocLarge(info, PoolImage, size));
    ZeroMemory(record, size);
  }
  return record;
}

// What the blocks of the scan do past the end of its data (T.81 G.1.2): DC refinement bits of 0
// set nothing; in an AC band, a zero code that ends the band (an end-of-band run of 2^r blocks,
// its r extra bits zero) or runs sixteen zeros writes nothing, and the correction bits of a
// refinement, all 0, change nothing either. Any other zero code writes values, and a table
// without codes gives bad codes.
void SetZeroTail(ProgressiveDecoder* decoder, bool isDc, bool first) {
  decoder->TailUnchanged = isDc && !first;
  decoder->TailRun = 0;
  if (isDc) return;
  const ZeroCode zero = ZeroCodeOf(decoder->AcTable);
  if (zero.Length == 0 || (zero.Symbol & 15) != 0) return;
  const int32_t r = zero.Symbol >> 4;
  decoder->TailUnchanged = true;
  decoder->TailRun = r == 15 ? 0 : 1u << r;
}

// Prepares for a progressive scan: checks it, chooses its routine and builds its tables.
void StartPass(DecompressInfo* info) {
  ProgressiveDecoder* decoder = DecoderOf(info);
  CheckScanParameters(info);
  UpdateProgression(info);

  const bool isDc = info->Ss == 0;
  const bool first = info->Ah == 0;
  if (isDc) {
    decoder->pub.DecodeMcu = first ? DecodeDcFirst : DecodeDcRefine;
  } else {
    decoder->pub.DecodeMcu = first ? DecodeAcFirst : DecodeAcRefine;
  }
  decoder->pub.DecodeBlocks = isDc ? nullptr : first ? DecodeAcFirstBlocks : DecodeAcRefineBlocks;
  decoder->pub.PassMcus = isDc && !first ? PassDcRefineMcus : nullptr;

  for (int32_t ci = 0; ci < info->CompsInScan; ci++) {
    const ComponentInfo* comp = info->CurCompInfo[ci];
    if (isDc) {
      if (first) {
        PrepareDecodeTable(info, info->DcHuffTblPtrs, comp->DcTblNo, decoder->DecodeTables,
                           HuffUsage::Dc);
      }
    } else {
      // Refinement scans take the one bit of a size-1 symbol with it (DecodeRefineSymbol).
      decoder->AcTable = PrepareDecodeTable(info, info->AcHuffTblPtrs, comp->AcTblNo,
                                            decoder->DecodeTables, HuffUsage::Ac);
    }
    decoder->LastDcValue[ci] = 0;
  }

  decoder->BitsLeft = 0;
  decoder->BitBuffer = 0;
  decoder->EndWarned = false;
  decoder->BadCodes = {};
  decoder->EobRun = 0;
  decoder->RestartsToGo = info->RestartInterval;
  decoder->Position = 0;
  decoder->ScanNonzero = nullptr;
  decoder->ScanBlocks = 0;
  if (!isDc) {
    const ComponentInfo* comp = info->CurCompInfo[0];
    decoder->ScanNonzero = NonzeroRecord(info, decoder, comp);
    decoder->ScanBlocks = comp->WidthInBlocks * comp->HeightInBlocks;
    decoder->BandLines = BandLines(info->Ss, info->Se);
  }
  SetZeroTail(decoder, isDc, first);
}

} // namespace

void InitProgressiveDecoder(DecompressInfo* info) {
  ProgressiveDecoder* decoder = static_cast<ProgressiveDecoder*>(
      info->Mem->AllocSmall(info, PoolImage, sizeof(ProgressiveDecoder)));
  info->Entropy = &decoder->pub;
  decoder->pub.StartPass = StartPass;
  decoder->pub.DecodeMcu = nullptr;
  decoder->pub.DecodeBlocks = nullptr;
  decoder->pub.PassMcus = nullptr;
  for (int i = 0; i < kNumHuffTables; i++) decoder->DecodeTables[i] = nullptr;
  decoder->AcTable = nullptr;
  decoder->ScanNonzero = nullptr;
  decoder->ScanBlocks = 0;
  decoder->Position = 0;
  decoder->BandLines = 0;
  decoder->TailUnchanged = false;
  decoder->TailRun = 0;
  decoder->ZeroTailLeft = ZeroTailAllowance(info);
  // Each component's record is made at its first AC scan (NonzeroRecord), so that the memory
  // budget has refused a frame too large for its coefficient arrays before any of it is taken.
  for (int32_t ci = 0; ci < kMaxComponents; ci++) decoder->Nonzero[ci] = nullptr;

  const size_t rows = static_cast<size_t>(info->NumComponents);
  info->CoefBits = static_cast<int32_t(*)[kDctSize2]>(
      info->Mem->AllocSmall(info, PoolImage, rows * kDctSize2 * sizeof(int32_t)));
  for (size_t c = 0; c < rows; c++) {
    for (int32_t k = 0; k < kDctSize2; k++) info->CoefBits[c][k] = -1;
  }
}

} // namespace vindral
