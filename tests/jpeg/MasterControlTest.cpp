// Master control: the output dimensions and scaling, the choice of the merged upsampler, the
// modules created for each option set, its errors and the progress counters it keeps.

#include "JpegDecoder.h"
#include "JpegInternal.h"
#include "JpegTestWriter.h"
#include "SuspendingSource.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vindral {

namespace {

using testjpeg::Bytes;
using testjpeg::CoefImage;
using testjpeg::FrameComponent;
using testsupport::SuspendingSource;
using testsupport::TestDecoder;

// The ids are 1 to 3 and chroma sampling stays at 1x1, so the luma factors alone set the format:
// (1, 1) is 4:4:4, (2, 1) is 4:2:2, (2, 2) is 4:2:0 and (4, 1) is 4:1:1.
std::vector<FrameComponent> Ycc(int lumaH, int lumaV) {
  return {{1, lumaH, lumaV, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}};
}

Bytes Baseline(int width, int height, const std::vector<FrameComponent>& components,
               const testjpeg::FileOptions& options = {}) {
  return testjpeg::WriteBaseline(CoefImage(width, height, components), options);
}

// A decoder with a file attached and its header read.
struct HeaderRead {
  explicit HeaderRead(const Bytes& file) : src(file) {
    src.Attach(&dec.info);
    // EXPECT is used because the ASSERT macros return from the enclosing function, which a
    // constructor does not allow. A failed header read is therefore reported, but the test carries
    // on.
    EXPECT_EQ(ReadHeader(&dec.info, true), HeaderOk);
  }
  // Reads every row and finishes.
  void DecodeRest() {
    // Call this only after StartDecompress, once the output size is final. The width is widened to
    // size_t before the multiplication. With colour quantization OutputComponents is 1, so the row
    // then holds one colormap index per pixel.
    std::vector<Sample> row(size_t{info()->OutputWidth} * info()->OutputComponents);
    SampleRow rows[1] = {row.data()};
    while (info()->OutputScanline < info()->OutputHeight) {
      // The loop ends only when OutputScanline advances, so a call that delivers no row has to
      // stop it here. The ASSERT leaves DecodeRest alone, and the calling test continues.
      ASSERT_EQ(ReadScanlines(info(), rows, 1), 1u);
    }
    ASSERT_TRUE(FinishDecompress(info()));
  }
  DecompressInfo* info() { return &dec.info; }

  TestDecoder dec;
  SuspendingSource src;
};

// ---------------------------------------------------------------------------------------------
// Output dimensions

struct ScaleCase {
  // The requested ratio is Num/Denom; MinDctSize is the transform size expected for it.
  uint32_t Num;
  uint32_t Denom;
  int MinDctSize; // 1 for 1/8, 2 for 1/4, 4 for 1/2, 8 for full size
};

TEST(MasterControlTest, ScaleRoundsToAnEighthQuarterHalfOrWhole) {
  // The ratio is rounded up to the next supported size: 1/3 gives 1/2, 1/5 and 1/7 give 1/4, and
  // 3/4 gives full size. The ends are clamped, so 1/100 stays at 1/8 and 5/4 does not enlarge.
  const ScaleCase cases[] = {{1, 3, 4}, {1, 5, 2}, {1, 8, 1}, {2, 16, 1}, {3, 4, 8},  {5, 4, 8},
                             {1, 1, 8}, {1, 2, 4}, {1, 4, 2}, {1, 7, 2},  {1, 100, 1}};
  // One decoder serves all the cases, because the dimensions may be recalculated any number of
  // times between reading the header and starting.
  HeaderRead h(Baseline(100, 75, testjpeg::GreyComponents()));
  for (const ScaleCase& c : cases) {
    h.info()->ScaleNum = c.Num;
    h.info()->ScaleDenom = c.Denom;
    CalcOutputDimensions(h.info());
    // A transform size of 4 means a reduction of 2, and adding reduction - 1 makes the division
    // round up: 100x75 becomes 50x38, since (75 + 1) / 2 is 38.
    const uint32_t reduction = 8 / static_cast<uint32_t>(c.MinDctSize);
    EXPECT_EQ(h.info()->MinDctScaledSize, c.MinDctSize) << c.Num << "/" << c.Denom;
    EXPECT_EQ(h.info()->OutputWidth, (100 + reduction - 1) / reduction);
    EXPECT_EQ(h.info()->OutputHeight, (75 + reduction - 1) / reduction);
  }
  // The same rule is pinned with literal numbers, independent of the formula in the loop: 100/8 =
  // 12.5 gives 13 and 75/8 = 9.375 gives 10.
  h.info()->ScaleNum = 1;
  h.info()->ScaleDenom = 8;
  CalcOutputDimensions(h.info());
  EXPECT_EQ(h.info()->OutputWidth, 13u);
  EXPECT_EQ(h.info()->OutputHeight, 10u);
}

// At half size luma uses a 4x4 transform. Chroma is already sampled at half resolution, so a full
// 8x8 transform brings it straight to the output size and no upsampling is left to do.
TEST(MasterControlTest, SubsampledComponentsAreTransformedLarger) {
  HeaderRead h(Baseline(37, 21, Ycc(2, 2)));
  h.info()->ScaleDenom = 2;
  CalcOutputDimensions(h.info());
  EXPECT_EQ(h.info()->OutputWidth, 19u);
  EXPECT_EQ(h.info()->CompInfo[0].DctScaledSize, 4);
  for (int ci = 1; ci < 3; ci++) EXPECT_EQ(h.info()->CompInfo[ci].DctScaledSize, 8);
  for (int ci = 0; ci < 3; ci++) {
    // Both routes round up to the same size: luma is 37 * 4/8 and chroma is 37 * 1/2, each 18.5
    // and so 19. The heights are 21/2 = 10.5, so 11.
    EXPECT_EQ(h.info()->CompInfo[ci].DownsampledWidth, h.info()->OutputWidth) << ci;
    EXPECT_EQ(h.info()->CompInfo[ci].DownsampledHeight, h.info()->OutputHeight) << ci;
  }
  // At full size every component keeps 8 and its own sampled size.
  h.info()->ScaleDenom = 1;
  CalcOutputDimensions(h.info());
  EXPECT_EQ(h.info()->CompInfo[1].DctScaledSize, 8);
  // Chroma is back to half the image in each direction, rounded up: 37/2 gives 19 and 21/2 gives
  // 11.
  EXPECT_EQ(h.info()->CompInfo[1].DownsampledWidth, 19u);
  EXPECT_EQ(h.info()->CompInfo[1].DownsampledHeight, 11u);
}

// Decoding is never started, so spaces such as CMYK are only sized here, not converted from this
// three-component file. Unknown yields 3, the same as the file's component count.
TEST(MasterControlTest, OutputComponentsFollowTheOutputColourSpace) {
  HeaderRead h(Baseline(8, 8, Ycc(1, 1)));
  const struct {
    ColorSpace Space;
    int Components;
  } cases[] = {{ColorSpace::Grayscale, 1}, {ColorSpace::RGB, 3},  {ColorSpace::YCbCr, 3},
               {ColorSpace::CMYK, 4},      {ColorSpace::YCCK, 4}, {ColorSpace::Unknown, 3}};
  for (const auto& c : cases) {
    h.info()->OutColorSpace = c.Space;
    // The previous case left this set, and it would force OutputComponents to 1.
    h.info()->QuantizeColors = false;
    CalcOutputDimensions(h.info());
    EXPECT_EQ(h.info()->OutColorComponents, c.Components);
    EXPECT_EQ(h.info()->OutputComponents, c.Components);
    // A quantized pixel is a single colormap index, whatever the number of colour components
    // behind it.
    h.info()->QuantizeColors = true;
    CalcOutputDimensions(h.info());
    EXPECT_EQ(h.info()->OutputComponents, 1);
  }
}

TEST(MasterControlTest, CalcOutputDimensionsOnlyBeforeStarting) {
  // This decoder has read no header, so there is no image size to scale yet.
  TestDecoder dec;
  EXPECT_EQ(testsupport::ExpectFatal(ErrBadState, [&] { CalcOutputDimensions(&dec.info); }),
            "Improper call to JPEG library in state 200");
  HeaderRead h(Baseline(8, 8, testjpeg::GreyComponents()));
  // Starting fixes the dimensions, as the modules are built for them, so a later recalculation has
  // to be refused as well.
  ASSERT_TRUE(StartDecompress(h.info()));
  EXPECT_EQ(testsupport::ExpectFatal(ErrBadState, [&] { CalcOutputDimensions(h.info()); }),
            "Improper call to JPEG library in state 205");
}

// ---------------------------------------------------------------------------------------------
// Merged upsampling and the modules created

struct MergeCase {
  const char* Name;
  std::vector<FrameComponent> Components;
  // Applied after the header is read, since that is when the decoder's options can be changed, and
  // before the dimensions are calculated.
  std::function<void(DecompressInfo*)> Adjust;
  bool Merged;
  // Rows the upsampler prefers to emit per call. It is 2 only for merged 4:2:0, where one chroma
  // row serves two luma rows.
  int RecOutbufHeight;
};

// Merging needs plain upsampling, RGB output, luma sampled 2x1 or 2x2, and components transformed
// at the same size. Each refused case breaks one of these. At half size, for instance, luma is
// transformed at 4 and chroma at 8, so there is nothing left to merge.
TEST(MasterControlTest, MergedUpsamplerOnlyWhereItFits) {
  auto plain = [](DecompressInfo* info) { info->DoFancyUpsampling = false; };
  const MergeCase cases[] = {
      {"4:2:0 plain", Ycc(2, 2), plain, true, 2},
      {"4:2:2 plain", Ycc(2, 1), plain, true, 1},
      {"4:2:0 fancy", Ycc(2, 2), [](DecompressInfo*) {}, false, 1},
      {"4:4:4 plain", Ycc(1, 1), plain, false, 1},
      {"4:1:1 plain", Ycc(4, 1), plain, false, 1},
      {"4:2:0 plain, YCbCr out", Ycc(2, 2),
       [](DecompressInfo* info) {
         info->DoFancyUpsampling = false;
         info->OutColorSpace = ColorSpace::YCbCr;
       },
       false, 1},
      {"4:2:0 plain, half size", Ycc(2, 2),
       [](DecompressInfo* info) {
         info->DoFancyUpsampling = false;
         info->ScaleDenom = 2;
       },
       false, 1},
      {"4:2:0 plain, eighth size", Ycc(2, 2),
       [](DecompressInfo* info) {
         info->DoFancyUpsampling = false;
         info->ScaleDenom = 8;
       },
       false, 1},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.Name);
    HeaderRead h(Baseline(24, 20, c.Components));
    c.Adjust(h.info());
    // Both checks below depend on values computed here, so this must follow the adjustment. They
    // are made before StartDecompress, which shows that the choice is already settled by then.
    CalcOutputDimensions(h.info());
    EXPECT_EQ(UseMergedUpsample(h.info()), c.Merged);
    EXPECT_EQ(h.info()->RecOutbufHeight, c.RecOutbufHeight);
    ASSERT_TRUE(StartDecompress(h.info()));
    // The merged upsampler replaces the colour deconverter, which is then never created.
    EXPECT_EQ(h.info()->CConvert == nullptr, c.Merged);
    // The merged upsampler sits in the same field as the ordinary one, so this holds in both
    // outcomes.
    EXPECT_NE(h.info()->Upsample, nullptr);
    EXPECT_NE(h.info()->Post, nullptr);
    EXPECT_NE(h.info()->Main, nullptr);
    EXPECT_EQ(h.info()->CQuantize, nullptr);
    // Reading to the end shows that the chosen modules work together. Rows are requested one at a
    // time even where the upsampler prefers two.
    h.DecodeRest();
  }
}

TEST(MasterControlTest, ContextRowsForTheTriangleFilterOfHalvedRows) {
  // Fancy upsampling is on by default. Chroma rows are halved in 4:2:0, and the triangle filter
  // blends each with a neighbouring row, so the rows around the current group must be at hand.
  HeaderRead fancy(Baseline(24, 20, Ycc(2, 2)));
  ASSERT_TRUE(StartDecompress(fancy.info()));
  EXPECT_TRUE(fancy.info()->Upsample->NeedsContextRows);
  fancy.DecodeRest();

  HeaderRead eighth(Baseline(24, 20, Ycc(2, 2)));
  // At this scale no vertical filtering takes place, so the main controller need not keep
  // neighbouring rows.
  eighth.info()->ScaleDenom = 8;
  ASSERT_TRUE(StartDecompress(eighth.info()));
  EXPECT_FALSE(eighth.info()->Upsample->NeedsContextRows);
  eighth.DecodeRest();
}

TEST(MasterControlTest, RawOutputCreatesNoOutputModules) {
  HeaderRead h(Baseline(16, 16, Ycc(2, 2)));
  h.info()->RawDataOut = true;
  ASSERT_TRUE(StartDecompress(h.info()));
  EXPECT_EQ(h.info()->GlobalState, StateRawOk);
  EXPECT_EQ(h.info()->Upsample, nullptr);
  EXPECT_EQ(h.info()->CConvert, nullptr);
  EXPECT_EQ(h.info()->Post, nullptr);
  EXPECT_EQ(h.info()->Main, nullptr);
  // Raw output is still made of samples, so coefficients must be decoded and transformed. Only the
  // steps after that are dropped.
  EXPECT_NE(h.info()->Idct, nullptr);
  EXPECT_NE(h.info()->CoefCtl, nullptr);
  // No operation reads raw rows, so finishing finds them unread.
  testsupport::ExpectFatal(ErrTooLittleData, [&] { FinishDecompress(h.info()); });
}

// StartDecompress returns before any output pass is set up. Coefficient arrays for the whole image
// exist even though this file has a single scan, and finishing succeeds with no row read, unlike
// in raw mode.
TEST(MasterControlTest, BufferedImageStopsBeforeTheOutputPass) {
  HeaderRead h(Baseline(16, 16, Ycc(2, 2)));
  h.info()->BufferedImage = true;
  ASSERT_TRUE(StartDecompress(h.info()));
  EXPECT_EQ(h.info()->GlobalState, StateBufferedImage);
  EXPECT_NE(h.info()->CoefCtl->CoefArrays, nullptr);
  EXPECT_TRUE(FinishDecompress(h.info()));
  EXPECT_EQ(h.info()->GlobalState, StateStart);
}

// Both refusals come from StartDecompress. Reading the header succeeds, even for the
// arithmetic-coded frame, whose marker only sets ArithCode.
TEST(MasterControlTest, RefusedOptionsAndFrames) {
  {
    HeaderRead h(Baseline(16, 16, Ycc(2, 2)));
    h.info()->QuantizeColors = true;
    h.info()->RawDataOut = true;
    EXPECT_EQ(testsupport::ExpectFatal(ErrNotImplemented, [&] { StartDecompress(h.info()); }),
              "Not implemented yet");
  }
  {
    testjpeg::FileOptions arithmetic;
    arithmetic.SofMarker = testjpeg::marker::SOF9;
    HeaderRead h(Baseline(16, 16, Ycc(2, 2), arithmetic));
    EXPECT_TRUE(h.info()->ArithCode);
    EXPECT_EQ(testsupport::ExpectFatal(ErrArithNotImpl, [&] { StartDecompress(h.info()); }),
              "Sorry, there are legal restrictions on arithmetic coding");
  }
}

// ---------------------------------------------------------------------------------------------
// Quantizer pass plans

struct QuantCase {
  const char* Name;
  std::vector<FrameComponent> Components;
  std::function<void(DecompressInfo*)> Adjust;
  bool OnePass;  // Enable1PassQuant after selection
  bool External; // EnableExternalQuant
  bool TwoPass;  // Enable2PassQuant: a prescan runs inside StartDecompress
};

TEST(MasterControlTest, QuantizerChoiceFollowsTheOptions) {
  // Static storage lets the lambdas below use the map without capturing it. There is one row per
  // colour component and one column per colour, so the two entries are (0, 0, 0) and (255, 255,
  // 255).
  static Sample mapRow[3][2] = {{0, 255}, {0, 255}, {0, 255}};
  static SampleRow map[3] = {mapRow[0], mapRow[1], mapRow[2]};
  auto quantize = [](DecompressInfo* info) { info->QuantizeColors = true; };
  const QuantCase cases[] = {
      {"colour, two-pass", Ycc(2, 2), quantize, false, false, true},
      {"colour, one-pass", Ycc(2, 2),
       [](DecompressInfo* info) {
         info->QuantizeColors = true;
         // Two-pass is the default, as the case above shows, so one-pass has to be requested.
         info->TwoPassQuantize = false;
       },
       true, false, false},
      {"grey output, the caller's colormap dropped", Ycc(2, 2),
       [](DecompressInfo* info) {
         info->QuantizeColors = true;
         // A single output component selects the one-pass quantizer even though TwoPassQuantize is
         // still on, and the quantizer's own colormap replaces the one set here.
         info->OutColorSpace = ColorSpace::Grayscale;
         info->Colormap = map;
         info->ActualNumberOfColors = 2;
       },
       true, false, false},
      {"colour, the caller's colormap", Ycc(2, 2),
       [](DecompressInfo* info) {
         info->QuantizeColors = true;
         info->Colormap = map;
         info->ActualNumberOfColors = 2;
       },
       false, true, false},
      {"no quantization: the caller's enable flags are cleared", Ycc(2, 2),
       [](DecompressInfo* info) {
         // QuantizeColors stays off, so these flags must not survive into the started decoder.
         info->Enable1PassQuant = true;
         info->EnableExternalQuant = true;
         info->Enable2PassQuant = true;
       },
       false, false, false},
  };
  for (const QuantCase& c : cases) {
    SCOPED_TRACE(c.Name);
    HeaderRead h(Baseline(24, 20, c.Components));
    c.Adjust(h.info());
    struct Counter : ProgressMonitor {
      int PrescanCalls = 0;
    } monitor{};
    // The file has one scan and needs no preload, so inside StartDecompress only the prescan can
    // call this hook.
    monitor.ProgressHook = [](DecompressInfo* info) {
      auto* self = static_cast<Counter*>(info->Progress);
      self->PrescanCalls++;
      // The prescan runs with the two passes planned and none done yet.
      EXPECT_EQ(self->CompletedPasses, 0);
      EXPECT_EQ(self->TotalPasses, 2);
      // The prescan is measured in output rows, and the image is 20 rows high.
      EXPECT_EQ(self->PassLimit, 20);
    };
    h.info()->Progress = &monitor;
    ASSERT_TRUE(StartDecompress(h.info()));
    EXPECT_EQ(h.info()->Enable1PassQuant, c.OnePass);
    EXPECT_EQ(h.info()->EnableExternalQuant, c.External);
    EXPECT_EQ(h.info()->Enable2PassQuant, c.TwoPass);
    EXPECT_EQ(h.info()->OutputScanline, 0u);
    EXPECT_EQ(monitor.PrescanCalls > 0, c.TwoPass);
    // The finished prescan counts as a completed pass, leaving one of two to go. Without it the
    // single output pass is still ahead.
    EXPECT_EQ(monitor.CompletedPasses, c.TwoPass ? 1 : 0);
    EXPECT_EQ(monitor.TotalPasses, c.TwoPass ? 2 : 1);
    EXPECT_EQ(h.info()->CQuantize != nullptr, h.info()->QuantizeColors);
    EXPECT_EQ(h.info()->Colormap != nullptr, h.info()->QuantizeColors);
    // The hook's expectations hold only during the prescan. Left attached, it would fail on the
    // first output row of the two-pass case, where CompletedPasses is already 1.
    h.info()->Progress = nullptr;
    h.DecodeRest();
  }
}

TEST(MasterControlTest, ProgressOfTwoPassQuantizationOfAMultiScanFile) {
  const CoefImage image(16, 24, Ycc(1, 1));
  HeaderRead h(testjpeg::WriteProgressive(image, testjpeg::TypicalProgressiveScript(image)));
  h.info()->QuantizeColors = true;
  struct Passes : ProgressMonitor {
    std::vector<std::pair<int, int>> Seen; // (completed, total) at every hook call
  } monitor{};
  monitor.ProgressHook = [](DecompressInfo* info) {
    auto* self = static_cast<Passes*>(info->Progress);
    // A pair is stored only when it differs from the last one, so the list shows the sequence of
    // passes, however often the hook runs in each.
    if (self->Seen.empty() ||
        self->Seen.back() != std::pair{self->CompletedPasses, self->TotalPasses}) {
      self->Seen.emplace_back(self->CompletedPasses, self->TotalPasses);
    }
  };
  h.info()->Progress = &monitor;
  ASSERT_TRUE(StartDecompress(h.info()));
  h.DecodeRest();
  // Preload, prescan, final pass.
  const std::vector<std::pair<int, int>> expected = {{0, 3}, {1, 3}, {2, 3}};
  EXPECT_EQ(monitor.Seen, expected);
}

// ---------------------------------------------------------------------------------------------
// Progress

// A monitor that keeps a copy of the counters at every call of its hook.
struct RecordingMonitor : ProgressMonitor {
  std::vector<ProgressMonitor> Calls;
  RecordingMonitor() : ProgressMonitor{} { ProgressHook = Hook; }
  static void Hook(DecompressInfo* info) {
    // The hook receives only the decoder, so the recorder finds itself through Progress. The cast
    // is valid only while Progress points to a RecordingMonitor.
    auto* self = static_cast<RecordingMonitor*>(info->Progress);
    // This copies just the ProgressMonitor part, a snapshot of the counters, and not the growing
    // list itself.
    self->Calls.push_back(*info->Progress);
  }
};

TEST(MasterControlTest, ProgressOfAMultiScanFile) {
  // Three single-component scans of a 5-iMCU-row image: the preload counts 4 completed rows per
  // scan and the two later scan headers, against an estimate of 3 scans x 5 rows.
  HeaderRead h(testjpeg::WriteSequentialPerComponent(CoefImage(16, 40, Ycc(1, 1))));
  RecordingMonitor monitor;
  h.info()->Progress = &monitor;
  ASSERT_TRUE(StartDecompress(h.info()));
  ASSERT_FALSE(monitor.Calls.empty());
  for (const ProgressMonitor& call : monitor.Calls) {
    EXPECT_EQ(call.PassLimit, 15);
    EXPECT_EQ(call.TotalPasses, 2);
    EXPECT_EQ(call.CompletedPasses, 0);
  }
  // Three scans of 4 counted rows plus 2 later headers make 14, one short of the limit of 15.
  EXPECT_EQ(monitor.Calls.back().PassCounter, 14);
  // The output pass: one pass done (the preload), two in all.
  EXPECT_EQ(monitor.CompletedPasses, 1);
  EXPECT_EQ(monitor.TotalPasses, 2);

  // The preload's entries are dropped so that the index below equals the output row.
  monitor.Calls.clear();
  h.DecodeRest();
  ASSERT_EQ(monitor.Calls.size(), 40u);
  for (size_t i = 0; i < monitor.Calls.size(); i++) {
    // The hook runs before the row is counted, so the counter goes from 0 to 39 and never reaches
    // the limit of 40.
    EXPECT_EQ(monitor.Calls[i].PassCounter, static_cast<int32_t>(i));
    EXPECT_EQ(monitor.Calls[i].PassLimit, 40);
  }
}

TEST(MasterControlTest, ProgressLimitGrowsWhenScansExceedTheEstimate) {
  // A grey progressive file estimated at 2 + 3 scans, coded with more.
  const CoefImage image(8, 16, testjpeg::GreyComponents());
  std::vector<testjpeg::ScanPlan> script = {testjpeg::MakeScan({0}, 0, 0, 0, 0)};
  // After the DC scan, each of these codes a single AC coefficient, which makes 8 scans where 5
  // were estimated.
  for (int k = 1; k <= 7; k++) script.push_back(testjpeg::MakeScan({0}, k, k));
  HeaderRead h(testjpeg::WriteProgressive(image, script));
  RecordingMonitor monitor;
  h.info()->Progress = &monitor;
  ASSERT_TRUE(StartDecompress(h.info()));
  // 8 scans of 2 iMCU rows: 1 completed row each and 7 later headers, 15 against 10 at first.
  const ProgressMonitor& last = monitor.Calls.back();
  EXPECT_EQ(last.PassCounter, 15);
  // The estimate is 5 scans of 2 rows, 10. Raising it by the 2 iMCU rows each time the counter
  // catches up goes through 12 and 14 to 16, which keeps 15 below the limit.
  EXPECT_EQ(last.PassLimit, 16);
  for (const ProgressMonitor& call : monitor.Calls) EXPECT_LT(call.PassCounter, call.PassLimit);
  h.DecodeRest();
}

TEST(MasterControlTest, ProgressOfASingleScanFile) {
  HeaderRead h(Baseline(8, 9, testjpeg::GreyComponents()));
  RecordingMonitor monitor;
  h.info()->Progress = &monitor;
  ASSERT_TRUE(StartDecompress(h.info()));
  // A single scan is decoded as the rows are read, so there is no preload and the hook stays
  // silent during the start.
  EXPECT_TRUE(monitor.Calls.empty());
  EXPECT_EQ(monitor.CompletedPasses, 0);
  EXPECT_EQ(monitor.TotalPasses, 1);
  h.DecodeRest();
  // Calls follow output rows, not iMCU rows: the image has 9 rows but only 2 iMCU rows.
  EXPECT_EQ(monitor.Calls.size(), 9u);
}

} // namespace

} // namespace vindral
