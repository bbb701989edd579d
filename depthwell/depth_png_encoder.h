#pragma once

#include <cstdint>

#include "depthwell/encoded_image.h"

// 16-bit greyscale PNG of the depth image; release `data` with free. `samples` are
// packed native-endian 16-bit depth values (width * height * 2 bytes).
// Plain function without state; any number of threads may call it at once. With
// DEBUG set, a success prints its duration on standard output; a failure prints one
// line on standard error.
EncodedBuffer encodeDepthPNG(const std::uint8_t* samples, std::uint32_t width,
                             std::uint32_t height);
