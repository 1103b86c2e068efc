// Upsampler: brings every component to full output resolution, by replication or by the
// triangle (linear interpolation) filter for the common 2:1 ratios, a row group at a time, then
// hands the full-size rows to the colour deconverter.

#include "JdSample.h"

#include "JdThreads.h"

#include <cstring>

#if VINDRAL_SIMD_SSE2
#include <emmintrin.h>
#endif
#if VINDRAL_SIMD_AVX2
#include <immintrin.h>
#endif

namespace vindral {

namespace {

// Expands the output columns [First, End) of one row group of a component (its input rows from
// the group's first on) into the component's conversion buffer; First is a multiple of
// kColumnAlign, End the output width for the part that ends the row.
using ExpandRoutine = void (*)(const DecompressInfo* info, const ComponentInfo* compptr,
                               SampleArray inputData, SampleArray outputData, ColumnSpan columns);

// The module record: the public interface, then the private state.
struct UpsamplerImpl {
  Upsampler pub;                                // public fields
  SampleArray ConversionBuffer[kMaxComponents]; // per component: vOut full-size rows, the input
                                                // rows of a full-size component, or null
  ExpandRoutine ExpandMethod[kMaxComponents];   // per component: its expansion, or null
  bool FullSize[kMaxComponents];                // per component: converted from its input rows
  int32_t NextBufferedRow;                   // next conversion-buffer row to convert; vOut: empty
  uint32_t RowsRemaining;                    // output rows of the image not yet emitted
  int32_t InputRowsPerGroup[kMaxComponents]; // per component: input rows in a row group (vIn)
  uint8_t HorizontalFactor[kMaxComponents];  // per component: replication across (NxM)
  uint8_t VerticalFactor[kMaxComponents];    // per component: replication down (NxM)
  TriangleRowDoubler Double;                 // the forms of the triangle filter chosen for
  TriangleRowPairDoubler PairDouble;         // this processor
};

// The module's record.
UpsamplerImpl* UpsamplerOf(DecompressInfo* info) {
  return reinterpret_cast<UpsamplerImpl*>(info->Upsample);
}

const UpsamplerImpl* UpsamplerOf(const DecompressInfo* info) {
  return reinterpret_cast<const UpsamplerImpl*>(info->Upsample);
}

// Writes every sample of in factor times in a row until at least width samples are written.
inline void ReplicateRow(const Sample* in, Sample* out, uint32_t width, int factor) {
  for (uint32_t written = 0; written < width; written += static_cast<uint32_t>(factor)) {
    const Sample v = *in++;
    for (int k = 0; k < factor; k++) out[k] = v;
    out += factor;
  }
}

// Columns of row from copied into the count rows below it.
void CopyColumnsDown(SampleArray rows, int32_t from, int32_t count, ColumnSpan columns) {
  for (int32_t r = from + 1; r <= from + count; r++) {
    std::memcpy(rows[r] + columns.First, rows[from] + columns.First, columns.End - columns.First);
  }
}

// Any integral ratio by replication, across and down; the second and later rows of each input
// row are copies.
void ReplicateRows(const DecompressInfo* info, SampleArray inputData, SampleArray output,
                   int hFactor, int vFactor, ColumnSpan columns) {
  const uint32_t first = columns.First;
  for (int32_t outRow = 0, inRow = 0; outRow < info->MaxVSampFactor; outRow += vFactor, inRow++) {
    ReplicateRow(inputData[inRow] + first / static_cast<uint32_t>(hFactor), output[outRow] + first,
                 columns.End - first, hFactor);
    if (vFactor > 1) CopyColumnsDown(output, outRow, vFactor - 1, columns);
  }
}

// Horizontal doubling by replication.
void ExpandReplicate2x1(const DecompressInfo* info, const ComponentInfo*, SampleArray inputData,
                        SampleArray output, ColumnSpan columns) {
  ReplicateRows(info, inputData, output, 2, 1, columns);
}

// Doubling in both directions by replication.
void ExpandReplicate2x2(const DecompressInfo* info, const ComponentInfo*, SampleArray inputData,
                        SampleArray output, ColumnSpan columns) {
  ReplicateRows(info, inputData, output, 2, 2, columns);
}

// Any integral ratio by replication, across and down.
void ExpandReplicateNxM(const DecompressInfo* info, const ComponentInfo* compptr,
                        SampleArray inputData, SampleArray output, ColumnSpan columns) {
  const UpsamplerImpl* upsample = UpsamplerOf(info);
  const int ci = compptr->ComponentIndex;
  ReplicateRows(info, inputData, output, upsample->HorizontalFactor[ci],
                upsample->VerticalFactor[ci], columns);
}

// The input samples whose doubled outputs lie in the columns: from the first's half to the end
// of the component's row for the part that ends the row.
ColumnSpan HalvedColumns(const DecompressInfo* info, const ComponentInfo* compptr,
                         ColumnSpan columns) {
  return {columns.First / 2,
          columns.End == info->OutputWidth ? compptr->DownsampledWidth : columns.End / 2};
}

// Horizontal doubling by the triangle filter.
void ExpandTriangle2x1(const DecompressInfo* info, const ComponentInfo* compptr,
                       SampleArray inputData, SampleArray output, ColumnSpan columns) {
  const TriangleRowDoubler expand = UpsamplerOf(info)->Double;
  const ColumnSpan samples = HalvedColumns(info, compptr, columns);
  for (int32_t row = 0; row < info->MaxVSampFactor; row++) {
    expand(inputData[row], compptr->DownsampledWidth, output[row], samples.First, samples.End);
  }
}

// Doubling in both directions by the triangle filter: each output row from its nearer input row
// and the farther one (the context row above or below at the group's edges).
void ExpandTriangle2x2(const DecompressInfo* info, const ComponentInfo* compptr,
                       SampleArray inputData, SampleArray output, ColumnSpan columns) {
  const TriangleRowPairDoubler expand = UpsamplerOf(info)->PairDouble;
  const ColumnSpan samples = HalvedColumns(info, compptr, columns);
  for (int32_t outRow = 0, inRow = 0; outRow < info->MaxVSampFactor; inRow++) {
    for (int far = -1; far <= 1; far += 2, outRow++) {
      expand(inputData[inRow], inputData[inRow + far], compptr->DownsampledWidth, output[outRow],
             samples.First, samples.End);
    }
  }
}

// Chooses a component's expansion routine; returns whether it writes into a buffer.
bool ChooseRoutine(DecompressInfo* info, UpsamplerImpl* upsample, ComponentInfo* compptr,
                   bool triangleAllowed) {
  const int ci = compptr->ComponentIndex;
  const int32_t hIn = compptr->HSampFactor * compptr->DctScaledSize / info->MinDctScaledSize;
  const int32_t vIn = compptr->VSampFactor * compptr->DctScaledSize / info->MinDctScaledSize;
  const int32_t hOut = info->MaxHSampFactor;
  const int32_t vOut = info->MaxVSampFactor;
  upsample->InputRowsPerGroup[ci] = vIn;
  const bool triangle = triangleAllowed && compptr->DownsampledWidth > 2;

  ExpandRoutine& method = upsample->ExpandMethod[ci];
  method = nullptr;
  if (!compptr->ComponentNeeded) return false;
  if (hIn == hOut && vIn == vOut) {
    upsample->FullSize[ci] = true;
    return false;
  }
  if (hIn * 2 == hOut && vIn == vOut) {
    method = triangle ? ExpandTriangle2x1 : ExpandReplicate2x1;
  } else if (hIn * 2 == hOut && vIn * 2 == vOut) {
    if (triangle) {
      method = ExpandTriangle2x2;
      upsample->pub.NeedsContextRows = true;
    } else {
      method = ExpandReplicate2x2;
    }
  } else if (hIn > 0 && vIn > 0 && hOut % hIn == 0 && vOut % vIn == 0) {
    method = ExpandReplicateNxM;
    upsample->HorizontalFactor[ci] = static_cast<uint8_t>(hOut / hIn);
    upsample->VerticalFactor[ci] = static_cast<uint8_t>(vOut / vIn);
  } else {
    ReportError(info, ErrFractSampleNotImpl);
  }
  return true;
}

// The expansion of one row group, split by columns among the team.
struct ExpandJob {
  const DecompressInfo* Info;
  SampleArray Groups[kMaxComponents]; // per component: the group's first input row
};

void ExpandColumns(void* context, ColumnSpan columns) {
  const auto* job = static_cast<const ExpandJob*>(context);
  const DecompressInfo* info = job->Info;
  const UpsamplerImpl* upsample = UpsamplerOf(info);
  for (int ci = 0; ci < info->NumComponents; ci++) {
    const ExpandRoutine expand = upsample->ExpandMethod[ci];
    if (expand != nullptr) {
      expand(info, &info->CompInfo[ci], job->Groups[ci], upsample->ConversionBuffer[ci], columns);
    }
  }
}

// Emits at most one row group: expands it when the buffer is empty, then converts as many of
// its rows as the caller has room for and the image still needs.
void UpsampleRows(DecompressInfo* info, SampleImage inputBuf, uint32_t* inRowGroupCtr,
                  uint32_t /*inRowGroupsAvail*/, SampleArray outputBuf, uint32_t* outRowCtr,
                  uint32_t outRowsAvail) {
  UpsamplerImpl* upsample = UpsamplerOf(info);
  const int32_t vOut = info->MaxVSampFactor;

  if (upsample->NextBufferedRow >= vOut) {
    ExpandJob job{info, {}};
    for (int ci = 0; ci < info->NumComponents; ci++) {
      job.Groups[ci] = inputBuf[ci] + *inRowGroupCtr * upsample->InputRowsPerGroup[ci];
      if (upsample->FullSize[ci]) upsample->ConversionBuffer[ci] = job.Groups[ci];
    }
    RunColumns(info, info->OutputWidth, ExpandColumns, &job);
    upsample->NextBufferedRow = 0;
  }

  uint32_t n = static_cast<uint32_t>(vOut - upsample->NextBufferedRow);
  if (n > upsample->RowsRemaining) n = upsample->RowsRemaining;
  const uint32_t room = outRowsAvail > *outRowCtr ? outRowsAvail - *outRowCtr : 0;
  if (n > room) n = room;

  info->CConvert->ConvertRows(info, upsample->ConversionBuffer,
                              static_cast<uint32_t>(upsample->NextBufferedRow),
                              outputBuf + *outRowCtr, static_cast<int32_t>(n));

  *outRowCtr += n;
  upsample->RowsRemaining -= n;
  upsample->NextBufferedRow += static_cast<int32_t>(n);
  if (upsample->NextBufferedRow >= vOut) (*inRowGroupCtr)++;
}

// Starts an output pass: an empty buffer, every row still to emit.
void StartPass(DecompressInfo* info) {
  UpsamplerImpl* upsample = UpsamplerOf(info);
  upsample->NextBufferedRow = info->MaxVSampFactor;
  upsample->RowsRemaining = info->OutputHeight;
}

} // namespace

// Creates the module: each component's expansion and buffer, and the filter's forms.
void InitUpsampler(DecompressInfo* info) {
  auto* upsample =
      static_cast<UpsamplerImpl*>(info->Mem->AllocSmall(info, PoolImage, sizeof(UpsamplerImpl)));
  info->Upsample = &upsample->pub;
  upsample->pub.StartPass = StartPass;
  upsample->pub.UpsampleRows = UpsampleRows;
  upsample->pub.NeedsContextRows = false;
  for (int ci = 0; ci < kMaxComponents; ci++) {
    upsample->ConversionBuffer[ci] = nullptr;
    upsample->ExpandMethod[ci] = nullptr;
    upsample->FullSize[ci] = false;
    upsample->InputRowsPerGroup[ci] = 0;
    upsample->HorizontalFactor[ci] = 0;
    upsample->VerticalFactor[ci] = 0;
  }
  upsample->NextBufferedRow = info->MaxVSampFactor;
  upsample->RowsRemaining = 0;
  upsample->Double = TriangleDoubleFor(MachineSimdLevel());
  upsample->PairDouble = TrianglePairDoubleFor(MachineSimdLevel());

  if (info->Ccir601Sampling) ReportError(info, ErrCcir601NotImpl);
  const bool triangleAllowed = info->DoFancyUpsampling && info->MinDctScaledSize > 1;
  const auto paddedWidth = static_cast<uint32_t>(RoundUp(info->OutputWidth, info->MaxHSampFactor));

  for (int ci = 0; ci < info->NumComponents; ci++) {
    ComponentInfo* compptr = &info->CompInfo[ci];
    if (ChooseRoutine(info, upsample, compptr, triangleAllowed)) {
      upsample->ConversionBuffer[ci] = info->Mem->AllocSampleArray(
          info, PoolImage, paddedWidth, static_cast<uint32_t>(info->MaxVSampFactor));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Portable

// Doubling across one value at a time: the form every other form must equal.
void TriangleDoublePortable(const Sample* in, uint32_t w, Sample* out, uint32_t first,
                            uint32_t end) {
  TriangleDoubleValues(in, w, out, first, end);
}

// Doubling of the column sums one value at a time: the form every other form must equal.
void TrianglePairDoublePortable(const Sample* near, const Sample* far, uint32_t w, Sample* out,
                                uint32_t first, uint32_t end) {
  TrianglePairDoubleValues(near, far, w, out, first, end);
}

// ---------------------------------------------------------------------------------------------
// The vector forms' span: the values from first on (the left edge, value 0, aside) that have a
// right neighbour in the row, up to end.

namespace {

[[maybe_unused]] uint32_t VectorStart(uint32_t first) {
  return first == 0 ? 1 : first;
}

[[maybe_unused]] uint32_t VectorStop(uint32_t w, uint32_t end) {
  return end < w - 1 ? end : w - 1;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// SSE2

#if VINDRAL_SIMD_SSE2
namespace {

// Eight 8-bit values from p as 16-bit lanes.
inline __m128i Load8(const Sample* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                           _mm_setzero_si128());
}

// The triangle filter's outputs 2k .. 2k + 15 from the values at k - 1 .. k + 8 (centre the
// values k .. k + 7, left and right the same shifted by one), all below 2^12: the pairs
// (3 centre + left + biasLeft) >> shift, (3 centre + right + biasRight) >> shift, interleaved.
template <int BiasLeft, int BiasRight, int Shift>
inline void TriangleStep(__m128i left, __m128i centre, __m128i right, Sample* out) {
  const __m128i triple = _mm_add_epi16(_mm_add_epi16(centre, centre), centre);
  const __m128i even =
      _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(triple, left), _mm_set1_epi16(BiasLeft)), Shift);
  const __m128i odd =
      _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(triple, right), _mm_set1_epi16(BiasRight)), Shift);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm_packus_epi16(_mm_unpacklo_epi16(even, odd), _mm_unpackhi_epi16(even, odd)));
}

} // namespace

// Values k .. k + 7 at a time, while value k + 8 is still inside the row and k + 7 inside the
// span; the left edge and what is left one at a time.
void TriangleDoubleSse2(const Sample* in, uint32_t w, Sample* out, uint32_t first, uint32_t end) {
  uint32_t k = VectorStart(first);
  for (const uint32_t stop = VectorStop(w, end); k + 8 <= stop; k += 8) {
    TriangleStep<1, 2, 2>(Load8(in + k - 1), Load8(in + k), Load8(in + k + 1), out + 2 * k);
  }
  if (first == 0) TriangleDoubleValues(in, w, out, 0, 1);
  TriangleDoubleValues(in, w, out, k, end);
}

// The column sums of values k - 1 .. k + 8, eight at a time, as above.
void TrianglePairDoubleSse2(const Sample* near, const Sample* far, uint32_t w, Sample* out,
                            uint32_t first, uint32_t end) {
  auto sums = [near, far](uint32_t i) {
    const __m128i n = Load8(near + i);
    return _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(n, n), n), Load8(far + i));
  };
  uint32_t k = VectorStart(first);
  for (const uint32_t stop = VectorStop(w, end); k + 8 <= stop; k += 8) {
    TriangleStep<8, 7, 4>(sums(k - 1), sums(k), sums(k + 1), out + 2 * k);
  }
  if (first == 0) TrianglePairDoubleValues(near, far, w, out, 0, 1);
  TrianglePairDoubleValues(near, far, w, out, k, end);
}
#endif // VINDRAL_SIMD_SSE2

// ---------------------------------------------------------------------------------------------
// AVX2

#if VINDRAL_SIMD_AVX2
namespace {

// Sixteen 8-bit values from p as 16-bit lanes.
VINDRAL_TARGET_AVX2 inline __m256i Load16(const Sample* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// The column sums 3 x near + far of values i .. i + 15.
VINDRAL_TARGET_AVX2 inline __m256i ColumnSums16(const Sample* near, const Sample* far, uint32_t i) {
  const __m256i n = Load16(near + i);
  return _mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(n, n), n), Load16(far + i));
}

// TriangleStep on sixteen values: outputs 2k .. 2k + 31. The interleaving and the packing work
// within each 128-bit half alike, so the outputs come out in order.
template <int BiasLeft, int BiasRight, int Shift>
VINDRAL_TARGET_AVX2 inline void TriangleStep16(__m256i left, __m256i centre, __m256i right,
                                               Sample* out) {
  const __m256i triple = _mm256_add_epi16(_mm256_add_epi16(centre, centre), centre);
  const __m256i even = _mm256_srli_epi16(
      _mm256_add_epi16(_mm256_add_epi16(triple, left), _mm256_set1_epi16(BiasLeft)), Shift);
  const __m256i odd = _mm256_srli_epi16(
      _mm256_add_epi16(_mm256_add_epi16(triple, right), _mm256_set1_epi16(BiasRight)), Shift);
  _mm256_storeu_si256(
      reinterpret_cast<__m256i*>(out),
      _mm256_packus_epi16(_mm256_unpacklo_epi16(even, odd), _mm256_unpackhi_epi16(even, odd)));
}

} // namespace

// Values k .. k + 15 at a time, while value k + 16 is still inside the row and k + 15 inside
// the span; the left edge and what is left one at a time.
VINDRAL_TARGET_AVX2 void TriangleDoubleAvx2(const Sample* in, uint32_t w, Sample* out,
                                            uint32_t first, uint32_t end) {
  uint32_t k = VectorStart(first);
  for (const uint32_t stop = VectorStop(w, end); k + 16 <= stop; k += 16) {
    TriangleStep16<1, 2, 2>(Load16(in + k - 1), Load16(in + k), Load16(in + k + 1), out + 2 * k);
  }
  if (first == 0) TriangleDoubleValues(in, w, out, 0, 1);
  TriangleDoubleValues(in, w, out, k, end);
}

// The column sums of values k - 1 .. k + 16, sixteen at a time, as above.
VINDRAL_TARGET_AVX2 void TrianglePairDoubleAvx2(const Sample* near, const Sample* far, uint32_t w,
                                                Sample* out, uint32_t first, uint32_t end) {
  uint32_t k = VectorStart(first);
  for (const uint32_t stop = VectorStop(w, end); k + 16 <= stop; k += 16) {
    TriangleStep16<8, 7, 4>(ColumnSums16(near, far, k - 1), ColumnSums16(near, far, k),
                            ColumnSums16(near, far, k + 1), out + 2 * k);
  }
  if (first == 0) TrianglePairDoubleValues(near, far, w, out, 0, 1);
  TrianglePairDoubleValues(near, far, w, out, k, end);
}
#endif // VINDRAL_SIMD_AVX2

// ---------------------------------------------------------------------------------------------
// The forms by level

// The doubling's form for a level.
TriangleRowDoubler TriangleDoubleFor(SimdLevel level) {
#if VINDRAL_SIMD_AVX2
  if (level >= SimdLevel::Avx2) return TriangleDoubleAvx2;
#endif
#if VINDRAL_SIMD_SSE2
  if (level >= SimdLevel::Sse2) return TriangleDoubleSse2;
#endif
  (void)level;
  return TriangleDoublePortable;
}

// The column-sum doubling's form for a level.
TriangleRowPairDoubler TrianglePairDoubleFor(SimdLevel level) {
#if VINDRAL_SIMD_AVX2
  if (level >= SimdLevel::Avx2) return TrianglePairDoubleAvx2;
#endif
#if VINDRAL_SIMD_SSE2
  if (level >= SimdLevel::Sse2) return TrianglePairDoubleSse2;
#endif
  (void)level;
  return TrianglePairDoublePortable;
}

} // namespace vindral
