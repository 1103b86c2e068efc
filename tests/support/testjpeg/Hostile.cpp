#include "testjpeg/Hostile.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "testjpeg/BitWriter.h"
#include "testjpeg/Damage.h"
#include "testjpeg/FileWriter.h"
#include "testjpeg/Pixels.h"
#include "testjpeg/Segments.h"

namespace vindral {

namespace testjpeg {

namespace {

constexpr int kMaxEobRun = 0x7FFF; // longest end-of-band run one EOB14 symbol codes (G.1.2.2)
constexpr int kLowestAl = 13;      // highest point transform of an 8-bit frame (B.2.3)

void Require(bool condition, const std::string& what) {
  if (!condition) throw std::invalid_argument(what);
}

// The code of a symbol in a table; throws when the table has none.
HuffmanCode CodeOf(const std::optional<HuffmanTable>& table, int symbol, const char* what) {
  Require(table.has_value(), std::string(what) + " table missing");
  const HuffmanCode code = AssignCodes(*table)[symbol];
  Require(code.Length != 0, std::string(what) + " table without symbol " + std::to_string(symbol));
  return code;
}

// Appends `count` times the codes of one MCU. All-zero codes, the case of every table here, go
// in as whole runs of zero bits.
void PutRepeated(BitWriter& writer, const std::vector<HuffmanCode>& mcu, uint64_t count) {
  uint64_t bitsPerMcu = 0;
  bool allZero = true;
  for (const HuffmanCode& c : mcu) {
    bitsPerMcu += static_cast<uint64_t>(c.Length);
    allZero = allZero && c.Code == 0;
  }
  if (!allZero) {
    for (uint64_t m = 0; m < count; ++m)
      for (const HuffmanCode& c : mcu) writer.PutCode(c);
    return;
  }
  // PutBits takes at most 24 bits a call. 100 blocks of 2 bits each are 200 bits: eight calls of
  // 24 and one of 8.
  for (uint64_t bits = bitsPerMcu * count; bits > 0;) {
    const int n = bits < 24 ? static_cast<int>(bits) : 24;
    writer.PutBits(0, n);
    bits -= static_cast<uint64_t>(n);
  }
}

// An end-of-band run of `blocks` blocks in EOBn symbols of at most kMaxEobRun blocks each, as
// the scan encoder cuts them.
void PutEobRuns(BitWriter& writer, const HuffmanTable& table, uint64_t blocks) {
  const HuffmanCodes codes = AssignCodes(table);
  // n is the position of the run's highest bit. The symbol n << 4 says so, and the n bits below it
  // follow as they are. Run 5 (binary 101) has n 2: symbol 0x20, then the bits 01. Run 1 is symbol
  // 0x00 with no further bits.
  auto put = [&](uint32_t run) {
    int n = 0;
    while ((run >> (n + 1)) != 0) ++n;
    const HuffmanCode& code = codes[n << 4];
    Require(code.Length != 0, "AC table without EOB" + std::to_string(n));
    writer.PutCode(code);
    if (n != 0) writer.PutBits(run & ((uint32_t{1} << n) - 1), n);
  };
  // 70000 blocks become two runs of 32767 and one of 4466.
  for (; blocks >= kMaxEobRun; blocks -= kMaxEobRun) put(kMaxEobRun);
  if (blocks != 0) put(static_cast<uint32_t>(blocks));
}

std::vector<FrameComponent> OneByOneComponents(int components) {
  Require(components >= 1 && components <= 4, "components outside 1..4");
  std::vector<FrameComponent> list;
  for (int i = 0; i < components; ++i) list.push_back({i + 1, 1, 1, i == 0 ? 0 : 1});
  return list;
}

// SOI, DQT, SOF and DHT of a zero file.
JpegBuilder ZeroFileHead(const FrameGeometry& frame, Coding mode, uint8_t sofMarker) {
  JpegBuilder builder;
  builder.Soi();
  std::vector<DqtTable> quant;
  for (int slot = 0; slot < 4; ++slot) {
    // Gives a slot one table however many components share it; the break stops at the first that
    // names it.
    for (const FrameComponent& c : frame.Components()) {
      if (c.QuantSlot != slot) continue;
      quant.push_back({slot, 0, FlatQuant(1)});
      break;
    }
  }
  builder.Dqt(quant);
  if (sofMarker == 0) sofMarker = mode == Coding::Progressive ? marker::SOF2 : marker::SOF0;
  builder.Sof(FrameHeaderFor(frame, sofMarker));
  const HuffmanSlots tables = ZeroDataTables(mode);
  // Slot 1 is defined just for frames of several components, so the scans of a one-component file
  // must keep to slot 0.
  const int slots = frame.NumComponents() > 1 ? 2 : 1;
  std::vector<DhtTable> dht;
  for (int slot = 0; slot < slots; ++slot) dht.push_back({DcClass, slot, *tables.Dc[slot]});
  for (int slot = 0; slot < slots; ++slot) dht.push_back({AcClass, slot, *tables.Ac[slot]});
  builder.Dht(dht);
  return builder;
}

} // namespace

HuffmanTable ZeroDcTable() {
  HuffmanTable table;
  // Counts[0] is the number of 1-bit codes, so the table's one symbol gets the single bit 0. As a
  // DC symbol, 0x00 means a difference of zero with no further bits.
  table.Counts[0] = 1;
  table.Symbols = {0x00};
  return table;
}

HuffmanTable ZeroSequentialAcTable() {
  return ZeroDcTable(); // the one symbol 0x00 is EOB in an AC table
}

HuffmanTable EobRunTable() {
  HuffmanTable table;
  table.Counts[3] = 15; // codes 0000 .. 1110: all 4-bit codes but the all-ones one
  // Codes are given out in symbol order, so EOBn gets the 4-bit code n: EOB2, symbol 0x20, is
  // 0010.
  for (int n = 0; n <= 14; ++n) table.Symbols.push_back(static_cast<uint8_t>(n << 4));
  return table;
}

HuffmanSlots ZeroDataTables(Coding mode) {
  HuffmanSlots slots;
  for (int slot = 0; slot < 2; ++slot) {
    slots.Dc[slot] = ZeroDcTable();
    slots.Ac[slot] = mode == Coding::Progressive ? EobRunTable() : ZeroSequentialAcTable();
  }
  return slots;
}

Bytes ZeroScanData(const FrameGeometry& frame, const ScanPlan& scan, Coding mode,
                   const HuffmanSlots& tables) {
  Require(!scan.Components.empty() && scan.Components.size() <= 4, "scan of 0 or over 4 parts");
  for (const ScanComponent& c : scan.Components) {
    Require(c.Index >= 0 && c.Index < frame.NumComponents(), "scan component index");
    Require(c.DcSlot >= 0 && c.DcSlot < 4 && c.AcSlot >= 0 && c.AcSlot < 4, "table slot");
  }
  const bool progressive = mode == Coding::Progressive;
  if (progressive) {
    Require(scan.Al >= 0 && scan.Al <= 15, "Al outside 0..15");
    Require(scan.Ah == 0 || scan.Ah == scan.Al + 1, "refinement scan with Ah != Al + 1");
    Require(scan.Ss == 0 || (scan.Ss <= scan.Se && scan.Se <= 63), "AC band outside 1..63");
    Require(scan.Ss == 0 || scan.Components.size() == 1, "AC scan of several components");
  }
  BitWriter writer;
  // First and refinement scans of an AC band come out alike here: without nonzero coefficients
  // there are no correction bits to send, just end-of-band runs over the real blocks.
  if (progressive && scan.Ss != 0) {
    const int ci = scan.Components[0].Index;
    const std::optional<HuffmanTable>& table = tables.Ac[scan.Components[0].AcSlot];
    Require(table.has_value(), "AC table missing");
    PutEobRuns(writer, *table, static_cast<uint64_t>(frame.BlocksWide(ci)) * frame.BlocksHigh(ci));
    return writer.Take();
  }
  // Sequential and DC scans: the same codes for every block of a component.
  std::vector<HuffmanCode> mcu;
  for (const ScanComponent& c : scan.Components) {
    std::vector<HuffmanCode> block;
    if (!progressive) {
      // All DC values are zero, so each difference from the prediction is zero too: symbol 0 for
      // DC, then EOB for the whole AC band.
      block = {CodeOf(tables.Dc[c.DcSlot], 0, "DC"), CodeOf(tables.Ac[c.AcSlot], 0x00, "AC")};
    } else if (scan.Ah == 0) {
      block = {CodeOf(tables.Dc[c.DcSlot], 0, "DC")};
    } else {
      // Refinement bits use no table; a one-bit code of value 0 puts out the same bit and lets
      // PutRepeated treat it like the others.
      block = {HuffmanCode{0, 1}}; // bit Al of a zero DC coefficient
    }
    const FrameComponent& fc = frame.Components()[c.Index];
    // A one-component scan has one block per MCU whatever the factors. Interleaved, sequential
    // 2x2, 1x1, 1x1 gives 6 blocks of 2 bits with the tables here: a 16x16 picture is one MCU of
    // 12 zero bits, padded to 00 0F.
    const int blocksInMcu = scan.Components.size() == 1 ? 1 : fc.H * fc.V;
    for (int b = 0; b < blocksInMcu; ++b) mcu.insert(mcu.end(), block.begin(), block.end());
  }
  uint64_t mcus = 0;
  if (scan.Components.size() == 1) {
    const int ci = scan.Components[0].Index;
    // Real blocks here, padded MCUs in the interleaved case: the same split as in the scans of a
    // CoefImage.
    mcus = static_cast<uint64_t>(frame.BlocksWide(ci)) * frame.BlocksHigh(ci);
  } else {
    mcus = static_cast<uint64_t>(frame.McusPerRow()) * frame.McuRows();
  }
  PutRepeated(writer, mcu, mcus);
  return writer.Take();
}

Bytes ZeroFile(const FrameGeometry& frame, const std::vector<ScanPlan>& scans, Coding mode,
               uint8_t sofMarker) {
  JpegBuilder builder = ZeroFileHead(frame, mode, sofMarker);
  const HuffmanSlots tables = ZeroDataTables(mode);
  for (const ScanPlan& scan : scans) {
    builder.Sos(SosHeaderFor(frame, scan));
    builder.Raw(ZeroScanData(frame, scan, mode, tables));
  }
  builder.Eoi();
  return builder.Take();
}

Bytes CutScansFile(const FrameGeometry& frame, const std::vector<ScanPlan>& scans, Coding mode,
                   int dataBytes, int restartInterval, bool endOfImage) {
  Require(dataBytes >= 0, "negative data length");
  JpegBuilder builder = ZeroFileHead(frame, mode, 0);
  if (restartInterval != 0) builder.Dri(restartInterval);
  const HuffmanSlots tables = ZeroDataTables(mode);
  for (const ScanPlan& scan : scans) {
    builder.Sos(SosHeaderFor(frame, scan));
    const Bytes data = ZeroScanData(frame, scan, mode, tables);
    builder.Raw(CutAt(data, std::min(data.size(), static_cast<size_t>(dataBytes))));
  }
  if (endOfImage) builder.Eoi();
  return builder.Take();
}

Bytes ZeroBaselineGrey(int width, int height) {
  return ZeroFile(FrameGeometry(width, height, GreyComponents()), {MakeScan({0})},
                  Coding::Sequential);
}

Bytes HugeFrameProgressiveGrey(int width, int height, int dataBytes) {
  const FrameGeometry frame(width, height, GreyComponents());
  JpegBuilder builder = ZeroFileHead(frame, Coding::Progressive, 0);
  builder.Sos(SosHeaderFor(frame, MakeScan({0}, 0, 0, 0, 0)));
  // The zero DC code is a single 0 bit, so each byte codes 8 blocks, and 10 bytes reach 80 blocks
  // of the frame. dataBytes must not be negative, as it becomes an unsigned size.
  builder.Raw(Bytes(static_cast<size_t>(dataBytes), 0x00));
  return builder.Take();
}

Bytes HugeFrameBaselineColour(int width, int height, int dataBytes) {
  const FrameGeometry frame(width, height, YCbCrComponents(2, 2));
  JpegBuilder builder = ZeroFileHead(frame, Coding::Sequential, 0);
  builder.Sos(SosHeaderFor(frame, MakeScan({0, 1, 2})));
  // A block takes two zero bits here, DC and EOB, so each byte codes 4 blocks.
  builder.Raw(Bytes(static_cast<size_t>(dataBytes), 0x00));
  return builder.Take();
}

std::vector<ScanPlan> LongestProgressiveScript(int components, bool splitDc) {
  Require(components >= 1 && components <= 4, "components outside 1..4");
  std::vector<ScanPlan> script;
  // Without the split, DC is sent whole in one scan, which has to come before the AC scans of its
  // components.
  if (!splitDc) {
    std::vector<int> all;
    for (int c = 0; c < components; ++c) all.push_back(c);
    script.push_back(MakeScan(all, 0, 0, 0, 0));
  }
  // Bit plane by bit plane, so that every coefficient's refinements follow its first scan.
  for (int al = kLowestAl; al >= 0; --al) {
    // The first plane has Ah 0, the later ones Ah = Al + 1, as ZeroScanData requires. Al 13 down
    // to 0 makes 14 planes: 14 * 64 = 896 scans per component with splitDc, otherwise 14 * 63 =
    // 882 per component and the one DC scan.
    const int ah = al == kLowestAl ? 0 : al + 1;
    for (int c = 0; c < components; ++c)
      for (int k = splitDc ? 0 : 1; k <= 63; ++k) script.push_back(MakeScan({c}, k, k, ah, al));
  }
  return script;
}

Bytes LongestScriptFile(int size, int components, bool splitDc) {
  // Factors of 1x1 keep the joint DC scan at no more than 4 blocks per MCU.
  return ZeroFile(FrameGeometry(size, size, OneByOneComponents(components)),
                  LongestProgressiveScript(components, splitDc), Coding::Progressive);
}

std::vector<ScanPlan> RepeatedScanScript(const ScanPlan& first, const ScanPlan& then, int repeats) {
  std::vector<ScanPlan> scans = {first};
  for (int i = 0; i < repeats; ++i) scans.push_back(then);
  return scans;
}

std::vector<ScanPlan> RepeatedAcScanScript(int repeats) {
  return RepeatedScanScript(MakeScan({0}, 0, 0, 0, 0), MakeScan({0}, 1, 63, 0, 0), repeats);
}

Bytes RepeatedAcScanFile(int width, int height, int repeats) {
  return ZeroFile(FrameGeometry(width, height, GreyComponents()), RepeatedAcScanScript(repeats),
                  Coding::Progressive);
}

} // namespace testjpeg

} // namespace vindral
