#include "fastpng/fpng.h"

#include "fastpng/png_encoder.h"

namespace fpng {

void fpng_init() {}

bool fpng_encode_image_to_memory(const void* pImage, std::uint32_t w, std::uint32_t h,
                                 std::uint32_t num_chans, std::vector<std::uint8_t>& out_buf,
                                 std::uint32_t /*flags*/) {
  out_buf.clear();
  constexpr std::uint32_t kMaxSide = 1u << 24;
  if (pImage == nullptr || num_chans != 3) return false;
  if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide) return false;
  if (std::uint64_t(w) * h >= (std::uint64_t(1) << 32)) return false;
  detail::encodeRgbPng(static_cast<const std::uint8_t*>(pImage), w, h, out_buf);
  return true;
}

}  // namespace fpng
