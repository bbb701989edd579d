/*
 * Both functions draw the same std::mt19937 sequence and keep each draw's low byte, so equal n and
 * seed give the same bytes in either form.
 */
#include "testsupport/random_bytes.h"

#include <random>

namespace testsupport {

std::vector<std::uint8_t> RandomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

std::string RandomString(std::size_t n, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

}  // namespace testsupport
