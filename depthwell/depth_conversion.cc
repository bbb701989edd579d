#include "depthwell/depth_conversion.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

void convertPortable(const uint16_t* raw, uint16_t* out, size_t count, float depthScale) {
  // Branch-free so that the compiler vectorises it.
  // A product that is no number (0 times an infinite scale) is "no depth", as a raw 0 is.
  for (size_t i = 0; i < count; ++i) {
    float mm = static_cast<float>(raw[i]) * depthScale;
    mm = mm > 0.0f ? mm : 0.0f;
    mm = mm < 65535.0f ? mm : 65535.0f;
    out[i] = static_cast<uint16_t>(static_cast<int32_t>(mm));
  }
}

}  // namespace

void depthToMillimetres(const uint16_t* raw, uint16_t* out, size_t count, float depthScale) {
  size_t i = 0;
#if defined(__SSE2__)
  // The compiler's own vectorisation of the loop above is several times slower than a copy
  // on x86: it narrows to 16 bits without a saturating pack. Here the product is clamped to
  // [0, 65535] as above (maxps yields its second operand, 0, for a NaN), truncated, shifted
  // into the signed range, packed and shifted back.
  const __m128 scale = _mm_set1_ps(depthScale);
  const __m128 zeroPs = _mm_setzero_ps();
  const __m128 most = _mm_set1_ps(65535.0f);
  const __m128i bias = _mm_set1_epi32(32768);
  const __m128i flip = _mm_set1_epi16(static_cast<int16_t>(0x8000));
  const __m128i zero = _mm_setzero_si128();
  for (; i + 8 <= count; i += 8) {
    __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + i));
    __m128 lo = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(r, zero)), scale);
    __m128 hi = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(r, zero)), scale);
    lo = _mm_min_ps(_mm_max_ps(lo, zeroPs), most);
    hi = _mm_min_ps(_mm_max_ps(hi, zeroPs), most);
    __m128i a = _mm_sub_epi32(_mm_cvttps_epi32(lo), bias);
    __m128i b = _mm_sub_epi32(_mm_cvttps_epi32(hi), bias);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_xor_si128(_mm_packs_epi32(a, b), flip));
  }
#endif
  convertPortable(raw + i, out + i, count - i, depthScale);
}

std::shared_ptr<uint16_t[]> makeDepthImage(const uint16_t* raw, int32_t width, int32_t height,
                                           float depthScale) {
  int32_t count = width * height;
  if (count <= 0) return std::make_shared<uint16_t[]>(0);
  // Every value is written below; zero-filling first would cost a second pass.
  auto image = std::make_shared_for_overwrite<uint16_t[]>(static_cast<size_t>(count));
  depthToMillimetres(raw, image.get(), static_cast<size_t>(count), depthScale);
  return image;
}
