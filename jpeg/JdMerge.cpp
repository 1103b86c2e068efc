// Merged upsampler: for YCbCr with chroma halved across (and optionally down), replicates each
// chroma sample over the luminance samples it covers and converts to RGB in the same sweep,
// computing the chroma terms once per chroma sample.

#include "JdColorTables.h"
#include "JdThreads.h"

namespace vindral {

namespace {

// Converts row group g into the output rows (one, or two for vertical factor 2).
using RowGroupConverter = void (*)(DecompressInfo* info, SampleImage inputBuf, uint32_t rowGroup,
                                   SampleRow* outputRows);

// The module record: the public interface, then the private state.
struct MergedUpsampler {
  Upsampler pub;                     // public fields
  RowGroupConverter RowGroupRoutine; // MergeRows2x2 or MergeRow2x1
  MergedRowConverter Convert;        // the form of the conversion chosen for this processor
  YccTables Tables;                  // the YCbCr conversion tables
  SampleRow SpareRow;                // second row of a pair the caller had no room for
  bool SpareFull;                    // SpareRow holds a row not yet delivered
  uint32_t OutRowWidth;              // samples per output row
  uint32_t RowsRemaining;            // output rows not yet delivered in this pass
};

// The module's record.
MergedUpsampler* MergedOf(DecompressInfo* info) {
  return reinterpret_cast<MergedUpsampler*>(info->Upsample);
}

// The rows of one row group's merged conversion, split by columns among the team.
struct MergeJob {
  const MergedUpsampler* Upsample;
  const Sample* Y[2]; // the group's luminance rows
  Sample* Out[2];     // and their output rows
  int Rows;           // 1 or 2
  const Sample* Cb;   // the group's chroma rows
  const Sample* Cr;
  const Sample* Clamp; // the range-limit table's clamping view
};

// Columns First .. End - 1 (First even): the same conversion on the same pixels as the whole
// row's, every pixel depending on its own samples and its pair's chroma alone.
void MergeColumns(void* context, ColumnSpan columns) {
  const auto* job = static_cast<const MergeJob*>(context);
  const uint32_t first = columns.First;
  const Sample* y[2] = {};
  Sample* out[2] = {};
  for (int r = 0; r < job->Rows; r++) {
    y[r] = job->Y[r] + first;
    out[r] = job->Out[r] + 3 * first;
  }
  job->Upsample->Convert(y, out, job->Rows, job->Cb + first / 2, job->Cr + first / 2,
                         columns.End - first, job->Upsample->Tables, job->Clamp);
}

// Converts luminance rows 2g (and 2g + 1) with chroma row g into Rows output rows, one set of
// chroma terms for every two (or four) pixels.
template <int Rows>
void MergeRows(DecompressInfo* info, SampleImage inputBuf, uint32_t rowGroup,
               SampleRow* outputRows) {
  MergeJob job{MergedOf(info),
               {},
               {},
               Rows,
               inputBuf[1][rowGroup],
               inputBuf[2][rowGroup],
               info->SampleRangeLimit + 256};
  for (int r = 0; r < Rows; r++) {
    job.Y[r] = inputBuf[0][rowGroup * Rows + r];
    job.Out[r] = outputRows[r];
  }
  RunColumns(info, info->OutputWidth, MergeColumns, &job);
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

// Starts an output pass: no spare row, every row still to deliver, and the conversion's form for
// the pass's pixel order (OutputPixelOrder).
void StartPass(DecompressInfo* info) {
  MergedUpsampler* upsample = MergedOf(info);
  upsample->Convert = MergedRowsFor(MachineSimdLevel(), OutputPixelOrder(info));
  upsample->SpareFull = false;
  upsample->RowsRemaining = info->OutputHeight;
}

} // namespace

// Creates the module: the routine for the vertical factor, its spare row, tables and form.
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
  upsample->Convert = MergedRowsFor(MachineSimdLevel(), OutputPixelOrder(info));
}

// ---------------------------------------------------------------------------------------------
// Portable

// The merged conversion one chroma sample at a time: the form every other form must equal.
template <PixelOrder Order>
void MergedRowsPortable(const Sample* const* y, Sample* const* out, int rows, const Sample* cb,
                        const Sample* cr, uint32_t width, const YccTables& tables,
                        const Sample* clamp) {
  MergedRowsFrom<Order>(y, out, rows, cb, cr, 0, width, tables, clamp);
}
template void MergedRowsPortable<PixelOrder::Rgb>(const Sample* const*, Sample* const*, int,
                                                  const Sample*, const Sample*, uint32_t,
                                                  const YccTables&, const Sample*);
template void MergedRowsPortable<PixelOrder::Bgr>(const Sample* const*, Sample* const*, int,
                                                  const Sample*, const Sample*, uint32_t,
                                                  const YccTables&, const Sample*);

// ---------------------------------------------------------------------------------------------
// SSE2

#if VINDRAL_SIMD_SSE2
// Eight chroma samples, 16 pixels of each row, at a time.
template <PixelOrder Order>
void MergedRowsSse2(const Sample* const* y, Sample* const* out, int rows, const Sample* cb,
                    const Sample* cr, uint32_t width, const YccTables& tables,
                    const Sample* clamp) {
  const uint32_t pairs = width / 2;
  uint32_t i = 0;
  for (; i + 8 <= pairs; i += 8) {
    const yccsse2::ChromaTerms t =
        yccsse2::TermsOf(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + i)),
                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + i)));
    const yccsse2::ChromaTerms lo = yccsse2::Doubled(t, false);
    const yccsse2::ChromaTerms hi = yccsse2::Doubled(t, true);
    for (int r = 0; r < rows; r++) {
      const __m128i lum = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y[r] + 2 * i));
      yccsse2::ConvertAndStore<Order>(out[r] + 6 * i, lum, lo, hi);
    }
  }
  MergedRowsFrom<Order>(y, out, rows, cb, cr, i, width, tables, clamp);
}
template void MergedRowsSse2<PixelOrder::Rgb>(const Sample* const*, Sample* const*, int,
                                              const Sample*, const Sample*, uint32_t,
                                              const YccTables&, const Sample*);
template void MergedRowsSse2<PixelOrder::Bgr>(const Sample* const*, Sample* const*, int,
                                              const Sample*, const Sample*, uint32_t,
                                              const YccTables&, const Sample*);
#endif // VINDRAL_SIMD_SSE2

// ---------------------------------------------------------------------------------------------
// AVX2

#if VINDRAL_SIMD_AVX2
// Sixteen chroma samples, 32 pixels of each row, at a time.
template <PixelOrder Order>
VINDRAL_TARGET_AVX2 void MergedRowsAvx2(const Sample* const* y, Sample* const* out, int rows,
                                        const Sample* cb, const Sample* cr, uint32_t width,
                                        const YccTables& tables, const Sample* clamp) {
  using namespace yccavx2;
  const uint32_t pairs = width / 2;
  uint32_t i = 0;
  for (; i + 16 <= pairs; i += 16) {
    ChromaTerms lo;
    ChromaTerms hi;
    Doubled(TermsOf(Load16(cb + i), Load16(cr + i)), lo, hi);
    for (int r = 0; r < rows; r++) {
      const __m256i lum = Load32(y[r] + 2 * i);
      ConvertAndStore<Order>(out[r] + 6 * i, SplitLo(lum), SplitHi(lum), lo, hi);
    }
  }
  MergedRowsFrom<Order>(y, out, rows, cb, cr, i, width, tables, clamp);
}
template void MergedRowsAvx2<PixelOrder::Rgb>(const Sample* const*, Sample* const*, int,
                                              const Sample*, const Sample*, uint32_t,
                                              const YccTables&, const Sample*);
template void MergedRowsAvx2<PixelOrder::Bgr>(const Sample* const*, Sample* const*, int,
                                              const Sample*, const Sample*, uint32_t,
                                              const YccTables&, const Sample*);
#endif // VINDRAL_SIMD_AVX2

// ---------------------------------------------------------------------------------------------
// The forms by level

namespace {

// The merged conversion's form for a level in one order.
template <PixelOrder Order> MergedRowConverter MergedRowsForOrder(SimdLevel level) {
#if VINDRAL_SIMD_AVX2
  if (level >= SimdLevel::Avx2) return MergedRowsAvx2<Order>;
#endif
#if VINDRAL_SIMD_SSE2
  if (level >= SimdLevel::Sse2) return MergedRowsSse2<Order>;
#endif
  (void)level;
  return MergedRowsPortable<Order>;
}

} // namespace

MergedRowConverter MergedRowsFor(SimdLevel level, PixelOrder order) {
  return order == PixelOrder::Bgr ? MergedRowsForOrder<PixelOrder::Bgr>(level)
                                  : MergedRowsForOrder<PixelOrder::Rgb>(level);
}

} // namespace vindral
