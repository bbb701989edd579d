#pragma once

#include <cstddef>
#include <cstdint>

// Copies `pixels` packed RGB pixels to `out` as RGBA with alpha 255.
void expandToRgba(const std::uint8_t* in, std::size_t pixels, std::uint8_t* out);

// The variant for machines without a byte-shuffle instruction; expandToRgba
// picks the fastest one the machine has.
void expandToRgbaPortable(const std::uint8_t* in, std::size_t pixels, std::uint8_t* out);
