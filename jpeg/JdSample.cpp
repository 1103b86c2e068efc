// Upsampler: brings every component to full output resolution, by replication or by the
// triangle (linear interpolation) filter for the common 2:1 ratios, a row group at a time, then
// hands the full-size rows to the colour deconverter.

#include "JpegInternal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Expands one row group of a component (its input rows from the group's first on) into the
// component's conversion-buffer entry, or points the entry elsewhere.
using ExpandRoutine = void (*)(DecompressInfo* info, ComponentInfo* compptr, SampleArray inputData,
                               SampleArray* outputDataPtr);

// The module record: the public interface, then the private state.
struct UpsamplerImpl {
  Upsampler pub;                                // public fields
  SampleArray ConversionBuffer[kMaxComponents]; // per component: vOut full-size rows
  ExpandRoutine ExpandMethod[kMaxComponents];   // per component: its expansion routine
  int32_t NextBufferedRow;                   // next conversion-buffer row to convert; vOut: empty
  uint32_t RowsRemaining;                    // output rows of the image not yet emitted
  int32_t InputRowsPerGroup[kMaxComponents]; // per component: input rows in a row group (vIn)
  uint8_t HorizontalFactor[kMaxComponents];  // per component: replication across (NxM)
  uint8_t VerticalFactor[kMaxComponents];    // per component: replication down (NxM)
};

UpsamplerImpl* UpsamplerOf(DecompressInfo* info) {
  return reinterpret_cast<UpsamplerImpl*>(info->Upsample);
}

// Writes every sample of in factor times in a row until at least width samples are written.
inline void ReplicateRow(const Sample* in, Sample* out, uint32_t width, int factor) {
  for (uint32_t written = 0; written < width; written += static_cast<uint32_t>(factor)) {
    const Sample v = *in++;
    for (int k = 0; k < factor; k++) out[k] = v;
    out += factor;
  }
}

// An unneeded component: no buffer.
void ExpandNone(DecompressInfo*, ComponentInfo*, SampleArray, SampleArray* outputDataPtr) {
  *outputDataPtr = nullptr;
}

// A full-size component: the colour deconverter reads the input rows themselves.
void ExpandFullSize(DecompressInfo*, ComponentInfo*, SampleArray inputData,
                    SampleArray* outputDataPtr) {
  *outputDataPtr = inputData;
}

// Horizontal doubling by replication.
void ExpandReplicate2x1(DecompressInfo* info, ComponentInfo*, SampleArray inputData,
                        SampleArray* outputDataPtr) {
  SampleArray output = *outputDataPtr;
  for (int32_t row = 0; row < info->MaxVSampFactor; row++) {
    ReplicateRow(inputData[row], output[row], info->OutputWidth, 2);
  }
}

// Doubling in both directions by replication: the second row of each pair is a copy.
void ExpandReplicate2x2(DecompressInfo* info, ComponentInfo*, SampleArray inputData,
                        SampleArray* outputDataPtr) {
  SampleArray output = *outputDataPtr;
  for (int32_t outRow = 0, inRow = 0; outRow < info->MaxVSampFactor; outRow += 2, inRow++) {
    ReplicateRow(inputData[inRow], output[outRow], info->OutputWidth, 2);
    CopySampleRows(output, outRow, output, outRow + 1, 1, info->OutputWidth);
  }
}

// Any integral ratio by replication, across and down.
void ExpandReplicateNxM(DecompressInfo* info, ComponentInfo* compptr, SampleArray inputData,
                        SampleArray* outputDataPtr) {
  UpsamplerImpl* upsample = UpsamplerOf(info);
  const int ci = compptr->ComponentIndex;
  const int hFactor = upsample->HorizontalFactor[ci];
  const int vFactor = upsample->VerticalFactor[ci];
  SampleArray output = *outputDataPtr;
  for (int32_t outRow = 0, inRow = 0; outRow < info->MaxVSampFactor; outRow += vFactor, inRow++) {
    ReplicateRow(inputData[inRow], output[outRow], info->OutputWidth, hFactor);
    if (vFactor > 1) {
      CopySampleRows(output, outRow, output, outRow + 1, vFactor - 1, info->OutputWidth);
    }
  }
}

#if defined(__SSE2__)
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
#endif

// The triangle filter across one row of w >= 3 values s(0 .. w-1) into 2w outputs: each output
// weighs its nearer value 3/4 and the farther 1/4, an edge value standing in for its missing
// outer neighbour. The rounding bias is biasLeft on the left and biasRight on the right output
// of each pair, the result shifted right by shift. The middle from value first on has been
// written already (first >= 1); each value is read once.
template <typename Source>
inline void TriangleRow(Source s, uint32_t w, int32_t biasLeft, int32_t biasRight, int shift,
                        Sample* out, uint32_t first = 1) {
  int32_t cur = s(0);
  int32_t next = s(1);
  out[0] = static_cast<Sample>((4 * cur + biasLeft) >> shift);
  out[1] = static_cast<Sample>((3 * cur + next + biasRight) >> shift);
  if (first > 1) {
    cur = s(first - 1);
    next = s(first);
  }
  for (uint32_t k = first; k + 1 < w; k++) {
    const int32_t prev = cur;
    cur = next;
    next = s(k + 1);
    out[2 * k] = static_cast<Sample>((3 * cur + prev + biasLeft) >> shift);
    out[2 * k + 1] = static_cast<Sample>((3 * cur + next + biasRight) >> shift);
  }
  // Here cur = s(w - 2) and next = s(w - 1).
  out[2 * w - 2] = static_cast<Sample>((3 * next + cur + biasLeft) >> shift);
  out[2 * w - 1] = static_cast<Sample>((4 * next + biasRight) >> shift);
}

// Horizontal doubling by the triangle filter (biases 1 and 2, shift 2: the edge outputs are the
// edge inputs themselves).
void ExpandTriangle2x1(DecompressInfo* info, ComponentInfo* compptr, SampleArray inputData,
                       SampleArray* outputDataPtr) {
  SampleArray output = *outputDataPtr;
  const uint32_t w = compptr->DownsampledWidth;
  for (int32_t row = 0; row < info->MaxVSampFactor; row++) {
    const Sample* in = inputData[row];
    uint32_t k = 1;
#if defined(__SSE2__)
    // Values k .. k + 7 at a time, while value k + 8 is still inside the row.
    for (; k + 9 <= w; k += 8) {
      TriangleStep<1, 2, 2>(Load8(in + k - 1), Load8(in + k), Load8(in + k + 1),
                            output[row] + 2 * k);
    }
#endif
    TriangleRow([in](uint32_t i) { return int32_t{in[i]}; }, w, 1, 2, 2, output[row], k);
  }
}

// Doubling in both directions by the triangle filter: the column sums 3 x nearer row + farther
// row (the context row above or below at the group's edges), 0 .. 1020, filtered across with
// biases 8 and 7 and shift 4.
void ExpandTriangle2x2(DecompressInfo* info, ComponentInfo* compptr, SampleArray inputData,
                       SampleArray* outputDataPtr) {
  SampleArray output = *outputDataPtr;
  const uint32_t w = compptr->DownsampledWidth;
  for (int32_t outRow = 0, inRow = 0; outRow < info->MaxVSampFactor; inRow++) {
    const Sample* near = inputData[inRow];
    for (int far = -1; far <= 1; far += 2, outRow++) {
      const Sample* farRow = inputData[inRow + far];
      uint32_t k = 1;
#if defined(__SSE2__)
      // The column sums of values k - 1 .. k + 8, eight at a time, while k + 8 is inside the row.
      auto sums = [near, farRow](uint32_t i) {
        const __m128i n = Load8(near + i);
        return _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(n, n), n), Load8(farRow + i));
      };
      for (; k + 9 <= w; k += 8) {
        TriangleStep<8, 7, 4>(sums(k - 1), sums(k), sums(k + 1), output[outRow] + 2 * k);
      }
#endif
      TriangleRow([near, farRow](uint32_t i) { return 3 * int32_t{near[i]} + farRow[i]; }, w, 8, 7,
                  4, output[outRow], k);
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
  if (!compptr->ComponentNeeded) {
    method = ExpandNone;
    return false;
  }
  if (hIn == hOut && vIn == vOut) {
    method = ExpandFullSize;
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

// Emits at most one row group: expands it when the buffer is empty, then converts as many of
// its rows as the caller has room for and the image still needs.
void UpsampleRows(DecompressInfo* info, SampleImage inputBuf, uint32_t* inRowGroupCtr,
                  uint32_t /*inRowGroupsAvail*/, SampleArray outputBuf, uint32_t* outRowCtr,
                  uint32_t outRowsAvail) {
  UpsamplerImpl* upsample = UpsamplerOf(info);
  const int32_t vOut = info->MaxVSampFactor;

  if (upsample->NextBufferedRow >= vOut) {
    for (int ci = 0; ci < info->NumComponents; ci++) {
      ComponentInfo* compptr = &info->CompInfo[ci];
      SampleArray group = inputBuf[ci] + *inRowGroupCtr * upsample->InputRowsPerGroup[ci];
      upsample->ExpandMethod[ci](info, compptr, group, &upsample->ConversionBuffer[ci]);
    }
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

void StartPass(DecompressInfo* info) {
  UpsamplerImpl* upsample = UpsamplerOf(info);
  upsample->NextBufferedRow = info->MaxVSampFactor;
  upsample->RowsRemaining = info->OutputHeight;
}

} // namespace

void InitUpsampler(DecompressInfo* info) {
  auto* upsample =
      static_cast<UpsamplerImpl*>(info->Mem->AllocSmall(info, PoolImage, sizeof(UpsamplerImpl)));
  info->Upsample = &upsample->pub;
  upsample->pub.StartPass = StartPass;
  upsample->pub.UpsampleRows = UpsampleRows;
  upsample->pub.NeedsContextRows = false;
  for (int ci = 0; ci < kMaxComponents; ci++) {
    upsample->ConversionBuffer[ci] = nullptr;
    upsample->ExpandMethod[ci] = ExpandNone;
    upsample->InputRowsPerGroup[ci] = 0;
    upsample->HorizontalFactor[ci] = 0;
    upsample->VerticalFactor[ci] = 0;
  }
  upsample->NextBufferedRow = info->MaxVSampFactor;
  upsample->RowsRemaining = 0;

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
