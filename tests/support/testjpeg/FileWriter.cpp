#include "testjpeg/FileWriter.h"

#include <algorithm>

namespace vindral {

namespace testjpeg {

namespace {

bool Fits8Bits(const QuantValues& values) {
  return std::all_of(values.begin(), values.end(), [](uint16_t v) { return v <= 255; });
}

// Appends the tables either as one segment or one segment each.
template <typename Table, typename Append>
void AppendTables(const std::vector<Table>& tables, bool onePerSegment, Append append) {
  // No tables, no segment: this is the case of a scan whose tables are all defined already.
  if (tables.empty()) return;
  if (!onePerSegment) {
    append(tables);
    return;
  }
  for (const Table& table : tables) append(std::vector<Table>{table});
}

} // namespace

FileWriter::FileWriter(const CoefImage& image, FileOptions options)
    : image_(image), options_(std::move(options)) {}

FileWriter& FileWriter::Headers() {
  builder_.Soi();
  if (options_.Jfif) builder_.Jfif(*options_.Jfif);
  if (options_.Adobe) builder_.Adobe(*options_.Adobe);
  for (const std::string& text : options_.Comments) builder_.Com(text);

  std::vector<DqtTable> quant;
  for (int slot = 0; slot < 4; ++slot) {
    if (!image_.Quant[slot]) continue;
    const QuantValues& values = *image_.Quant[slot];
    // Decided per table: one value of 256 makes its own table 16-bit and leaves the others at 8
    // bits, unless Quant16Bit is set.
    int precision = options_.Quant16Bit || !Fits8Bits(values) ? 1 : 0;
    quant.push_back({slot, precision, values});
  }
  auto writeQuant = [&] {
    AppendTables(quant, options_.OneTablePerSegment,
                 [&](const std::vector<DqtTable>& t) { builder_.Dqt(t); });
  };
  if (options_.QuantAt == QuantPlacement::BeforeFrame) writeQuant();
  // A given SofMarker changes the marker alone; the entropy coding still follows Mode.
  uint8_t sof = options_.SofMarker != 0                ? options_.SofMarker
                : options_.Mode == Coding::Progressive ? marker::SOF2
                                                       : marker::SOF0;
  builder_.Sof(FrameHeaderFor(image_, sof));
  if (options_.QuantAt == QuantPlacement::AfterFrame) writeQuant();
  if (options_.RestartInterval != 0) builder_.Dri(options_.RestartInterval);
  return *this;
}

HuffmanSlots FileWriter::TablesFor(const ScanPlan& scan) const {
  switch (options_.Tables) {
  case TableMode::Typical: return TypicalTables();
  case TableMode::Given: return options_.GivenTables;
  case TableMode::Optimal: break;
  }
  // Must match the options Scan encodes with: the restart interval and the longest end-of-band run
  // affect which symbols occur, and a symbol that was not counted may have no code.
  EncodeOptions encode{options_.Mode, options_.RestartInterval, options_.MaxEobRun};
  return OptimalTables(CountScanSymbols(image_, scan, encode));
}

void FileWriter::DefineTables(const ScanPlan& scan, const HuffmanSlots& tables) {
  // DC tables serve sequential scans and first DC scans; AC tables every scan with an AC band.
  bool sequential = options_.Mode == Coding::Sequential;
  // A DC refinement scan (Ss 0, Ah not 0) sends plain bits, so in progressive mode it needs
  // neither kind of table and gets no DHT.
  bool needsDc = sequential || (scan.Ss == 0 && scan.Ah == 0);
  bool needsAc = sequential || scan.Ss != 0;
  std::vector<DhtTable> newTables;
  auto add = [&](int tableClass, int slot, const std::optional<HuffmanTable>& table,
                 std::optional<HuffmanTable>& defined) {
    // Compares by content. Two components on one slot add its table once, because the first call
    // updates `defined`; a different table for the slot is written again and replaces the old one.
    if (!table || defined == table) return;
    newTables.push_back({tableClass, slot, *table});
    defined = table;
  };
  for (const ScanComponent& c : scan.Components)
    if (needsDc) add(DcClass, c.DcSlot, tables.Dc[c.DcSlot], defined_.Dc[c.DcSlot]);
  for (const ScanComponent& c : scan.Components)
    if (needsAc) add(AcClass, c.AcSlot, tables.Ac[c.AcSlot], defined_.Ac[c.AcSlot]);
  AppendTables(newTables, options_.OneTablePerSegment,
               [&](const std::vector<DhtTable>& t) { builder_.Dht(t); });
}

FileWriter& FileWriter::Scan(const ScanPlan& scan) {
  // The same tables go to the DHT and to the encoder, and the DHT has to stand before the SOS that
  // uses it.
  HuffmanSlots tables = TablesFor(scan);
  DefineTables(scan, tables);
  builder_.Sos(SosHeaderFor(image_, scan));
  EncodeOptions encode{options_.Mode, options_.RestartInterval, options_.MaxEobRun};
  builder_.Raw(EncodeScan(image_, scan, tables, encode));
  return *this;
}

FileWriter& FileWriter::SetRestartInterval(int interval) {
  // Both steps are needed: the option makes later scans code with the new interval, the DRI tells
  // the decoder about it. An interval of 0 turns restarts off.
  options_.RestartInterval = interval;
  builder_.Dri(interval);
  return *this;
}

FileWriter& FileWriter::End() {
  builder_.Eoi();
  return *this;
}

FrameHeader FrameHeaderFor(const FrameGeometry& image, uint8_t sofMarker) {
  FrameHeader frame;
  frame.Marker = sofMarker;
  frame.Height = image.Height();
  frame.Width = image.Width();
  frame.Components = image.Components();
  return frame;
}

SosHeader SosHeaderFor(const FrameGeometry& image, const ScanPlan& scan) {
  SosHeader header;
  // The scan header names components by Id, not by index; at() throws std::out_of_range for an
  // index the frame does not have.
  for (const ScanComponent& c : scan.Components)
    header.Components.push_back({image.Components().at(c.Index).Id, c.DcSlot, c.AcSlot});
  header.Ss = scan.Ss;
  header.Se = scan.Se;
  header.Ah = scan.Ah;
  header.Al = scan.Al;
  return header;
}

ScanPlan AllComponentsScan(const CoefImage& image) {
  std::vector<int> all;
  for (int ci = 0; ci < image.NumComponents(); ++ci) all.push_back(ci);
  return MakeScan(all);
}

std::vector<ScanPlan> TypicalProgressiveScript(const CoefImage& image) {
  // Groups of components that fit one interleaved DC scan (T.81 B.2.3: at most 4 components and
  // 10 blocks per MCU).
  std::vector<std::vector<int>> groups;
  int blocks = 0;
  for (int ci = 0; ci < image.NumComponents(); ++ci) {
    const FrameComponent& c = image.Components()[ci];
    // Factors 2x2, 1x1, 1x1 make 4 + 1 + 1 = 6 blocks and stay together; of three 2x2 components
    // the third would make 12 and opens a new group. A 4x4 component ends up alone, which is valid
    // because a single-component scan has one block per MCU.
    if (groups.empty() || groups.back().size() == 4 || blocks + c.H * c.V > 10) {
      groups.emplace_back();
      blocks = 0;
    }
    groups.back().push_back(ci);
    blocks += c.H * c.V;
  }
  std::vector<ScanPlan> script;
  auto eachComponent = [&](int ss, int se, int ah, int al) {
    for (int ci = 0; ci < image.NumComponents(); ++ci)
      script.push_back(MakeScan({ci}, ss, se, ah, al));
  };
  // Each refinement's Ah is the Al of the scan before it for the same coefficients: AC goes 2, 1,
  // 0 and DC 1, 0. An AC coefficient of 7 is first sent as 7 >> 2 = 1, then grows to 3 and to 7.
  for (const std::vector<int>& group : groups) script.push_back(MakeScan(group, 0, 0, 0, 1));
  for (int ci = 0; ci < image.NumComponents(); ++ci) {
    script.push_back(MakeScan({ci}, 1, 5, 0, 2));
    script.push_back(MakeScan({ci}, 6, 63, 0, 2));
  }
  eachComponent(1, 63, 2, 1);
  for (const std::vector<int>& group : groups) script.push_back(MakeScan(group, 0, 0, 1, 0));
  eachComponent(1, 63, 1, 0);
  return script;
}

Bytes WriteJpeg(const CoefImage& image, const std::vector<ScanPlan>& scans,
                const FileOptions& options) {
  FileWriter writer(image, options);
  writer.Headers();
  for (const ScanPlan& scan : scans) writer.Scan(scan);
  return writer.End().Take();
}

Bytes WriteBaseline(const CoefImage& image, const FileOptions& options) {
  return WriteJpeg(image, {AllComponentsScan(image)}, options);
}

Bytes WriteSequentialPerComponent(const CoefImage& image, const FileOptions& options) {
  std::vector<ScanPlan> scans;
  for (int ci = 0; ci < image.NumComponents(); ++ci) scans.push_back(MakeScan({ci}));
  return WriteJpeg(image, scans, options);
}

Bytes WriteProgressive(const CoefImage& image, const std::vector<ScanPlan>& script,
                       const FileOptions& options) {
  // Changes a copy, so the caller's options keep their mode.
  FileOptions progressive = options;
  progressive.Mode = Coding::Progressive;
  return WriteJpeg(image, script, progressive);
}

} // namespace testjpeg

} // namespace vindral
