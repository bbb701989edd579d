/*
 * Defines the two raw-format magic numbers declared in the header.
 */
#include "depthwell/magic_numbers.h"

constinit const std::uint32_t rgbaMagicNumber = 0x41424752;
constinit const std::uint64_t depthMagicNumber = 0x50414D4854504544;
