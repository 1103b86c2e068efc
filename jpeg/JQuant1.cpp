// One-pass colour quantization: a fixed colormap of evenly spaced levels per component, chosen
// from the number of colours wanted before any pixel is seen, and each pixel mapped onto it as
// it passes, plainly, with a 16x16 ordered dither or with Floyd-Steinberg error diffusion.

#include "JdThreads.h"

#include <cstring>

namespace vindral {

namespace {

constexpr int32_t kMaxQuantComponents = 4; // the per-component arrays of the record
constexpr int32_t kMaxColors = 256;        // an index must fit in one output byte
constexpr int32_t kDitherSize = 16;        // the ordered-dither matrix is 16 x 16
constexpr int32_t kDitherMask = kDitherSize - 1;
constexpr uint32_t kIndexPad = kMaxSample; // padding on each side of an ordered-dither index row

// Components visited when levels are handed out for RGB output: green, then red, then blue, the
// order of the eye's sensitivity.
constexpr int32_t kRgbOrder[3] = {1, 0, 2};

// One ordered-dither table: 16 rows of 16 offsets in sample units.
using DitherTable = int32_t[kDitherSize][kDitherSize];

// The ordered-dither base matrix, each of 0 .. 255 once. Bit k of the row and of the column pick
// one of four values of a 2x2 pattern, weighted by 4^(3 - k): the finest pattern carries the
// largest weight, so neighbouring pixels get thresholds far apart.
struct DitherMatrixTable {
  uint8_t Entry[kDitherSize][kDitherSize]; // threshold at row y, column x
};

constexpr DitherMatrixTable MakeDitherMatrix() {
  constexpr int32_t kPattern[2][2] = {{0, 3}, {2, 1}}; // by (bit of y, bit of x)
  DitherMatrixTable m{};
  for (int32_t y = 0; y < kDitherSize; y++) {
    for (int32_t x = 0; x < kDitherSize; x++) {
      int32_t value = 0;
      for (int32_t k = 0; k < 4; k++) {
        value += kPattern[(y >> k) & 1][(x >> k) & 1] << (2 * (3 - k));
      }
      m.Entry[y][x] = static_cast<uint8_t>(value);
    }
  }
  return m;
}

constexpr DitherMatrixTable DitherMatrix = MakeDitherMatrix();

// The module record: the public interface, then the colormap and the per-mode tables.
struct OnePassQuantizer {
  ColorQuantizer pub;                             // public fields
  SampleArray SavedColormap;                      // the colormap, one row per component
  int32_t SavedColorCount;                        // colours in SavedColormap
  SampleArray IndexTable;                         // per component: sample -> index share
  int32_t LevelCount[kMaxQuantComponents];        // levels of each component
  int32_t DitherRow;                              // dither-matrix row of the next output row
  DitherTable* DitherTables[kMaxQuantComponents]; // per component, or null before ordered dither
  int32_t* ErrorRows[kMaxQuantComponents];        // Floyd-Steinberg errors, or null
  bool OnOddRow;                                  // the next row is walked right to left
  bool IndexTablePadded;                          // IndexTable rows reach from -255 to 510
};

OnePassQuantizer* QuantizerOf(DecompressInfo* info) {
  return reinterpret_cast<OnePassQuantizer*>(info->CQuantize);
}

const OnePassQuantizer* QuantizerOf(const DecompressInfo* info) {
  return reinterpret_cast<const OnePassQuantizer*>(info->CQuantize);
}

// base^exponent for the small values of the level search.
int64_t Power(int64_t base, int32_t exponent) {
  int64_t result = 1;
  for (int32_t i = 0; i < exponent; i++) result *= base;
  return result;
}

// Chooses the levels of each component so that their product is as large as the colours wanted
// allow, starting from equal counts and adding levels in visiting order; returns the product.
int32_t SelectLevelCounts(DecompressInfo* info, int32_t levels[]) {
  const int32_t nc = info->OutColorComponents;
  const int32_t maxColors = info->DesiredNumberOfColors;
  // r^nc >= r, so (r + 1)^nc <= maxColors already implies r < maxColors; the first test only
  // keeps the search finite whatever the component count.
  int32_t r = 1;
  while (r < maxColors && Power(r + 1, nc) <= maxColors) r++;
  if (r < 2) ReportError(info, ErrQuantFewColors, static_cast<int32_t>(Power(r + 1, nc)));

  int32_t total = 1;
  for (int32_t n = 0; n < nc; n++) {
    levels[n] = r;
    total *= r;
  }
  const bool rgbOrder = info->OutColorSpace == ColorSpace::RGB && nc == 3;
  bool changed;
  do {
    changed = false;
    for (int32_t i = 0; i < nc; i++) {
      const int32_t n = rgbOrder ? kRgbOrder[i] : i;
      const int32_t next = total / levels[n] * (levels[n] + 1);
      if (next > maxColors) break;
      levels[n]++;
      total = next;
      changed = true;
    }
  } while (changed);
  return total;
}

// Distance in colour numbers between neighbouring levels of component n: the product of the level
// counts of the components after it.
int32_t Stride(const OnePassQuantizer* q, int32_t nc, int32_t n) {
  int32_t stride = 1;
  for (int32_t m = n + 1; m < nc; m++) stride *= q->LevelCount[m];
  return stride;
}

// Sample value of level j of a component with L levels, evenly spread over 0 .. 255, rounded.
int32_t LevelValue(int32_t j, int32_t levels) {
  return (j * kMaxSample + (levels - 1) / 2) / (levels - 1);
}

// Largest sample value that maps to level j: halfway between levels j and j + 1.
int32_t LevelBoundary(int32_t j, int32_t levels) {
  return ((2 * j + 1) * kMaxSample + (levels - 1)) / (2 * (levels - 1));
}

// The colormap: colours numbered in row-major order of their levels, the last component varying
// fastest; row n holds component n of every colour.
void BuildColormap(DecompressInfo* info, OnePassQuantizer* q, int32_t total) {
  const int32_t nc = info->OutColorComponents;
  SampleArray colormap = info->Mem->AllocSampleArray(info, PoolImage, static_cast<uint32_t>(total),
                                                     static_cast<uint32_t>(nc));
  for (int32_t n = 0; n < nc; n++) {
    const int32_t levels = q->LevelCount[n];
    const int32_t stride = Stride(q, nc, n);
    for (int32_t color = 0; color < total; color++) {
      colormap[n][color] = static_cast<Sample>(LevelValue(color / stride % levels, levels));
    }
  }
  q->SavedColormap = colormap;
  q->SavedColorCount = total;
  if (nc == 3) {
    ReportTrace(info, 1, TrcQuant3Ncolors, total, q->LevelCount[0], q->LevelCount[1],
                q->LevelCount[2]);
  } else {
    ReportTrace(info, 1, TrcQuantNcolors, total);
  }
}

// Per component, the share of the colour number for each sample value, premultiplied by the
// component's stride so that a pixel's colour number is a sum of lookups. Padded rows repeat the
// ends over -255 .. -1 and 256 .. 510, so that a sample plus a dither offset needs no clamping.
void BuildIndexTable(DecompressInfo* info, OnePassQuantizer* q, bool padded) {
  const int32_t nc = info->OutColorComponents;
  const uint32_t pad = padded ? kIndexPad : 0;
  SampleArray table =
      info->Mem->AllocSampleArray(info, PoolImage, 256 + 2 * pad, static_cast<uint32_t>(nc));
  for (int32_t n = 0; n < nc; n++) {
    Sample* row = table[n] + pad;
    table[n] = row;
    const int32_t levels = q->LevelCount[n];
    const int32_t stride = Stride(q, nc, n);
    int32_t level = 0;
    int32_t boundary = LevelBoundary(0, levels);
    for (int32_t v = 0; v <= kMaxSample; v++) {
      while (v > boundary) boundary = LevelBoundary(++level, levels);
      row[v] = static_cast<Sample>(level * stride);
    }
    if (padded) {
      for (int32_t i = 1; i <= static_cast<int32_t>(kIndexPad); i++) {
        row[-i] = row[0];
        row[kMaxSample + i] = row[kMaxSample];
      }
    }
  }
  q->IndexTable = table;
  q->IndexTablePadded = padded;
}

// Per component a 16x16 table of dither offsets of at most half a level step either way,
// symmetric around zero; components with the same level count share a table.
void BuildDitherTables(DecompressInfo* info, OnePassQuantizer* q) {
  const int32_t nc = info->OutColorComponents;
  for (int32_t n = 0; n < nc; n++) {
    const int32_t levels = q->LevelCount[n];
    DitherTable* table = nullptr;
    for (int32_t m = 0; m < n && table == nullptr; m++) {
      if (q->LevelCount[m] == levels) table = q->DitherTables[m];
    }
    if (table == nullptr) {
      table =
          static_cast<DitherTable*>(info->Mem->AllocSmall(info, PoolImage, sizeof(DitherTable)));
      for (int32_t y = 0; y < kDitherSize; y++) {
        for (int32_t x = 0; x < kDitherSize; x++) {
          const int32_t centred = kMaxSample - 2 * DitherMatrix.Entry[y][x];
          (*table)[y][x] = centred * kMaxSample / (512 * (levels - 1));
        }
      }
    }
    q->DitherTables[n] = table;
  }
}

// One row of OutputWidth + 2 errors per component.
void AllocErrorRows(DecompressInfo* info, OnePassQuantizer* q) {
  const size_t bytes = (size_t{info->OutputWidth} + 2) * sizeof(int32_t);
  for (int32_t n = 0; n < info->OutColorComponents; n++) {
    q->ErrorRows[n] = static_cast<int32_t*>(info->Mem->AllocLarge(info, PoolImage, bytes));
  }
}

// A mapping of the columns [First, End) of numRows rows, with the ordered dither's rows from
// ditherRow on: every output pixel depends on its own samples and its place alone.
using ColumnsMapper = void (*)(const DecompressInfo* info, SampleArray inputBuf,
                               SampleArray outputBuf, int32_t numRows, int32_t ditherRow,
                               ColumnSpan columns);

// No dither, any component count: the colour number is the sum of the components' shares.
void MapGeneral(const DecompressInfo* info, SampleArray inputBuf, SampleArray outputBuf,
                int32_t numRows, int32_t, ColumnSpan columns) {
  const OnePassQuantizer* q = QuantizerOf(info);
  const SampleArray index = q->IndexTable;
  const int32_t nc = info->OutColorComponents;
  for (int32_t row = 0; row < numRows; row++) {
    const Sample* in = inputBuf[row] + size_t{columns.First} * nc;
    Sample* out = outputBuf[row];
    for (uint32_t col = columns.First; col < columns.End; col++) {
      int32_t color = 0;
      for (int32_t n = 0; n < nc; n++) color += index[n][*in++];
      out[col] = static_cast<Sample>(color);
    }
  }
}

// No dither, three components: MapGeneral unrolled for the common case.
void Map3(const DecompressInfo* info, SampleArray inputBuf, SampleArray outputBuf, int32_t numRows,
          int32_t, ColumnSpan columns) {
  const OnePassQuantizer* q = QuantizerOf(info);
  const Sample* index0 = q->IndexTable[0];
  const Sample* index1 = q->IndexTable[1];
  const Sample* index2 = q->IndexTable[2];
  for (int32_t row = 0; row < numRows; row++) {
    const Sample* in = inputBuf[row] + size_t{columns.First} * 3;
    Sample* out = outputBuf[row];
    for (uint32_t col = columns.First; col < columns.End; col++) {
      out[col] = static_cast<Sample>(index0[in[0]] + index1[in[1]] + index2[in[2]]);
      in += 3;
    }
  }
}

// Ordered dither, any component count: each component's offset for the pixel's place in the
// matrix is added to its sample before the (padded) lookup. The part's first column is a
// multiple of the matrix's width.
void OrderedGeneral(const DecompressInfo* info, SampleArray inputBuf, SampleArray outputBuf,
                    int32_t numRows, int32_t ditherRow, ColumnSpan columns) {
  const OnePassQuantizer* q = QuantizerOf(info);
  const int32_t nc = info->OutColorComponents;
  for (int32_t row = 0; row < numRows; row++) {
    Sample* out = outputBuf[row];
    std::memset(out + columns.First, 0, columns.End - columns.First);
    for (int32_t n = 0; n < nc; n++) {
      const Sample* index = q->IndexTable[n];
      const int32_t* dither = (*q->DitherTables[n])[(ditherRow + row) & kDitherMask];
      const Sample* in = inputBuf[row] + size_t{columns.First} * nc + n;
      int32_t column = 0;
      for (uint32_t col = columns.First; col < columns.End; col++) {
        out[col] = static_cast<Sample>(out[col] + index[*in + dither[column]]);
        in += nc;
        column = (column + 1) & kDitherMask;
      }
    }
  }
}

// Ordered dither, three components in one sweep.
void Ordered3(const DecompressInfo* info, SampleArray inputBuf, SampleArray outputBuf,
              int32_t numRows, int32_t ditherRow, ColumnSpan columns) {
  const OnePassQuantizer* q = QuantizerOf(info);
  const Sample* index0 = q->IndexTable[0];
  const Sample* index1 = q->IndexTable[1];
  const Sample* index2 = q->IndexTable[2];
  for (int32_t row = 0; row < numRows; row++) {
    const int32_t matrixRow = (ditherRow + row) & kDitherMask;
    const int32_t* dither0 = (*q->DitherTables[0])[matrixRow];
    const int32_t* dither1 = (*q->DitherTables[1])[matrixRow];
    const int32_t* dither2 = (*q->DitherTables[2])[matrixRow];
    const Sample* in = inputBuf[row] + size_t{columns.First} * 3;
    Sample* out = outputBuf[row];
    int32_t column = 0;
    for (uint32_t col = columns.First; col < columns.End; col++) {
      out[col] =
          static_cast<Sample>(index0[in[0] + dither0[column]] + index1[in[1] + dither1[column]] +
                              index2[in[2] + dither2[column]]);
      in += 3;
      column = (column + 1) & kDitherMask;
    }
  }
}

// The rows of one QuantizeRows call, split by columns among the team.
struct MapJob {
  const DecompressInfo* Info;
  SampleArray InputBuf;
  SampleArray OutputBuf;
  int32_t NumRows;
  int32_t DitherRow;
};

// QuantizeRows of a mapping: its columns split among the team where that pays; the ordered
// dither's next rows follow.
template <ColumnsMapper Map>
void MapColumns(DecompressInfo* info, SampleArray inputBuf, SampleArray outputBuf,
                int32_t numRows) {
  OnePassQuantizer* q = QuantizerOf(info);
  MapJob job{info, inputBuf, outputBuf, numRows, q->DitherRow};
  RunColumns(
      info, info->OutputWidth,
      [](void* context, ColumnSpan columns) {
        const auto* j = static_cast<const MapJob*>(context);
        Map(j->Info, j->InputBuf, j->OutputBuf, j->NumRows, j->DitherRow, columns);
      },
      &job);
  q->DitherRow = (q->DitherRow + numRows) & kDitherMask;
}

// Floyd-Steinberg error diffusion in serpentine order: 7/16 of a pixel's error goes to the next
// pixel of the row, 3/16, 5/16 and 1/16 to the pixels behind, below and ahead of it in the next
// row. Each component keeps its own errors, held for the next row scaled by 16 in entry col + 1
// of its error row and rounded once, when they are used; its share of the colour number is added
// to the pixel's index. The components are independent, so they are diffused side by side in one
// walk, which lets their dependency chains overlap. kComponents is the component count when it
// is fixed at compile time (three, unrolled), 0 to take OutColorComponents.
template <int32_t kComponents>
void DiffuseErrors(DecompressInfo* info, SampleArray inputBuf, SampleArray outputBuf,
                   int32_t numRows) {
  OnePassQuantizer* q = QuantizerOf(info);
  const Sample* const rangeLimit = info->SampleRangeLimit + 256; // clamps -256 .. 639
  const int32_t nc = kComponents > 0 ? kComponents : info->OutColorComponents;
  const int32_t width = static_cast<int32_t>(info->OutputWidth);
  // Local copies: the sample stores below may alias anything, which would otherwise reload
  // these on every pixel.
  const Sample* index[kMaxQuantComponents];
  const Sample* levelValue[kMaxQuantComponents];
  int32_t* entries[kMaxQuantComponents];
  for (int32_t n = 0; n < nc; n++) {
    index[n] = q->IndexTable[n];
    levelValue[n] = q->SavedColormap[n];
    entries[n] = q->ErrorRows[n];
  }
  for (int32_t row = 0; row < numRows; row++) {
    const int32_t dir = q->OnOddRow ? -1 : 1;
    const Sample* const in = inputBuf[row];
    Sample* const out = outputBuf[row];
    int32_t carry[kMaxQuantComponents] = {};     // 7 x the previous pixel's error
    int32_t below[kMaxQuantComponents] = {};     // the previous pixel's error
    int32_t belowPrev[kMaxQuantComponents] = {}; // pending sums for the previous pixel's column
    int32_t col = dir > 0 ? 0 : width - 1;
    for (int32_t i = 0; i < width; i++) {
      const Sample* pixel = in + col * nc;
      int32_t color = 0;
      for (int32_t n = 0; n < nc; n++) {
        int32_t* e = entries[n];
        const int32_t v = rangeLimit[pixel[n] + (carry[n] + e[col + 1] + 8) / 16];
        const int32_t k = index[n][v];
        color += k;
        const int32_t err = v - levelValue[n][k];
        e[col + 1 - dir] = belowPrev[n] + 3 * err;
        belowPrev[n] = below[n] + 5 * err;
        below[n] = err;
        carry[n] = 7 * err;
      }
      out[col] = static_cast<Sample>(color);
      col += dir;
    }
    for (int32_t n = 0; n < nc; n++) entries[n][col + 1 - dir] = belowPrev[n];
    q->OnOddRow = !q->OnOddRow;
  }
}

// Installs the colormap and the mapping routine of the dither mode. The tables a mode needs are
// normally made at creation; they are made here if the mode changed since, so that no routine
// can run without them.
void StartPass(DecompressInfo* info, bool /*isPrescan*/) {
  OnePassQuantizer* q = QuantizerOf(info);
  info->Colormap = q->SavedColormap;
  info->ActualNumberOfColors = q->SavedColorCount;
  const bool three = info->OutColorComponents == 3;
  switch (info->DitherMode) {
  case DitherMode::None:
    q->pub.QuantizeRows = three ? MapColumns<Map3> : MapColumns<MapGeneral>;
    break;
  case DitherMode::Ordered:
    q->pub.QuantizeRows = three ? MapColumns<Ordered3> : MapColumns<OrderedGeneral>;
    q->DitherRow = 0;
    if (!q->IndexTablePadded) BuildIndexTable(info, q, true);
    if (q->DitherTables[0] == nullptr) BuildDitherTables(info, q);
    break;
  case DitherMode::FloydSteinberg: {
    q->pub.QuantizeRows = three ? DiffuseErrors<3> : DiffuseErrors<0>;
    q->OnOddRow = false;
    if (q->ErrorRows[0] == nullptr) AllocErrorRows(info, q);
    const size_t bytes = (size_t{info->OutputWidth} + 2) * sizeof(int32_t);
    for (int32_t n = 0; n < info->OutColorComponents; n++) ZeroMemory(q->ErrorRows[n], bytes);
    break;
  }
  default: ReportError(info, ErrFeatureOmitted);
  }
}

void FinishPass(DecompressInfo*) {}

// Installing a colormap between passes is not offered; nothing calls this.
void NewColormap(DecompressInfo*) {}

} // namespace

// Creates the one-pass quantizer: checks the limits, chooses the levels, builds the colormap and
// the index table, and the error rows when Floyd-Steinberg dithering is asked for.
void InitOnePassQuantizer(DecompressInfo* info) {
  auto* q = static_cast<OnePassQuantizer*>(
      info->Mem->AllocSmall(info, PoolImage, sizeof(OnePassQuantizer)));
  info->CQuantize = &q->pub;
  q->pub.StartPass = StartPass;
  q->pub.QuantizeRows = nullptr;
  q->pub.FinishPass = FinishPass;
  q->pub.NewColormap = NewColormap;
  q->SavedColormap = nullptr;
  q->SavedColorCount = 0;
  q->IndexTable = nullptr;
  q->IndexTablePadded = false;
  q->DitherRow = 0;
  q->OnOddRow = false;
  for (int32_t n = 0; n < kMaxQuantComponents; n++) {
    q->LevelCount[n] = 0;
    q->DitherTables[n] = nullptr;
    q->ErrorRows[n] = nullptr;
  }

  if (info->OutColorComponents > kMaxQuantComponents) {
    ReportError(info, ErrQuantComponents, kMaxQuantComponents);
  }
  if (info->DesiredNumberOfColors > kMaxColors) ReportError(info, ErrQuantManyColors, kMaxColors);

  const int32_t total = SelectLevelCounts(info, q->LevelCount);
  BuildColormap(info, q, total);
  BuildIndexTable(info, q, info->DitherMode == DitherMode::Ordered);
  if (info->DitherMode == DitherMode::FloydSteinberg) AllocErrorRows(info, q);
}

} // namespace vindral
