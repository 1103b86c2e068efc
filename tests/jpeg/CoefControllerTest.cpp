// The coefficient controller: which blocks reach the inverse DCT, with which coefficients and
// where, in single-pass and whole-image mode; block smoothing; and the input controller's scan
// handling that runs through the controller.

#include "CoefficientReader.h"
#include "JMemMgr.h"
#include "JpegTestWriter.h"
#include "SuspendingSource.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace vindral {

namespace {

using testjpeg::Bytes;
using testjpeg::CoefImage;
using testjpeg::FileOptions;
using testjpeg::MakeScan;
using testsupport::CoefBlock;
using testsupport::FillPattern;
using testsupport::SamplingLayout;
using testsupport::SamplingLayouts;

// Where a transformed block went: component, block column and block row in the component.
using BlockPosition = std::tuple<int, uint32_t, uint32_t>;

// Runs the output side of the coefficient controller over a file, with a recording routine in
// every slot of the inverse DCT module, and collects each transformed block by its position.
class OutputRun {
public:
  // Reads the header; configure may set up the source's suspensions first.
  explicit OutputRun(const Bytes& file,
                     const std::function<void(testsupport::SuspendingSource&)>& configure = {})
      : source_(file), reader_(&dec_.info) {
    if (configure) configure(source_);
    source_.Attach(info());
    reader_.ReadHeader();
  }

  DecompressInfo* info() { return &dec_.info; }
  testsupport::CoefficientReader& reader() { return reader_; }

  // Creates the entropy decoder and the controller in the given mode, as master control does,
  // with the recording inverse DCT, and starts the first scan.
  void Start(bool fullBuffer) {
    DecompressInfo* in = info();
    idct_.StartPass = nullptr;
    for (InverseDctMethod& m : idct_.Method) m = Record;
    in->Idct = &idct_;
    if (in->ProgressiveMode) {
      InitProgressiveDecoder(in);
    } else {
      InitHuffDecoder(in);
    }
    InitCoefController(in, fullBuffer);
    in->Mem->RealizeVirtualArrays(in);
    in->InputCtl->StartInputScan(in);
    in->GlobalState = StatePreload;
    AllocateOutput();
  }

  // Whole-image mode: the whole file into the arrays first, as the preload does.
  void Preload() {
    reader_.ConsumeAll();
    info()->OutputScanNumber = info()->InputScanNumber;
  }

  // One output pass: DecompressData for every iMCU row, called again after each suspension.
  // Returns the statuses of the rows.
  std::vector<int> OutputPass() {
    DecompressInfo* in = info();
    in->CoefCtl->StartOutputPass(in);
    std::vector<int> statuses;
    while (statuses.empty() || statuses.back() != InputScanCompleted) {
      if (statuses.size() >= in->TotalIMcuRows || suspensions_ > 10000000) {
        ADD_FAILURE() << "the output pass does not end";
        break;
      }
      current_ = this;
      const uint32_t row = in->OutputIMcuRow;
      const int status = in->CoefCtl->DecompressData(in, output_.data());
      current_ = nullptr;
      if (status == InputSuspended) {
        suspensions_++;
        continue;
      }
      EXPECT_EQ(in->OutputIMcuRow, row + 1);
      statuses.push_back(status);
    }
    return statuses;
  }

  // The blocks transformed, by position; a position transformed twice is a failure.
  const std::map<BlockPosition, CoefBlock>& Transformed() const { return transformed_; }
  int Suspensions() const { return suspensions_; }

private:
  // One strip of VSampFactor x DctScaledSize rows per component, wide enough for the padded
  // block rows.
  void AllocateOutput() {
    DecompressInfo* in = info();
    rows_.assign(in->NumComponents, {});
    output_.assign(in->NumComponents, nullptr);
    storage_.assign(in->NumComponents, {});
    for (int ci = 0; ci < in->NumComponents; ci++) {
      const ComponentInfo& comp = in->CompInfo[ci];
      const size_t width = RoundUp(comp.WidthInBlocks, comp.HSampFactor) * 8;
      const int height = comp.VSampFactor * comp.DctScaledSize;
      storage_[ci].assign(static_cast<size_t>(height), std::vector<Sample>(width));
      for (std::vector<Sample>& row : storage_[ci]) rows_[ci].push_back(row.data());
      output_[ci] = rows_[ci].data();
    }
  }

  static void Record(DecompressInfo* info, ComponentInfo* comp, const Coef* block,
                     SampleArray outputRows, uint32_t outputColumn) {
    OutputRun& run = *current_;
    const int ci = comp->ComponentIndex;
    const int32_t size = comp->DctScaledSize;
    const ptrdiff_t rowInStrip = outputRows - run.output_[ci];
    EXPECT_TRUE(rowInStrip >= 0 && rowInStrip < comp->VSampFactor * size && rowInStrip % size == 0)
        << "output rows outside the component's strip";
    EXPECT_EQ(outputColumn % static_cast<uint32_t>(size), 0u);
    const uint32_t by = info->OutputIMcuRow * static_cast<uint32_t>(comp->VSampFactor) +
                        static_cast<uint32_t>(rowInStrip / size);
    const uint32_t bx = outputColumn / static_cast<uint32_t>(size);
    CoefBlock coefs;
    for (int i = 0; i < 64; i++) coefs[i] = block[i];
    const bool fresh = run.transformed_.emplace(BlockPosition{ci, bx, by}, coefs).second;
    EXPECT_TRUE(fresh) << "block transformed twice: " << ci << " " << bx << " " << by;
  }

  static inline OutputRun* current_ = nullptr; // the run whose DecompressData is running

  testsupport::TestDecoder dec_;                          // the decompression object
  testsupport::SuspendingSource source_;                  // the file
  testsupport::CoefficientReader reader_;                 // header and input steps
  InverseDct idct_{};                                     // the recording inverse DCT
  std::vector<std::vector<std::vector<Sample>>> storage_; // the strips' samples
  std::vector<std::vector<SampleRow>> rows_;              // the strips' row pointers
  std::vector<SampleArray> output_;                       // by component index
  std::map<BlockPosition, CoefBlock> transformed_;        // every block transformed, by position
  int suspensions_ = 0;                                   // DecompressData calls that suspended
};

// The statuses of an output pass over rows iMCU rows.
std::vector<int> RowStatuses(uint32_t rows) {
  std::vector<int> statuses(rows, InputRowCompleted);
  statuses.back() = InputScanCompleted;
  return statuses;
}

// Expects exactly the real blocks of the needed components, each once, with the image's
// coefficients; no dummy block.
void ExpectRealBlocksTransformed(const CoefImage& image,
                                 const std::map<BlockPosition, CoefBlock>& transformed,
                                 const std::vector<bool>& needed = {}) {
  size_t expectedCount = 0;
  for (int ci = 0; ci < image.NumComponents(); ci++) {
    if (!needed.empty() && !needed[ci]) continue;
    for (int by = 0; by < image.BlocksHigh(ci); by++) {
      for (int bx = 0; bx < image.BlocksWide(ci); bx++) {
        expectedCount++;
        const auto it = transformed.find({ci, bx, by});
        if (it == transformed.end()) {
          ADD_FAILURE() << "block not transformed: " << ci << " " << bx << " " << by;
          continue;
        }
        const testjpeg::Block& want = image.At(ci, bx, by);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), it->second.begin()))
            << "coefficients of block " << ci << " " << bx << " " << by;
      }
    }
  }
  EXPECT_EQ(transformed.size(), expectedCount) << "dummy or unneeded blocks were transformed";
}

// ---------------------------------------------------------------------------------------------
// Single-pass and plain whole-image output

class CoefControllerLayouts : public ::testing::TestWithParam<SamplingLayout> {
protected:
  void SetUp() override {
    const SamplingLayout& layout = GetParam();
    image.emplace(layout.Width, layout.Height, layout.Components);
    FillPattern(*image, 21); // dummy blocks too: they must never reach the transform
  }
  std::optional<CoefImage> image;
};

TEST_P(CoefControllerLayouts, SinglePassTransformsEachRealBlockOnce) {
  if (image->NumComponents() > 4) GTEST_SKIP();
  OutputRun run(testjpeg::WriteBaseline(*image));
  run.Start(false);
  EXPECT_EQ(run.info()->CoefCtl->CoefArrays, nullptr);
  EXPECT_EQ(run.OutputPass(), RowStatuses(run.info()->TotalIMcuRows));
  ExpectRealBlocksTransformed(*image, run.Transformed());
}

TEST_P(CoefControllerLayouts, SinglePassResumesAtTheSuspendedMcu) {
  if (image->NumComponents() > 4) GTEST_SKIP();
  const Bytes file = testjpeg::WriteBaseline(*image);
  OutputRun run(file, [&](testsupport::SuspendingSource& source) {
    source.SuspendAtEveryByte(testjpeg::ScanDataOffset(file));
  });
  run.Start(false);
  EXPECT_EQ(run.OutputPass(), RowStatuses(run.info()->TotalIMcuRows));
  ExpectRealBlocksTransformed(*image, run.Transformed());
  EXPECT_GT(run.Suspensions(), 0);
}

TEST_P(CoefControllerLayouts, WholeImageTransformsEachRealBlockOnce) {
  FillPattern(*image, 22, false);
  OutputRun run(testjpeg::WriteSequentialPerComponent(*image));
  run.Start(true);
  run.Preload();
  EXPECT_EQ(run.OutputPass(), RowStatuses(run.info()->TotalIMcuRows));
  ExpectRealBlocksTransformed(*image, run.Transformed());
}

INSTANTIATE_TEST_SUITE_P(Layouts, CoefControllerLayouts, ::testing::ValuesIn(SamplingLayouts()),
                         [](const auto& info) { return std::string(info.param.Name); });

// Components the output does not need are decoded (the others come out right) but never
// transformed.
TEST(CoefController, ComponentsNotNeededAreNotTransformed) {
  CoefImage image(37, 21, testjpeg::YCbCrComponents(2, 2));
  FillPattern(image, 23);
  for (bool fullBuffer : {false, true}) {
    SCOPED_TRACE(fullBuffer);
    OutputRun run(testjpeg::WriteBaseline(image));
    run.info()->CompInfo[1].ComponentNeeded = false;
    run.info()->CompInfo[2].ComponentNeeded = false;
    run.Start(fullBuffer);
    if (fullBuffer) run.Preload();
    run.OutputPass();
    ExpectRealBlocksTransformed(image, run.Transformed(), {true, false, false});
  }
}

// The plain whole-image output waits for the input: without a preload it consumes the rows it
// needs itself, through the input controller.
TEST(CoefController, WholeImageOutputConsumesTheInputItWaitsFor) {
  CoefImage image(37, 21, testjpeg::YCbCrComponents(2, 1));
  FillPattern(image, 24);
  OutputRun run(testjpeg::WriteBaseline(image));
  run.Start(true);
  run.info()->OutputScanNumber = 1;
  EXPECT_EQ(run.OutputPass(), RowStatuses(run.info()->TotalIMcuRows));
  ExpectRealBlocksTransformed(image, run.Transformed());
}

// The whole-image arrays of a large progressive file are pre-zeroed by being mapped afresh;
// with the system layer's word for that taken away they are cleared row by row. Both give the
// image's coefficients, whose many zeros (positions no scan sends, blocks an end-of-band run
// skips) come from the arrays' pre-zeroing alone.
TEST(CoefController, FreshAndClearedWholeImageArraysGiveTheSameCoefficients) {
  // 1032 x 520 grey: 129 x 65 blocks, one 2.05 MiB chunk.
  CoefImage image(1032, 520, testjpeg::GreyComponents());
  FillPattern(image, 25, false, 20);
  for (int by = 0; by < image.BlocksHigh(0); by++) {
    for (int bx = 0; bx < image.BlocksWide(0); bx++) {
      testjpeg::Block& block = image.At(0, bx, by);
      std::fill(block.begin() + 1 + (bx + by) % 40, block.end(), 0);
      if ((bx * 7 + by) % 5 == 0) std::fill(block.begin() + 1, block.end(), 0);
    }
  }
  const Bytes file = testjpeg::WriteProgressive(image, testjpeg::TypicalProgressiveScript(image));
  std::map<BlockPosition, CoefBlock> results[2];
  for (bool fresh : {true, false}) {
    SCOPED_TRACE(fresh ? "fresh" : "cleared");
    OutputRun run(file);
    if (!fresh) MemoryManagerOf(run.info())->System.LargeComesZeroed = nullptr;
    run.Start(true);
    EXPECT_EQ(run.info()->CoefCtl->CoefArrays[0]->ComesZeroed, fresh);
    run.Preload();
    run.OutputPass();
    ExpectRealBlocksTransformed(image, run.Transformed());
    results[fresh] = run.Transformed();
  }
  EXPECT_TRUE(results[0] == results[1]);
}

// ---------------------------------------------------------------------------------------------
// Block smoothing

// A grey picture of 3 x 2 blocks with the DC values
//   50 80 20
//   10 60 90
// and the quantization values Q00 4, Q01 2, Q10 3, Q20 2, Q11 5, Q02 3 (natural 0, 1, 8, 16, 9,
// 2), all others 1.
CoefImage SmoothingImage() {
  CoefImage image(24, 16, testjpeg::GreyComponents());
  const int dc[2][3] = {{50, 80, 20}, {10, 60, 90}};
  for (int by = 0; by < 2; by++) {
    for (int bx = 0; bx < 3; bx++) image.At(0, bx, by)[0] = dc[by][bx];
  }
  testjpeg::QuantValues q;
  q.fill(1);
  q[0] = 4;
  q[1] = 2;
  q[8] = 3;
  q[16] = 2;
  q[9] = 5;
  q[2] = 3;
  image.Quant[0] = q;
  return image;
}

// The estimates at natural indexes 1, 8, 16, 9, 2 of one block.
struct Estimates {
  int32_t c1, c8, c16, c9, c2;
};

void ExpectSmoothed(const CoefImage& image, const std::map<BlockPosition, CoefBlock>& transformed,
                    const Estimates (&expected)[2][3]) {
  ASSERT_EQ(transformed.size(), 6u);
  for (uint32_t by = 0; by < 2; by++) {
    for (uint32_t bx = 0; bx < 3; bx++) {
      SCOPED_TRACE(testing::Message() << "block " << bx << " " << by);
      CoefBlock want;
      const testjpeg::Block& stored = image.At(0, bx, by);
      std::copy(stored.begin(), stored.end(), want.begin());
      const Estimates& e = expected[by][bx];
      want[1] = e.c1;
      want[8] = e.c8;
      want[16] = e.c16;
      want[9] = e.c9;
      want[2] = e.c2;
      EXPECT_EQ(transformed.at({0, bx, by}), want);
    }
  }
}

// The file ends after its DC scan: every first-five AC entry is latched as -1 (no limit), and
// every block gets the estimates of the DC gradient around it. Worked out by hand from
//   pred = (Q x 128 + |num|) / (Q x 256), with the sign of num,
// and the window DC1..DC9 of each block (edges repeat the block itself). Block (0, 0): DC1..DC3
// 50 50 80 (the first row repeats itself above), DC4..DC6 50 50 80, DC7..DC9 10 10 60, so
//   c1:  num = 36 x 4 x (50 - 80) = -4320, (2 x 128 + 4320) / 512 = 8, so -8;
//   c8:  num = 36 x 4 x (50 - 10) = 5760, (3 x 128 + 5760) / 768 = 8;
//   c16: num = 9 x 4 x (50 + 10 - 100) = -1440, (256 + 1440) / 512 = 3, so -3;
//   c9:  num = 5 x 4 x (50 - 80 - 10 + 60) = 400, (640 + 400) / 1280 = 0;
//   c2:  num = 9 x 4 x (50 + 80 - 100) = 1080, (384 + 1080) / 768 = 1.
// Block (2, 0) at the right edge: DC4..DC6 80 20 20, so c1 = (256 + 36 x 4 x 60) / 512 = 17.
constexpr Estimates kUnlimited[2][3] = {
    {{-8, 8, -3, 0, 1}, {8, 4, -1, 2, -4}, {17, -13, 5, 1, 3}},
    {{-14, 8, 3, 0, 2}, {-23, 4, 1, 2, -1}, {-8, -13, -5, 1, -1}},
};

TEST(BlockSmoothing, DcOnlyFileGetsTheEstimatesEverywhere) {
  const CoefImage image = SmoothingImage();
  OutputRun run(testjpeg::WriteProgressive(image, {MakeScan({0}, 0, 0, 0, 0)}));
  run.Start(true);
  run.Preload();
  EXPECT_EQ(run.OutputPass(), RowStatuses(2));
  ExpectSmoothed(image, run.Transformed(), kUnlimited);
  // The stored coefficients stay as decoded.
  for (uint32_t bx = 0; bx < 3; bx++) {
    CoefBlock stored{};
    stored[0] = image.At(0, bx, 1)[0];
    EXPECT_EQ(run.reader().At(0, bx, 1), stored);
  }
}

// The first five AC coefficients sent with Al 1 or 2 and never refined: the latched Al limits
// every estimate to 2^Al - 1 in magnitude, and a coefficient the file delivered (8 at natural 1
// of block (1, 0)) is kept.
TEST(BlockSmoothing, LatchedAlLimitsTheEstimates) {
  CoefImage image = SmoothingImage();
  image.At(0, 1, 0)[1] = 8;
  const Estimates limitedTo1[2][3] = {
      {{-1, 1, -1, 0, 1}, {8, 1, -1, 1, -1}, {1, -1, 1, 1, 1}},
      {{-1, 1, 1, 0, 1}, {-1, 1, 1, 1, -1}, {-1, -1, -1, 1, -1}},
  };
  const Estimates limitedTo3[2][3] = {
      {{-3, 3, -3, 0, 1}, {8, 3, -1, 2, -3}, {3, -3, 3, 1, 3}},
      {{-3, 3, 3, 0, 2}, {-3, 3, 1, 2, -1}, {-3, -3, -3, 1, -1}},
  };
  for (int al : {1, 2}) {
    SCOPED_TRACE(al);
    OutputRun run(
        testjpeg::WriteProgressive(image, {MakeScan({0}, 0, 0, 0, 0), MakeScan({0}, 1, 5, 0, al)}));
    run.Start(true);
    run.Preload();
    run.OutputPass();
    ExpectSmoothed(image, run.Transformed(), al == 1 ? limitedTo1 : limitedTo3);
  }
}

// Where smoothing does not apply the blocks go to the transform as stored: a complete
// progressive file (all latched entries 0), smoothing switched off, a zero quantization value
// among the six the estimate divides by, and a sequential file.
TEST(BlockSmoothing, PlainOutputWhereSmoothingDoesNotApply) {
  CoefImage sparse = SmoothingImage();
  CoefImage zeroQ = SmoothingImage();
  (*zeroQ.Quant[0])[9] = 0;
  struct Case {
    const char* name;
    const CoefImage* image;
    Bytes file;
    bool smoothing;
  };
  const std::vector<Case> cases = {
      {"complete", &sparse,
       testjpeg::WriteProgressive(sparse, {MakeScan({0}, 0, 0, 0, 0), MakeScan({0}, 1, 63, 0, 0)}),
       true},
      {"switched off", &sparse, testjpeg::WriteProgressive(sparse, {MakeScan({0}, 0, 0, 0, 0)}),
       false},
      {"zero quantizer", &zeroQ, testjpeg::WriteProgressive(zeroQ, {MakeScan({0}, 0, 0, 0, 0)}),
       true},
      {"sequential", &sparse, testjpeg::WriteSequentialPerComponent(sparse), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OutputRun run(c.file);
    run.info()->DoBlockSmoothing = c.smoothing;
    run.Start(true);
    run.Preload();
    run.OutputPass();
    ExpectRealBlocksTransformed(*c.image, run.Transformed());
  }
}

// ---------------------------------------------------------------------------------------------
// Scans through the input controller

// Every scan is started with its data going to the controller: each returns one status per iMCU
// row, then the next scan header and finally the end of the image.
TEST(InputControllerScans, LaterScansAreStartedAndConsumed) {
  CoefImage image(37, 21, testjpeg::YCbCrComponents(2, 2));
  FillPattern(image, 25, false);
  testsupport::TestDecoder dec;
  testsupport::SuspendingSource source(testjpeg::WriteSequentialPerComponent(image));
  source.Attach(&dec.info);
  testsupport::CoefficientReader reader(&dec.info);
  reader.ReadHeader();
  EXPECT_TRUE(dec.info.InputCtl->HasMultipleScans); // the first scan holds one component of 3
  reader.StartInput();
  std::vector<int> expected;
  for (int scan = 0; scan < 3; scan++) {
    if (scan > 0) expected.push_back(InputReachedSos);
    const std::vector<int> rows = RowStatuses(dec.info.TotalIMcuRows);
    expected.insert(expected.end(), rows.begin(), rows.end());
  }
  expected.push_back(InputReachedEoi);
  EXPECT_EQ(reader.ConsumeAll(), expected);
  EXPECT_EQ(dec.info.InputScanNumber, 3);
  testsupport::ExpectSameCoefficients(image, reader.Read(), true);
}

// A second scan in a file whose first scan held every component: ErrEoiExpected.
TEST(InputControllerScans, SecondScanOfASingleScanFileIsErrEoiExpected) {
  CoefImage image(16, 16, testjpeg::YCbCrComponents(1, 1));
  FillPattern(image, 26);
  const testjpeg::ScanPlan all = testjpeg::AllComponentsScan(image);
  const Bytes file = testjpeg::WriteJpeg(image, {all, all});
  const std::string text =
      testsupport::ExpectFatal(ErrEoiExpected, [&] { testsupport::DecodeCoefficients(file); });
  EXPECT_EQ(text, "Didn't expect more than one scan");
}

} // namespace

} // namespace vindral
