#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// Raw depth units to millimetres: each sample times depthScale in single precision,
// truncated toward zero. Products of 65535 or more (+infinity too) saturate at 65535: a
// wrapped value would turn a far surface into a near one. Negative products and products
// that are no number give 0, "no depth". Every element gets the same value whichever
// code path (vectorised or not) converts it.
void depthToMillimetres(const uint16_t* raw, uint16_t* out, size_t count, float depthScale);

// A new image of width times height millimetre values from rows of `width` raw samples.
std::shared_ptr<uint16_t[]> makeDepthImage(const uint16_t* raw, int32_t width, int32_t height,
                                           float depthScale);
