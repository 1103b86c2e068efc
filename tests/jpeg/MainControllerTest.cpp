// The main buffer controller between a stand-in coefficient controller, which labels every row
// it decodes with its row number in the component, and a stand-in post-processing controller,
// which consumes row groups the way the upsampler does and notes the rows it finds around each
// group. The context rows must be the component's neighbouring rows, with the first row as its
// own context above and the last real row repeated below.

#include "JpegDecoder.h"
#include "JpegInternal.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace vindral {

namespace {

using testsupport::TestDecoder;

// One component of a layout: vertical sampling factor and inverse-DCT block size.
struct ComponentLayout {
  int V;
  int DctSize;
};

// A main-controller set-up: components, smallest block size M, largest vertical factor, image
// height and whether the upsampler asks for context rows.
struct ControllerSetup {
  std::vector<ComponentLayout> Components;
  int MinDctSize;
  int MaxV;
  uint32_t ImageHeight;
  bool Context;
};

// The stand-ins' state, reached from their operations.
struct World {
  DecompressInfo* Info = nullptr;
  // Coefficient controller
  uint32_t IMcuRowsDecoded = 0;
  int DecompressCalls = 0;
  std::set<int> SuspendOnCalls{}; // calls (from 0) that suspend instead of decoding
  // Post-processing controller (the upsampler's way of consuming row groups)
  int NextBufferedRow = 0;
  uint32_t RowsRemaining = 0;
  uint32_t GroupsStarted = 0;
  std::vector<std::vector<std::vector<int>>> Seen{}; // per group, per component, the row labels
  // Replay (crank) calls
  int CrankCalls = 0;
};

World* world = nullptr;

int LabelOf(const Sample* row) {
  return row[0] | (row[1] << 8);
}

// Decodes the next iMCU row: every row of each component's strip gets its row number in the
// component, also the rows past the component's height that the last block row covers.
int FakeDecompressData(DecompressInfo* info, SampleImage outputBuf) {
  if (world->SuspendOnCalls.count(world->DecompressCalls++) != 0) return InputSuspended;
  for (int ci = 0; ci < info->NumComponents; ci++) {
    const ComponentInfo& comp = info->CompInfo[ci];
    const int height = comp.VSampFactor * comp.DctScaledSize;
    for (int r = 0; r < height; r++) {
      const int label = static_cast<int>(world->IMcuRowsDecoded) * height + r;
      outputBuf[ci][r][0] = static_cast<Sample>(label & 0xFF);
      outputBuf[ci][r][1] = static_cast<Sample>(label >> 8);
    }
  }
  world->IMcuRowsDecoded++;
  return world->IMcuRowsDecoded < info->TotalIMcuRows ? InputRowCompleted : InputScanCompleted;
}

int RowGroupRows(const DecompressInfo* info, const ComponentInfo& comp) {
  return comp.VSampFactor * comp.DctScaledSize / info->MinDctScaledSize;
}

// Consumes the row group at the counter as the upsampler does: on starting it, notes the rows
// of each component from one above to one below the group (context mode) or the group's own
// rows; emits MaxVSampFactor output rows per group, as many as there is room for, each
// labelled with the group's number; advances the counter when the group's rows have all gone.
void FakeProcessRows(DecompressInfo* info, SampleImage inputBuf, uint32_t* inRowGroupCtr,
                     uint32_t /*inRowGroupsAvail*/, SampleArray outputBuf, uint32_t* outRowCtr,
                     uint32_t outRowsAvail) {
  const int vOut = info->MaxVSampFactor;
  if (world->NextBufferedRow >= vOut) {
    std::vector<std::vector<int>> seen;
    const bool context = info->Upsample->NeedsContextRows;
    for (int ci = 0; ci < info->NumComponents; ci++) {
      const int rgroup = RowGroupRows(info, info->CompInfo[ci]);
      const SampleArray group = inputBuf[ci] + *inRowGroupCtr * rgroup;
      std::vector<int> labels;
      for (int i = context ? -1 : 0; i < rgroup + (context ? 1 : 0); i++) {
        labels.push_back(LabelOf(group[i]));
      }
      seen.push_back(labels);
    }
    world->Seen.push_back(seen);
    world->GroupsStarted++;
    world->NextBufferedRow = 0;
  }
  uint32_t n = static_cast<uint32_t>(vOut - world->NextBufferedRow);
  n = std::min(n, world->RowsRemaining);
  n = std::min(n, outRowsAvail > *outRowCtr ? outRowsAvail - *outRowCtr : 0u);
  for (uint32_t r = 0; r < n; r++) {
    outputBuf[*outRowCtr + r][0] = static_cast<Sample>((world->GroupsStarted - 1) & 0xFF);
    outputBuf[*outRowCtr + r][1] = static_cast<Sample>((world->GroupsStarted - 1) >> 8);
  }
  *outRowCtr += n;
  world->RowsRemaining -= n;
  world->NextBufferedRow += static_cast<int>(n);
  if (world->NextBufferedRow >= vOut) (*inRowGroupCtr)++;
}

// The crank routine's call: no input, counter 0, no row groups.
void FakeReplay(DecompressInfo*, SampleImage inputBuf, uint32_t* inRowGroupCtr,
                uint32_t inRowGroupsAvail, SampleArray, uint32_t* outRowCtr,
                uint32_t outRowsAvail) {
  EXPECT_EQ(inputBuf, nullptr);
  EXPECT_EQ(*inRowGroupCtr, 0u);
  EXPECT_EQ(inRowGroupsAvail, 0u);
  world->CrankCalls++;
  *outRowCtr = std::min(*outRowCtr + 1, outRowsAvail);
}

uint32_t DivUp(uint32_t a, uint32_t b) {
  return (a + b - 1) / b;
}

class MainControllerTest : public ::testing::Test {
protected:
  // Fills the object as master control leaves it for the main controller.
  void Configure(const ControllerSetup& setup) {
    world_ = World{};
    world_.Info = info;
    world = &world_;
    info->NumComponents = static_cast<int32_t>(setup.Components.size());
    info->CompInfo = static_cast<ComponentInfo*>(
        info->Mem->AllocSmall(info, PoolImage, sizeof(ComponentInfo) * setup.Components.size()));
    ZeroMemory(info->CompInfo, sizeof(ComponentInfo) * setup.Components.size());
    info->MinDctScaledSize = setup.MinDctSize;
    info->MaxVSampFactor = setup.MaxV;
    info->ImageHeight = setup.ImageHeight;
    info->TotalIMcuRows = DivUp(setup.ImageHeight, static_cast<uint32_t>(setup.MaxV) * 8);
    info->OutputHeight = DivUp(setup.ImageHeight * static_cast<uint32_t>(setup.MinDctSize), 8);
    for (size_t ci = 0; ci < setup.Components.size(); ci++) {
      ComponentInfo& comp = info->CompInfo[ci];
      comp.ComponentIndex = static_cast<int32_t>(ci);
      comp.VSampFactor = setup.Components[ci].V;
      comp.HSampFactor = 1;
      comp.DctScaledSize = setup.Components[ci].DctSize;
      comp.WidthInBlocks = 1;
      comp.DownsampledHeight = DivUp(setup.ImageHeight * comp.VSampFactor * comp.DctScaledSize,
                                     static_cast<uint32_t>(setup.MaxV) * 8);
    }
    upsampler_ = Upsampler{};
    upsampler_.NeedsContextRows = setup.Context;
    info->Upsample = &upsampler_;
    coef_ = CoefController{};
    coef_.DecompressData = FakeDecompressData;
    info->CoefCtl = &coef_;
    post_ = PostController{};
    post_.ProcessRows = FakeProcessRows;
    info->Post = &post_;
  }

  // Starts a pass-through pass and reads every output row, rowsPerCall at a time.
  std::vector<int> ReadAll(uint32_t rowsPerCall) {
    world_.NextBufferedRow = info->MaxVSampFactor;
    world_.RowsRemaining = info->OutputHeight;
    info->Main->StartPass(info, BufferMode::PassThrough);
    std::vector<std::vector<Sample>> buffer(rowsPerCall, std::vector<Sample>(2));
    std::vector<SampleRow> rows;
    for (auto& b : buffer) rows.push_back(b.data());
    std::vector<int> labels;
    int idleCalls = 0;
    while (labels.size() < info->OutputHeight && idleCalls < 1000) {
      uint32_t got = 0;
      info->Main->ProcessData(info, rows.data(), &got, rowsPerCall);
      EXPECT_LE(got, rowsPerCall);
      if (got == 0) idleCalls++;
      for (uint32_t r = 0; r < got; r++) labels.push_back(LabelOf(rows[r]));
    }
    return labels;
  }

  // Checks what one whole pass delivered and saw.
  void ExpectPass(const std::vector<int>& outputLabels) {
    const uint32_t vOut = static_cast<uint32_t>(info->MaxVSampFactor);
    ASSERT_EQ(outputLabels.size(), info->OutputHeight);
    for (uint32_t r = 0; r < outputLabels.size(); r++) {
      ASSERT_EQ(outputLabels[r], static_cast<int>(r / vOut)) << "output row " << r;
    }
    const uint32_t groups = DivUp(info->OutputHeight, vOut);
    ASSERT_EQ(world_.Seen.size(), groups);
    const bool context = upsampler_.NeedsContextRows;
    for (uint32_t g = 0; g < groups; g++) {
      for (int ci = 0; ci < info->NumComponents; ci++) {
        const ComponentInfo& comp = info->CompInfo[ci];
        const int rgroup = RowGroupRows(info, comp);
        const int lastRow = static_cast<int>(comp.DownsampledHeight) - 1;
        std::vector<int> expected;
        for (int i = context ? -1 : 0; i < rgroup + (context ? 1 : 0); i++) {
          const int row = static_cast<int>(g) * rgroup + i;
          // In simple mode the group's rows are the buffer's own, real or not.
          expected.push_back(context ? std::clamp(row, 0, lastRow) : row);
        }
        ASSERT_EQ(world_.Seen[g][ci], expected) << "group " << g << " component " << ci;
      }
    }
    EXPECT_EQ(world_.IMcuRowsDecoded, info->TotalIMcuRows);
  }

  TestDecoder dec_;
  DecompressInfo* info = &dec_.info;
  World world_;
  Upsampler upsampler_{};
  CoefController coef_{};
  PostController post_{};
};

// Layouts: 4:2:0 at full size (row groups of 2 and 1 rows, M = 8); luminance 4x4 against 2x2
// chroma (groups of 4 and 2); half size with 4x4 luminance and 1x1 chroma (M = 4, groups of 4
// and 2); and a grey image. Heights give one iMCU row or several, ending on an iMCU row, inside
// one, inside a row group.
struct LayoutCase {
  const char* Name;
  std::vector<ComponentLayout> Components;
  int MinDctSize;
  int MaxV;
  std::vector<uint32_t> Heights;
};

void PrintTo(const LayoutCase& layout, std::ostream* os) {
  *os << layout.Name;
}

const LayoutCase kLayouts[] = {
    {"h2v2", {{2, 8}, {1, 8}, {1, 8}}, 8, 2, {1, 2, 15, 16, 17, 35, 48}},
    {"h4v4_h2v2", {{4, 8}, {2, 8}, {2, 8}}, 8, 4, {1, 3, 31, 32, 34, 67, 96}},
    {"half_h4v4_h1v1", {{4, 4}, {1, 8}, {1, 8}}, 4, 4, {1, 5, 30, 32, 33, 45, 70}},
    {"grey", {{1, 8}}, 8, 1, {1, 7, 8, 9, 23}},
};

class MainControllerLayoutTest
    : public MainControllerTest,
      public ::testing::WithParamInterface<std::tuple<LayoutCase, bool, uint32_t>> {};

TEST_P(MainControllerLayoutTest, EveryGroupSeesItsRowsAndContext) {
  const auto& [layout, context, rowsPerCall] = GetParam();
  for (uint32_t height : layout.Heights) {
    SCOPED_TRACE("height " + std::to_string(height));
    dec_.info.Mem->FreePool(info, PoolImage);
    Configure({layout.Components, layout.MinDctSize, layout.MaxV, height, context});
    InitMainController(info, false);
    ExpectPass(ReadAll(rowsPerCall));
    if (HasFatalFailure()) return;
  }
}

std::string CaseName(const std::tuple<LayoutCase, bool, uint32_t>& param) {
  const auto& [layout, context, rows] = param;
  return std::string(layout.Name) + (context ? "_context_" : "_simple_") + std::to_string(rows);
}

INSTANTIATE_TEST_SUITE_P(Layouts, MainControllerLayoutTest,
                         ::testing::Combine(::testing::ValuesIn(kLayouts), ::testing::Bool(),
                                            ::testing::Values(1u, 2u, 3u, 5u, 1000u)),
                         [](const auto& param) { return CaseName(param.param); });

TEST_F(MainControllerTest, SecondPassRebuildsTheLists) {
  Configure({{{2, 8}, {1, 8}, {1, 8}}, 8, 2, 35, true});
  InitMainController(info, false);
  ExpectPass(ReadAll(3));
  world_.Seen.clear();
  world_.GroupsStarted = 0;
  world_.IMcuRowsDecoded = 0;
  ExpectPass(ReadAll(7));
}

TEST_F(MainControllerTest, SuspendedDecodingIsRetriedWithNothingChanged) {
  for (bool context : {false, true}) {
    SCOPED_TRACE(context ? "context" : "simple");
    dec_.info.Mem->FreePool(info, PoolImage);
    Configure({{{2, 8}, {1, 8}, {1, 8}}, 8, 2, 50, context});
    world_.SuspendOnCalls = {0, 1, 3, 5, 6, 9};
    InitMainController(info, false);
    ExpectPass(ReadAll(2));
  }
}

TEST_F(MainControllerTest, ReplayPassCranksThePostController) {
  Configure({{{1, 8}}, 8, 1, 8, false});
  InitMainController(info, false);
  post_.ProcessRows = FakeReplay;
  info->Main->StartPass(info, BufferMode::ReplayStored);
  Sample row[2];
  SampleRow rows[1] = {row};
  uint32_t counter = 0;
  info->Main->ProcessData(info, rows, &counter, 1);
  EXPECT_EQ(world_.CrankCalls, 1);
  EXPECT_EQ(counter, 1u);
  EXPECT_EQ(world_.DecompressCalls, 0);
}

TEST_F(MainControllerTest, RefusedModes) {
  Configure({{{2, 8}, {1, 8}, {1, 8}}, 8, 2, 16, false});
  testsupport::ExpectFatal(ErrBadBufferMode, [&] { InitMainController(info, true); });
  InitMainController(info, false);
  for (BufferMode mode : {BufferMode::StoreOnly, BufferMode::StoreAndScan}) {
    const std::string text =
        testsupport::ExpectFatal(ErrBadBufferMode, [&] { info->Main->StartPass(info, mode); });
    EXPECT_EQ(text, "Bogus buffer control mode");
  }
  // Context rows need at least two row groups per iMCU row.
  Configure({{{2, 1}, {1, 1}, {1, 1}}, 1, 2, 16, true});
  testsupport::ExpectFatal(ErrNotImplemented, [&] { InitMainController(info, false); });
}

} // namespace

} // namespace vindral
