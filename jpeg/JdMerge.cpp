// Merged upsampler: for YCbCr with chroma halved across (and optionally down), replicates each
// chroma sample over the luminance samples it covers and converts to RGB in the same sweep,
// computing the chroma terms once per chroma sample.

#include "JdColorTables.h"

namespace {

// Converts row group g into the output rows (one, or two for vertical factor 2).
using RowGroupConverter = void (*)(DecompressInfo* info, SampleImage inputBuf, uint32_t rowGroup,
                                   SampleRow* outputRows);

// The module record: the public interface, then the private state.
struct MergedUpsampler {
  Upsampler pub;                     // public fields
  RowGroupConverter RowGroupRoutine; // MergeRows2x2 or MergeRow2x1
  YccTables Tables;                  // the YCbCr conversion tables
  SampleRow SpareRow;                // second row of a pair the caller had no room for
  bool SpareFull;                    // SpareRow holds a row not yet delivered
  uint32_t OutRowWidth;              // samples per output row
  uint32_t RowsRemaining;            // output rows not yet delivered in this pass
};

MergedUpsampler* MergedOf(DecompressInfo* info) {
  return reinterpret_cast<MergedUpsampler*>(info->Upsample);
}

// Converts luminance rows 2g (and 2g + 1) with chroma row g into Rows output rows, one set of
// chroma terms for every two (or four) pixels.
template <int Rows>
void MergeRows(DecompressInfo* info, SampleImage inputBuf, uint32_t rowGroup,
               SampleRow* outputRows) {
  const YccTables& t = MergedOf(info)->Tables;
  const Sample* clamp = info->SampleRangeLimit + 256;
  const Sample* y[Rows];
  Sample* out[Rows];
  for (int r = 0; r < Rows; r++) {
    y[r] = inputBuf[0][rowGroup * Rows + r];
    out[r] = outputRows[r];
  }
  const Sample* cbRow = inputBuf[1][rowGroup];
  const Sample* crRow = inputBuf[2][rowGroup];

  // Writes the pixel of luminance lum with the chroma terms of its pair.
  auto put = [clamp](Sample*& o, int32_t lum, int32_t red, int32_t green, int32_t blue) {
    o[0] = clamp[lum + red];
    o[1] = clamp[lum + green];
    o[2] = clamp[lum + blue];
    o += 3;
  };

  const uint32_t pairs = info->OutputWidth / 2;
  for (uint32_t i = 0; i < pairs; i++) {
    const int cb = cbRow[i];
    const int cr = crRow[i];
    const int32_t red = t.CrToRed[cr];
    const int32_t green = GreenTerm(t, cb, cr);
    const int32_t blue = t.CbToBlue[cb];
    for (int r = 0; r < Rows; r++) {
      put(out[r], y[r][2 * i], red, green, blue);
      put(out[r], y[r][2 * i + 1], red, green, blue);
    }
  }
  if (info->OutputWidth & 1) {
    const int cb = cbRow[pairs];
    const int cr = crRow[pairs];
    const int32_t red = t.CrToRed[cr];
    const int32_t green = GreenTerm(t, cb, cr);
    const int32_t blue = t.CbToBlue[cb];
    for (int r = 0; r < Rows; r++) put(out[r], y[r][2 * pairs], red, green, blue);
  }
}

constexpr RowGroupConverter MergeRow2x1 = MergeRows<1>;
constexpr RowGroupConverter MergeRows2x2 = MergeRows<2>;

// Vertical factor 1: one row group gives one output row.
void MergedOneRow(DecompressInfo* info, SampleImage inputBuf, uint32_t* inRowGroupCtr,
                  uint32_t /*inRowGroupsAvail*/, SampleArray outputBuf, uint32_t* outRowCtr,
                  uint32_t outRowsAvail) {
  if (*outRowCtr >= outRowsAvail) return; // no room: nothing may be written
  MergedUpsampler* upsample = MergedOf(info);
  upsample->RowGroupRoutine(info, inputBuf, *inRowGroupCtr, outputBuf + *outRowCtr);
  (*outRowCtr)++;
  (*inRowGroupCtr)++;
}

// Vertical factor 2: one row group gives two output rows; when the caller has room for only
// one, the second waits in SpareRow for the next call.
void MergedTwoRows(DecompressInfo* info, SampleImage inputBuf, uint32_t* inRowGroupCtr,
                   uint32_t /*inRowGroupsAvail*/, SampleArray outputBuf, uint32_t* outRowCtr,
                   uint32_t outRowsAvail) {
  MergedUpsampler* upsample = MergedOf(info);
  const uint32_t room = outRowsAvail > *outRowCtr ? outRowsAvail - *outRowCtr : 0;
  uint32_t n;
  if (upsample->SpareFull) {
    if (room == 0) return;
    CopySampleRows(&upsample->SpareRow, 0, outputBuf + *outRowCtr, 0, 1, upsample->OutRowWidth);
    n = 1;
    upsample->SpareFull = false;
  } else {
    n = 2;
    if (n > upsample->RowsRemaining) n = upsample->RowsRemaining;
    if (n > room) n = room;
    if (n == 0) return; // the pass is complete or the caller has no room
    SampleRow targets[2] = {outputBuf[*outRowCtr], upsample->SpareRow};
    if (n > 1) {
      targets[1] = outputBuf[*outRowCtr + 1];
    } else {
      upsample->SpareFull = true;
    }
    upsample->RowGroupRoutine(info, inputBuf, *inRowGroupCtr, targets);
  }
  *outRowCtr += n;
  upsample->RowsRemaining -= n;
  if (!upsample->SpareFull) (*inRowGroupCtr)++;
}

void StartPass(DecompressInfo* info) {
  MergedUpsampler* upsample = MergedOf(info);
  upsample->SpareFull = false;
  upsample->RowsRemaining = info->OutputHeight;
}

} // namespace

void InitMergedUpsampler(DecompressInfo* info) {
  auto* upsample = static_cast<MergedUpsampler*>(
      info->Mem->AllocSmall(info, PoolImage, sizeof(MergedUpsampler)));
  info->Upsample = &upsample->pub;
  upsample->pub.StartPass = StartPass;
  upsample->pub.NeedsContextRows = false;
  upsample->OutRowWidth = info->OutputWidth * static_cast<uint32_t>(info->OutColorComponents);
  upsample->SpareFull = false;
  upsample->RowsRemaining = 0;

  if (info->MaxVSampFactor == 2) {
    upsample->pub.UpsampleRows = MergedTwoRows;
    upsample->RowGroupRoutine = MergeRows2x2;
    upsample->SpareRow =
        static_cast<SampleRow>(info->Mem->AllocLarge(info, PoolImage, upsample->OutRowWidth));
  } else {
    upsample->pub.UpsampleRows = MergedOneRow;
    upsample->RowGroupRoutine = MergeRow2x1;
    upsample->SpareRow = nullptr;
  }
  BuildYccTables(info, &upsample->Tables);
}
