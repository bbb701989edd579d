#include "base/big_endian.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace base {

void CopySamplesBigEndianPortable(const std::uint8_t* in, std::size_t count, std::uint8_t* out) {
  if constexpr (std::endian::native == std::endian::big) {
    std::memcpy(out, in, count * 2);
    return;
  }
  std::size_t i = 0;
  // Four samples per step: exchange the bytes inside each 16-bit lane.
  for (; i + 4 <= count; i += 4) {
    std::uint64_t v;
    std::memcpy(&v, in + 2 * i, 8);
    v = ((v >> 8) & 0x00FF00FF00FF00FFull) | ((v << 8) & 0xFF00FF00FF00FF00ull);
    std::memcpy(out + 2 * i, &v, 8);
  }
  for (; i < count; ++i) {
    out[2 * i] = in[2 * i + 1];
    out[2 * i + 1] = in[2 * i];
  }
}

namespace {

#if defined(__x86_64__)
// Two byte shuffles per sixteen samples, stores from a 16-byte boundary on (the raw depth
// header leaves the samples 8 bytes off one). With both buffers in cache this is about as
// fast as a copy; the shift-and-mask loop took 1.7 times one, and split stores 1.4 times.
__attribute__((target("ssse3"))) void copySsse3(const std::uint8_t* in, std::size_t count,
                                                std::uint8_t* out) {
  const __m128i swap = _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
  std::size_t i = (-reinterpret_cast<std::uintptr_t>(out) & 15) / 2;
  if (i > count) i = count;
  CopySamplesBigEndianPortable(in, i, out);
  for (; i + 16 <= count; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_shuffle_epi8(a, swap));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 16), _mm_shuffle_epi8(b, swap));
  }
  CopySamplesBigEndianPortable(in + 2 * i, count - i, out + 2 * i);
}
#endif

}  // namespace

void CopySamplesBigEndian(const std::uint8_t* in, std::size_t count, std::uint8_t* out) {
#if defined(__x86_64__)
  static const bool kHasSsse3 = __builtin_cpu_supports("ssse3");
  if (kHasSsse3) {
    copySsse3(in, count, out);
    return;
  }
#endif
  CopySamplesBigEndianPortable(in, count, out);
}

}  // namespace base
