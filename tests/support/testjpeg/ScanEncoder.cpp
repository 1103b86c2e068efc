#include "testjpeg/ScanEncoder.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>

#include "testjpeg/BitWriter.h"
#include "testjpeg/ZigZag.h"

namespace vindral {

namespace testjpeg {

namespace {

// What one step of a coded scan puts into the data.
enum class ItemKind : uint8_t { DcSymbol, AcSymbol, Bits, Restart };

// One step of a coded scan, collected before the tables are known so that the same steps serve
// for the statistics and for the data.
struct Item {
  ItemKind Kind;  // what the step puts
  int Slot;       // table slot of a symbol
  uint32_t Value; // the symbol, the bits, or the restart number
  int Count;      // number of bits
};

// One block of an MCU.
struct McuBlock {
  int Position;       // position of its component in the scan
  const Block* Coefs; // its coefficients
};

// Number of bits of a magnitude: the category SSSS of T.81 F.1.2.1.1 and F.1.2.2.1.
int Category(uint64_t magnitude) {
  int bits = 0;
  for (; magnitude != 0; magnitude >>= 1) ++bits;
  return bits;
}

// The s bits that carry a value: the value, or value - 1 for negative ones (F.1.2.1.1).
uint32_t MagnitudeBits(int64_t value, int s) {
  int64_t bits = value >= 0 ? value : value + (int64_t{1} << s) - 1;
  return static_cast<uint32_t>(bits) & ((uint32_t{1} << s) - 1);
}

uint64_t Magnitude(int64_t value) {
  return static_cast<uint64_t>(value < 0 ? -value : value);
}

void Require(bool condition, const std::string& what) {
  if (!condition) throw std::invalid_argument(what);
}

void ValidateScan(const CoefImage& image, const ScanPlan& scan, const EncodeOptions& options) {
  Require(!scan.Components.empty(), "scan without components");
  for (const ScanComponent& c : scan.Components) {
    Require(c.Index >= 0 && c.Index < image.NumComponents(),
            "scan component index " + std::to_string(c.Index));
    Require(c.DcSlot >= 0 && c.DcSlot < 4 && c.AcSlot >= 0 && c.AcSlot < 4,
            "table slot outside 0..3");
  }
  Require(options.RestartInterval >= 0, "negative restart interval");
  Require(options.MaxEobRun >= 1 && options.MaxEobRun <= 0x7FFF, "end-of-band run limit");
  if (options.Mode == Coding::Sequential) return;
  Require(scan.Al >= 0 && scan.Al <= 15, "Al outside 0..15");
  Require(scan.Ah == 0 || scan.Ah == scan.Al + 1, "refinement scan with Ah != Al + 1");
  if (scan.Ss == 0) return;
  Require(scan.Ss <= scan.Se && scan.Se <= 63, "AC band outside 1..63");
  Require(scan.Components.size() == 1, "progressive AC scan of several components");
}

// The blocks of the scan, MCU by MCU (T.81 A.2): a single component's real blocks row by row
// (A.2.2), or interleaved MCUs over the padded grids, each component's H x V blocks together and
// row by row (A.2.3).
std::vector<std::vector<McuBlock>> McuList(const CoefImage& image, const ScanPlan& scan) {
  std::vector<std::vector<McuBlock>> mcus;
  if (scan.Components.size() == 1) {
    int ci = scan.Components[0].Index;
    for (int by = 0; by < image.BlocksHigh(ci); ++by)
      for (int bx = 0; bx < image.BlocksWide(ci); ++bx)
        mcus.push_back({{0, &image.At(ci, bx, by)}});
    return mcus;
  }
  for (int my = 0; my < image.McuRows(); ++my) {
    for (int mx = 0; mx < image.McusPerRow(); ++mx) {
      std::vector<McuBlock> mcu;
      for (size_t pos = 0; pos < scan.Components.size(); ++pos) {
        int ci = scan.Components[pos].Index;
        const FrameComponent& c = image.Components()[ci];
        for (int v = 0; v < c.V; ++v)
          for (int h = 0; h < c.H; ++h)
            mcu.push_back({static_cast<int>(pos), &image.At(ci, mx * c.H + h, my * c.V + v)});
      }
      mcus.push_back(std::move(mcu));
    }
  }
  return mcus;
}

// Turns a scan into its steps, block by block.
class ScanCoder {
public:
  ScanCoder(const CoefImage& image, const ScanPlan& scan, const EncodeOptions& options)
      : image_(image), scan_(scan), options_(options), acSlot_(scan.Components[0].AcSlot) {}

  std::vector<Item> Run();

private:
  using BlockCoder = void (ScanCoder::*)(const Block&, int);

  BlockCoder ChooseCoder() const;
  void CodeSequential(const Block& block, int pos);
  void CodeDcFirst(const Block& block, int pos);
  void CodeDcRefine(const Block& block, int pos);
  void CodeAcFirst(const Block& block, int pos);
  void CodeAcRefine(const Block& block, int pos);

  void PutDcDifference(int pos, int64_t difference);
  void PutAcValue(int slot, int run, int64_t value);
  void PutSymbol(ItemKind kind, int slot, int symbol) {
    items_.push_back({kind, slot, uint32_t(symbol), 0});
  }
  void PutBits(uint32_t bits, int count) { items_.push_back({ItemKind::Bits, 0, bits, count}); }
  void PutCorrections(const std::vector<uint8_t>& bits);
  void AddToEobRun(const std::vector<uint8_t>& corrections);
  void FlushEobRun();

  const CoefImage& image_;        // the coefficients
  const ScanPlan& scan_;          // the scan being coded
  EncodeOptions options_;         // coding mode, restart interval, run limit
  int acSlot_;                    // AC slot of a progressive AC scan's one component
  std::vector<Item> items_;       // the steps so far
  std::array<int64_t, 4> pred_{}; // DC predictor per scan position, in units of 2^Al
  uint32_t eobRun_ = 0;           // blocks in the end-of-band run not yet coded
  std::vector<uint8_t> eobBits_;  // correction bits of the blocks in that run (G.1.2.3)
};

std::vector<Item> ScanCoder::Run() {
  BlockCoder coder = ChooseCoder();
  std::vector<std::vector<McuBlock>> mcus = McuList(image_, scan_);
  size_t interval = static_cast<size_t>(options_.RestartInterval);
  for (size_t m = 0; m < mcus.size(); ++m) {
    if (interval != 0 && m != 0 && m % interval == 0) {
      // Restart (F.1.2.3, G.1.2.2): close the run, put RSTn, reset the predictors.
      FlushEobRun();
      items_.push_back({ItemKind::Restart, 0, static_cast<uint32_t>((m / interval - 1) & 7), 0});
      pred_.fill(0);
    }
    for (const McuBlock& b : mcus[m]) (this->*coder)(*b.Coefs, b.Position);
  }
  FlushEobRun();
  return std::move(items_);
}

ScanCoder::BlockCoder ScanCoder::ChooseCoder() const {
  if (options_.Mode == Coding::Sequential) return &ScanCoder::CodeSequential;
  if (scan_.Ss == 0) return scan_.Ah == 0 ? &ScanCoder::CodeDcFirst : &ScanCoder::CodeDcRefine;
  return scan_.Ah == 0 ? &ScanCoder::CodeAcFirst : &ScanCoder::CodeAcRefine;
}

// A DC difference: its category as symbol, then its bits (F.1.2.1).
void ScanCoder::PutDcDifference(int pos, int64_t difference) {
  int s = Category(Magnitude(difference));
  Require(s <= 15, "DC difference " + std::to_string(difference) + " beyond 15 bits");
  PutSymbol(ItemKind::DcSymbol, scan_.Components[pos].DcSlot, s);
  if (s != 0) PutBits(MagnitudeBits(difference, s), s);
}

// A nonzero AC value after `run` zeros: RRRRSSSS as symbol, then its bits (F.1.2.2).
void ScanCoder::PutAcValue(int slot, int run, int64_t value) {
  int s = Category(Magnitude(value));
  Require(s <= 15, "AC value " + std::to_string(value) + " beyond 15 bits");
  PutSymbol(ItemKind::AcSymbol, slot, (run << 4) | s);
  PutBits(MagnitudeBits(value, s), s);
}

// A whole block of a sequential scan (F.1.2.1 and F.1.2.2, Figure F.2).
void ScanCoder::CodeSequential(const Block& block, int pos) {
  PutDcDifference(pos, int64_t{block[0]} - pred_[pos]);
  pred_[pos] = block[0];
  const std::array<int, 64>& zigzag = ZigzagOrder();
  int slot = scan_.Components[pos].AcSlot;
  int run = 0;
  for (int k = 1; k < 64; ++k) {
    int32_t value = block[zigzag[k]];
    if (value == 0) {
      ++run;
      continue;
    }
    for (; run > 15; run -= 16) PutSymbol(ItemKind::AcSymbol, slot, 0xF0);
    PutAcValue(slot, run, value);
    run = 0;
  }
  if (run > 0) PutSymbol(ItemKind::AcSymbol, slot, 0x00);
}

// First DC scan: the difference of the values shifted right by Al, arithmetically (G.1.2.1).
void ScanCoder::CodeDcFirst(const Block& block, int pos) {
  int64_t value = block[0] >> scan_.Al;
  PutDcDifference(pos, value - pred_[pos]);
  pred_[pos] = value;
}

// DC refinement: bit Al of the coefficient, raw (G.1.2.1).
void ScanCoder::CodeDcRefine(const Block& block, int) {
  PutBits((block[0] >> scan_.Al) & 1, 1);
}

// First AC scan of a band: magnitudes shifted right by Al, runs of empty bands joined into
// end-of-band runs EOBn (G.1.2.2, Figure G.3).
void ScanCoder::CodeAcFirst(const Block& block, int) {
  const std::array<int, 64>& zigzag = ZigzagOrder();
  int run = 0;
  for (int k = scan_.Ss; k <= scan_.Se; ++k) {
    int64_t value = block[zigzag[k]];
    int64_t shifted = static_cast<int64_t>(Magnitude(value) >> scan_.Al);
    if (shifted == 0) {
      ++run;
      continue;
    }
    FlushEobRun();
    for (; run > 15; run -= 16) PutSymbol(ItemKind::AcSymbol, acSlot_, 0xF0);
    PutAcValue(acSlot_, run, value < 0 ? -shifted : shifted);
    run = 0;
  }
  if (run > 0) AddToEobRun({});
}

// AC refinement (G.1.2.3): coefficients that were zero before and become 1 in magnitude are coded
// with run and sign; coefficients nonzero before get one correction bit, sent after the next
// symbol; zeros past the last new coefficient and the corrections among them join the EOB run.
void ScanCoder::CodeAcRefine(const Block& block, int) {
  const std::array<int, 64>& zigzag = ZigzagOrder();
  std::array<uint64_t, 64> shifted{};
  int lastNew = -1;
  for (int k = scan_.Ss; k <= scan_.Se; ++k) {
    shifted[k] = Magnitude(block[zigzag[k]]) >> scan_.Al;
    if (shifted[k] == 1) lastNew = k;
  }
  int run = 0;
  std::vector<uint8_t> corrections;
  for (int k = scan_.Ss; k <= scan_.Se; ++k) {
    if (shifted[k] == 0) {
      ++run;
      continue;
    }
    // A ZRL only where a new coefficient follows; otherwise the zeros belong to the EOB.
    for (; run > 15 && k <= lastNew; run -= 16) {
      FlushEobRun();
      PutSymbol(ItemKind::AcSymbol, acSlot_, 0xF0);
      PutCorrections(corrections);
      corrections.clear();
    }
    if (shifted[k] > 1) {
      corrections.push_back(static_cast<uint8_t>(shifted[k] & 1));
      continue;
    }
    FlushEobRun();
    PutSymbol(ItemKind::AcSymbol, acSlot_, (run << 4) | 1);
    PutBits(block[zigzag[k]] < 0 ? 0 : 1, 1);
    PutCorrections(corrections);
    corrections.clear();
    run = 0;
  }
  if (run > 0 || !corrections.empty()) AddToEobRun(corrections);
}

void ScanCoder::PutCorrections(const std::vector<uint8_t>& bits) {
  for (uint8_t bit : bits) PutBits(bit, 1);
}

void ScanCoder::AddToEobRun(const std::vector<uint8_t>& corrections) {
  ++eobRun_;
  eobBits_.insert(eobBits_.end(), corrections.begin(), corrections.end());
  if (eobRun_ == static_cast<uint32_t>(options_.MaxEobRun)) FlushEobRun();
}

// Codes the pending end-of-band run as EOBn with n = floor(log2 run) and the n low bits of the
// run, followed by the run's buffered correction bits (G.1.2.2, G.1.2.3).
void ScanCoder::FlushEobRun() {
  if (eobRun_ == 0) return;
  int n = Category(eobRun_) - 1;
  PutSymbol(ItemKind::AcSymbol, acSlot_, n << 4);
  if (n != 0) PutBits(eobRun_ & ((uint32_t{1} << n) - 1), n);
  PutCorrections(eobBits_);
  eobRun_ = 0;
  eobBits_.clear();
}

std::vector<Item> CodeScan(const CoefImage& image, const ScanPlan& scan,
                           const EncodeOptions& options) {
  ValidateScan(image, scan, options);
  return ScanCoder(image, scan, options).Run();
}

// The codes of each table slot, derived when a symbol first needs them.
class CodeCache {
public:
  explicit CodeCache(const HuffmanSlots& tables) : tables_(tables) {}

  const HuffmanCode& Code(ItemKind kind, int slot, uint32_t symbol) {
    bool dc = kind == ItemKind::DcSymbol;
    std::optional<HuffmanCodes>& codes = (dc ? dcCodes_ : acCodes_)[slot];
    if (!codes) {
      const std::optional<HuffmanTable>& table = (dc ? tables_.Dc : tables_.Ac)[slot];
      Require(table.has_value(),
              std::string(dc ? "DC" : "AC") + " table slot " + std::to_string(slot) + " is empty");
      codes = AssignCodes(*table);
    }
    const HuffmanCode& code = (*codes)[symbol];
    Require(code.Length != 0, std::string(dc ? "DC" : "AC") + " table slot " +
                                  std::to_string(slot) + " has no code for symbol " +
                                  std::to_string(symbol));
    return code;
  }

private:
  const HuffmanSlots& tables_;                         // the tables given
  std::array<std::optional<HuffmanCodes>, 4> dcCodes_; // DC codes by slot, once derived
  std::array<std::optional<HuffmanCodes>, 4> acCodes_; // AC codes by slot, once derived
};

} // namespace

ScanPlan MakeScan(const std::vector<int>& components, int ss, int se, int ah, int al) {
  ScanPlan scan;
  for (int index : components) {
    int slot = index == 0 ? 0 : 1;
    scan.Components.push_back({index, slot, slot});
  }
  scan.Ss = ss;
  scan.Se = se;
  scan.Ah = ah;
  scan.Al = al;
  return scan;
}

ScanStatistics CountScanSymbols(const CoefImage& image, const ScanPlan& scan,
                                const EncodeOptions& options) {
  ScanStatistics statistics;
  for (const Item& item : CodeScan(image, scan, options)) {
    if (item.Kind == ItemKind::DcSymbol) ++statistics.Dc[item.Slot][item.Value];
    if (item.Kind == ItemKind::AcSymbol) ++statistics.Ac[item.Slot][item.Value];
  }
  return statistics;
}

HuffmanSlots OptimalTables(const ScanStatistics& statistics) {
  auto used = [](const SymbolCounts& counts) {
    return std::any_of(counts.begin(), counts.end(), [](uint64_t c) { return c != 0; });
  };
  HuffmanSlots slots;
  for (int slot = 0; slot < 4; ++slot) {
    if (used(statistics.Dc[slot])) slots.Dc[slot] = BuildOptimalTable(statistics.Dc[slot]);
    if (used(statistics.Ac[slot])) slots.Ac[slot] = BuildOptimalTable(statistics.Ac[slot]);
  }
  return slots;
}

Bytes EncodeScan(const CoefImage& image, const ScanPlan& scan, const HuffmanSlots& tables,
                 const EncodeOptions& options) {
  CodeCache codes(tables);
  BitWriter writer;
  for (const Item& item : CodeScan(image, scan, options)) {
    switch (item.Kind) {
    case ItemKind::DcSymbol:
    case ItemKind::AcSymbol: writer.PutCode(codes.Code(item.Kind, item.Slot, item.Value)); break;
    case ItemKind::Bits: writer.PutBits(item.Value, item.Count); break;
    case ItemKind::Restart: writer.PutMarker(marker::RST(static_cast<int>(item.Value))); break;
    }
  }
  return writer.Take();
}

} // namespace testjpeg

} // namespace vindral
