// The hostile-file makers of the test writer. Zero scan data is checked against the general scan
// encoder on the same layout; whole files by the structure they claim (marker sequence, frame
// header, scan headers); the longest script against the rules of a progressive script (T.81
// G.1.1.1).
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "JpegTestWriter.h"

namespace vindral {

namespace testjpeg {
namespace {

// ---- Reading back what a file claims ----

int Be16(const Bytes& file, size_t at) {
  return file.at(at) << 8 | file.at(at + 1);
}

std::vector<uint8_t> MarkerCodes(const Bytes& file) {
  std::vector<uint8_t> codes;
  for (const MarkerPosition& m : ListMarkers(file)) codes.push_back(m.Code);
  return codes;
}

// The frame header of the file's first SOFn with the given marker (T.81 B.2.2).
FrameHeader ReadFrame(const Bytes& file, uint8_t sof) {
  const size_t at = FindMarker(file, sof) + 4; // after FF, code and length
  FrameHeader frame;
  frame.Marker = sof;
  frame.Precision = file.at(at);
  frame.Height = Be16(file, at + 1);
  frame.Width = Be16(file, at + 3);
  const int count = file.at(at + 5);
  for (int i = 0; i < count; ++i) {
    const size_t c = at + 6 + 3 * static_cast<size_t>(i);
    frame.Components.push_back(
        {file.at(c), file.at(c + 1) >> 4, file.at(c + 1) & 15, file.at(c + 2)});
  }
  return frame;
}

// The scan header of the SOS marker at offset sos (T.81 B.2.3).
SosHeader ReadScanHeaderAt(const Bytes& file, size_t sos) {
  const size_t at = sos + 4;
  SosHeader header;
  const int count = file.at(at);
  for (int i = 0; i < count; ++i) {
    const size_t c = at + 1 + 2 * static_cast<size_t>(i);
    header.Components.push_back({file.at(c), file.at(c + 1) >> 4, file.at(c + 1) & 15});
  }
  const size_t s = at + 1 + 2 * static_cast<size_t>(count);
  header.Ss = file.at(s);
  header.Se = file.at(s + 1);
  header.Ah = file.at(s + 2) >> 4;
  header.Al = file.at(s + 2) & 15;
  return header;
}

// The offsets of the file's SOS markers.
std::vector<size_t> ScanOffsets(const Bytes& file) {
  std::vector<size_t> scans;
  for (const MarkerPosition& m : ListMarkers(file))
    if (m.Code == marker::SOS) scans.push_back(m.Offset);
  return scans;
}

// ---- The rules of a progressive script (T.81 G.1.1.1, B.2.3) ----

// The first rule the script breaks for a frame of these components, or "" when it breaks none;
// `complete` also asks that every coefficient of every component end fully known (Al 0).
std::string ScriptFault(const std::vector<ScanPlan>& script,
                        const std::vector<FrameComponent>& components, bool complete) {
  const int n = static_cast<int>(components.size());
  // Per component and zig-zag position, the Al of the last scan that carried it, -1 for none.
  std::vector<std::array<int, 64>> sent(components.size());
  for (auto& s : sent) s.fill(-1);
  for (size_t i = 0; i < script.size(); ++i) {
    const ScanPlan& scan = script[i];
    const std::string at = "scan " + std::to_string(i) + ": ";
    const size_t parts = scan.Components.size();
    if (parts < 1 || parts > 4) return at + "1 to 4 components";
    int blocks = 0;
    for (size_t p = 0; p < parts; ++p) {
      const int ci = scan.Components[p].Index;
      if (ci < 0 || ci >= n) return at + "component outside the frame";
      for (size_t q = 0; q < p; ++q)
        if (scan.Components[q].Index == ci) return at + "component twice";
      blocks += components[ci].H * components[ci].V;
    }
    if (parts > 1 && blocks > 10) return at + "more than 10 blocks per MCU";
    if (scan.Ss == 0 && scan.Se != 0) return at + "DC scan with Se != 0";
    if (scan.Ss != 0 && (scan.Se < scan.Ss || scan.Se > 63)) return at + "AC band outside Ss..63";
    if (scan.Ss != 0 && parts != 1) return at + "AC scan of several components";
    if (scan.Ah > 13 || scan.Al > 13 || scan.Ah < 0 || scan.Al < 0) return at + "Ah or Al over 13";
    if (scan.Ah != 0 && scan.Al != scan.Ah - 1) return at + "refinement of more than one bit";
    for (const ScanComponent& c : scan.Components) {
      std::array<int, 64>& known = sent[c.Index];
      if (scan.Ss != 0 && known[0] < 0) return at + "AC scan before the component's DC";
      for (int k = scan.Ss; k <= scan.Se; ++k) {
        if (scan.Ah == 0 && known[k] >= 0) return at + "coefficient sent a second time";
        if (scan.Ah != 0 && known[k] != scan.Ah) return at + "refinement out of order";
        known[k] = scan.Al;
      }
    }
  }
  if (complete) {
    for (const auto& known : sent)
      for (int al : known)
        if (al != 0) return "coefficient not fully sent";
  }
  return "";
}

std::vector<FrameComponent> OneByOne(int count) {
  std::vector<FrameComponent> list;
  for (int i = 0; i < count; ++i) list.push_back({i + 1, 1, 1, i == 0 ? 0 : 1});
  return list;
}

// ---- Zero scan data against the scan encoder ----

struct ZeroScanCase {
  const char* Name;                         // test name
  int Width, Height;                        // frame size
  std::vector<FrameComponent> Components{}; // frame layout
  ScanPlan Scan{};                          // the scan
  Coding Mode = Coding::Sequential;         // its coding
};

void PrintTo(const ZeroScanCase& c, std::ostream* os) {
  *os << c.Name;
}

class ZeroScanDataTest : public testing::TestWithParam<ZeroScanCase> {};

TEST_P(ZeroScanDataTest, EqualsTheEncoderOnZeroCoefficients) {
  const ZeroScanCase& c = GetParam();
  const CoefImage image(c.Width, c.Height, c.Components);
  const HuffmanSlots tables = ZeroDataTables(c.Mode);
  const Bytes expected = EncodeScan(image, c.Scan, tables, {c.Mode, 0, 0x7FFF});
  EXPECT_EQ(ZeroScanData(image, c.Scan, c.Mode, tables), expected);
}

// 2048 x 1032 grey holds 256 x 129 = 33024 blocks: one run of 32767 and one of 257. The 4:2:0
// cases have odd sizes, so that padded and real block grids differ.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ZeroScanDataTest,
    testing::Values(
        ZeroScanCase{"BaselineGrey", 37, 29, GreyComponents(), MakeScan({0})},
        ZeroScanCase{"BaselineInterleaved420", 37, 29, YCbCrComponents(2, 2), MakeScan({0, 1, 2})},
        ZeroScanCase{"SequentialChromaOf420", 37, 29, YCbCrComponents(2, 2), MakeScan({1})},
        ZeroScanCase{"DcFirstInterleaved420", 37, 29, YCbCrComponents(2, 2),
                     MakeScan({0, 1, 2}, 0, 0, 0, 3), Coding::Progressive},
        ZeroScanCase{"DcRefineInterleaved420", 37, 29, YCbCrComponents(2, 2),
                     MakeScan({0, 1, 2}, 0, 0, 3, 2), Coding::Progressive},
        ZeroScanCase{"DcFirstLumaOf420", 37, 29, YCbCrComponents(2, 2), MakeScan({0}, 0, 0, 0, 0),
                     Coding::Progressive},
        ZeroScanCase{"AcFirstChromaOf420", 37, 29, YCbCrComponents(2, 2),
                     MakeScan({2}, 1, 63, 0, 1), Coding::Progressive},
        ZeroScanCase{"AcRefineOneCoefficient", 37, 29, YCbCrComponents(2, 2),
                     MakeScan({0}, 5, 5, 2, 1), Coding::Progressive},
        ZeroScanCase{"AcFirstRunsOverTheLongest", 2048, 1032, GreyComponents(),
                     MakeScan({0}, 1, 63, 0, 0), Coding::Progressive},
        ZeroScanCase{"AcRefineRunsOverTheLongest", 2048, 1032, GreyComponents(),
                     MakeScan({0}, 1, 63, 1, 0), Coding::Progressive}),
    [](const testing::TestParamInfo<ZeroScanCase>& info) { return std::string(info.param.Name); });

// ---- Whole files ----

// 65500 x 65500 grey: 8188 x 8188 blocks of 2 zero bits, 16,760,836 bytes of zeros exactly.
TEST(ZeroBaselineGrey, ClaimsTheFrameAndCodesEveryBlockInTwoBits) {
  const Bytes file = ZeroBaselineGrey(65500, 65500);
  EXPECT_EQ(MarkerCodes(file), (std::vector<uint8_t>{marker::SOI, marker::DQT, marker::SOF0,
                                                     marker::DHT, marker::SOS, marker::EOI}));
  const FrameHeader frame = ReadFrame(file, marker::SOF0);
  EXPECT_EQ(frame.Precision, 8);
  EXPECT_EQ(frame.Width, 65500);
  EXPECT_EQ(frame.Height, 65500);
  ASSERT_EQ(frame.Components.size(), 1u);
  const size_t data = ScanDataOffset(file);
  const size_t end = FindMarker(file, marker::EOI);
  EXPECT_EQ(end - data, 16'760'836u);
  EXPECT_TRUE(
      std::all_of(file.begin() + data, file.begin() + end, [](uint8_t b) { return b == 0; }));
}

// One block: 2 zero bits padded with ones (F.1.2.3).
TEST(ZeroBaselineGrey, PadsTheLastByteWithOnes) {
  const Bytes file = ZeroBaselineGrey(8, 8);
  EXPECT_EQ(Bytes(file.begin() + ScanDataOffset(file), file.end()),
            (Bytes{0x3F, 0xFF, marker::EOI}));
}

struct TruncatedCase {
  const char* Name;                     // test name
  Bytes File;                           // the file
  uint8_t Sof;                          // its frame marker
  int Width, Height;                    // the frame it claims
  std::vector<FrameComponent> Layout{}; // its components
  size_t DataBytes;                     // scan bytes before the end
};

void PrintTo(const TruncatedCase& c, std::ostream* os) {
  *os << c.Name;
}

class TruncatedHugeFrameTest : public testing::TestWithParam<TruncatedCase> {};

TEST_P(TruncatedHugeFrameTest, ClaimsTheFrameAndEndsInsideTheFirstScan) {
  const TruncatedCase& c = GetParam();
  EXPECT_EQ(MarkerCodes(c.File),
            (std::vector<uint8_t>{marker::SOI, marker::DQT, c.Sof, marker::DHT, marker::SOS}));
  const FrameHeader frame = ReadFrame(c.File, c.Sof);
  EXPECT_EQ(frame.Width, c.Width);
  EXPECT_EQ(frame.Height, c.Height);
  EXPECT_EQ(frame.Components, c.Layout);
  EXPECT_EQ(c.File.size() - ScanDataOffset(c.File), c.DataBytes);
  EXPECT_LT(c.File.size(), 300u);
}

INSTANTIATE_TEST_SUITE_P(
    Makers, TruncatedHugeFrameTest,
    testing::Values(TruncatedCase{"ProgressiveGrey40000", HugeFrameProgressiveGrey(40000, 40000),
                                  marker::SOF2, 40000, 40000, GreyComponents(), 18},
                    TruncatedCase{"BaselineColour30000", HugeFrameBaselineColour(30000, 30000, 5),
                                  marker::SOF0, 30000, 30000, YCbCrComponents(2, 2), 5}),
    [](const testing::TestParamInfo<TruncatedCase>& info) { return std::string(info.param.Name); });

// The first scan of a truncated progressive file is a DC first scan of the one component.
TEST(HugeFrameProgressiveGrey, StartsWithADcFirstScan) {
  const Bytes file = HugeFrameProgressiveGrey(40000, 40000);
  const SosHeader scan = ReadScanHeaderAt(file, FindMarker(file, marker::SOS));
  ASSERT_EQ(scan.Components.size(), 1u);
  EXPECT_EQ(scan.Components[0].Id, 1);
  EXPECT_EQ(std::vector<int>({scan.Ss, scan.Se, scan.Ah}), std::vector<int>({0, 0, 0}));
}

struct ScriptCase {
  int Components; // frame components, 1x1 each
  bool SplitDc;   // DC in 14 scans per component, or one interleaved scan
  size_t Scans;   // the script's length
};

void PrintTo(const ScriptCase& c, std::ostream* os) {
  *os << c.Components << (c.SplitDc ? " split DC" : " interleaved DC");
}

class LongestScriptTest : public testing::TestWithParam<ScriptCase> {};

// Each of the 64 coefficients of a component can be carried at most 14 times: a first scan with
// Al 13 at the most, then one refinement per bit down to Al 0.
TEST_P(LongestScriptTest, IsLegalCompleteAndAsLongAsTheRulesAllow) {
  const ScriptCase& c = GetParam();
  const std::vector<ScanPlan> script = LongestProgressiveScript(c.Components, c.SplitDc);
  EXPECT_EQ(script.size(), c.Scans);
  EXPECT_EQ(ScriptFault(script, OneByOne(c.Components), true), "");
}

INSTANTIATE_TEST_SUITE_P(Frames, LongestScriptTest,
                         testing::Values(ScriptCase{1, true, 896}, ScriptCase{3, true, 2688},
                                         ScriptCase{3, false, 2647}, ScriptCase{4, true, 3584},
                                         ScriptCase{4, false, 3529}),
                         [](const testing::TestParamInfo<ScriptCase>& info) {
                           return std::to_string(info.param.Components) + "Components" +
                                  (info.param.SplitDc ? "SplitDc" : "InterleavedDc");
                         });

struct FaultCase {
  const char* Name;             // test name
  std::vector<ScanPlan> Script; // a script that breaks one rule
  std::string Fault;            // the rule, as ScriptFault names it
};

void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.Name;
}

class ScriptRuleTest : public testing::TestWithParam<FaultCase> {};

// The rule check itself, on scripts that each break one rule, for a 2-component frame.
TEST_P(ScriptRuleTest, NamesTheBrokenRule) {
  const FaultCase& c = GetParam();
  const std::string fault = ScriptFault(c.Script, OneByOne(2), false);
  EXPECT_NE(fault.find(c.Fault), std::string::npos) << fault;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ScriptRuleTest,
    testing::Values(
        FaultCase{"AcBeforeDc", {MakeScan({0}, 1, 5, 0, 0)}, "before the component's DC"},
        FaultCase{"DcWithAcBand", {MakeScan({0}, 0, 5, 0, 0)}, "DC scan with Se != 0"},
        FaultCase{"AcOfTwoComponents",
                  {MakeScan({0, 1}, 0, 0, 0, 0), MakeScan({0, 1}, 1, 5, 0, 0)},
                  "AC scan of several components"},
        FaultCase{"BandBackwards",
                  {MakeScan({0}, 0, 0, 0, 0), MakeScan({0}, 9, 5, 0, 0)},
                  "AC band outside"},
        FaultCase{"AlOver13", {MakeScan({0}, 0, 0, 0, 14)}, "over 13"},
        FaultCase{"TwoBitRefinement",
                  {MakeScan({0}, 0, 0, 0, 2), MakeScan({0}, 0, 0, 2, 0)},
                  "more than one bit"},
        FaultCase{"RefinementOfUnsentCoefficient",
                  {MakeScan({0}, 0, 0, 0, 0), MakeScan({0}, 1, 5, 1, 0)},
                  "refinement out of order"},
        FaultCase{
            "RepeatedFirstScan",
            {MakeScan({0}, 0, 0, 0, 0), MakeScan({0}, 1, 63, 0, 0), MakeScan({0}, 1, 63, 0, 0)},
            "sent a second time"},
        FaultCase{"ComponentTwice", {MakeScan({0, 0}, 0, 0, 0, 0)}, "component twice"}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.Name); });

TEST(LongestProgressiveScript, UnfinishedScriptIsNotComplete) {
  const std::vector<ScanPlan> dcOnly = {MakeScan({0}, 0, 0, 0, 0)};
  EXPECT_EQ(ScriptFault(dcOnly, OneByOne(1), false), "");
  EXPECT_EQ(ScriptFault(dcOnly, OneByOne(1), true), "coefficient not fully sent");
}

// The file carries the script scan by scan, each header as planned, for a 3-component frame.
TEST(LongestScriptFile, CarriesTheScriptInItsScanHeaders) {
  const Bytes file = LongestScriptFile(64, 3, false);
  const FrameHeader frame = ReadFrame(file, marker::SOF2);
  EXPECT_EQ(frame.Width, 64);
  EXPECT_EQ(frame.Height, 64);
  EXPECT_EQ(frame.Components, YCbCrComponents(1, 1));
  const std::vector<ScanPlan> script = LongestProgressiveScript(3, false);
  const std::vector<size_t> scans = ScanOffsets(file);
  ASSERT_EQ(scans.size(), 2647u);
  EXPECT_EQ(MarkerCodes(file).back(), marker::EOI);
  for (size_t i = 0; i < scans.size(); ++i) {
    const SosHeader header = ReadScanHeaderAt(file, scans[i]);
    const ScanPlan& plan = script[i];
    ASSERT_EQ(header.Components.size(), plan.Components.size()) << "scan " << i;
    for (size_t p = 0; p < plan.Components.size(); ++p)
      EXPECT_EQ(header.Components[p].Id, plan.Components[p].Index + 1) << "scan " << i;
    EXPECT_EQ(std::vector<int>({header.Ss, header.Se, header.Ah, header.Al}),
              std::vector<int>({plan.Ss, plan.Se, plan.Ah, plan.Al}))
        << "scan " << i;
  }
}

// 4096 x 4096 grey: a DC first scan and 20,000 times the same AC first scan, header and data.
TEST(RepeatedAcScanFile, RepeatsOneScanAfterTheDcScan) {
  const Bytes file = RepeatedAcScanFile(4096, 4096, 20000);
  const FrameHeader frame = ReadFrame(file, marker::SOF2);
  EXPECT_EQ(frame.Width, 4096);
  EXPECT_EQ(frame.Height, 4096);
  const std::vector<size_t> scans = ScanOffsets(file);
  ASSERT_EQ(scans.size(), 20001u);
  EXPECT_EQ(MarkerCodes(file).back(), marker::EOI);
  const SosHeader dc = ReadScanHeaderAt(file, scans[0]);
  EXPECT_EQ(std::vector<int>({dc.Ss, dc.Se, dc.Ah, dc.Al}), std::vector<int>({0, 0, 0, 0}));
  const Bytes first(file.begin() + scans[1], file.begin() + scans[2]);
  const SosHeader ac = ReadScanHeaderAt(file, scans[1]);
  EXPECT_EQ(std::vector<int>({ac.Ss, ac.Se, ac.Ah, ac.Al}), std::vector<int>({1, 63, 0, 0}));
  for (size_t i = 2; i < scans.size(); ++i)
    ASSERT_TRUE(std::equal(first.begin(), first.end(), file.begin() + scans[i])) << "scan " << i;
}

// Every scan of the zero file with its data cut to its first bytes, a DRI segment before the
// first scan, and EOI at the end or none.
TEST(CutScansFile, CutsEveryScanOfTheZeroFile) {
  const FrameGeometry frame(256, 64, GreyComponents());
  const std::vector<ScanPlan> scans = RepeatedAcScanScript(3);
  const Bytes whole = ZeroFile(frame, scans, Coding::Progressive);
  const std::vector<size_t> wholeScans = ScanOffsets(whole);
  for (int dataBytes : {0, 2, 100000}) {
    for (bool endOfImage : {true, false}) {
      const Bytes cut = CutScansFile(frame, scans, Coding::Progressive, dataBytes, 7, endOfImage);
      std::vector<uint8_t> codes = {marker::SOI, marker::DQT, marker::SOF2,
                                    marker::DHT, marker::DRI, marker::SOS,
                                    marker::SOS, marker::SOS, marker::SOS};
      if (endOfImage) codes.push_back(marker::EOI);
      EXPECT_EQ(MarkerCodes(cut), codes) << dataBytes;
      EXPECT_EQ(Be16(cut, FindMarker(cut, marker::DRI) + 4), 7);
      const std::vector<size_t> cutScans = ScanOffsets(cut);
      for (size_t s = 0; s < scans.size(); s++) {
        const size_t from = ScanDataOffset(cut, static_cast<int>(s));
        const size_t to = s + 1 < scans.size() ? cutScans[s + 1] : cut.size() - 2 * endOfImage;
        const size_t wholeFrom = ScanDataOffset(whole, static_cast<int>(s));
        const size_t wholeTo = s + 1 < scans.size() ? wholeScans[s + 1] : whole.size() - 2;
        const size_t kept = std::min(wholeTo - wholeFrom, static_cast<size_t>(dataBytes));
        EXPECT_EQ(Bytes(cut.begin() + from, cut.begin() + to),
                  Bytes(whole.begin() + wholeFrom, whole.begin() + wholeFrom + kept))
            << "scan " << s << ", " << dataBytes << " bytes";
      }
    }
  }
}

} // namespace
} // namespace testjpeg

} // namespace vindral
