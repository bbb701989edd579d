/*
 * Checks the arguments and passes an accepted RGB image to the PNG encoder; `out` is cleared
 * first, so every refusal leaves it empty.
 */
#include "fastpng/fpng.h"

#include "fastpng/png_encoder.h"

namespace fpng {

void fpng_init() {}

bool fpng_encode_image_to_memory(const void* image, std::uint32_t w, std::uint32_t h,
                                 std::uint32_t channels, std::vector<std::uint8_t>& out,
                                 std::uint32_t /*flags*/) {
  out.clear();
  constexpr std::uint32_t kMaxSide = 1u << 24;
  if (image == nullptr || channels != 3) return false;
  if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide) return false;
  // Multiplied in 64 bits, so 65536 x 65536, exactly 2^32, is refused instead of wrapping to 0.
  if (std::uint64_t(w) * h >= (std::uint64_t(1) << 32)) return false;
  detail::EncodeRgbPng(static_cast<const std::uint8_t*>(image), w, h, out);
  return true;
}

}  // namespace fpng
