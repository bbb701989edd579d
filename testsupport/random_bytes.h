#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// `n` pseudo-random bytes that depend only on `seed` (the low byte of each draw of a
// std::mt19937 seeded with it).
std::vector<std::uint8_t> RandomBytes(std::size_t n, std::uint32_t seed);
// The same bytes as a string.
std::string RandomString(std::size_t n, std::uint32_t seed);

}  // namespace testsupport
