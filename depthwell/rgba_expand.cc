#include "depthwell/rgba_expand.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// Portable: four pixels per step on little-endian machines, three 32-bit loads
// becoming four 32-bit stores; bytes one by one for the rest.
void expandToRgbaPortable(const std::uint8_t* in, std::size_t pixels, std::uint8_t* out) {
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint32_t kAlpha = 0xFF000000u;
    for (; i + 4 <= pixels; i += 4) {
      std::uint32_t a, b, c;
      std::memcpy(&a, in + 3 * i, 4);
      std::memcpy(&b, in + 3 * i + 4, 4);
      std::memcpy(&c, in + 3 * i + 8, 4);
      const std::uint32_t rgba[4] = {a | kAlpha, (a >> 24) | (b << 8) | kAlpha,
                                     (b >> 16) | (c << 16) | kAlpha, (c >> 8) | kAlpha};
      std::memcpy(out + 4 * i, rgba, 16);
    }
  }
  for (; i < pixels; ++i) {
    out[4 * i] = in[3 * i];
    out[4 * i + 1] = in[3 * i + 1];
    out[4 * i + 2] = in[3 * i + 2];
    out[4 * i + 3] = 255;
  }
}

namespace {

#if defined(__x86_64__)
// One byte shuffle per four pixels; the raw format's cost should stay near a copy.
__attribute__((target("ssse3"))) void expandSsse3(const std::uint8_t* in, std::size_t pixels,
                                                  std::uint8_t* out) {
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  std::size_t i = 0;
  // Each step loads 16 bytes but uses 12, so stop while 16 bytes remain readable.
  for (; 3 * i + 16 <= 3 * pixels; i += 4) {
    const __m128i rgb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * i));
    const __m128i rgba = _mm_or_si128(_mm_shuffle_epi8(rgb, spread), alpha);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), rgba);
  }
  expandToRgbaPortable(in + 3 * i, pixels - i, out + 4 * i);
}
#endif

}  // namespace

void expandToRgba(const std::uint8_t* in, std::size_t pixels, std::uint8_t* out) {
#if defined(__x86_64__)
  static const bool kHasSsse3 = __builtin_cpu_supports("ssse3");
  if (kHasSsse3) {
    expandSsse3(in, pixels, out);
    return;
  }
#endif
  expandToRgbaPortable(in, pixels, out);
}
