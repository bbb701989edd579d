#include "depthwell/depth_conversion.h"

void depthToMillimetres(const uint16_t* raw, uint16_t* out, size_t count, float depthScale) {
  // Branch-free so that the compiler vectorises it.
  for (size_t i = 0; i < count; ++i) {
    float mm = static_cast<float>(raw[i]) * depthScale;
    mm = mm < 65535.0f ? mm : 65535.0f;
    mm = mm > 0.0f ? mm : 0.0f;
    out[i] = static_cast<uint16_t>(static_cast<int32_t>(mm));
  }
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
