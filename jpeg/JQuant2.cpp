// Two-pass colour quantization for three-component output: a prescan counts the image's colours
// in a coarse histogram, median cut splits the colour space into as many boxes as colours are
// wanted, each box's mean colour becomes a colormap entry, and the final pass maps every pixel to
// its nearest entry, plainly or with Floyd-Steinberg dithering. Nearest entries are found lazily,
// a block of cells at a time, and cached in the histogram's own block, one word per cell.

#include "JpegInternal.h"

#include <cstring>

namespace vindral {

namespace {

constexpr int32_t kMinColors = 8;   // fewest colours a colormap of this quantizer may have
constexpr int32_t kMaxColors = 256; // an index must fit in one output byte

// Histogram geometry: cells per component, the shift from a sample to its cell, the cell width in
// sample units and the scale of the component in colour distances (red 2, green 3, blue 1).
constexpr int32_t kRedCells = 32;
constexpr int32_t kGreenCells = 64;
constexpr int32_t kBlueCells = 32;
constexpr int32_t kRedShift = 3;
constexpr int32_t kGreenShift = 2;
constexpr int32_t kBlueShift = 3;
constexpr int32_t kCellWidth[3] = {8, 4, 8};
constexpr int32_t kScale[3] = {2, 3, 1};

// Cache blocks: 4 x 8 x 4 cells, 32 sample units along every component.
constexpr int32_t kBlockRed = 4;
constexpr int32_t kBlockGreen = 8;
constexpr int32_t kBlockBlue = 4;
constexpr int32_t kBlockCells = kBlockRed * kBlockGreen * kBlockBlue;
constexpr int32_t kBlockSpan = 32;

constexpr int32_t kFarAway = 2147483647;    // larger than any colour distance
constexpr int32_t kErrorLimit = kMaxSample; // ErrorClamp is addressed -255 .. 255
// The sums of errors a pixel receives: 7/16 + 1/16 + 5/16 + 3/16 of errors of at most 255 each,
// scaled by 16.
constexpr int32_t kErrorSumLimit = 16 * kErrorLimit;

using HistCell = uint16_t;                  // a count, saturating at 65535
using HistPlane = HistCell (*)[kBlueCells]; // one red plane: 64 green rows of 32 blue cells
constexpr int32_t kCells = kRedCells * kGreenCells * kBlueCells;

// A cell of the nearest-colour cache: the nearest entry's index in the low byte and its red,
// green and blue in the three bytes above, so that one lookup gives a pixel both its output and
// its error. A cell not yet computed holds the quantizer's NotComputed word.
using CacheCell = uint32_t;
constexpr size_t kCacheBytes = sizeof(CacheCell) * kCells;
// The prescan's two histograms (CountColors) fill the same block.
static_assert(2 * sizeof(HistCell) * kCells == kCacheBytes);

// One box of the median cut.
struct ColorBox {
  int32_t RedMin, RedMax;     // inclusive red cell bounds
  int32_t GreenMin, GreenMax; // inclusive green cell bounds
  int32_t BlueMin, BlueMax;   // inclusive blue cell bounds
  int32_t Norm;               // the box's scaled squared diagonal
  int32_t CellCount;          // non-empty cells inside the box
};

// The bounds of a box by component, so that one routine serves all three axes.
constexpr int32_t ColorBox::*kMinOf[3] = {&ColorBox::RedMin, &ColorBox::GreenMin,
                                          &ColorBox::BlueMin};
constexpr int32_t ColorBox::*kMaxOf[3] = {&ColorBox::RedMax, &ColorBox::GreenMax,
                                          &ColorBox::BlueMax};

// The module record: the public interface, then the histogram and the dithering state.
struct TwoPassQuantizer {
  ColorQuantizer pub;          // public fields
  SampleArray SavedColormap;   // 3 x ColorTarget entries for chosen colours, or null
  int32_t ColorTarget;         // colours wanted
  HistPlane* Histogram;        // 32 red planes of counts, laid end to end from Cells
  HistCell* Cells;             // the even columns' counts as one array, indexed by CellIndex,
                               // the odd columns' after them
  CacheCell* Cache;            // the nearest-colour cache in the same block, indexed alike
  CacheCell NotComputed;       // what a cache cell not yet computed holds
  bool HistogramNeedsClearing; // the block is to be cleared at the next StartPass
  int32_t* ErrorRow;           // Floyd-Steinberg errors, 3 per column, or null
  bool OnOddRow;               // the next row is walked right to left
  int32_t* ErrorClamp;         // error transfer function at entries -255 .. 255, or null
  int8_t* ClampedError;        // ErrorClamp[(sum + 8) / 16] at entries sum = -4080 .. 4080, or
                               // null: the division and the transfer in one lookup
};

TwoPassQuantizer* QuantizerOf(DecompressInfo* info) {
  return reinterpret_cast<TwoPassQuantizer*>(info->CQuantize);
}

// The cell of a colour in the planes laid end to end: [red >> 3][green >> 2][blue >> 3], with
// masks in place of shifts down and up.
inline uint32_t CellIndex(uint32_t red, uint32_t green, uint32_t blue) {
  static_assert(kGreenCells * kBlueCells == 1 << 11 && kBlueCells == 1 << 5);
  return ((blue >> kBlueShift) + (green & 0xFC) * 8) + ((red & 0xF8) << 8);
}

// The cache cell of colormap entry k.
CacheCell CacheCellOf(const SampleArray colormap, int32_t k) {
  return static_cast<CacheCell>(k) | CacheCell{colormap[0][k]} << 8 |
         CacheCell{colormap[1][k]} << 16 | CacheCell{colormap[2][k]} << 24;
}

// ---------------------------------------------------------------------------------------------
// Prescan

// Adds one to a count; a full count stays full (the increment is 0 exactly at 65535).
inline void CountOne(HistCell& cell) {
  cell = static_cast<HistCell>(cell + (cell != 0xFFFF));
}

// Counts each pixel in its cell; a full cell stays full. Pixels of even and odd columns are
// counted in two histograms, the counts' half of the block and the half after it, so that a run
// of one colour does not make every increment wait for the one before; SumCounts adds them up.
void CountColors(DecompressInfo* info, SampleArray inputBuf, SampleArray /*outputBuf*/,
                 int32_t numRows) {
  HistCell* const even = QuantizerOf(info)->Cells;
  HistCell* const odd = even + kCells;
  const uint32_t width = info->OutputWidth;
  for (int32_t row = 0; row < numRows; row++) {
    const Sample* in = inputBuf[row];
    uint32_t col = 0;
    for (; col + 1 < width; col += 2, in += 6) {
      CountOne(even[CellIndex(in[0], in[1], in[2])]);
      CountOne(odd[CellIndex(in[3], in[4], in[5])]);
    }
    if (col < width) CountOne(even[CellIndex(in[0], in[1], in[2])]);
  }
}

// The two histograms' counts as one: each cell the sum of both, saturating at 65535 as one
// count of all the pixels would.
void SumCounts(TwoPassQuantizer* q) {
  HistCell* const even = q->Cells;
  const HistCell* const odd = even + kCells;
  for (int32_t cell = 0; cell < kCells; cell++) {
    const uint32_t sum = uint32_t{even[cell]} + odd[cell];
    even[cell] = static_cast<HistCell>(sum < 0xFFFF ? sum : 0xFFFF);
  }
}

// ---------------------------------------------------------------------------------------------
// Colour selection by median cut

// Whether any cell of the box whose coordinate on axis is value holds a count.
bool SliceOccupied(HistPlane* histogram, const ColorBox& box, int32_t axis, int32_t value) {
  int32_t lo[3], hi[3];
  for (int32_t a = 0; a < 3; a++) {
    lo[a] = box.*kMinOf[a];
    hi[a] = box.*kMaxOf[a];
  }
  lo[axis] = hi[axis] = value;
  for (int32_t r = lo[0]; r <= hi[0]; r++) {
    for (int32_t g = lo[1]; g <= hi[1]; g++) {
      const HistCell* cells = histogram[r][g];
      for (int32_t b = lo[2]; b <= hi[2]; b++) {
        if (cells[b] != 0) return true;
      }
    }
  }
  return false;
}

// The extent of a box along axis in scaled sample units.
int32_t ScaledLength(const ColorBox& box, int32_t axis) {
  return (box.*kMaxOf[axis] - box.*kMinOf[axis]) * kCellWidth[axis] * kScale[axis];
}

// Shrinks each bound of the box inward to the nearest occupied plane, then recomputes its norm
// and the number of occupied cells.
void ShrinkBox(HistPlane* histogram, ColorBox& box) {
  for (int32_t axis = 0; axis < 3; axis++) {
    int32_t& lo = box.*kMinOf[axis];
    int32_t& hi = box.*kMaxOf[axis];
    if (hi > lo) {
      for (int32_t v = lo; v <= hi; v++) {
        if (SliceOccupied(histogram, box, axis, v)) {
          lo = v;
          break;
        }
      }
    }
    if (hi > lo) {
      for (int32_t v = hi; v >= lo; v--) {
        if (SliceOccupied(histogram, box, axis, v)) {
          hi = v;
          break;
        }
      }
    }
  }
  box.Norm = 0;
  for (int32_t axis = 0; axis < 3; axis++) {
    const int32_t length = ScaledLength(box, axis);
    box.Norm += length * length;
  }
  int32_t cellCount = 0;
  for (int32_t r = box.RedMin; r <= box.RedMax; r++) {
    for (int32_t g = box.GreenMin; g <= box.GreenMax; g++) {
      for (int32_t b = box.BlueMin; b <= box.BlueMax; b++) cellCount += histogram[r][g][b] != 0;
    }
  }
  box.CellCount = cellCount;
}

// The box to split next: by occupied cells while splits are plentiful, by norm for the rest; only
// boxes of more than one cell qualify, and the first of equals wins. Null when none is left.
ColorBox* PickBox(ColorBox* boxes, int32_t count, bool byCellCount) {
  ColorBox* best = nullptr;
  int32_t bestValue = 0;
  for (int32_t i = 0; i < count; i++) {
    if (boxes[i].Norm <= 0) continue;
    const int32_t value = byCellCount ? boxes[i].CellCount : boxes[i].Norm;
    if (value > bestValue) {
      best = &boxes[i];
      bestValue = value;
    }
  }
  return best;
}

// The axis of the longest scaled extent; ties go to green, then red, then blue.
int32_t SplitAxis(const ColorBox& box) {
  const int32_t red = ScaledLength(box, 0);
  const int32_t green = ScaledLength(box, 1);
  const int32_t blue = ScaledLength(box, 2);
  int32_t axis = 1;
  int32_t longest = green;
  if (red > green) {
    axis = 0;
    longest = red;
  }
  if (blue > longest) axis = 2;
  return axis;
}

// Splits boxes at the middle of their longest axis until there are target boxes or none can be
// split; returns the number of boxes.
int32_t SplitBoxes(HistPlane* histogram, ColorBox* boxes, int32_t count, int32_t target) {
  while (count < target) {
    ColorBox* picked = PickBox(boxes, count, count * 2 <= target);
    if (picked == nullptr) break;
    ColorBox& added = boxes[count];
    added = *picked;
    const int32_t axis = SplitAxis(*picked);
    const int32_t middle = (picked->*kMaxOf[axis] + picked->*kMinOf[axis]) / 2;
    picked->*kMaxOf[axis] = middle;
    added.*kMinOf[axis] = middle + 1;
    ShrinkBox(histogram, *picked);
    ShrinkBox(histogram, added);
    count++;
  }
  return count;
}

// The count-weighted mean of the cell centres of a box, rounded. The sums are 64-bit: a box may
// hold up to 65536 cells of 65535 each, whose weighted sum of centres would overflow 32 bits.
void BoxMeanColor(HistPlane* histogram, const ColorBox& box, SampleArray colormap, int32_t entry) {
  int64_t total = 0;
  int64_t sum[3] = {0, 0, 0};
  for (int32_t r = box.RedMin; r <= box.RedMax; r++) {
    for (int32_t g = box.GreenMin; g <= box.GreenMax; g++) {
      for (int32_t b = box.BlueMin; b <= box.BlueMax; b++) {
        const int64_t n = histogram[r][g][b];
        if (n == 0) continue;
        total += n;
        sum[0] += n * (8 * r + 4);
        sum[1] += n * (4 * g + 2);
        sum[2] += n * (8 * b + 4);
      }
    }
  }
  for (int32_t c = 0; c < 3; c++) {
    // An empty box arises only from an empty histogram (a prescan that saw no pixel); it gets
    // black rather than a division by zero.
    colormap[c][entry] = static_cast<Sample>(total == 0 ? 0 : (sum[c] + total / 2) / total);
  }
}

// End of the prescan: chooses the colormap by median cut and asks for the cells to be cleared,
// since the final pass uses them as the nearest-colour cache.
void ChooseColors(DecompressInfo* info) {
  TwoPassQuantizer* q = QuantizerOf(info);
  SumCounts(q);
  info->Colormap = q->SavedColormap;
  auto* boxes = static_cast<ColorBox*>(info->Mem->AllocSmall(
      info, PoolImage, static_cast<size_t>(q->ColorTarget) * sizeof(ColorBox)));
  boxes[0] = ColorBox{0, kRedCells - 1, 0, kGreenCells - 1, 0, kBlueCells - 1, 0, 0};
  ShrinkBox(q->Histogram, boxes[0]);
  const int32_t count = SplitBoxes(q->Histogram, boxes, 1, q->ColorTarget);
  for (int32_t i = 0; i < count; i++) BoxMeanColor(q->Histogram, boxes[i], info->Colormap, i);
  info->ActualNumberOfColors = count;
  ReportTrace(info, 1, TrcQuantSelected, count);
  q->HistogramNeedsClearing = true;
}

// ---------------------------------------------------------------------------------------------
// Nearest-colour cache

// The colormap entries that can be nearest to some cell of the block whose cell centres span
// lower .. upper: those whose least distance to the block is no more than the smallest greatest
// distance of any entry. Returns their number; they are listed in index order.
int32_t FindCandidates(DecompressInfo* info, const int32_t lower[3], const int32_t upper[3],
                       uint8_t candidates[kMaxColors]) {
  const SampleArray colormap = info->Colormap;
  const int32_t numColors = info->ActualNumberOfColors;
  int32_t centre[3];
  for (int32_t c = 0; c < 3; c++) centre[c] = (lower[c] + upper[c]) >> 1;

  int32_t minDist[kMaxColors];
  int32_t bound = kFarAway;
  for (int32_t i = 0; i < numColors; i++) {
    int32_t least = 0;
    int32_t most = 0;
    for (int32_t c = 0; c < 3; c++) {
      const int32_t x = colormap[c][i];
      const int32_t toLower = (x - lower[c]) * kScale[c];
      const int32_t toUpper = (x - upper[c]) * kScale[c];
      if (x < lower[c]) {
        least += toLower * toLower;
        most += toUpper * toUpper;
      } else if (x > upper[c]) {
        least += toUpper * toUpper;
        most += toLower * toLower;
      } else {
        most += x <= centre[c] ? toUpper * toUpper : toLower * toLower;
      }
    }
    minDist[i] = least;
    if (most < bound) bound = most;
  }
  int32_t count = 0;
  for (int32_t i = 0; i < numColors; i++) {
    if (minDist[i] <= bound) candidates[count++] = static_cast<uint8_t>(i);
  }
  return count;
}

// For every cell of the block starting at the cell centre lower, the nearest candidate (the
// lowest index among equals). The squared distances are walked by additions only: along an axis
// with scaled step s the distance grows by an increment that itself grows by 2 s^2.
void FindNearest(DecompressInfo* info, const int32_t lower[3], const uint8_t* candidates,
                 int32_t count, uint8_t nearest[kBlockCells]) {
  constexpr int32_t kStep[3] = {kCellWidth[0] * kScale[0], kCellWidth[1] * kScale[1],
                                kCellWidth[2] * kScale[2]}; // 16, 12, 8
  const SampleArray colormap = info->Colormap;
  int32_t best[kBlockCells];
  for (int32_t cell = 0; cell < kBlockCells; cell++) best[cell] = kFarAway;

  for (int32_t i = 0; i < count; i++) {
    const int32_t entry = candidates[i];
    const int32_t d0 = (lower[0] - colormap[0][entry]) * kScale[0];
    const int32_t d1 = (lower[1] - colormap[1][entry]) * kScale[1];
    const int32_t d2 = (lower[2] - colormap[2][entry]) * kScale[2];
    int32_t dist0 = d0 * d0 + d1 * d1 + d2 * d2;
    int32_t inc0 = 2 * kStep[0] * d0 + kStep[0] * kStep[0];
    const int32_t firstInc1 = 2 * kStep[1] * d1 + kStep[1] * kStep[1];
    const int32_t firstInc2 = 2 * kStep[2] * d2 + kStep[2] * kStep[2];
    int32_t cell = 0;
    for (int32_t r = 0; r < kBlockRed; r++) {
      int32_t dist1 = dist0;
      int32_t inc1 = firstInc1;
      for (int32_t g = 0; g < kBlockGreen; g++) {
        int32_t dist2 = dist1;
        int32_t inc2 = firstInc2;
        for (int32_t b = 0; b < kBlockBlue; b++) {
          if (dist2 < best[cell]) {
            best[cell] = dist2;
            nearest[cell] = static_cast<uint8_t>(entry);
          }
          cell++;
          dist2 += inc2;
          inc2 += 2 * kStep[2] * kStep[2];
        }
        dist1 += inc1;
        inc1 += 2 * kStep[1] * kStep[1];
      }
      dist0 += inc0;
      inc0 += 2 * kStep[0] * kStep[0];
    }
  }
}

// Fills the whole cache block that holds cell (red, green, blue) with its nearest entries.
void FillCacheBlock(DecompressInfo* info, int32_t red, int32_t green, int32_t blue) {
  CacheCell* const cache = QuantizerOf(info)->Cache;
  const int32_t firstRed = red / kBlockRed * kBlockRed;
  const int32_t firstGreen = green / kBlockGreen * kBlockGreen;
  const int32_t firstBlue = blue / kBlockBlue * kBlockBlue;
  // Centres of the block's first and last cells.
  const int32_t lower[3] = {firstRed / kBlockRed * kBlockSpan + kCellWidth[0] / 2,
                            firstGreen / kBlockGreen * kBlockSpan + kCellWidth[1] / 2,
                            firstBlue / kBlockBlue * kBlockSpan + kCellWidth[2] / 2};
  const int32_t upper[3] = {lower[0] + (kBlockRed - 1) * kCellWidth[0],
                            lower[1] + (kBlockGreen - 1) * kCellWidth[1],
                            lower[2] + (kBlockBlue - 1) * kCellWidth[2]};
  uint8_t candidates[kMaxColors];
  const int32_t count = FindCandidates(info, lower, upper, candidates);
  uint8_t nearest[kBlockCells];
  FindNearest(info, lower, candidates, count, nearest);
  const uint8_t* next = nearest;
  for (int32_t r = 0; r < kBlockRed; r++) {
    for (int32_t g = 0; g < kBlockGreen; g++) {
      CacheCell* cells = cache + ((firstRed + r) * kGreenCells + firstGreen + g) * kBlueCells;
      for (int32_t b = 0; b < kBlockBlue; b++) {
        cells[firstBlue + b] = CacheCellOf(info->Colormap, *next++);
      }
    }
  }
}

// Fills the cache block of a colour whose cell is found not yet computed, and gives the cell.
[[gnu::noinline]] CacheCell FillCacheBlockOf(DecompressInfo* info, uint32_t red, uint32_t green,
                                             uint32_t blue) {
  FillCacheBlock(info, int32_t(red >> kRedShift), int32_t(green >> kGreenShift),
                 int32_t(blue >> kBlueShift));
  return QuantizerOf(info)->Cache[CellIndex(red, green, blue)];
}

// The cache cell of a pixel's colour, computed first if it has not been yet.
inline CacheCell CachedCell(DecompressInfo* info, const CacheCell* cache, CacheCell notComputed,
                            uint32_t red, uint32_t green, uint32_t blue) {
  const CacheCell cell = cache[CellIndex(red, green, blue)];
  if (cell != notComputed) [[likely]]
    return cell;
  return FillCacheBlockOf(info, red, green, blue);
}

// ---------------------------------------------------------------------------------------------
// Final pass

// No dither: each pixel becomes the nearest entry to its cell.
void MapCached(DecompressInfo* info, SampleArray inputBuf, SampleArray outputBuf, int32_t numRows) {
  const TwoPassQuantizer* q = QuantizerOf(info);
  const CacheCell* const cache = q->Cache;
  const CacheCell notComputed = q->NotComputed;
  const uint32_t width = info->OutputWidth;
  for (int32_t row = 0; row < numRows; row++) {
    const Sample* in = inputBuf[row];
    Sample* out = outputBuf[row];
    for (uint32_t col = 0; col < width; col++) {
      // The entry's index is the cell's low byte.
      out[col] = static_cast<Sample>(CachedCell(info, cache, notComputed, in[0], in[1], in[2]));
      in += 3;
    }
  }
}

// One row of Floyd-Steinberg in the direction Dir (1 left to right, -1 right to left), over the
// three components at once: 7/16 of a pixel's error to the next pixel of the row, 3/16, 5/16 and
// 1/16 to the pixels behind, below and ahead of it in the next row, each incoming error limited
// by ErrorClamp before it is added. The errors for the next row are held scaled by 16, three per
// column at entry col + 1. The rows' pixels depend on one another one by one, so the time is the
// chain from a pixel's error to the next pixel's cache cell: the loop keeps that chain to one
// error lookup and one cache lookup (whose cell holds the entry's colour too), in registers.
template <int Dir>
void DiffuseRow(DecompressInfo* info, const Sample* in, Sample* out, int32_t* errorRow,
                int32_t width) {
  const TwoPassQuantizer* q = QuantizerOf(info);
  const CacheCell* const cache = q->Cache;
  const CacheCell notComputed = q->NotComputed;
  const int8_t* const clampedError = q->ClampedError;
  const intptr_t first = Dir > 0 ? 0 : width - 1;
  const Sample* pixel = in + 3 * first;
  Sample* target = out + first;
  Sample* const end = target + Dir * intptr_t{width};
  int32_t* entry = errorRow + 3 * (first + 1);      // this pixel's errors from the row above
  intptr_t sum[3] = {entry[0], entry[1], entry[2]}; // this pixel's error sum, scaled by 16
  intptr_t below[3] = {0, 0, 0};                    // the previous pixel's error
  intptr_t belowPrev[3] = {0, 0, 0};                // pending sums for the previous column
  for (; target != end; target += Dir, pixel += 3 * Dir, entry += 3 * Dir) {
    intptr_t v[3];
    for (int32_t c = 0; c < 3; c++) {
      // The sample plus its limited error, clamped to 0 .. 255 (what the range-limit table
      // gives for the -32 .. 287 this can be). Most sums need no clamping: the branch keeps
      // the clamp out of the chain from one pixel to the next.
      v[c] = pixel[c] + clampedError[sum[c]];
      if (static_cast<uintptr_t>(v[c]) > kMaxSample) [[unlikely]]
        v[c] = v[c] < 0 ? 0 : kMaxSample;
    }
    // The next pixel's sum is 7 x this one's error plus its entry: all but the colour's part
    // is added while the cache is read.
    intptr_t next[3];
    for (int32_t c = 0; c < 3; c++) next[c] = 7 * v[c] + entry[3 * Dir + c];
    const CacheCell cell =
        CachedCell(info, cache, notComputed, uint32_t(v[0]), uint32_t(v[1]), uint32_t(v[2]));
    int32_t* const previous = entry - 3 * Dir;
    for (int32_t c = 0; c < 3; c++) {
      const intptr_t colour = (cell >> (8 + 8 * c)) & 0xFF;
      const intptr_t err = v[c] - colour;
      sum[c] = next[c] - 7 * colour;
      previous[c] = static_cast<int32_t>(belowPrev[c] + 3 * err);
      belowPrev[c] = below[c] + 5 * err;
      below[c] = err;
    }
    *target = static_cast<Sample>(cell); // the entry's index
  }
  int32_t* const last = entry - 3 * Dir;
  for (int32_t c = 0; c < 3; c++) last[c] = static_cast<int32_t>(belowPrev[c]);
}

// Floyd-Steinberg in serpentine order: each row walked the other way from the one before.
void DiffuseErrors3(DecompressInfo* info, SampleArray inputBuf, SampleArray outputBuf,
                    int32_t numRows) {
  TwoPassQuantizer* q = QuantizerOf(info);
  const int32_t width = static_cast<int32_t>(info->OutputWidth);
  for (int32_t row = 0; row < numRows; row++) {
    if (q->OnOddRow) {
      DiffuseRow<-1>(info, inputBuf[row], outputBuf[row], q->ErrorRow, width);
    } else {
      DiffuseRow<1>(info, inputBuf[row], outputBuf[row], q->ErrorRow, width);
    }
    q->OnOddRow = !q->OnOddRow;
  }
}

// The error transfer function: small errors pass, larger ones are halved, the largest capped at
// 32, so that dithering cannot smear a strong edge across a flat area.
void BuildErrorClamp(DecompressInfo* info, TwoPassQuantizer* q) {
  auto* table = static_cast<int32_t*>(
      info->Mem->AllocSmall(info, PoolImage, (2 * kErrorLimit + 1) * sizeof(int32_t)));
  q->ErrorClamp = table + kErrorLimit;
  for (int32_t v = 0; v <= kErrorLimit; v++) {
    const int32_t t = v <= 15 ? v : v <= 47 ? (v + 17) / 2 : 32;
    q->ErrorClamp[v] = t;
    q->ErrorClamp[-v] = -t;
  }
  auto* sums = static_cast<int8_t*>(info->Mem->AllocSmall(info, PoolImage, 2 * kErrorSumLimit + 1));
  q->ClampedError = sums + kErrorSumLimit;
  for (int32_t sum = -kErrorSumLimit; sum <= kErrorSumLimit; sum++) {
    q->ClampedError[sum] = static_cast<int8_t>(q->ErrorClamp[(sum + 8) / 16]);
  }
}

// The error row and the transfer function of Floyd-Steinberg dithering.
void AllocDitherWorkspace(DecompressInfo* info, TwoPassQuantizer* q) {
  q->ErrorRow = static_cast<int32_t*>(info->Mem->AllocLarge(
      info, PoolImage, (size_t{info->OutputWidth} + 2) * 3 * sizeof(int32_t)));
  BuildErrorClamp(info, q);
}

void FinishFinalPass(DecompressInfo*) {}

// Marks every cache cell as not computed. The mark is a word no entry's cell can be: entry 0
// with each of entry 0's colour bits flipped.
void ClearCache(DecompressInfo* info, TwoPassQuantizer* q) {
  q->NotComputed = CacheCellOf(info->Colormap, 0) ^ 0xFFFFFF00;
  for (int32_t cell = 0; cell < kCells; cell++) q->Cache[cell] = q->NotComputed;
}

// Prepares a prescan (counting) or a final pass (mapping). Ordered dither is not offered here and
// becomes Floyd-Steinberg.
void StartPass(DecompressInfo* info, bool isPrescan) {
  TwoPassQuantizer* q = QuantizerOf(info);
  if (info->DitherMode != DitherMode::None) info->DitherMode = DitherMode::FloydSteinberg;
  if (isPrescan) {
    // Only a quantizer created to choose colours has a colormap to choose them into.
    if (q->SavedColormap == nullptr) ReportError(info, ErrModeChange);
    q->pub.QuantizeRows = CountColors;
    q->pub.FinishPass = ChooseColors;
    q->HistogramNeedsClearing = true;
  } else {
    const bool dither = info->DitherMode == DitherMode::FloydSteinberg;
    q->pub.QuantizeRows = dither ? DiffuseErrors3 : MapCached;
    q->pub.FinishPass = FinishFinalPass;
    if (info->ActualNumberOfColors < 1 || info->Colormap == nullptr) {
      ReportError(info, ErrQuantFewColors, 1);
    }
    if (info->ActualNumberOfColors > kMaxColors) ReportError(info, ErrQuantManyColors, kMaxColors);
    if (dither) {
      // Made at creation; made here only if dithering was asked for after it.
      if (q->ErrorRow == nullptr) AllocDitherWorkspace(info, q);
      ZeroMemory(q->ErrorRow, (size_t{info->OutputWidth} + 2) * 3 * sizeof(int32_t));
      q->OnOddRow = false;
    }
  }
  if (q->HistogramNeedsClearing) {
    if (isPrescan) {
      ZeroMemory(q->Cells, kCacheBytes); // both histograms
    } else {
      ClearCache(info, q);
    }
    q->HistogramNeedsClearing = false;
  }
}

// Installing a colormap between passes is not offered; nothing calls this.
void NewColormap(DecompressInfo*) {}

} // namespace

// Creates the two-pass quantizer with its histogram, and, for choosing colours, the colormap it
// will fill; with dithering also the error row and transfer function.
void InitTwoPassQuantizer(DecompressInfo* info) {
  auto* q = static_cast<TwoPassQuantizer*>(
      info->Mem->AllocSmall(info, PoolImage, sizeof(TwoPassQuantizer)));
  info->CQuantize = &q->pub;
  q->pub.StartPass = StartPass;
  q->pub.QuantizeRows = nullptr;
  q->pub.FinishPass = FinishFinalPass;
  q->pub.NewColormap = NewColormap;
  q->SavedColormap = nullptr;
  q->ColorTarget = 0;
  q->Histogram = nullptr;
  q->Cells = nullptr;
  q->Cache = nullptr;
  q->NotComputed = 0;
  q->ErrorRow = nullptr;
  q->OnOddRow = false;
  q->ErrorClamp = nullptr;
  q->ClampedError = nullptr;

  if (info->OutColorComponents != 3) ReportError(info, ErrNotImplemented);

  // One block holds the counts and later the cache: the counts are spent once the colours are
  // chosen. The 32 planes of counts lie end to end at its start.
  q->Histogram = static_cast<HistPlane*>(
      info->Mem->AllocSmall(info, PoolImage, kRedCells * sizeof(HistPlane)));
  q->Cache = static_cast<CacheCell*>(info->Mem->AllocLarge(info, PoolImage, kCacheBytes));
  q->Cells = reinterpret_cast<HistCell*>(q->Cache);
  for (int32_t r = 0; r < kRedCells; r++) {
    q->Histogram[r] = reinterpret_cast<HistPlane>(q->Cells + r * (kGreenCells * kBlueCells));
  }
  q->HistogramNeedsClearing = true;

  if (info->Enable2PassQuant) {
    const int32_t desired = info->DesiredNumberOfColors;
    if (desired < kMinColors) ReportError(info, ErrQuantFewColors, kMinColors);
    if (desired > kMaxColors) ReportError(info, ErrQuantManyColors, kMaxColors);
    q->SavedColormap =
        info->Mem->AllocSampleArray(info, PoolImage, static_cast<uint32_t>(desired), 3);
    q->ColorTarget = desired;
  }

  if (info->DitherMode != DitherMode::None) info->DitherMode = DitherMode::FloydSteinberg;
  if (info->DitherMode == DitherMode::FloydSteinberg) AllocDitherWorkspace(info, q);
}

} // namespace vindral
