#pragma once

#include <cstdint>

#include "depthwell/encoded_image.h"

// Encoders of the two raw image formats. Plain functions without state; any number of
// threads may call them at once. With DEBUG set, a success prints its duration on
// standard output; a failure prints one line on standard error. Release `data` with free.

// The raw colour format "image/vnd.tamo.rgba". `pixels` is packed 8-bit RGB
// (width * height * 3 bytes).
EncodedBuffer encodeColorRAW(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height);

// The raw depth format "image/vnd.tamo.dep". `samples` are packed native-endian 16-bit
// depth values (width * height * 2 bytes).
EncodedBuffer encodeDepthRAW(const std::uint8_t* samples, std::uint64_t width,
                             std::uint64_t height);
