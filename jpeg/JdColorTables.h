#pragma once
// The YCbCr-to-RGB lookup tables shared by the colour deconverter and the merged upsampler:
// the JFIF conversion R = Y + 1.402 Cr, G = Y - 0.34414 Cb - 0.71414 Cr, B = Y + 1.772 Cb (with
// Cb and Cr centred on zero), its products precomputed for every chroma sample value in 16
// fraction bits.

#include "JpegInternal.h"

#include <cstdint>

// The four tables, 256 entries each, indexed by the chroma sample value.
struct YccTables {
  int32_t* CrToRed;   // (1.40200 * 65536 * x + 32768) >> 16: the red term
  int32_t* CbToBlue;  // (1.77200 * 65536 * x + 32768) >> 16: the blue term
  int32_t* CrToGreen; // -0.71414 * 65536 * x, still scaled by 65536
  int32_t* CbToGreen; // -0.34414 * 65536 * x + 32768, scaled, carrying the rounding half
};

// Allocates the tables in the image pool and fills them; x = sample value - 128.
inline void BuildYccTables(DecompressInfo* info, YccTables* tables) {
  constexpr size_t kTableBytes = 256 * sizeof(int32_t);
  auto alloc = [info] {
    return static_cast<int32_t*>(info->Mem->AllocSmall(info, PoolImage, kTableBytes));
  };
  tables->CrToRed = alloc();
  tables->CbToBlue = alloc();
  tables->CrToGreen = alloc();
  tables->CbToGreen = alloc();
  for (int i = 0; i <= kMaxSample; i++) {
    const int32_t x = i - kCenterSample;
    tables->CrToRed[i] = (91881 * x + 32768) >> 16;
    tables->CbToBlue[i] = (116130 * x + 32768) >> 16;
    tables->CrToGreen[i] = -46802 * x;
    tables->CbToGreen[i] = -22554 * x + 32768;
  }
}

#if defined(__SSE2__)
#include <emmintrin.h>
#define VINDRAL_YCC_SSE2 1

// SSE2 forms of the conversion: the table values computed for eight chroma samples at once, each
// exactly what the tables hold, and 16 pixels clamped and interleaved at a time. The products
// whose constants do not fit 16 bits are split: 91881 x = 65536 x + 26345 x, 116130 x =
// 131072 x - 14942 x and -46802 x = -65536 x + 18734 x, whose first terms pass the shift by 16
// whole.
namespace yccsse2 {

// The three chroma terms of eight pixels, 16 bits each.
struct ChromaTerms {
  __m128i Red;   // CrToRed[cr]
  __m128i Green; // (CbToGreen[cb] + CrToGreen[cr]) >> 16
  __m128i Blue;  // CbToBlue[cb]
};

// (a x ka + b x kb) >> 16 of eight 16-bit lanes, the sums in 32 bits.
inline __m128i PairProductHigh(__m128i a, __m128i b, int32_t ka, int32_t kb, int32_t add) {
  const __m128i k = _mm_set1_epi32((kb << 16) | (ka & 0xFFFF));
  const __m128i bias = _mm_set1_epi32(add);
  const __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), k), bias);
  const __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), k), bias);
  return _mm_packs_epi32(_mm_srai_epi32(lo, 16), _mm_srai_epi32(hi, 16));
}

// The terms of eight chroma samples, given as 8-bit values in the low halves of cb and cr.
inline ChromaTerms TermsOf(__m128i cb8, __m128i cr8) {
  const __m128i centre = _mm_set1_epi16(kCenterSample);
  const __m128i cb = _mm_sub_epi16(_mm_unpacklo_epi8(cb8, _mm_setzero_si128()), centre);
  const __m128i cr = _mm_sub_epi16(_mm_unpacklo_epi8(cr8, _mm_setzero_si128()), centre);
  const __m128i two = _mm_set1_epi16(2);
  ChromaTerms t;
  // (91881 x + 32768) >> 16 = x + (26345 x + 2 x 16384) >> 16
  t.Red = _mm_add_epi16(cr, PairProductHigh(cr, two, 26345, 16384, 0));
  // (116130 x + 32768) >> 16 = 2 x + (-14942 x + 2 x 16384) >> 16
  t.Blue = _mm_add_epi16(_mm_add_epi16(cb, cb), PairProductHigh(cb, two, -14942, 16384, 0));
  // (-22554 xb + 32768 - 46802 xr) >> 16 = -xr + (-22554 xb + 18734 xr + 32768) >> 16
  t.Green = _mm_sub_epi16(PairProductHigh(cb, cr, -22554, 18734, 32768), cr);
  return t;
}

// Each of the eight 16-bit lanes twice: the terms of pixel pairs.
inline ChromaTerms Doubled(const ChromaTerms& t, bool high) {
  if (high) {
    return {_mm_unpackhi_epi16(t.Red, t.Red), _mm_unpackhi_epi16(t.Green, t.Green),
            _mm_unpackhi_epi16(t.Blue, t.Blue)};
  }
  return {_mm_unpacklo_epi16(t.Red, t.Red), _mm_unpacklo_epi16(t.Green, t.Green),
          _mm_unpacklo_epi16(t.Blue, t.Blue)};
}

// The twelve bytes of four pixels R G B 0 packed into the low 12 bytes.
inline __m128i Squeeze(__m128i p) {
  const __m128i low3 = _mm_set1_epi64x(0x0000000000FFFFFF);
  const __m128i next3 = _mm_set1_epi64x(0x0000FFFFFF000000);
  const __m128i q =
      _mm_or_si128(_mm_and_si128(p, low3), _mm_and_si128(_mm_srli_epi64(p, 8), next3));
  const __m128i first6 = _mm_set_epi32(0, 0, 0x0000FFFF, -1);
  const __m128i second6 = _mm_set_epi32(0, -1, static_cast<int32_t>(0xFFFF0000), 0);
  return _mm_or_si128(_mm_and_si128(q, first6), _mm_and_si128(_mm_srli_si128(q, 2), second6));
}

// Writes 16 pixels, three samples each, from the red, green and blue samples r, g and b.
inline void StoreRgb(Sample* out, __m128i r, __m128i g, __m128i b) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i rgLo = _mm_unpacklo_epi8(r, g);
  const __m128i rgHi = _mm_unpackhi_epi8(r, g);
  const __m128i bLo = _mm_unpacklo_epi8(b, zero);
  const __m128i bHi = _mm_unpackhi_epi8(b, zero);
  const __m128i s0 = Squeeze(_mm_unpacklo_epi16(rgLo, bLo));
  const __m128i s1 = Squeeze(_mm_unpackhi_epi16(rgLo, bLo));
  const __m128i s2 = Squeeze(_mm_unpacklo_epi16(rgHi, bHi));
  const __m128i s3 = Squeeze(_mm_unpackhi_epi16(rgHi, bHi));
  auto* o = reinterpret_cast<__m128i*>(out);
  _mm_storeu_si128(o, _mm_or_si128(s0, _mm_slli_si128(s1, 12)));
  _mm_storeu_si128(o + 1, _mm_or_si128(_mm_srli_si128(s1, 4), _mm_slli_si128(s2, 8)));
  _mm_storeu_si128(o + 2, _mm_or_si128(_mm_srli_si128(s2, 8), _mm_slli_si128(s3, 4)));
}

// Converts 16 pixels of luminance y (16 bytes) with the terms of pixels 0..7 (lo) and 8..15
// (hi) and writes them.
inline void ConvertAndStore(Sample* out, __m128i y, const ChromaTerms& lo, const ChromaTerms& hi) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i yLo = _mm_unpacklo_epi8(y, zero);
  const __m128i yHi = _mm_unpackhi_epi8(y, zero);
  // The pack to bytes clamps to 0 .. 255, as the range-limit table does.
  const __m128i r = _mm_packus_epi16(_mm_add_epi16(yLo, lo.Red), _mm_add_epi16(yHi, hi.Red));
  const __m128i g = _mm_packus_epi16(_mm_add_epi16(yLo, lo.Green), _mm_add_epi16(yHi, hi.Green));
  const __m128i b = _mm_packus_epi16(_mm_add_epi16(yLo, lo.Blue), _mm_add_epi16(yHi, hi.Blue));
  StoreRgb(out, r, g, b);
}

} // namespace yccsse2
#endif
