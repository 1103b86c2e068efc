// One-pass colour quantizer: level counts, the colormap and its numbering, the limits, plain
// mapping, ordered dither from the 16x16 matrix and Floyd-Steinberg in serpentine order, each
// against the formulas and examples of the quantizer's definition.

#include "JpegInternal.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace vindral {

namespace {

using testsupport::ExpectFatal;
using Rows = std::vector<std::vector<Sample>>;

constexpr size_t kGuard = 8;
constexpr Sample kFill = 0xA5;

// Value of level j of L levels: (j * 255 + (L - 1) / 2) / (L - 1).
int LevelValue(int j, int levels) {
  return (j * 255 + (levels - 1) / 2) / (levels - 1);
}

// Level of sample v (clamped to 0 .. 255): the smallest j with v <= ((2j+1)*255 + L-1) / (2(L-1)).
int LevelOf(int v, int levels) {
  v = std::clamp(v, 0, 255);
  int j = 0;
  while (v > ((2 * j + 1) * 255 + (levels - 1)) / (2 * (levels - 1))) j++;
  return j;
}

// The ordered-dither matrix from its bit rule: the sum over k of f(bit k of y, bit k of x)
// times 4^(3-k), f(0,0) = 0, f(0,1) = 3, f(1,0) = 2, f(1,1) = 1.
int MatrixEntry(int y, int x) {
  const int f[2][2] = {{0, 3}, {2, 1}};
  int value = 0;
  for (int k = 0; k < 4; k++) value += f[(y >> k) & 1][(x >> k) & 1] * (1 << (2 * (3 - k)));
  return value;
}

// The dither offset for matrix value m and L levels, truncated toward zero.
int DitherOffset(int m, int levels) {
  return (255 - 2 * m) * 255 / (512 * (levels - 1));
}

class OnePassQuantizerTest : public ::testing::Test {
protected:
  testsupport::RecordingErrors errors;
  DecompressInfo info{};

  void SetUp() override {
    info.Err = &errors;
    InitMemoryManager(&info);
    BuildRangeLimitTable(&info);
  }
  void TearDown() override { DestroyDecompress(&info); }

  void Set(ColorSpace space, int components, int colors, DitherMode mode, uint32_t width) {
    info.OutColorSpace = space;
    info.OutColorComponents = components;
    info.DesiredNumberOfColors = colors;
    info.DitherMode = mode;
    info.OutputWidth = width;
  }
  void Create(ColorSpace space, int components, int colors, DitherMode mode, uint32_t width) {
    Set(space, components, colors, mode, width);
    InitOnePassQuantizer(&info);
  }
  void Start() { info.CQuantize->StartPass(&info, false); }

  // Quantizes the rows in one call; checks that nothing is written past OutputWidth.
  Rows Quantize(Rows& in) {
    std::vector<SampleRow> inPtrs;
    for (auto& row : in) inPtrs.push_back(row.data());
    Rows out(in.size(), std::vector<Sample>(info.OutputWidth + kGuard, kFill));
    std::vector<SampleRow> outPtrs;
    for (auto& row : out) outPtrs.push_back(row.data());
    info.CQuantize->QuantizeRows(&info, inPtrs.data(), outPtrs.data(),
                                 static_cast<int32_t>(in.size()));
    for (auto& row : out) {
      for (size_t i = info.OutputWidth; i < row.size(); i++) EXPECT_EQ(row[i], kFill);
      row.resize(info.OutputWidth);
    }
    return out;
  }

  // Quantizes the rows in calls of the given sizes, in turn, and joins the output.
  Rows QuantizeInChunks(Rows& in, const std::vector<size_t>& chunks) {
    Rows out;
    size_t next = 0;
    for (size_t i = 0; next < in.size(); i++) {
      const size_t n = std::min(chunks[i % chunks.size()], in.size() - next);
      Rows part(in.begin() + next, in.begin() + next + n);
      for (auto& row : Quantize(part)) out.push_back(row);
      next += n;
    }
    return out;
  }

  // Level counts as the colormap shows them: the distinct values of each row.
  std::vector<int> LevelsInColormap() const {
    std::vector<int> levels;
    for (int n = 0; n < info.OutColorComponents; n++) {
      std::set<int> values(info.Colormap[n], info.Colormap[n] + info.ActualNumberOfColors);
      levels.push_back(static_cast<int>(values.size()));
    }
    return levels;
  }

  // Colour number of a pixel whose components have the given levels: the last component varies
  // fastest.
  static int ColorNumber(const std::vector<int>& level, const std::vector<int>& levels) {
    int number = 0;
    for (size_t n = 0; n < levels.size(); n++) number = number * levels[n] + level[n];
    return number;
  }
};

Rows RandomRows(std::mt19937& rng, size_t rows, size_t samples) {
  std::uniform_int_distribution<int> dist(0, 255);
  Rows out(rows, std::vector<Sample>(samples));
  for (auto& row : out) {
    for (auto& s : row) s = static_cast<Sample>(dist(rng));
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Level counts and colormap

struct LevelCase {
  ColorSpace space;
  int components;
  int colors;
  std::vector<int> levels;
  std::string trace; // the level-1 trace message
};

void PrintTo(const LevelCase& c, std::ostream* os) {
  *os << c.components << " components, " << c.colors << " colours";
}

class OnePassLevelCountTest : public OnePassQuantizerTest,
                              public ::testing::WithParamInterface<LevelCase> {};

TEST_P(OnePassLevelCountTest, ChoosesTheLevelsAndBuildsEvenlySpacedColormap) {
  const LevelCase& c = GetParam();
  errors.TraceLevel = 1;
  Create(c.space, c.components, c.colors, DitherMode::None, 4);
  Start();
  int total = 1;
  for (int l : c.levels) total *= l;
  EXPECT_EQ(info.ActualNumberOfColors, total);
  EXPECT_EQ(LevelsInColormap(), c.levels);
  for (int n = 0; n < c.components; n++) {
    std::set<int> expected;
    for (int j = 0; j < c.levels[n]; j++) expected.insert(LevelValue(j, c.levels[n]));
    std::set<int> values(info.Colormap[n], info.Colormap[n] + total);
    EXPECT_EQ(values, expected) << "component " << n;
  }
  ASSERT_EQ(errors.messages.size(), 1u);
  EXPECT_EQ(errors.messages[0].text, c.trace);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, OnePassLevelCountTest,
    ::testing::Values(
        LevelCase{ColorSpace::RGB, 3, 256, {6, 7, 6}, "Quantizing to 252 = 6*7*6 colors"},
        LevelCase{ColorSpace::RGB, 3, 16, {2, 4, 2}, "Quantizing to 16 = 2*4*2 colors"},
        LevelCase{ColorSpace::RGB, 3, 100, {5, 5, 4}, "Quantizing to 100 = 5*5*4 colors"},
        LevelCase{ColorSpace::RGB, 3, 32, {3, 3, 3}, "Quantizing to 27 = 3*3*3 colors"},
        // Not RGB: components visited in order 0, 1, 2 (216 -> 252 by the first, then full).
        LevelCase{ColorSpace::YCbCr, 3, 256, {7, 6, 6}, "Quantizing to 252 = 7*6*6 colors"},
        LevelCase{ColorSpace::Grayscale, 1, 256, {256}, "Quantizing to 256 colors"},
        LevelCase{ColorSpace::Grayscale, 1, 16, {16}, "Quantizing to 16 colors"},
        LevelCase{ColorSpace::CMYK, 4, 256, {4, 4, 4, 4}, "Quantizing to 256 colors"}));

TEST_F(OnePassQuantizerTest, Colormap252IsNumberedRedGreenBlueWithBlueFastest) {
  Create(ColorSpace::RGB, 3, 256, DitherMode::None, 4);
  Start();
  const int six[6] = {0, 51, 102, 153, 204, 255};
  const int seven[7] = {0, 43, 85, 128, 170, 213, 255};
  ASSERT_EQ(info.ActualNumberOfColors, 252);
  for (int r = 0; r < 6; r++) {
    for (int g = 0; g < 7; g++) {
      for (int b = 0; b < 6; b++) {
        const int i = r * 42 + g * 6 + b;
        EXPECT_EQ(info.Colormap[0][i], six[r]) << i;
        EXPECT_EQ(info.Colormap[1][i], seven[g]) << i;
        EXPECT_EQ(info.Colormap[2][i], six[b]) << i;
      }
    }
  }
  EXPECT_EQ(info.Colormap[0][251] + info.Colormap[1][251] + info.Colormap[2][251], 3 * 255);
}

struct LimitCase {
  int components;
  int colors;
  int code;
  std::string text;
};

void PrintTo(const LimitCase& c, std::ostream* os) {
  *os << c.components << " components, " << c.colors << " colours";
}

class OnePassLimitTest : public OnePassQuantizerTest,
                         public ::testing::WithParamInterface<LimitCase> {};

TEST_P(OnePassLimitTest, RefusesAtCreation) {
  const LimitCase& c = GetParam();
  const std::string text = ExpectFatal(
      c.code, [&] { Create(ColorSpace::Unknown, c.components, c.colors, DitherMode::None, 4); });
  EXPECT_EQ(text, c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, OnePassLimitTest,
    ::testing::Values(
        LimitCase{3, 7, ErrQuantFewColors, "Cannot quantize to fewer than 8 colors"},
        LimitCase{1, 1, ErrQuantFewColors, "Cannot quantize to fewer than 2 colors"},
        LimitCase{4, 15, ErrQuantFewColors, "Cannot quantize to fewer than 16 colors"},
        LimitCase{3, 257, ErrQuantManyColors, "Cannot quantize to more than 256 colors"},
        // The component count is checked first.
        LimitCase{5, 257, ErrQuantComponents, "Cannot quantize more than 4 color components"}));

TEST_F(OnePassQuantizerTest, UnknownDitherModeIsRefusedAtStartPass) {
  Create(ColorSpace::RGB, 3, 256, DitherMode::None, 4);
  info.DitherMode = static_cast<DitherMode>(3);
  ExpectFatal(ErrFeatureOmitted, [&] { Start(); });
}

// ---------------------------------------------------------------------------------------------
// Plain mapping

TEST_F(OnePassQuantizerTest, PlainMappingFollowsTheLevelBoundaries) {
  for (int levels : {6, 2, 256}) {
    SCOPED_TRACE(levels);
    Create(ColorSpace::Grayscale, 1, levels, DitherMode::None, 256);
    Start();
    Rows in(1, std::vector<Sample>(256));
    for (int v = 0; v < 256; v++) in[0][v] = static_cast<Sample>(v);
    const Rows out = Quantize(in);
    for (int v = 0; v < 256; v++) EXPECT_EQ(out[0][v], LevelOf(v, levels)) << v;
    if (levels == 6) {
      EXPECT_EQ(out[0][26], 0);
      EXPECT_EQ(out[0][27], 1);
      EXPECT_EQ(out[0][77], 1);
      EXPECT_EQ(out[0][78], 2);
    } else if (levels == 2) {
      EXPECT_EQ(out[0][128], 0);
      EXPECT_EQ(out[0][129], 1);
    }
  }
}

TEST_F(OnePassQuantizerTest, PlainMappingSumsTheComponentsIntoTheColorNumber) {
  std::mt19937 rng(7);
  struct Case {
    ColorSpace space;
    int components;
    std::vector<int> levels;
  };
  for (const Case& c :
       {Case{ColorSpace::RGB, 3, {6, 7, 6}}, Case{ColorSpace::CMYK, 4, {4, 4, 4, 4}}}) {
    SCOPED_TRACE(c.components);
    Create(c.space, c.components, 256, DitherMode::None, 37);
    Start();
    Rows in = RandomRows(rng, 5, 37 * c.components);
    const Rows out = Quantize(in);
    for (size_t y = 0; y < in.size(); y++) {
      for (int x = 0; x < 37; x++) {
        std::vector<int> level;
        for (int n = 0; n < c.components; n++) {
          level.push_back(LevelOf(in[y][x * c.components + n], c.levels[n]));
        }
        EXPECT_EQ(out[y][x], ColorNumber(level, c.levels)) << y << "," << x;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Ordered dither

TEST(OnePassDitherMatrix, GivesTheKnownRowsAndEveryValueOnce) {
  const int row0[16] = {0, 192, 48, 240, 12, 204, 60, 252, 3, 195, 51, 243, 15, 207, 63, 255};
  const int row1[16] = {128, 64, 176, 112, 140, 76, 188, 124, 131, 67, 179, 115, 143, 79, 191, 127};
  std::set<int> all;
  for (int x = 0; x < 16; x++) {
    EXPECT_EQ(MatrixEntry(0, x), row0[x]);
    EXPECT_EQ(MatrixEntry(1, x), row1[x]);
  }
  for (int y = 0; y < 16; y++) {
    for (int x = 0; x < 16; x++) all.insert(MatrixEntry(y, x));
  }
  EXPECT_EQ(all.size(), 256u);
  EXPECT_EQ(DitherOffset(0, 2), 127);
  EXPECT_EQ(DitherOffset(255, 2), -127);
  EXPECT_EQ(DitherOffset(0, 6), 25);
  EXPECT_EQ(DitherOffset(255, 6), -25);
}

TEST_F(OnePassQuantizerTest, OrderedDitherAddsTheMatrixOffsetsRowByRow) {
  // One component; flat pictures of several values, 35 columns (the matrix repeats across) and
  // 20 rows in calls of 3 (the matrix row runs on between calls and wraps after 16).
  for (int levels : {2, 6}) {
    for (int value : {0, 1, 2, 51, 52, 100, 128, 129, 200, 254, 255}) {
      SCOPED_TRACE(testing::Message() << levels << " levels, value " << value);
      Create(ColorSpace::Grayscale, 1, levels, DitherMode::Ordered, 35);
      Start();
      Rows in(20, std::vector<Sample>(35, static_cast<Sample>(value)));
      const Rows out = QuantizeInChunks(in, {3});
      for (int y = 0; y < 20; y++) {
        for (int x = 0; x < 35; x++) {
          const int offset = DitherOffset(MatrixEntry(y % 16, x % 16), levels);
          ASSERT_EQ(out[y][x], LevelOf(value + offset, levels)) << y << "," << x;
        }
      }
    }
  }
}

TEST_F(OnePassQuantizerTest, OrderedDitherAtTheExtremeOffsets) {
  // Matrix value 0 sits at row 0, column 0, value 255 at row 0, column 15.
  struct Case {
    int levels, value, column, expected;
  };
  const Case cases[] = {
      {2, 1, 0, 0},    {2, 2, 0, 1},   // 1 + 127 = 128 is level 0's boundary; 2 + 127 beyond
      {2, 255, 15, 0},                 // 255 - 127 = 128: level 0, though 255 is the top value
      {2, 0, 15, 0},   {6, 1, 0, 0},   // 1 + 25 = 26, the boundary of level 0
      {6, 2, 0, 1},    {6, 51, 15, 0}, // 51 - 25 = 26
      {6, 52, 15, 1},  {6, 255, 0, 5}, // 255 + 25 stays in the padding at the top level
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.levels << " levels, value " << c.value);
    Create(ColorSpace::Grayscale, 1, c.levels, DitherMode::Ordered, 16);
    Start();
    Rows in(1, std::vector<Sample>(16, static_cast<Sample>(c.value)));
    EXPECT_EQ(Quantize(in)[0][c.column], c.expected);
  }
}

TEST_F(OnePassQuantizerTest, OrderedDitherOfSeveralComponents) {
  std::mt19937 rng(11);
  struct Case {
    ColorSpace space;
    int components;
    int colors;
    std::vector<int> levels;
  };
  for (const Case& c :
       {Case{ColorSpace::RGB, 3, 256, {6, 7, 6}}, Case{ColorSpace::RGB, 3, 16, {2, 4, 2}},
        Case{ColorSpace::CMYK, 4, 256, {4, 4, 4, 4}}}) {
    SCOPED_TRACE(testing::Message() << c.components << " components, " << c.colors);
    Create(c.space, c.components, c.colors, DitherMode::Ordered, 21);
    Start();
    Rows in = RandomRows(rng, 18, 21 * c.components);
    const Rows out = QuantizeInChunks(in, {5, 2});
    for (int y = 0; y < 18; y++) {
      for (int x = 0; x < 21; x++) {
        std::vector<int> level;
        for (int n = 0; n < c.components; n++) {
          const int offset = DitherOffset(MatrixEntry(y % 16, x % 16), c.levels[n]);
          level.push_back(LevelOf(in[y][x * c.components + n] + offset, c.levels[n]));
        }
        ASSERT_EQ(out[y][x], ColorNumber(level, c.levels)) << y << "," << x;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Floyd-Steinberg

TEST_F(OnePassQuantizerTest, FloydSteinbergExampleRowsAlternateInSerpentineOrder) {
  Create(ColorSpace::Grayscale, 1, 2, DitherMode::FloydSteinberg, 8);
  for (int pass = 0; pass < 2; pass++) { // a new pass starts again from clean errors
    SCOPED_TRACE(pass);
    Start();
    const std::vector<Sample> even = {0, 1, 0, 1, 0, 1, 0, 1};
    const std::vector<Sample> odd = {1, 0, 1, 0, 1, 0, 1, 0};
    for (const auto& expected : {even, odd, even}) { // one row per call
      Rows in(1, std::vector<Sample>(8, 128));
      EXPECT_EQ(Quantize(in)[0], expected);
    }
  }
}

// Floyd-Steinberg written as a scatter: each pixel's error, in sixteenths, goes 7 to the next
// pixel of its walk, 3, 5 and 1 to the pixels behind, below and ahead of it in the next row;
// what falls outside the picture is lost. The rows are walked left to right, then right to left.
Rows ScatterModel(const Rows& in, int width, const std::vector<int>& levels) {
  const int nc = static_cast<int>(levels.size());
  const int height = static_cast<int>(in.size());
  std::vector<std::vector<int>> incoming(height + 1, std::vector<int>(width * nc, 0));
  Rows out(height, std::vector<Sample>(width));
  for (int y = 0; y < height; y++) {
    const int dir = y % 2 == 0 ? 1 : -1;
    for (int i = 0; i < width; i++) {
      const int x = dir > 0 ? i : width - 1 - i;
      std::vector<int> level;
      for (int n = 0; n < nc; n++) {
        const int e = (incoming[y][x * nc + n] + 8) / 16;
        const int v = std::clamp(in[y][x * nc + n] + e, 0, 255);
        level.push_back(LevelOf(v, levels[n]));
        const int err = v - LevelValue(level.back(), levels[n]);
        auto give = [&](int row, int col, int weight) {
          if (col >= 0 && col < width) incoming[row][col * nc + n] += weight * err;
        };
        give(y, x + dir, 7);
        give(y + 1, x - dir, 3);
        give(y + 1, x, 5);
        give(y + 1, x + dir, 1);
      }
      int number = 0;
      for (int n = 0; n < nc; n++) number = number * levels[n] + level[n];
      out[y][x] = static_cast<Sample>(number);
    }
  }
  return out;
}

TEST_F(OnePassQuantizerTest, FloydSteinbergSpreadsTheErrorsOverTheNextPixelAndRow) {
  std::mt19937 rng(5);
  struct Case {
    ColorSpace space;
    int components;
    int colors;
    std::vector<int> levels;
    int width;
  };
  for (const Case& c :
       {Case{ColorSpace::RGB, 3, 256, {6, 7, 6}, 13}, Case{ColorSpace::RGB, 3, 8, {2, 2, 2}, 1},
        Case{ColorSpace::Grayscale, 1, 2, {2}, 16},
        Case{ColorSpace::CMYK, 4, 81, {3, 3, 3, 3}, 9}}) {
    SCOPED_TRACE(testing::Message() << c.components << " components, width " << c.width);
    Create(c.space, c.components, c.colors, DitherMode::FloydSteinberg,
           static_cast<uint32_t>(c.width));
    Start();
    Rows in = RandomRows(rng, 11, static_cast<size_t>(c.width * c.components));
    const Rows expected = ScatterModel(in, c.width, c.levels);
    EXPECT_EQ(QuantizeInChunks(in, {3, 1, 4}), expected);
  }
}

// Extremes that carry the largest errors: alternating black and white runs.
TEST_F(OnePassQuantizerTest, FloydSteinbergAtTheExtremes) {
  Create(ColorSpace::RGB, 3, 8, DitherMode::FloydSteinberg, 10);
  Start();
  Rows in(9, std::vector<Sample>(30));
  for (int y = 0; y < 9; y++) {
    for (int i = 0; i < 30; i++) in[y][i] = (i / 3 + y) % 3 == 0 ? 255 : (y % 2 ? 127 : 128);
  }
  EXPECT_EQ(Quantize(in), ScatterModel(in, 10, {2, 2, 2}));
}

// ---------------------------------------------------------------------------------------------
// A dither mode chosen only after creation still finds the tables it needs.

TEST_F(OnePassQuantizerTest, DitherModeChangedAfterCreation) {
  std::mt19937 rng(3);
  Create(ColorSpace::RGB, 3, 256, DitherMode::None, 19);
  info.DitherMode = DitherMode::Ordered;
  Start();
  Rows in = RandomRows(rng, 4, 19 * 3);
  Rows out = Quantize(in);
  for (int y = 0; y < 4; y++) {
    for (int x = 0; x < 19; x++) {
      std::vector<int> level;
      const std::vector<int> levels = {6, 7, 6};
      for (int n = 0; n < 3; n++) {
        const int offset = DitherOffset(MatrixEntry(y, x % 16), levels[n]);
        level.push_back(LevelOf(in[y][x * 3 + n] + offset, levels[n]));
      }
      EXPECT_EQ(out[y][x], ColorNumber(level, levels));
    }
  }
  info.DitherMode = DitherMode::FloydSteinberg;
  Start();
  EXPECT_EQ(Quantize(in), ScatterModel(in, 19, {6, 7, 6}));
}

} // namespace

} // namespace vindral
