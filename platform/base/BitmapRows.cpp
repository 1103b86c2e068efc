// Row conversions of the bitmap: the portable forms and the vector forms beside them.
#include "base/BitmapRows.h"

#include <bit>
#include <cstring>

#if VINDRAL_SIMD && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define VINDRAL_ROWS_SSSE3 1
#else
#define VINDRAL_ROWS_SSSE3 0
#endif

namespace vindral {

namespace {

// One pixel: its three bytes are read before its four are written.
inline void WidenPixel(const uint8_t* src, uint8_t* dst) {
  const uint8_t blue = src[0], green = src[1], red = src[2];
  dst[0] = blue;
  dst[1] = green;
  dst[2] = red;
  dst[3] = 0;
}

// Pixels from `end` - 1 down to `start`, one by one.
inline void WidenPixelsBack(const uint8_t* src, uint8_t* dst, int64_t start, int64_t end) {
  for (int64_t x = end - 1; x >= start; --x) WidenPixel(src + 3 * x, dst + 4 * x);
}

#if VINDRAL_ROWS_SSSE3
// Four pixels a step: 16 bytes read (the last 4 belong to the next group and are dropped), one
// shuffle, 16 bytes written. The last pixels go one by one, so that no read passes the row's
// end.
__attribute__((target("ssse3"))) void WidenRow24Ssse3(const uint8_t* src, uint8_t* dst,
                                                      int64_t count) {
  const int64_t groups = count >= 2 ? (count - 2) / 4 : 0;
  WidenPixelsBack(src, dst, 4 * groups, count);
  const __m128i order = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  for (int64_t g = groups - 1; g >= 0; --g) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 12 * g));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * g), _mm_shuffle_epi8(bytes, order));
  }
}
#endif

} // namespace

void WidenRow24Portable(const uint8_t* src, uint8_t* dst, int64_t count) {
  int64_t x = count;
  if constexpr (std::endian::native == std::endian::little) {
    // Four pixels from three words: B0 G0 R0 B1 | G1 R1 B2 G2 | R2 B3 G3 R3.
    const int64_t groups = count / 4;
    WidenPixelsBack(src, dst, 4 * groups, count);
    for (int64_t g = groups - 1; g >= 0; --g) {
      uint32_t w[3];
      std::memcpy(w, src + 12 * g, 12);
      const uint32_t p[4] = {w[0] & 0xFFFFFFu, (w[0] >> 24) | ((w[1] & 0xFFFFu) << 8),
                             (w[1] >> 16) | ((w[2] & 0xFFu) << 16), w[2] >> 8};
      std::memcpy(dst + 16 * g, p, 16);
    }
    return;
  }
  WidenPixelsBack(src, dst, 0, x);
}

WidenRowFunction WidenRow24Vector() {
#if VINDRAL_ROWS_SSSE3
  static const bool has = __builtin_cpu_supports("ssse3") != 0;
  if (has) return WidenRow24Ssse3;
#endif
  return nullptr;
}

WidenRowFunction WidenRow24() {
  static const WidenRowFunction chosen =
      WidenRow24Vector() ? WidenRow24Vector() : WidenRow24Portable;
  return chosen;
}

} // namespace vindral
