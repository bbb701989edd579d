#pragma once

// Decoders for the images GetImage answers, independent of the server's encoders.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace depthwell_test {

struct RgbImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgb;  // packed R, G, B
};

struct DepthImage {
  uint64_t width = 0;
  uint64_t height = 0;
  std::vector<uint16_t> mm;
};

// 8-bit RGB PNG (libspng); empty when it is not one.
std::optional<RgbImage> decodeRgbPng(const std::string& png);
// 16-bit greyscale PNG (libspng); empty when it is not one.
std::optional<DepthImage> decodeDepthPng(const std::string& png);
// JPEG (TurboJPEG), decoded to RGB.
std::optional<RgbImage> decodeJpeg(const std::string& jpeg);
// "RGBA", big-endian 32-bit width and height, then R, G, B, 255 per pixel.
std::optional<RgbImage> decodeRgbaRaw(const std::string& raw);
// "DEPTHMAP", big-endian 64-bit width and height, then big-endian 16-bit samples.
std::optional<DepthImage> decodeDepthRaw(const std::string& raw);

}  // namespace depthwell_test
