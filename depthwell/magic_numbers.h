#pragma once

#include <cstdint>

// First field of the raw image formats, copied in machine byte order so that a
// little-endian machine writes the ASCII texts "RGBA" and "DEPTHMAP".
extern const std::uint32_t rgbaMagicNumber;
extern const std::uint64_t depthMagicNumber;
