#pragma once
// The YCbCr-to-RGB lookup tables shared by the colour deconverter and the merged upsampler:
// the JFIF conversion R = Y + 1.402 Cr, G = Y - 0.34414 Cb - 0.71414 Cr, B = Y + 1.772 Cb (with
// Cb and Cr centred on zero), its products precomputed for every chroma sample value in 16
// fraction bits.

#include "JSimd.h"
#include "JpegInternal.h"

#include <cstdint>

#if VINDRAL_SIMD_SSE2
#include <emmintrin.h>
#endif
#if VINDRAL_SIMD_AVX2
#include <immintrin.h>
#endif

namespace vindral {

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

// The order of the three samples of a true-colour output pixel.
enum class PixelOrder : uint8_t {
  Rgb, // red, green, blue: the decoder's own order, which the quantizers take
  Bgr, // blue, green, red: as a 24-bit BMP stores them (OutBgrOrder)
};

// Where red and blue go within a pixel of order Order; green is always in the middle.
template <PixelOrder Order> inline constexpr int kRedAt = Order == PixelOrder::Rgb ? 0 : 2;
template <PixelOrder Order> inline constexpr int kBlueAt = 2 - kRedAt<Order>;

// The order of the output pixels: blue, green, red when the caller asked for it and the output is
// RGB without quantization, else the decoder's own order.
inline PixelOrder OutputPixelOrder(const DecompressInfo* info) {
  const bool bgr =
      info->OutBgrOrder && info->OutColorSpace == ColorSpace::RGB && !info->QuantizeColors;
  return bgr ? PixelOrder::Bgr : PixelOrder::Rgb;
}

// Converts one row of width pixels from its luminance, Cb and Cr rows into three-sample pixels
// (red, green, blue, or reversed by the form's order), with the tables and the clamping view of
// the range-limit table (entry v is v clamped to 0 .. 255).
using YccRowConverter = void (*)(const Sample* y, const Sample* cb, const Sample* cr, Sample* out,
                                 uint32_t width, const YccTables& tables, const Sample* clamp);

// Converts rows (1 or 2) luminance rows of width pixels that share chroma rows cb and cr of half
// the width (rounded up) into three-sample pixels: the merged upsampler's work.
using MergedRowConverter = void (*)(const Sample* const* y, Sample* const* out, int rows,
                                    const Sample* cb, const Sample* cr, uint32_t width,
                                    const YccTables& tables, const Sample* clamp);

// The portable conversion of pixels from .. width - 1 of a row: every vector form ends with it.
template <PixelOrder Order>
inline void YccRowFrom(const Sample* y, const Sample* cb, const Sample* cr, Sample* out,
                       uint32_t from, uint32_t width, const YccTables& tables,
                       const Sample* clamp) {
  // Local copies: the sample stores below may alias anything, which would otherwise reload
  // these for every pixel.
  const int32_t* const crToRed = tables.CrToRed;
  const int32_t* const cbToBlue = tables.CbToBlue;
  const int32_t* const crToGreen = tables.CrToGreen;
  const int32_t* const cbToGreen = tables.CbToGreen;
  for (uint32_t col = from; col < width; col++) {
    const int32_t lum = y[col];
    const int32_t blue = cb[col];
    const int32_t red = cr[col];
    out[3 * col + kRedAt<Order>] = clamp[lum + crToRed[red]];
    out[3 * col + 1] = clamp[lum + ((cbToGreen[blue] + crToGreen[red]) >> 16)];
    out[3 * col + kBlueAt<Order>] = clamp[lum + cbToBlue[blue]];
  }
}

// The portable merged conversion from chroma sample (pixel pair) from on, the odd last pixel
// included: every vector form ends with it.
template <PixelOrder Order>
inline void MergedRowsFrom(const Sample* const* y, Sample* const* out, int rows, const Sample* cb,
                           const Sample* cr, uint32_t from, uint32_t width, const YccTables& tables,
                           const Sample* clamp) {
  const int32_t* const crToRed = tables.CrToRed;
  const int32_t* const cbToBlue = tables.CbToBlue;
  const int32_t* const crToGreen = tables.CrToGreen;
  const int32_t* const cbToGreen = tables.CbToGreen;
  // Writes pixel x of row r with the chroma terms of its pair.
  auto put = [clamp, y, out](int r, uint32_t x, int32_t red, int32_t green, int32_t blue) {
    const int32_t lum = y[r][x];
    Sample* o = out[r] + 3 * x;
    o[kRedAt<Order>] = clamp[lum + red];
    o[1] = clamp[lum + green];
    o[kBlueAt<Order>] = clamp[lum + blue];
  };
  const uint32_t pairs = width / 2;
  for (uint32_t i = from; i <= pairs; i++) {
    if (i == pairs && (width & 1) == 0) break;
    const int32_t red = crToRed[cr[i]];
    const int32_t green = (cbToGreen[cb[i]] + crToGreen[cr[i]]) >> 16;
    const int32_t blue = cbToBlue[cb[i]];
    for (int r = 0; r < rows; r++) {
      put(r, 2 * i, red, green, blue);
      if (i < pairs) put(r, 2 * i + 1, red, green, blue); // else the odd last pixel
    }
  }
}

// The forms of both conversions in each pixel order: portable, and the vector ones this build
// holds (JSimd.h), each giving exactly what the portable one of its order gives.
template <PixelOrder Order>
void YccRowPortable(const Sample* y, const Sample* cb, const Sample* cr, Sample* out,
                    uint32_t width, const YccTables& tables, const Sample* clamp);
template <PixelOrder Order>
void MergedRowsPortable(const Sample* const* y, Sample* const* out, int rows, const Sample* cb,
                        const Sample* cr, uint32_t width, const YccTables& tables,
                        const Sample* clamp);
#if VINDRAL_SIMD_SSE2
template <PixelOrder Order>
void YccRowSse2(const Sample* y, const Sample* cb, const Sample* cr, Sample* out, uint32_t width,
                const YccTables& tables, const Sample* clamp);
template <PixelOrder Order>
void MergedRowsSse2(const Sample* const* y, Sample* const* out, int rows, const Sample* cb,
                    const Sample* cr, uint32_t width, const YccTables& tables, const Sample* clamp);
#endif
#if VINDRAL_SIMD_AVX2
template <PixelOrder Order>
VINDRAL_TARGET_AVX2 void YccRowAvx2(const Sample* y, const Sample* cb, const Sample* cr,
                                    Sample* out, uint32_t width, const YccTables& tables,
                                    const Sample* clamp);
template <PixelOrder Order>
VINDRAL_TARGET_AVX2 void MergedRowsAvx2(const Sample* const* y, Sample* const* out, int rows,
                                        const Sample* cb, const Sample* cr, uint32_t width,
                                        const YccTables& tables, const Sample* clamp);
#endif

// The form of each conversion for a level and a pixel order: the widest one built that the
// level includes. The modules ask for the machine's level once per decode; tests ask for each.
YccRowConverter YccRowFor(SimdLevel level, PixelOrder order);
MergedRowConverter MergedRowsFor(SimdLevel level, PixelOrder order);

// ---------------------------------------------------------------------------------------------
// SSE2

#if VINDRAL_SIMD_SSE2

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

// Writes 16 pixels, three samples each, from the samples r, g and b (first, middle, last).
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
// (hi) and writes them in the order Order.
template <PixelOrder Order>
inline void ConvertAndStore(Sample* out, __m128i y, const ChromaTerms& lo, const ChromaTerms& hi) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i yLo = _mm_unpacklo_epi8(y, zero);
  const __m128i yHi = _mm_unpackhi_epi8(y, zero);
  // The pack to bytes clamps to 0 .. 255, as the range-limit table does.
  const __m128i r = _mm_packus_epi16(_mm_add_epi16(yLo, lo.Red), _mm_add_epi16(yHi, hi.Red));
  const __m128i g = _mm_packus_epi16(_mm_add_epi16(yLo, lo.Green), _mm_add_epi16(yHi, hi.Green));
  const __m128i b = _mm_packus_epi16(_mm_add_epi16(yLo, lo.Blue), _mm_add_epi16(yHi, hi.Blue));
  if constexpr (Order == PixelOrder::Rgb) {
    StoreRgb(out, r, g, b);
  } else {
    StoreRgb(out, b, g, r);
  }
}

} // namespace yccsse2
#endif // VINDRAL_SIMD_SSE2

// ---------------------------------------------------------------------------------------------
// AVX2

#if VINDRAL_SIMD_AVX2

// AVX2 forms of the conversion: the table values of sixteen chroma samples at once, computed as
// the SSE2 forms compute them, and 32 pixels clamped and interleaved at a time.
// Internal to each file that includes it: no AVX2 code is reachable through a shared symbol.
namespace yccavx2 {
namespace {

// The three chroma terms of sixteen pixels, 16 bits each, in pixel order.
struct ChromaTerms {
  __m256i Red;   // CrToRed[cr]
  __m256i Green; // (CbToGreen[cb] + CrToGreen[cr]) >> 16
  __m256i Blue;  // CbToBlue[cb]
};

// (a x ka + b x kb + add) >> 16 of sixteen 16-bit lanes, the sums in 32 bits; the unpacking and
// the packing work within each 128-bit half alike, so the lanes keep their order.
VINDRAL_TARGET_AVX2 inline __m256i PairProductHigh(__m256i a, __m256i b, int32_t ka, int32_t kb,
                                                   int32_t add) {
  const __m256i k = _mm256_set1_epi32((kb << 16) | (ka & 0xFFFF));
  const __m256i bias = _mm256_set1_epi32(add);
  const __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), k), bias);
  const __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), k), bias);
  return _mm256_packs_epi32(_mm256_srai_epi32(lo, 16), _mm256_srai_epi32(hi, 16));
}

// Sixteen samples from p as 16-bit lanes.
VINDRAL_TARGET_AVX2 inline __m256i Load16(const Sample* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// The terms of sixteen chroma samples given as 16-bit lanes (the split products of yccsse2).
VINDRAL_TARGET_AVX2 inline ChromaTerms TermsOf(__m256i cb16, __m256i cr16) {
  const __m256i centre = _mm256_set1_epi16(kCenterSample);
  const __m256i cb = _mm256_sub_epi16(cb16, centre);
  const __m256i cr = _mm256_sub_epi16(cr16, centre);
  const __m256i two = _mm256_set1_epi16(2);
  ChromaTerms t;
  t.Red = _mm256_add_epi16(cr, PairProductHigh(cr, two, 26345, 16384, 0));
  t.Blue = _mm256_add_epi16(_mm256_add_epi16(cb, cb), PairProductHigh(cb, two, -14942, 16384, 0));
  t.Green = _mm256_sub_epi16(PairProductHigh(cb, cr, -22554, 18734, 32768), cr);
  return t;
}

// The lane-split order of 32 pixels that the pack to bytes puts back in pixel order without a
// permutation: "lo" holds pixels 0 .. 7 | 16 .. 23 and "hi" pixels 8 .. 15 | 24 .. 31 (each
// 128-bit half in turn), as unpacking 32 bytes against zero gives them.
VINDRAL_TARGET_AVX2 inline __m256i Load32(const Sample* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
VINDRAL_TARGET_AVX2 inline __m256i SplitLo(__m256i bytes) {
  return _mm256_unpacklo_epi8(bytes, _mm256_setzero_si256());
}
VINDRAL_TARGET_AVX2 inline __m256i SplitHi(__m256i bytes) {
  return _mm256_unpackhi_epi8(bytes, _mm256_setzero_si256());
}

// Each term of sixteen chroma samples in pixel order (c0 .. c7 | c8 .. c15) twice, for the pixel
// pairs that share it, in the lane-split order: c0 .. c3 | c8 .. c11 cover pixels 0 .. 7 |
// 16 .. 23 (lo), c4 .. c7 | c12 .. c15 pixels 8 .. 15 | 24 .. 31 (hi).
VINDRAL_TARGET_AVX2 inline void Doubled(const ChromaTerms& t, ChromaTerms& lo, ChromaTerms& hi) {
  lo = {_mm256_unpacklo_epi16(t.Red, t.Red), _mm256_unpacklo_epi16(t.Green, t.Green),
        _mm256_unpacklo_epi16(t.Blue, t.Blue)};
  hi = {_mm256_unpackhi_epi16(t.Red, t.Red), _mm256_unpackhi_epi16(t.Green, t.Green),
        _mm256_unpackhi_epi16(t.Blue, t.Blue)};
}

// The byte shuffles and blends that interleave three channels of 16 pixels into 48 bytes. Output
// byte p = 3 k + c is sample k of channel c; within a 16-byte chunk at i = p % 16 that is
// k = 11 (i - c) mod 16 in every chunk, since 3 x 11 = 1 mod 16. So one shuffle per channel
// (Spread[c]) serves all three chunks, and chunk j takes at byte i the channel (16 j + i) % 3:
// green where Green[j] is set, blue where Blue[j] is, red elsewhere.
struct RgbBlendMasks {
  alignas(16) int8_t Spread[3][16];
  alignas(16) int8_t Green[3][16];
  alignas(16) int8_t Blue[3][16];
};
constexpr RgbBlendMasks MakeRgbBlendMasks() {
  RgbBlendMasks m{};
  for (int i = 0; i < 16; i++) {
    for (int c = 0; c < 3; c++) m.Spread[c][i] = static_cast<int8_t>((11 * (i - c + 16)) % 16);
    for (int j = 0; j < 3; j++) {
      const int channel = (16 * j + i) % 3;
      m.Green[j][i] = static_cast<int8_t>(channel == 1 ? -1 : 0);
      m.Blue[j][i] = static_cast<int8_t>(channel == 2 ? -1 : 0);
    }
  }
  return m;
}
inline constexpr RgbBlendMasks kRgbBlendMasks = MakeRgbBlendMasks();

// A 16-byte mask in both 128-bit halves.
VINDRAL_TARGET_AVX2 inline __m256i BothHalves(const int8_t* mask) {
  return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(mask)));
}

// Writes 32 pixels, three samples each, from the samples r, g and b (first, middle, last; in
// pixel order): each 128-bit half interleaves its 16 pixels, then the halves are put in order.
VINDRAL_TARGET_AVX2 inline void StoreRgb(Sample* out, __m256i r, __m256i g, __m256i b) {
  const RgbBlendMasks& m = kRgbBlendMasks;
  const __m256i rs = _mm256_shuffle_epi8(r, BothHalves(m.Spread[0]));
  const __m256i gs = _mm256_shuffle_epi8(g, BothHalves(m.Spread[1]));
  const __m256i bs = _mm256_shuffle_epi8(b, BothHalves(m.Spread[2]));
  __m256i part[3]; // bytes 16 j .. of pixels 0 .. 15 | the same of pixels 16 .. 31
  for (int j = 0; j < 3; j++) {
    part[j] = _mm256_blendv_epi8(_mm256_blendv_epi8(rs, gs, BothHalves(m.Green[j])), bs,
                                 BothHalves(m.Blue[j]));
  }
  auto* o = reinterpret_cast<__m256i*>(out);
  _mm256_storeu_si256(o, _mm256_permute2x128_si256(part[0], part[1], 0x20));
  _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(part[2], part[0], 0x30));
  _mm256_storeu_si256(o + 2, _mm256_permute2x128_si256(part[1], part[2], 0x31));
}

// One channel of 32 pixels: luminance plus term in the lane-split order, clamped to bytes by the
// pack, which leaves them in pixel order.
VINDRAL_TARGET_AVX2 inline __m256i Channel(__m256i yLo, __m256i yHi, __m256i termLo,
                                           __m256i termHi) {
  return _mm256_packus_epi16(_mm256_add_epi16(yLo, termLo), _mm256_add_epi16(yHi, termHi));
}

// Converts 32 pixels of luminance (16-bit lanes in the lane-split order, yLo and yHi) with
// their terms in the same order and writes them in the order Order.
template <PixelOrder Order>
VINDRAL_TARGET_AVX2 inline void ConvertAndStore(Sample* out, __m256i yLo, __m256i yHi,
                                                const ChromaTerms& lo, const ChromaTerms& hi) {
  // The pack to bytes clamps to 0 .. 255, as the range-limit table does.
  const __m256i r = Channel(yLo, yHi, lo.Red, hi.Red);
  const __m256i g = Channel(yLo, yHi, lo.Green, hi.Green);
  const __m256i b = Channel(yLo, yHi, lo.Blue, hi.Blue);
  if constexpr (Order == PixelOrder::Rgb) {
    StoreRgb(out, r, g, b);
  } else {
    StoreRgb(out, b, g, r);
  }
}

} // namespace
} // namespace yccavx2
#endif // VINDRAL_SIMD_AVX2

} // namespace vindral
