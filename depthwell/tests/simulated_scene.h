#pragma once

// What the simulated camera shows, to check decoded images pixel by pixel. A frame's pixels
// depend on its number, which a client does not know; it is recovered from one pixel and
// every other pixel must then agree.

#include <string>

#include "depthwell/tests/image_decoding.h"

namespace depthwell_test {

// Colour: R = x + n, G = y + 2n, B = (x ^ y) + 3n (mod 256) for frame number n.
// Returns a description of the first pixel that differs, empty when all agree.
std::string colorSceneMismatch(const RgbImage& image);

// Unaligned depth with a depth unit of 1 mm: 0 in the left twentieth of the image, else
// 600 + (7x + 3y + 5n) mod 1400 millimetres.
std::string depthSceneMismatch(const DepthImage& image);

// Depth aligned to colour: every value is 0 (no data) or within the scene's 600..1999 mm,
// and most of the image has data.
std::string alignedDepthMismatch(const DepthImage& image);

}  // namespace depthwell_test
