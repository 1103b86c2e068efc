// Upsampler: the routine chosen for each sampling layout, the samples of every expansion against
// the filters' definitions, and how rows and row groups leave a pass, on hand-made components
// whose full-size rows are interleaved unchanged by the colour deconverter.

#include "JdSample.h"
#include "JpegInternal.h"
#include "SimdLevels.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace vindral {

namespace {

using testsupport::ExpectFatal;

constexpr int kGuard = 8;
constexpr Sample kFill = 0x77;

// What a component's rows should become.
enum class Expansion { FullSize, Replicate, Triangle2x1, Triangle2x2 };

struct Factors {
  int h, v;
};

// One component's stored samples: DownsampledHeight rows of DownsampledWidth.
using Plane = std::vector<std::vector<Sample>>;

class UpsampleTest : public ::testing::Test {
protected:
  testsupport::RecordingErrors errors;
  DecompressInfo info{};
  ComponentInfo comps[4]{};
  std::vector<Plane> planes;

  void SetUp() override {
    info.Err = &errors;
    InitMemoryManager(&info);
    BuildRangeLimitTable(&info);
    info.CompInfo = comps;
    info.DoFancyUpsampling = true;
    info.MinDctScaledSize = 8;
    for (int ci = 0; ci < 4; ci++) {
      comps[ci].ComponentIndex = ci;
      comps[ci].ComponentNeeded = true;
      comps[ci].DctScaledSize = 8;
    }
  }
  void TearDown() override { DestroyDecompress(&info); }

  // Input rows per row group (vIn) and samples per output sample across, of component ci.
  int HIn(int ci) const {
    return comps[ci].HSampFactor * comps[ci].DctScaledSize / info.MinDctScaledSize;
  }
  int VIn(int ci) const {
    return comps[ci].VSampFactor * comps[ci].DctScaledSize / info.MinDctScaledSize;
  }

  // Sets the output size and sampling factors; each component's stored size is the output size
  // scaled by hIn / hOut and vIn / vOut, rounded up, as master control computes it.
  void Geometry(uint32_t width, uint32_t height, const std::vector<Factors>& factors) {
    info.NumComponents = static_cast<int>(factors.size());
    info.OutputWidth = width;
    info.OutputHeight = height;
    info.MaxHSampFactor = info.MaxVSampFactor = 1;
    for (size_t ci = 0; ci < factors.size(); ci++) {
      comps[ci].HSampFactor = factors[ci].h;
      comps[ci].VSampFactor = factors[ci].v;
      info.MaxHSampFactor = std::max(info.MaxHSampFactor, factors[ci].h);
      info.MaxVSampFactor = std::max(info.MaxVSampFactor, factors[ci].v);
    }
    for (size_t ci = 0; ci < factors.size(); ci++) {
      comps[ci].DownsampledWidth =
          static_cast<uint32_t>(DivRoundUp(int64_t{width} * HIn(ci), info.MaxHSampFactor));
      comps[ci].DownsampledHeight =
          static_cast<uint32_t>(DivRoundUp(int64_t{height} * VIn(ci), info.MaxVSampFactor));
    }
  }

  // The colour deconverter that interleaves the components unchanged, then the upsampler.
  void Create() {
    info.JpegColorSpace = info.OutColorSpace = ColorSpace::Unknown;
    InitColorDeconverter(&info);
    InitUpsampler(&info);
  }

  void RandomPlanes(unsigned seed) {
    std::mt19937 rng(seed);
    planes.assign(info.NumComponents, {});
    for (int ci = 0; ci < info.NumComponents; ci++) {
      planes[ci].assign(comps[ci].DownsampledHeight,
                        std::vector<Sample>(comps[ci].DownsampledWidth));
      for (auto& row : planes[ci])
        for (Sample& s : row) s = static_cast<Sample>(rng());
    }
  }

  // Runs a pass as the main controller would: every component's row groups are in one array of
  // row pointers, with one row above the image and rows below it that repeat the edge rows.
  // The caller takes at most room rows per call. Returns the interleaved output rows.
  std::vector<std::vector<Sample>> RunPass(uint32_t room, int* calls = nullptr) {
    const int n = info.NumComponents;
    const int vOut = info.MaxVSampFactor;
    const uint32_t groups = (info.OutputHeight + vOut - 1) / vOut + 1;
    std::vector<std::vector<SampleRow>> rowPtrs(n);
    std::vector<SampleArray> image(n);
    for (int ci = 0; ci < n; ci++) {
      const int rows = static_cast<int>(groups) * VIn(ci) + 2;
      for (int r = -1; r < rows; r++) {
        const int clamped = std::clamp(r, 0, static_cast<int>(planes[ci].size()) - 1);
        rowPtrs[ci].push_back(planes[ci][clamped].data());
      }
      image[ci] = rowPtrs[ci].data() + 1;
    }
    const size_t width = size_t{info.OutputWidth} * n;
    // Rows beyond the image too: the caller may offer more room than the image has rows.
    std::vector<std::vector<Sample>> out(info.OutputHeight + room + vOut,
                                         std::vector<Sample>(width + kGuard, kFill));
    std::vector<SampleRow> outPtrs;
    for (auto& row : out) outPtrs.push_back(row.data());

    info.Upsample->StartPass(&info);
    uint32_t group = 0, outCtr = 0;
    int count = 0;
    while (outCtr < info.OutputHeight) {
      const uint32_t before = outCtr;
      const uint32_t avail = outCtr + room;
      info.Upsample->UpsampleRows(&info, image.data(), &group, 0, outPtrs.data(), &outCtr, avail);
      count++;
      EXPECT_GT(outCtr, before) << "no progress";
      EXPECT_LE(outCtr - before, static_cast<uint32_t>(vOut)) << "more than one row group";
      // A group counts as consumed only when its last row has left.
      EXPECT_EQ(group, outCtr / vOut);
      if (outCtr <= before || count > 100000) break;
    }
    EXPECT_EQ(outCtr, info.OutputHeight);
    testsupport::ExpectNothingWrittenBeyond(out, info.OutputHeight, width, kFill);
    if (calls) *calls = count;
    return out;
  }

  // The sample that output row y, column x of component ci should hold.
  int Expected(int ci, Expansion e, int y, int x) const {
    const Plane& p = planes[ci];
    const int w = static_cast<int>(comps[ci].DownsampledWidth);
    const int h = static_cast<int>(p.size());
    auto at = [&](int r, int c) {
      return int{p[std::clamp(r, 0, h - 1)][std::clamp(c, 0, w - 1)]};
    };
    switch (e) {
    case Expansion::FullSize: return at(y, x);
    case Expansion::Replicate:
      return at(y / (info.MaxVSampFactor / VIn(ci)), x / (info.MaxHSampFactor / HIn(ci)));
    case Expansion::Triangle2x1: {
      // 3/4 of the nearer sample, 1/4 of the farther; bias 1 on the left output, 2 on the right.
      const int k = x / 2;
      return x % 2 == 0 ? (3 * at(y, k) + at(y, k - 1) + 1) >> 2
                        : (3 * at(y, k) + at(y, k + 1) + 2) >> 2;
    }
    case Expansion::Triangle2x2: {
      // Column sums 3 x nearer row + farther row, then across as above with biases 8 and 7.
      const int i = y / 2;
      const int far = y % 2 == 0 ? i - 1 : i + 1;
      auto t = [&](int k) { return 3 * at(i, k) + at(far, k); };
      const int k = x / 2;
      return x % 2 == 0 ? (3 * t(k) + t(k - 1) + 8) >> 4 : (3 * t(k) + t(k + 1) + 7) >> 4;
    }
    }
    return -1;
  }

  void ExpectPass(const std::vector<std::vector<Sample>>& out, const std::vector<Expansion>& how,
                  const std::string& what) {
    const int n = info.NumComponents;
    for (uint32_t y = 0; y < info.OutputHeight; y++)
      for (uint32_t x = 0; x < info.OutputWidth; x++)
        for (int ci = 0; ci < n; ci++)
          ASSERT_EQ(out[y][x * n + ci], Expected(ci, how[ci], y, x))
              << what << ": component " << ci << " row " << y << " column " << x;
  }
};

TEST_F(UpsampleTest, EachLayoutGetsItsExpansion) {
  using E = Expansion;
  const struct {
    const char* name;
    uint32_t width, height;
    std::vector<Factors> factors;
    bool fancy;
    bool context; // NeedsContextRows
    std::vector<Expansion> how;
  } cases[] = {
      {"4:2:0 triangle",
       37,
       21,
       {{2, 2}, {1, 1}, {1, 1}},
       true,
       true,
       {E::FullSize, E::Triangle2x2, E::Triangle2x2}},
      {"4:2:0 plain",
       37,
       21,
       {{2, 2}, {1, 1}, {1, 1}},
       false,
       false,
       {E::FullSize, E::Replicate, E::Replicate}},
      {"4:2:2 triangle",
       17,
       9,
       {{2, 1}, {1, 1}, {1, 1}},
       true,
       false,
       {E::FullSize, E::Triangle2x1, E::Triangle2x1}},
      // Wide enough for the filters' eight-at-a-time middle, with a tail after it.
      {"4:2:2 triangle, wide",
       75,
       3,
       {{2, 1}, {1, 1}, {1, 1}},
       true,
       false,
       {E::FullSize, E::Triangle2x1, E::Triangle2x1}},
      {"4:2:0 triangle, wide",
       70,
       5,
       {{2, 2}, {1, 1}, {1, 1}},
       true,
       true,
       {E::FullSize, E::Triangle2x2, E::Triangle2x2}},
      {"4:2:2 plain",
       17,
       9,
       {{2, 1}, {1, 1}, {1, 1}},
       false,
       false,
       {E::FullSize, E::Replicate, E::Replicate}},
      {"4:4:0",
       16,
       15,
       {{1, 2}, {1, 1}, {1, 1}},
       true,
       false,
       {E::FullSize, E::Replicate, E::Replicate}},
      {"3x1", 20, 4, {{3, 1}, {1, 1}}, true, false, {E::FullSize, E::Replicate}},
      {"4x2",
       23,
       7,
       {{4, 2}, {1, 1}, {2, 1}},
       true,
       true,
       {E::FullSize, E::Replicate, E::Triangle2x2}},
      {"4x2 plain",
       23,
       7,
       {{4, 2}, {1, 1}, {2, 1}},
       false,
       false,
       {E::FullSize, E::Replicate, E::Replicate}},
      {"4:1:1",
       30,
       3,
       {{4, 1}, {1, 1}, {1, 1}},
       true,
       false,
       {E::FullSize, E::Replicate, E::Replicate}},
      {"2x2 and 2x1",
       19,
       11,
       {{2, 2}, {1, 1}, {1, 2}},
       true,
       true,
       {E::FullSize, E::Triangle2x2, E::Triangle2x1}},
      {"4:4:4",
       9,
       5,
       {{1, 1}, {1, 1}, {1, 1}},
       true,
       false,
       {E::FullSize, E::FullSize, E::FullSize}},
      // Chroma only 2 samples or fewer across: replication even with the triangle filter asked.
      {"4:2:0 width 4",
       4,
       6,
       {{2, 2}, {1, 1}, {1, 1}},
       true,
       false,
       {E::FullSize, E::Replicate, E::Replicate}},
      {"4:2:0 width 3",
       3,
       6,
       {{2, 2}, {1, 1}, {1, 1}},
       true,
       false,
       {E::FullSize, E::Replicate, E::Replicate}},
      {"4:2:0 width 1",
       1,
       3,
       {{2, 2}, {1, 1}, {1, 1}},
       true,
       false,
       {E::FullSize, E::Replicate, E::Replicate}},
      {"4:2:0 width 5",
       5,
       6,
       {{2, 2}, {1, 1}, {1, 1}},
       true,
       true,
       {E::FullSize, E::Triangle2x2, E::Triangle2x2}},
  };
  unsigned seed = 1;
  for (const auto& c : cases) {
    info.DoFancyUpsampling = c.fancy;
    Geometry(c.width, c.height, c.factors);
    Create();
    EXPECT_EQ(info.Upsample->NeedsContextRows, c.context) << c.name;
    RandomPlanes(seed++);
    ExpectPass(RunPass(1000), c.how, c.name);
  }
}

TEST_F(UpsampleTest, NoTriangleFilterAtOneEighthScale) {
  // At 1/8 scale a 4:2:2 chroma component keeps a 1-sample block across and is doubled there.
  info.MinDctScaledSize = 1;
  for (ComponentInfo& c : comps) c.DctScaledSize = 1;
  Geometry(21, 5, {{2, 1}, {1, 1}, {1, 1}});
  Create();
  EXPECT_FALSE(info.Upsample->NeedsContextRows);
  RandomPlanes(3);
  ExpectPass(RunPass(1000), {Expansion::FullSize, Expansion::Replicate, Expansion::Replicate},
             "1/8");

  // At 1/2 scale the filter is allowed again; 4:2:0 chroma transformed at 8 for luminance's 4 is
  // full size there.
  info.MinDctScaledSize = 4;
  for (ComponentInfo& c : comps) c.DctScaledSize = 4;
  Geometry(21, 5, {{2, 1}, {1, 1}, {1, 1}});
  Create();
  RandomPlanes(4);
  ExpectPass(RunPass(1000), {Expansion::FullSize, Expansion::Triangle2x1, Expansion::Triangle2x1},
             "1/2");
  comps[1].DctScaledSize = comps[2].DctScaledSize = 8;
  Geometry(21, 5, {{2, 2}, {1, 1}, {1, 1}});
  Create();
  RandomPlanes(5);
  ExpectPass(RunPass(1000), {Expansion::FullSize, Expansion::FullSize, Expansion::FullSize},
             "1/2 full");
}

TEST_F(UpsampleTest, TriangleFilterExamples) {
  Geometry(6, 1, {{2, 1}, {1, 1}});
  Create();
  planes = {Plane(1, std::vector<Sample>(6, 0)), Plane{std::vector<Sample>{0, 255, 0}}};
  auto out = RunPass(10);
  std::vector<int> chroma;
  for (int x = 0; x < 6; x++) chroma.push_back(out[0][2 * x + 1]);
  EXPECT_EQ(chroma, (std::vector<int>{0, 64, 191, 191, 64, 0}));

  // A uniform input stays uniform through both filters.
  for (const auto& factors :
       {std::vector<Factors>{{2, 1}, {1, 1}}, std::vector<Factors>{{2, 2}, {1, 1}}}) {
    Geometry(14, 6, factors);
    Create();
    planes = {Plane(6, std::vector<Sample>(14, 0)),
              Plane(factors[0].v == 2 ? 3 : 6, std::vector<Sample>(7, 201))};
    out = RunPass(10);
    for (const auto& row : out)
      for (int x = 0; x < 14; x++) ASSERT_EQ(row[2 * x + 1], 201);
  }
}

TEST_F(UpsampleTest, RowsLeaveInOrderWhateverTheCallerTakes) {
  // Heights that end inside a row group, callers with room for 1, 2, 3 or many rows.
  const std::vector<Factors> layouts[] = {
      {{2, 2}, {1, 1}, {1, 1}}, {{1, 4}, {1, 1}}, {{2, 1}, {1, 1}}};
  for (const auto& layout : layouts) {
    for (uint32_t height : {1u, 7u, 8u, 13u}) {
      for (uint32_t room : {1u, 2u, 3u, 100u}) {
        Geometry(11, height, layout);
        Create();
        RandomPlanes(height * 10 + room);
        std::vector<Expansion> how(layout.size(), Expansion::Replicate);
        how[0] = Expansion::FullSize;
        if (layout[0].h == 2)
          how[1] = layout[0].v == 2 ? Expansion::Triangle2x2 : Expansion::Triangle2x1;
        if (layout.size() > 2) how[2] = how[1];
        int calls = 0;
        const auto out = RunPass(room, &calls);
        ExpectPass(out, how, "height " + std::to_string(height) + " room " + std::to_string(room));
        const uint32_t vOut = info.MaxVSampFactor;
        if (room >= vOut) {
          EXPECT_EQ(calls, static_cast<int>((height + vOut - 1) / vOut));
        }
      }
    }
  }
}

// The colour deconverter sees null entries for the components grey output does not need.
bool sawNullChroma = false;
void RecordChroma(DecompressInfo* info, SampleImage inputBuf, uint32_t, SampleArray outputBuf,
                  int32_t numRows) {
  sawNullChroma = inputBuf[1] == nullptr && inputBuf[2] == nullptr;
  for (int32_t r = 0; r < numRows; r++)
    std::fill(outputBuf[r], outputBuf[r] + info->OutputWidth, 0);
}

TEST_F(UpsampleTest, GreyOutputSkipsTheChroma) {
  Geometry(10, 4, {{2, 2}, {1, 1}, {1, 1}});
  info.JpegColorSpace = ColorSpace::YCbCr;
  info.OutColorSpace = ColorSpace::Grayscale;
  InitColorDeconverter(&info);
  InitUpsampler(&info);
  EXPECT_FALSE(info.Upsample->NeedsContextRows);
  info.CConvert->ConvertRows = RecordChroma;
  RandomPlanes(9);
  info.NumComponents = 3;
  std::vector<std::vector<SampleRow>> rowPtrs(3);
  std::vector<SampleArray> image(3);
  for (int ci = 0; ci < 3; ci++) {
    for (auto& row : planes[ci]) rowPtrs[ci].push_back(row.data());
    image[ci] = rowPtrs[ci].data();
  }
  std::vector<Sample> row0(10), row1(10);
  SampleRow outRows[2] = {row0.data(), row1.data()};
  uint32_t group = 0, outCtr = 0;
  info.Upsample->StartPass(&info);
  info.Upsample->UpsampleRows(&info, image.data(), &group, 0, outRows, &outCtr, 2);
  EXPECT_TRUE(sawNullChroma);
  EXPECT_EQ(outCtr, 2u);
}

TEST_F(UpsampleTest, RefusesCoSitedAndFractionalSampling) {
  Geometry(16, 16, {{2, 2}, {1, 1}, {1, 1}});
  info.Ccir601Sampling = true;
  EXPECT_EQ(ExpectFatal(ErrCcir601NotImpl, [&] { Create(); }),
            "CCIR601 sampling not implemented yet");
  info.Ccir601Sampling = false;

  for (const auto& factors :
       {std::vector<Factors>{{3, 1}, {2, 1}}, std::vector<Factors>{{4, 1}, {3, 1}},
        std::vector<Factors>{{1, 3}, {1, 2}}}) {
    Geometry(16, 16, factors);
    EXPECT_EQ(ExpectFatal(ErrFractSampleNotImpl, [&] { Create(); }),
              "Fractional sampling not implemented yet");
  }
}

// Every form of the triangle filter's rows (TriangleDoubleFor and TrianglePairDoubleFor each
// level) follows the filter's definition and gives the portable form's bytes for every width from
// 3 on, the last partial vector included, at every alignment of the rows, writing exactly 2w
// outputs; a span of the row's samples gives the same outputs of those samples and writes no
// other.
class TriangleFormTest : public ::testing::TestWithParam<SimdLevel> {};

TEST_P(TriangleFormTest, RowsFollowTheFilter) {
  SKIP_UNLESS_SIMD_LEVEL_AVAILABLE(GetParam());
  const TriangleRowDoubler doubleRow = TriangleDoubleFor(GetParam());
  const TriangleRowPairDoubler doublePair = TrianglePairDoubleFor(GetParam());
  std::mt19937 rng(17);
  std::vector<uint32_t> widths;
  for (uint32_t w = 3; w <= 70; w++) widths.push_back(w);
  for (uint32_t w : {97u, 256u, 257u, 1001u}) widths.push_back(w);
  for (uint32_t w : widths) {
    const uint32_t offset = w % 4;
    std::vector<Sample> near(offset + w), far(offset + w);
    for (Sample& v : near) v = static_cast<Sample>(rng() % 3 == 0 ? 255 : rng());
    for (Sample& v : far) v = static_cast<Sample>(rng() % 3 == 0 ? 255 : rng());
    const Sample* n = near.data() + offset;
    const Sample* f = far.data() + offset;
    auto at = [w](const Sample* row, int k) {
      return int{row[std::clamp(k, 0, static_cast<int>(w) - 1)]};
    };
    auto sum = [&](int k) { return 3 * at(n, k) + at(f, k); };

    std::vector<Sample> across(offset + 2 * w + kGuard, kFill);
    std::vector<Sample> both(offset + 2 * w + kGuard, kFill);
    doubleRow(n, w, across.data() + offset, 0, w);
    doublePair(n, f, w, both.data() + offset, 0, w);
    for (uint32_t x = 0; x < 2 * w; x++) {
      const int k = static_cast<int>(x / 2);
      // 3/4 of the nearer sample, 1/4 of the farther; biases 1 and 2, or 8 and 7 on the sums.
      const int wantAcross = x % 2 == 0 ? (3 * at(n, k) + at(n, k - 1) + 1) >> 2
                                        : (3 * at(n, k) + at(n, k + 1) + 2) >> 2;
      const int wantBoth =
          x % 2 == 0 ? (3 * sum(k) + sum(k - 1) + 8) >> 4 : (3 * sum(k) + sum(k + 1) + 7) >> 4;
      ASSERT_EQ(across[offset + x], wantAcross) << "width " << w << " output " << x;
      ASSERT_EQ(both[offset + x], wantBoth) << "width " << w << " output " << x;
    }
    for (uint32_t i = 0; i < offset; i++) {
      ASSERT_EQ(across[i], kFill);
      ASSERT_EQ(both[i], kFill);
    }
    for (size_t i = offset + 2 * w; i < across.size(); i++) {
      ASSERT_EQ(across[i], kFill) << "width " << w << ": written beyond the row";
      ASSERT_EQ(both[i], kFill) << "width " << w << ": written beyond the row";
    }
    std::vector<Sample> portableAcross(across.size(), kFill);
    std::vector<Sample> portableBoth(both.size(), kFill);
    TriangleDoublePortable(n, w, portableAcross.data() + offset, 0, w);
    TrianglePairDoublePortable(n, f, w, portableBoth.data() + offset, 0, w);
    ASSERT_EQ(across, portableAcross) << "width " << w << ": not the portable form's bytes";
    ASSERT_EQ(both, portableBoth) << "width " << w << ": not the portable form's bytes";

    const uint32_t spans[][2] = {{0, 1},     {0, w / 3 + 1}, {w / 3, 2 * w / 3 + 1},
                                 {1, w - 1}, {2 * w / 3, w}, {w - 1, w}};
    for (const auto& [first, end] : spans) {
      std::vector<Sample> spanAcross(across.size(), kFill);
      std::vector<Sample> spanBoth(both.size(), kFill);
      doubleRow(n, w, spanAcross.data() + offset, first, end);
      doublePair(n, f, w, spanBoth.data() + offset, first, end);
      for (size_t i = 0; i < across.size(); i++) {
        const bool inside = i >= offset + 2 * first && i < offset + 2 * end;
        ASSERT_EQ(spanAcross[i], inside ? across[i] : kFill)
            << "width " << w << ", samples " << first << " to " << end << ", byte " << i;
        ASSERT_EQ(spanBoth[i], inside ? both[i] : kFill)
            << "width " << w << ", samples " << first << " to " << end << ", byte " << i;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryLevel, TriangleFormTest,
                         ::testing::ValuesIn(testsupport::kEverySimdLevel),
                         testsupport::SimdLevelCaseName);

} // namespace

} // namespace vindral
