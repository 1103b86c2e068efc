// Merged upsampler: YCbCr with chroma halved across (and down) to RGB in one sweep; its output
// against replication upsampling followed by the colour deconverter, its colour examples, and
// the spare row that serves callers taking one row at a time.

#include "JdColorTables.h"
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

constexpr int kGuard = 6;
constexpr Sample kFill = 0x3C;

using Plane = std::vector<std::vector<Sample>>;

class MergedUpsampleTest : public ::testing::Test {
protected:
  testsupport::RecordingErrors errors;
  DecompressInfo info{};
  ComponentInfo comps[3]{};
  std::vector<Plane> planes; // luminance, Cb, Cr at their stored sizes

  void SetUp() override {
    info.Err = &errors;
    InitMemoryManager(&info);
    BuildRangeLimitTable(&info);
    info.CompInfo = comps;
    info.NumComponents = 3;
    info.JpegColorSpace = ColorSpace::YCbCr;
    info.OutColorSpace = ColorSpace::RGB;
    info.OutColorComponents = 3;
    info.MinDctScaledSize = 8;
    for (int ci = 0; ci < 3; ci++) {
      comps[ci].ComponentIndex = ci;
      comps[ci].ComponentNeeded = true;
      comps[ci].DctScaledSize = 8;
      comps[ci].HSampFactor = comps[ci].VSampFactor = 1;
    }
  }
  void TearDown() override { DestroyDecompress(&info); }

  // Output size and luminance factors 2 x v; chroma is half as wide (rounded up) and 1/v as high.
  void Geometry(uint32_t width, uint32_t height, int v) {
    info.OutputWidth = width;
    info.OutputHeight = height;
    info.MaxHSampFactor = 2;
    info.MaxVSampFactor = v;
    comps[0].HSampFactor = 2;
    comps[0].VSampFactor = v;
    comps[0].DownsampledWidth = width;
    comps[0].DownsampledHeight = height;
    for (int ci = 1; ci < 3; ci++) {
      comps[ci].DownsampledWidth = (width + 1) / 2;
      comps[ci].DownsampledHeight = (height + v - 1) / v;
    }
  }

  void RandomPlanes(unsigned seed) {
    std::mt19937 rng(seed);
    planes.assign(3, {});
    for (int ci = 0; ci < 3; ci++) {
      planes[ci].assign(comps[ci].DownsampledHeight,
                        std::vector<Sample>(comps[ci].DownsampledWidth));
      for (auto& row : planes[ci])
        for (Sample& s : row) s = static_cast<Sample>(rng());
    }
  }

  // Runs a pass of whichever upsampler is installed, the caller taking at most room rows per
  // call; rows below the image repeat its last row, as the main controller pads them.
  std::vector<std::vector<Sample>> RunPass(uint32_t room, int* calls = nullptr) {
    const int vOut = info.MaxVSampFactor;
    const int groups = static_cast<int>(info.OutputHeight + vOut - 1) / vOut + 1;
    std::vector<std::vector<SampleRow>> rowPtrs(3);
    std::vector<SampleArray> image(3);
    for (int ci = 0; ci < 3; ci++) {
      const int rows = groups * (ci == 0 ? vOut : 1);
      for (int r = 0; r < rows; r++) {
        rowPtrs[ci].push_back(planes[ci][std::min<size_t>(r, planes[ci].size() - 1)].data());
      }
      image[ci] = rowPtrs[ci].data();
    }
    const size_t width = size_t{info.OutputWidth} * 3;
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
      // A row group counts as consumed once both its rows have been delivered.
      EXPECT_EQ(group, outCtr / vOut);
      if (outCtr <= before || count > 100000) break;
    }
    EXPECT_EQ(outCtr, info.OutputHeight);
    testsupport::ExpectNothingWrittenBeyond(out, info.OutputHeight, width, kFill);
    if (calls) *calls = count;
    return out;
  }
};

TEST_F(MergedUpsampleTest, EqualsReplicationFollowedByColourConversion) {
  unsigned seed = 1;
  for (int v : {1, 2}) {
    for (uint32_t width : {1u, 2u, 3u, 5u, 16u, 17u, 33u}) {
      for (uint32_t height : {1u, 2u, 3u, 7u, 8u}) {
        for (uint32_t room : {1u, 2u, 5u}) {
          const std::string what = "v " + std::to_string(v) + " width " + std::to_string(width) +
                                   " height " + std::to_string(height) + " room " +
                                   std::to_string(room);
          Geometry(width, height, v);
          RandomPlanes(seed++);

          std::vector<std::vector<Sample>> redFirst;
          for (bool bgr : {false, true}) {
            // OutBgrOrder: both ways store the pixels blue, green, red.
            info.OutBgrOrder = bgr;
            InitMergedUpsampler(&info);
            EXPECT_FALSE(info.Upsample->NeedsContextRows);
            int calls = 0;
            const auto merged = RunPass(room, &calls);
            if (room >= static_cast<uint32_t>(v)) {
              EXPECT_EQ(calls, static_cast<int>((height + v - 1) / v)) << what;
            }

            info.DoFancyUpsampling = false;
            InitColorDeconverter(&info);
            InitUpsampler(&info);
            const auto separate = RunPass(room);
            ASSERT_EQ(merged, separate) << what << " bgr " << bgr;
            if (!bgr) {
              redFirst = merged;
              continue;
            }
            for (uint32_t r = 0; r < height; r++) {
              for (uint32_t i = 0; i < 3 * width; i++) {
                ASSERT_EQ(merged[r][i], redFirst[r][i / 3 * 3 + 2 - i % 3]) << what;
              }
            }
          }
          info.OutBgrOrder = false;
        }
      }
    }
  }
}

TEST_F(MergedUpsampleTest, ConvertsWithTheFullTables) {
  // (y, cb, cr) pairs of pixels sharing one chroma sample -> RGB of each pixel.
  const struct {
    Sample y0, y1, cb, cr;
    Sample rgb0[3], rgb1[3];
  } cases[] = {
      {0, 255, 255, 255, {178, 0, 225}, {255, 121, 255}},
      {0, 128, 0, 0, {0, 135, 0}, {0, 255, 0}},
      {128, 50, 128, 128, {128, 128, 128}, {50, 50, 50}},
      {179, 180, 128, 0, {0, 255, 179}, {1, 255, 180}},
  };
  for (int v : {1, 2}) {
    Geometry(2 * std::size(cases), v, v);
    planes = {Plane(v, std::vector<Sample>(info.OutputWidth)), Plane(1), Plane(1)};
    for (size_t i = 0; i < std::size(cases); i++) {
      for (int r = 0; r < v; r++) {
        planes[0][r][2 * i] = cases[i].y0;
        planes[0][r][2 * i + 1] = cases[i].y1;
      }
      planes[1][0].push_back(cases[i].cb);
      planes[2][0].push_back(cases[i].cr);
    }
    InitMergedUpsampler(&info);
    const auto out = RunPass(2);
    for (const auto& row : out) {
      for (size_t i = 0; i < std::size(cases); i++) {
        for (int k = 0; k < 3; k++) {
          EXPECT_EQ(row[6 * i + k], cases[i].rgb0[k]) << i;
          EXPECT_EQ(row[6 * i + 3 + k], cases[i].rgb1[k]) << i;
        }
      }
    }
  }
}

TEST_F(MergedUpsampleTest, OddWidthUsesTheLastChromaSampleForTheLastPixel) {
  Geometry(3, 2, 2);
  planes = {Plane{{10, 20, 30}, {40, 50, 60}}, Plane{{128, 0}}, Plane{{128, 255}}};
  InitMergedUpsampler(&info);
  const auto out = RunPass(2);
  // Columns 0 and 1 share neutral chroma: grey. Column 2 alone with cb 0, cr 255:
  // red y + 178, green y + ((2919680 - 5943854) >> 16) = y - 47, blue y - 227.
  EXPECT_EQ(out[0], (std::vector<Sample>{10, 10, 10, 20, 20, 20, 208, 0, 0}));
  EXPECT_EQ(out[1], (std::vector<Sample>{40, 40, 40, 50, 50, 50, 238, 13, 0}));
}

TEST_F(MergedUpsampleTest, CallerWithoutRoomGetsNothing) {
  for (int v : {1, 2}) {
    Geometry(4, 4, v);
    RandomPlanes(v);
    InitMergedUpsampler(&info);
    info.Upsample->StartPass(&info);
    SampleArray image[3];
    std::vector<SampleRow> rowPtrs[3];
    for (int ci = 0; ci < 3; ci++) {
      for (auto& row : planes[ci]) rowPtrs[ci].push_back(row.data());
      image[ci] = rowPtrs[ci].data();
    }
    // One row already filled, room for one: the row after it must stay as it is.
    std::vector<Sample> filled(12), row(12 + kGuard, kFill);
    SampleRow outRows[2] = {filled.data(), row.data()};
    uint32_t group = 0, outCtr = 1;
    info.Upsample->UpsampleRows(&info, image, &group, 0, outRows, &outCtr, 1);
    EXPECT_EQ(outCtr, 1u);
    EXPECT_EQ(group, 0u);
    EXPECT_EQ(row, std::vector<Sample>(12 + kGuard, kFill));
  }
}

// Every form of the merged conversion (MergedRowsFor each level and pixel order), for one row and
// for two, equals the portable row conversion of its order of the chroma replicated across: for
// every width, odd ones and the last partial vector included, at every alignment of the rows.
class MergedFormTest : public MergedUpsampleTest,
                       public ::testing::WithParamInterface<SimdLevel> {};

TEST_P(MergedFormTest, EqualsReplicationFollowedByRowConversion) {
  SKIP_UNLESS_SIMD_LEVEL_AVAILABLE(GetParam());
  YccTables tables;
  BuildYccTables(&info, &tables);
  const Sample* clamp = info.SampleRangeLimit + 256;
  std::mt19937 rng(21);
  auto randomRow = [&rng](size_t n) {
    std::vector<Sample> row(n);
    for (Sample& v : row) v = static_cast<Sample>(rng());
    return row;
  };
  for (const PixelOrder order : {PixelOrder::Rgb, PixelOrder::Bgr}) {
    const MergedRowConverter convert = MergedRowsFor(GetParam(), order);
    const auto rowPortable = order == PixelOrder::Rgb ? YccRowPortable<PixelOrder::Rgb>
                                                      : YccRowPortable<PixelOrder::Bgr>;
    for (int rows : {1, 2}) {
      for (uint32_t width : {1u, 2u, 3u, 31u, 32u, 33u, 34u, 63u, 64u, 65u, 66u, 67u, 100u, 257u}) {
        for (uint32_t offset = 0; offset < 4; offset++) {
          const std::string what = std::to_string(rows) + " rows, width " + std::to_string(width) +
                                   ", offset " + std::to_string(offset) +
                                   (order == PixelOrder::Bgr ? ", BGR" : ", RGB");
          const uint32_t chromaWidth = (width + 1) / 2;
          const std::vector<Sample> cb = randomRow(offset + chromaWidth);
          const std::vector<Sample> cr = randomRow(offset + chromaWidth);
          std::vector<Sample> cbFull(width), crFull(width);
          for (uint32_t x = 0; x < width; x++) {
            cbFull[x] = cb[offset + x / 2];
            crFull[x] = cr[offset + x / 2];
          }
          std::vector<std::vector<Sample>> lum, out;
          const Sample* y[2];
          Sample* outRows[2];
          for (int r = 0; r < rows; r++) {
            lum.push_back(randomRow(offset + width));
            out.emplace_back(offset + 3 * width + kGuard, kFill);
          }
          for (int r = 0; r < rows; r++) {
            y[r] = lum[r].data() + offset;
            outRows[r] = out[r].data() + offset;
          }
          convert(y, outRows, rows, cb.data() + offset, cr.data() + offset, width, tables, clamp);
          for (int r = 0; r < rows; r++) {
            std::vector<Sample> expected(offset + 3 * width + kGuard, kFill);
            rowPortable(y[r], cbFull.data(), crFull.data(), expected.data() + offset, width, tables,
                        clamp);
            ASSERT_EQ(out[r], expected) << what << ", row " << r;
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryLevel, MergedFormTest,
                         ::testing::ValuesIn(testsupport::kEverySimdLevel),
                         testsupport::SimdLevelCaseName);

} // namespace

} // namespace vindral
