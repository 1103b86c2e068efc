// Two-pass colour quantizer: counting with saturation, the median cut with its box selection,
// axis and split rules, the box means, the nearest-colour cache against an exhaustive search,
// Floyd-Steinberg with the error limiting, and the checks at creation and at each pass.

#include "JpegInternal.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace vindral {

namespace {

using testsupport::ExpectFatal;
using Rgb = std::array<int, 3>;
using Rows = std::vector<std::vector<Sample>>;

constexpr size_t kGuard = 8;
constexpr Sample kFill = 0x5A;

// The centre of histogram cell (r, g, b): red 8r + 4, green 4g + 2, blue 8b + 4.
Rgb CellCentre(int r, int g, int b) {
  return {8 * r + 4, 4 * g + 2, 8 * b + 4};
}
Rgb CentreOfCellOf(const Rgb& v) {
  return CellCentre(v[0] >> 3, v[1] >> 2, v[2] >> 3);
}

// The squared distance with red, green and blue differences scaled by 2, 3 and 1.
int Distance(const Rgb& a, const Rgb& b) {
  const int dr = 2 * (a[0] - b[0]);
  const int dg = 3 * (a[1] - b[1]);
  const int db = a[2] - b[2];
  return dr * dr + dg * dg + db * db;
}

// The entry nearest to the centre of the colour's cell, the lowest index among equals.
int NearestEntry(const std::vector<Rgb>& colormap, const Rgb& colour) {
  const Rgb centre = CentreOfCellOf(colour);
  int best = 0;
  int bestDistance = INT_MAX;
  for (size_t i = 0; i < colormap.size(); i++) {
    const int d = Distance(colormap[i], centre);
    if (d < bestDistance) {
      bestDistance = d;
      best = static_cast<int>(i);
    }
  }
  return best;
}

// The error limiting: t(v) = v up to 15, (v + 17) / 2 up to 47, 32 beyond; t(-v) = -t(v).
int ErrorLimit(int v) {
  const int a = std::abs(v);
  const int t = a <= 15 ? a : a <= 47 ? (a + 17) / 2 : 32;
  return v < 0 ? -t : t;
}

class TwoPassQuantizerTest : public ::testing::Test {
protected:
  testsupport::RecordingErrors errors;
  DecompressInfo info{};
  // Storage of a colormap supplied by the test.
  std::vector<std::vector<Sample>> suppliedRows;
  std::vector<SampleRow> suppliedPtrs;

  void SetUp() override {
    info.Err = &errors;
    InitMemoryManager(&info);
    BuildRangeLimitTable(&info);
  }
  void TearDown() override { DestroyDecompress(&info); }

  // A quantizer that chooses its colours (choose) or maps onto a supplied colormap.
  void Create(int colors, DitherMode mode, uint32_t width, bool choose = true, int components = 3) {
    info.OutColorSpace = ColorSpace::RGB;
    info.OutColorComponents = components;
    info.DesiredNumberOfColors = colors;
    info.DitherMode = mode;
    info.OutputWidth = width;
    info.Enable2PassQuant = choose;
    info.EnableExternalQuant = !choose;
    InitTwoPassQuantizer(&info);
  }

  void Supply(const std::vector<Rgb>& colormap) {
    suppliedRows.assign(3, std::vector<Sample>(colormap.size()));
    for (size_t i = 0; i < colormap.size(); i++) {
      for (int c = 0; c < 3; c++) suppliedRows[c][i] = static_cast<Sample>(colormap[i][c]);
    }
    suppliedPtrs = {suppliedRows[0].data(), suppliedRows[1].data(), suppliedRows[2].data()};
    info.Colormap = suppliedPtrs.data();
    info.ActualNumberOfColors = static_cast<int32_t>(colormap.size());
  }

  // A prescan of the given rows (OutputWidth pixels each), called with no output rows, and the
  // choice of colours at its end.
  void Prescan(std::vector<SampleRow>& rows) {
    info.CQuantize->StartPass(&info, true);
    info.CQuantize->QuantizeRows(&info, rows.data(), nullptr, static_cast<int32_t>(rows.size()));
    info.CQuantize->FinishPass(&info);
  }
  void Prescan(Rows& in) {
    std::vector<SampleRow> rows;
    for (auto& row : in) rows.push_back(row.data());
    Prescan(rows);
  }
  // A prescan of single pixels with OutputWidth 1, one row each.
  void PrescanPixels(const std::vector<Rgb>& pixels) {
    std::vector<Sample> buffer;
    for (const Rgb& p : pixels) {
      for (int c : p) buffer.push_back(static_cast<Sample>(c));
    }
    std::vector<SampleRow> rows;
    for (size_t i = 0; i < pixels.size(); i++) rows.push_back(buffer.data() + 3 * i);
    Prescan(rows);
  }

  // A final pass over the rows in calls of the given sizes; checks that nothing is written past
  // OutputWidth.
  Rows Map(Rows& in, const std::vector<size_t>& chunks = {1000}) {
    info.CQuantize->StartPass(&info, false);
    Rows out(in.size(), std::vector<Sample>(info.OutputWidth + kGuard, kFill));
    size_t next = 0;
    for (size_t i = 0; next < in.size(); i++) {
      const size_t n = std::min(chunks[i % chunks.size()], in.size() - next);
      std::vector<SampleRow> inPtrs, outPtrs;
      for (size_t r = next; r < next + n; r++) {
        inPtrs.push_back(in[r].data());
        outPtrs.push_back(out[r].data());
      }
      info.CQuantize->QuantizeRows(&info, inPtrs.data(), outPtrs.data(), static_cast<int32_t>(n));
      next += n;
    }
    info.CQuantize->FinishPass(&info);
    for (auto& row : out) {
      for (size_t i = info.OutputWidth; i < row.size(); i++) EXPECT_EQ(row[i], kFill);
      row.resize(info.OutputWidth);
    }
    return out;
  }

  std::vector<Rgb> Colormap() const {
    std::vector<Rgb> entries;
    for (int i = 0; i < info.ActualNumberOfColors; i++) {
      entries.push_back({info.Colormap[0][i], info.Colormap[1][i], info.Colormap[2][i]});
    }
    return entries;
  }
};

Rows RowsOf(const std::vector<Rgb>& pixels, size_t width) {
  Rows rows;
  for (size_t i = 0; i < pixels.size(); i += width) {
    std::vector<Sample> row;
    for (size_t x = i; x < i + width; x++) {
      for (int c : pixels[x]) row.push_back(static_cast<Sample>(c));
    }
    rows.push_back(row);
  }
  return rows;
}

Rgb PixelAt(const Rows& rows, size_t y, size_t x) {
  return {rows[y][3 * x], rows[y][3 * x + 1], rows[y][3 * x + 2]};
}

Rows RandomRows(std::mt19937& rng, size_t rows, size_t width) {
  std::uniform_int_distribution<int> dist(0, 255);
  Rows out(rows, std::vector<Sample>(3 * width));
  for (auto& row : out) {
    for (auto& s : row) s = static_cast<Sample>(dist(rng));
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Checks at creation and at the start of a pass

struct CreationCase {
  int components;
  int colors;
  bool choose;
  int code;
  std::string text;
};

void PrintTo(const CreationCase& c, std::ostream* os) {
  *os << c.components << " components, " << c.colors << " colours"
      << (c.choose ? ", choosing colours" : ", given colours");
}

class TwoPassCreationErrorTest : public TwoPassQuantizerTest,
                                 public ::testing::WithParamInterface<CreationCase> {};

TEST_P(TwoPassCreationErrorTest, RefusesAtCreation) {
  const CreationCase& c = GetParam();
  const std::string text =
      ExpectFatal(c.code, [&] { Create(c.colors, DitherMode::None, 4, c.choose, c.components); });
  EXPECT_EQ(text, c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, TwoPassCreationErrorTest,
    ::testing::Values(
        CreationCase{1, 256, true, ErrNotImplemented, "Not implemented yet"},
        CreationCase{4, 256, false, ErrNotImplemented, "Not implemented yet"},
        CreationCase{3, 7, true, ErrQuantFewColors, "Cannot quantize to fewer than 8 colors"},
        CreationCase{3, 257, true, ErrQuantManyColors, "Cannot quantize to more than 256 colors"}));

TEST_F(TwoPassQuantizerTest, ColourCountMattersOnlyWhenChoosingColours) {
  Create(7, DitherMode::None, 4, false);
  Create(300, DitherMode::None, 4, false);
  EXPECT_TRUE(errors.messages.empty());
}

TEST_F(TwoPassQuantizerTest, FinalPassNeedsOneTo256Colours) {
  Create(256, DitherMode::None, 4, false);
  Supply({});
  EXPECT_EQ(ExpectFatal(ErrQuantFewColors, [&] { info.CQuantize->StartPass(&info, false); }),
            "Cannot quantize to fewer than 1 colors");
  Supply(std::vector<Rgb>(257, Rgb{1, 2, 3}));
  EXPECT_EQ(ExpectFatal(ErrQuantManyColors, [&] { info.CQuantize->StartPass(&info, false); }),
            "Cannot quantize to more than 256 colors");
  Supply({{1, 2, 3}});
  info.Colormap = nullptr; // a colour count without a colormap
  ExpectFatal(ErrQuantFewColors, [&] { info.CQuantize->StartPass(&info, false); });
}

TEST_F(TwoPassQuantizerTest, PrescanNeedsAQuantizerCreatedToChooseColours) {
  Create(256, DitherMode::None, 4, false);
  ExpectFatal(ErrModeChange, [&] { info.CQuantize->StartPass(&info, true); });
}

TEST_F(TwoPassQuantizerTest, OrderedDitherBecomesFloydSteinberg) {
  Create(256, DitherMode::Ordered, 4);
  EXPECT_EQ(info.DitherMode, DitherMode::FloydSteinberg);

  Create(256, DitherMode::None, 4);
  EXPECT_EQ(info.DitherMode, DitherMode::None);
  Rows in(1, std::vector<Sample>(12, 200));
  Prescan(in);
  info.DitherMode = DitherMode::Ordered; // asked for only after creation
  Map(in);
  EXPECT_EQ(info.DitherMode, DitherMode::FloydSteinberg);
}

// ---------------------------------------------------------------------------------------------
// Colour selection

TEST_F(TwoPassQuantizerTest, SingleColourGivesTheCentreOfItsCell) {
  struct Case {
    Rgb colour, entry;
  };
  for (const Case& c : {Case{{255, 255, 255}, {252, 254, 252}}, Case{{10, 20, 30}, {12, 22, 28}},
                        Case{{0, 0, 0}, {4, 2, 4}}}) {
    for (DitherMode mode : {DitherMode::None, DitherMode::FloydSteinberg}) {
      SCOPED_TRACE(testing::Message() << c.colour[0] << " with dither " << int(mode));
      errors.messages.clear();
      errors.TraceLevel = 1;
      Create(256, mode, 5);
      Rows in = RowsOf(std::vector<Rgb>(15, c.colour), 5);
      Prescan(in);
      ASSERT_EQ(info.ActualNumberOfColors, 1);
      EXPECT_EQ(Colormap()[0], c.entry);
      ASSERT_EQ(errors.messages.size(), 1u);
      EXPECT_EQ(errors.messages[0].text, "Selected 1 colors for quantization");
      // The counts were cleared before the cells became the cache.
      EXPECT_EQ(Map(in), Rows(3, std::vector<Sample>(5, 0)));
    }
  }
}

TEST_F(TwoPassQuantizerTest, FewerOccupiedCellsThanColoursGiveOneEntryPerCell) {
  const std::vector<Rgb> colours = {{1, 1, 1},     {200, 3, 90},    {201, 2, 95},
                                    {50, 250, 10}, {130, 130, 130}, {7, 180, 250}};
  // {200, 3, 90} and {201, 2, 95} share cell (25, 0, 11).
  std::vector<Rgb> pixels;
  for (int i = 0; i < 4; i++) pixels.insert(pixels.end(), colours.begin(), colours.end());
  Create(8, DitherMode::None, 6);
  Rows in = RowsOf(pixels, 6);
  Prescan(in);
  std::set<Rgb> centres;
  for (const Rgb& c : colours) centres.insert(CentreOfCellOf(c));
  const std::vector<Rgb> colormap = Colormap();
  EXPECT_EQ(std::set<Rgb>(colormap.begin(), colormap.end()), centres);
  EXPECT_EQ(colormap.size(), centres.size());
  const Rows out = Map(in);
  for (size_t y = 0; y < in.size(); y++) {
    for (size_t x = 0; x < 6; x++) {
      EXPECT_EQ(colormap[out[y][x]], CentreOfCellOf(PixelAt(in, y, x)));
    }
  }
}

// A 4 x 5 grid of cells (red 0..3, green 0..4, blue 0) without cell (0, 1, 0), one pixel at each
// centre, plus two more in cell (3, 1, 0) and one more in (0, 4, 0). With 8 colours the median
// cut goes:
//   box 0 (all; red and green lengths both 48): green, at 2  -> 0: g0..2, 1: g3..4
//   by cell count: 0 (11 cells): red, at 1                   -> 0: r0..1 g0..2, 2: r2..3 g0..2
//   by cell count: 1 (8): red, at 1                          -> 1: r0..1 g3..4, 3: r2..3 g3..4
//   by cell count (4 boxes, 4 x 2 <= 8): 2 (6 cells; box 0 has 5 and the same norm, 832):
//     green, at 1                                            -> 2: r2..3 g0..1, 4: r2..3 g2
//   by norm: 0 (832): green, at 1                            -> 0: r0..1 g0..1, 5: r0..1 g2
//   by norm: 0 (400, first of four): red, at 0               -> 0: (0,0) alone, 6: r1 g0..1
//   by norm: 1 (400, first of three): red, at 0              -> 1: r0 g3..4, 7: r1 g3..4
// and the entries are the count-weighted means of the cell centres, rounded.
std::vector<Rgb> GridPixels() {
  std::vector<Rgb> pixels;
  for (int r = 0; r < 4; r++) {
    for (int g = 0; g < 5; g++) {
      if (r != 0 || g != 1) pixels.push_back(CellCentre(r, g, 0));
    }
  }
  pixels.push_back(CellCentre(3, 1, 0));
  pixels.push_back(CellCentre(3, 1, 0));
  pixels.push_back(CellCentre(0, 4, 0));
  return pixels;
}

const std::vector<Rgb> kGridColormap = {
    {4, 2, 4},   // (0,0)
    {4, 17, 4},  // (0,3) (0,4)x2: green (14 + 36 + 1) / 3
    {25, 5, 4},  // (2,0) (2,1) (3,0) (3,1)x3: red (152 + 3) / 6, green (28 + 3) / 6
    {24, 16, 4}, // (2,3) (2,4) (3,3) (3,4)
    {24, 10, 4}, // (2,2) (3,2)
    {8, 10, 4},  // (0,2) (1,2)
    {12, 4, 4},  // (1,0) (1,1)
    {12, 16, 4}, // (1,3) (1,4)
};

TEST_F(TwoPassQuantizerTest, MedianCutSelectsSplitsAndAveragesBoxes) {
  Create(8, DitherMode::None, 1);
  PrescanPixels(GridPixels());
  EXPECT_EQ(Colormap(), kGridColormap);
}

TEST_F(TwoPassQuantizerTest, SplitTiesGoToGreenThenRedThenBlue) {
  // Four corner cells of a box whose two long sides are both 48 in scaled terms (red 3 cells,
  // green 4, blue 6). The first split takes the preferred axis, each half is then split along the
  // other, and the new boxes are appended, so the order of the entries shows the first axis.
  struct Case {
    std::vector<Rgb> cells;    // (r, g, b) cell indexes, in the order the pixels come
    std::vector<Rgb> expected; // the colormap
  };
  const Case cases[] = {
      // red and green tie: green first
      {{{0, 0, 0}, {3, 0, 0}, {0, 4, 0}, {3, 4, 0}},
       {{4, 2, 4}, {4, 18, 4}, {28, 2, 4}, {28, 18, 4}}},
      // green and blue tie: green first
      {{{0, 0, 0}, {0, 0, 6}, {0, 4, 0}, {0, 4, 6}},
       {{4, 2, 4}, {4, 18, 4}, {4, 2, 52}, {4, 18, 52}}},
      // red and blue tie: red first
      {{{0, 0, 0}, {0, 0, 6}, {3, 0, 0}, {3, 0, 6}},
       {{4, 2, 4}, {28, 2, 4}, {4, 2, 52}, {28, 2, 52}}},
  };
  for (const Case& c : cases) {
    std::vector<Rgb> pixels;
    for (const Rgb& cell : c.cells) pixels.push_back(CellCentre(cell[0], cell[1], cell[2]));
    Create(8, DitherMode::None, 1);
    PrescanPixels(pixels);
    EXPECT_EQ(Colormap(), c.expected);
  }
}

TEST_F(TwoPassQuantizerTest, CountsSaturateAt65535) {
  // Cells (1,0,0) and (1,1,0) form box 6; with 140000 and 80000 pixels both hold 65535, so the
  // green mean is (65535 * 2 + 65535 * 6) / 131070 = 4. A count that wrapped round would give
  // another mean. Rows of several pixels spread each run over the columns, which must count as
  // one: at width 2 the first cell's columns saturate on their own, the second's only together
  // (a sum that wrapped would leave 14464 and give 3).
  for (size_t width : {1, 2, 3}) {
    SCOPED_TRACE(width);
    std::vector<Rgb> pixels = GridPixels();
    pixels.insert(pixels.end(), 80000 - 1, CellCentre(1, 1, 0));
    pixels.insert(pixels.end(), 140000 - 1, CellCentre(1, 0, 0));
    while (pixels.size() % width != 0) pixels.push_back(CellCentre(1, 0, 0));
    Create(8, DitherMode::None, static_cast<uint32_t>(width));
    Rows rows = RowsOf(pixels, width);
    Prescan(rows);
    EXPECT_EQ(Colormap(), kGridColormap);
  }
}

TEST_F(TwoPassQuantizerTest, LargeBoxMeanDoesNotOverflow) {
  // A dense block D of 6 x 8 x 6 = 288 saturated cells (red 26..31, green 56..63, blue 26..31)
  // and a sparse grid S of 1024 single-pixel cells (even red 0..14, even green 0..30, even blue
  // 0..14). The first split (along green, at 31) isolates D; the rest all go to S, which has more
  // cells and a larger norm at every step, so D stays whole. Its green sum, 288 * 65535 * 240, is
  // beyond 32 bits; its mean is the centre of the block: (232, 240, 232).
  std::vector<Sample> dense;
  for (int r = 26; r < 32; r++) {
    for (int g = 56; g < 64; g++) {
      for (int b = 26; b < 32; b++) {
        for (int c : CellCentre(r, g, b)) dense.push_back(static_cast<Sample>(c));
      }
    }
  }
  std::vector<Sample> sparse;
  for (int r = 0; r < 16; r += 2) {
    for (int g = 0; g < 32; g += 2) {
      for (int b = 0; b < 16; b += 2) {
        for (int c : CellCentre(r, g, b)) sparse.push_back(static_cast<Sample>(c));
      }
    }
  }
  // Fill the sparse rows up to whole rows of 288 pixels with the dense pixels.
  sparse.insert(sparse.end(), dense.begin(), dense.begin() + (4 * 288 * 3 - sparse.size()));
  Create(8, DitherMode::None, 288);
  std::vector<SampleRow> rows;
  for (int i = 0; i < 4; i++) rows.push_back(sparse.data() + i * 288 * 3);
  rows.insert(rows.end(), 65536, dense.data());
  Prescan(rows);
  const std::vector<Rgb> colormap = Colormap();
  ASSERT_EQ(colormap.size(), 8u);
  EXPECT_EQ(colormap[1], (Rgb{232, 240, 232}));
}

TEST_F(TwoPassQuantizerTest, EveryPrescanStartsFromEmptyCells) {
  std::mt19937 rng(2);
  Create(32, DitherMode::None, 10);
  Rows noise = RandomRows(rng, 10, 10);
  Prescan(noise);
  EXPECT_EQ(info.ActualNumberOfColors, 32);
  Rows white = RowsOf(std::vector<Rgb>(10, Rgb{255, 255, 255}), 10);
  Prescan(white);
  ASSERT_EQ(info.ActualNumberOfColors, 1);
  EXPECT_EQ(Colormap()[0], (Rgb{252, 254, 252}));
}

// ---------------------------------------------------------------------------------------------
// Mapping

TEST_F(TwoPassQuantizerTest, CacheGivesTheNearestEntryToEachCellCentre) {
  // Every cell once, at a random place inside it, in random order; colormaps of 1, 3 and 256
  // entries, the last with repeated entries so that ties must go to the lower index.
  std::mt19937 rng(9);
  std::vector<Rgb> pixels;
  for (int r = 0; r < 32; r++) {
    for (int g = 0; g < 64; g++) {
      for (int b = 0; b < 32; b++) {
        pixels.push_back({8 * r + int(rng() % 8), 4 * g + int(rng() % 4), 8 * b + int(rng() % 8)});
      }
    }
  }
  std::shuffle(pixels.begin(), pixels.end(), rng);
  std::vector<Rgb> big;
  for (int i = 0; i < 200; i++)
    big.push_back({int(rng() % 256), int(rng() % 256), int(rng() % 256)});
  for (int i = 0; i < 56; i++) big.push_back(big[rng() % 200]);
  std::shuffle(big.begin(), big.end(), rng);
  const std::vector<std::vector<Rgb>> colormaps = {
      {{100, 100, 100}}, {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}}, big};
  for (const auto& colormap : colormaps) {
    SCOPED_TRACE(colormap.size());
    Create(256, DitherMode::None, 256, false);
    Supply(colormap);
    Rows in = RowsOf(pixels, 256);
    const Rows out = Map(in, {7, 64});
    for (size_t y = 0; y < in.size(); y++) {
      for (size_t x = 0; x < 256; x++) {
        ASSERT_EQ(out[y][x], NearestEntry(colormap, PixelAt(in, y, x))) << y << "," << x;
      }
    }
  }
}

// Floyd-Steinberg written as a scatter: each pixel's error, in sixteenths, goes 7 to the next
// pixel of its walk, 3, 5 and 1 to the pixels behind, below and ahead of it in the next row,
// what falls outside the picture being lost; the incoming error is limited before it is used.
Rows ScatterModel(const Rows& in, int width, const std::vector<Rgb>& colormap) {
  const int height = static_cast<int>(in.size());
  std::vector<std::vector<int>> incoming(height + 1, std::vector<int>(3 * width, 0));
  Rows out(height, std::vector<Sample>(width));
  for (int y = 0; y < height; y++) {
    const int dir = y % 2 == 0 ? 1 : -1;
    for (int i = 0; i < width; i++) {
      const int x = dir > 0 ? i : width - 1 - i;
      Rgb v;
      for (int c = 0; c < 3; c++) {
        const int e = ErrorLimit((incoming[y][3 * x + c] + 8) / 16);
        v[c] = std::clamp(in[y][3 * x + c] + e, 0, 255);
      }
      const int k = NearestEntry(colormap, v);
      out[y][x] = static_cast<Sample>(k);
      for (int c = 0; c < 3; c++) {
        const int err = v[c] - colormap[k][c];
        auto give = [&](int row, int col, int weight) {
          if (col >= 0 && col < width) incoming[row][3 * col + c] += weight * err;
        };
        give(y, x + dir, 7);
        give(y + 1, x - dir, 3);
        give(y + 1, x, 5);
        give(y + 1, x + dir, 1);
      }
    }
  }
  return out;
}

TEST_F(TwoPassQuantizerTest, FinalPassAfterPrescanMapsAndDithers) {
  std::mt19937 rng(4);
  for (int width : {23, 1, 2}) {
    for (DitherMode mode : {DitherMode::None, DitherMode::FloydSteinberg}) {
      SCOPED_TRACE(testing::Message() << "width " << width << " dither " << int(mode));
      Create(16, mode, static_cast<uint32_t>(width));
      Rows in = RandomRows(rng, 9, static_cast<size_t>(width));
      Prescan(in);
      const std::vector<Rgb> colormap = Colormap();
      ASSERT_EQ(colormap.size(), std::min<size_t>(16, 9 * static_cast<size_t>(width)));
      Rows expected;
      if (mode == DitherMode::None) {
        for (size_t y = 0; y < in.size(); y++) {
          expected.emplace_back();
          for (int x = 0; x < width; x++) {
            expected.back().push_back(
                static_cast<Sample>(NearestEntry(colormap, PixelAt(in, y, x))));
          }
        }
      } else {
        expected = ScatterModel(in, width, colormap);
      }
      EXPECT_EQ(Map(in, {2, 3}), expected);
      EXPECT_EQ(Map(in, {9}), expected) << "a second final pass starts again from clean errors";
    }
  }
}

TEST_F(TwoPassQuantizerTest, DitheringAPhotoLikePictureTo256ColoursFollowsTheModel) {
  // Gradients with noise, and bands of black and white whose errors push the sums below 0 and
  // above 255 on both sides, over rows long enough to fill many cache blocks.
  constexpr int kWidth = 301, kHeight = 40;
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> noise(-20, 20);
  std::vector<Rgb> pixels;
  for (int y = 0; y < kHeight; y++) {
    for (int x = 0; x < kWidth; x++) {
      const int band = (x / 37 + y / 9) % 5;
      Rgb p = {x * 255 / kWidth, y * 255 / kHeight, (x + 3 * y) % 256};
      for (int c = 0; c < 3; c++) {
        const int base = band == 0 ? 0 : band == 1 ? 255 : p[c];
        p[c] = std::clamp(base + noise(rng), 0, 255);
      }
      pixels.push_back(p);
    }
  }
  Create(256, DitherMode::FloydSteinberg, kWidth);
  Rows in = RowsOf(pixels, kWidth);
  Prescan(in);
  const std::vector<Rgb> colormap = Colormap();
  ASSERT_EQ(colormap.size(), 256u);
  EXPECT_EQ(Map(in, {3, 16}), ScatterModel(in, kWidth, colormap));
}

TEST_F(TwoPassQuantizerTest, DitherErrorsAreLimitedAfterRounding) {
  // Colormap: A = (0, a, 0); P = (255, 58, 255) and Q = (255, 62, 255), nearest to green cells 14
  // (56..59) and 15 (60..63). Pixel 0, (0, a + err, 0), maps to A with error err in green alone.
  // Pixel 1, (255, s, 255), receives (7 err + 8) / 16 rounded toward zero, limited to t: it maps
  // to Q exactly when s + t >= 60, which two probes pin down.
  struct Case {
    int rounded, limited;
  };
  for (const Case& c : {Case{15, 15}, Case{16, 16}, Case{17, 17}, Case{18, 17}, Case{47, 32},
                        Case{100, 32}, Case{-18, -17}, Case{-47, -32}, Case{0, 0}}) {
    SCOPED_TRACE(c.rounded);
    int err = -256;
    for (int e = -255; e <= 255 && err == -256; e++) {
      if ((7 * e + 8) / 16 == c.rounded) err = e;
    }
    ASSERT_NE(err, -256);
    const int a = err >= 0 ? 0 : 255;
    Create(256, DitherMode::FloydSteinberg, 2, false);
    Supply({{0, a, 0}, {255, 58, 255}, {255, 62, 255}});
    for (int probe : {0, -1}) {
      Rows in = RowsOf({{0, a + err, 0}, {255, 60 - c.limited + probe, 255}}, 2);
      const Rows out = Map(in);
      EXPECT_EQ(out[0][0], 0);
      EXPECT_EQ(out[0][1], probe == 0 ? 2 : 1) << "probe " << probe;
    }
  }
}

} // namespace

} // namespace vindral
