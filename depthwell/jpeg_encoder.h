#pragma once

#include <cstdint>

#include "depthwell/encoded_image.h"

// JPEG of the colour image (quality 75, 4:2:0, fast DCT); release `data` with tjFree.
// `pixels` is packed 8-bit RGB (width * height * 3 bytes).
// Plain function without state; any number of threads may call it at once. With
// DEBUG set, a success prints its duration on standard output; a failure prints one
// line on standard error.
EncodedBuffer encodeJPEG(const std::uint8_t* pixels, std::int32_t width, std::int32_t height);
