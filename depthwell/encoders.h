#pragma once

// The image encoders behind GetImage. Each is a plain function without state;
// any number of threads may call them at once. `pixels` is packed 8-bit RGB
// (width * height * 3 bytes), `samples` packed native-endian 16-bit depth values
// (width * height * 2 bytes). With DEBUG set, each success prints its duration on
// standard output; each failure prints one line on standard error.

#include <cstdint>

#include "depthwell/encoded_image.h"

// PNG of the colour image.
EncodedVector encodeColorPNG(const std::uint8_t* pixels, std::int32_t width, std::int32_t height);

// JPEG of the colour image (quality 75, 4:2:0, fast DCT); release `data` with tjFree.
EncodedBuffer encodeJPEG(const std::uint8_t* pixels, std::int32_t width, std::int32_t height);

// The raw colour format "image/vnd.tamo.rgba"; release `data` with free.
EncodedBuffer encodeColorRAW(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height);

// 16-bit greyscale PNG of the depth image; release `data` with free.
EncodedBuffer encodeDepthPNG(const std::uint8_t* samples, std::uint32_t width,
                             std::uint32_t height);

// The raw depth format "image/vnd.tamo.dep"; release `data` with free.
EncodedBuffer encodeDepthRAW(const std::uint8_t* samples, std::uint64_t width,
                             std::uint64_t height);
