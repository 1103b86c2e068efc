// The post-processing controller between a stand-in upsampler, which emits rows labelled with
// their image row the way the real one emits row groups, and a stand-in quantizer, which notes
// what it is given and maps a row to its label.

#include "JpegDecoder.h"
#include "JpegInternal.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace vindral {

namespace {

using testsupport::TestDecoder;

// The stand-ins' state.
struct World {
  uint32_t RowsEmitted = 0;     // upsampler: image rows emitted in this pass
  uint32_t NextInGroup = 0;     // upsampler: rows of the current group already emitted
  std::vector<int> Counted{};   // quantizer: labels of the rows it was only shown
  std::vector<int> CallSizes{}; // quantizer: rows per call
};

World* world = nullptr;

constexpr uint32_t kGroupRows = 2; // output rows per row group of the stand-in upsampler

int LabelOf(const Sample* row) {
  return row[0] | (row[1] << 8);
}
void SetLabel(Sample* row, int label) {
  row[0] = static_cast<Sample>(label & 0xFF);
  row[1] = static_cast<Sample>(label >> 8);
}

// Emits the rest of the current row group, as many rows as there is room for and the image
// still has; advances the group counter when the group is done.
void FakeUpsampleRows(DecompressInfo* info, SampleImage, uint32_t* inRowGroupCtr, uint32_t,
                      SampleArray outputBuf, uint32_t* outRowCtr, uint32_t outRowsAvail) {
  uint32_t n = kGroupRows - world->NextInGroup;
  n = std::min(n, info->OutputHeight - world->RowsEmitted);
  n = std::min(n, outRowsAvail > *outRowCtr ? outRowsAvail - *outRowCtr : 0u);
  for (uint32_t r = 0; r < n; r++) {
    SetLabel(outputBuf[*outRowCtr + r], static_cast<int>(world->RowsEmitted + r));
  }
  *outRowCtr += n;
  world->RowsEmitted += n;
  world->NextInGroup += n;
  if (world->NextInGroup >= kGroupRows) {
    world->NextInGroup = 0;
    (*inRowGroupCtr)++;
  }
}

// Counts the rows (no output rows) or maps each to its label.
void FakeQuantizeRows(DecompressInfo*, SampleArray inputBuf, SampleArray outputBuf,
                      int32_t numRows) {
  world->CallSizes.push_back(numRows);
  for (int32_t r = 0; r < numRows; r++) {
    if (outputBuf == nullptr) {
      world->Counted.push_back(LabelOf(inputBuf[r]));
    } else {
      SetLabel(outputBuf[r], LabelOf(inputBuf[r]));
    }
  }
}

class PostControllerTest : public ::testing::Test {
protected:
  void SetUp() override {
    world = &world_;
    info->MaxVSampFactor = 3; // the strip height
    info->OutputWidth = 5;
    info->OutColorComponents = 3;
    info->OutputHeight = 16; // not a multiple of the strip height
    upsampler_.UpsampleRows = FakeUpsampleRows;
    info->Upsample = &upsampler_;
    quantizer_.QuantizeRows = FakeQuantizeRows;
    info->CQuantize = &quantizer_;
  }

  void StartPass(BufferMode mode) {
    world_.RowsEmitted = 0;
    world_.NextInGroup = 0;
    world_.CallSizes.clear();
    info->Post->StartPass(info, mode);
  }

  // Reads a delivering pass rowsPerCall rows at a time; returns the labels of the rows.
  std::vector<int> ReadPass(uint32_t rowsPerCall) {
    std::vector<std::vector<Sample>> buffer(rowsPerCall, std::vector<Sample>(2));
    std::vector<SampleRow> rows;
    for (auto& b : buffer) rows.push_back(b.data());
    std::vector<int> labels;
    uint32_t group = 0;
    for (int calls = 0; labels.size() < info->OutputHeight && calls < 1000; calls++) {
      uint32_t got = 0;
      info->Post->ProcessRows(info, nullptr, &group, 1, rows.data(), &got, rowsPerCall);
      EXPECT_LE(got, rowsPerCall);
      for (uint32_t r = 0; r < got; r++) labels.push_back(LabelOf(rows[r]));
    }
    return labels;
  }

  std::vector<int> AllRows() const {
    std::vector<int> rows(info->OutputHeight);
    for (size_t i = 0; i < rows.size(); i++) rows[i] = static_cast<int>(i);
    return rows;
  }

  TestDecoder dec_;
  DecompressInfo* info = &dec_.info;
  World world_;
  Upsampler upsampler_{};
  ColorQuantizer quantizer_{};
};

TEST_F(PostControllerTest, WithoutQuantizationTheUpsamplerServesDirectly) {
  info->QuantizeColors = false;
  InitPostController(info, false);
  StartPass(BufferMode::PassThrough);
  EXPECT_EQ(info->Post->ProcessRows, &FakeUpsampleRows);
}

TEST_F(PostControllerTest, OnePassQuantizesStripByStrip) {
  info->QuantizeColors = true;
  InitPostController(info, false);
  for (uint32_t rowsPerCall : {1u, 2u, 4u, 100u}) {
    SCOPED_TRACE(rowsPerCall);
    StartPass(BufferMode::PassThrough);
    EXPECT_EQ(ReadPass(rowsPerCall), AllRows());
    for (int n : world_.CallSizes) {
      EXPECT_LE(n, std::min<int>(3, static_cast<int>(rowsPerCall)));
    }
  }
}

TEST_F(PostControllerTest, TwoPassStoresThenReplaysTheImage) {
  info->QuantizeColors = true;
  InitPostController(info, true);
  info->Mem->RealizeVirtualArrays(info);

  // Prescan: no output rows, none available; the counter still runs to the image height.
  StartPass(BufferMode::StoreAndScan);
  uint32_t counter = 0;
  uint32_t group = 0;
  for (int calls = 0; counter < info->OutputHeight && calls < 1000; calls++) {
    const uint32_t before = counter;
    info->Post->ProcessRows(info, nullptr, &group, 1, nullptr, &counter, 0);
    ASSERT_GT(counter, before);
  }
  EXPECT_EQ(counter, info->OutputHeight);
  EXPECT_EQ(world_.Counted, AllRows());

  // Final pass, read back in any portions: exactly the image's rows, the last strip clipped.
  for (uint32_t rowsPerCall : {1u, 2u, 5u, 100u}) {
    SCOPED_TRACE(rowsPerCall);
    StartPass(BufferMode::ReplayStored);
    EXPECT_EQ(ReadPass(rowsPerCall), AllRows());
    EXPECT_EQ(world_.RowsEmitted, 0u); // the upsampler takes no part
  }
}

TEST_F(PostControllerTest, RefusedModes) {
  info->QuantizeColors = true;
  InitPostController(info, false);
  for (BufferMode mode : {BufferMode::StoreOnly, BufferMode::StoreAndScan, BufferMode::ReplayStored,
                          static_cast<BufferMode>(7)}) {
    const std::string text =
        testsupport::ExpectFatal(ErrBadBufferMode, [&] { info->Post->StartPass(info, mode); });
    EXPECT_EQ(text, "Bogus buffer control mode");
  }
}

} // namespace

} // namespace vindral
