#pragma once

#include <nettle/sha1.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace base {

// SHA-1 over bytes given in pieces, as 40 lower-case hexadecimal digits.
class Sha1 {
 public:
  Sha1();
  void Update(std::span<const uint8_t> bytes);
  // The digest of everything given so far; the object starts over afterwards.
  std::string HexDigest();

 private:
  sha1_ctx ctx_;
};

// The SHA-1 of `bytes` (or of the characters of `text`) in hexadecimal.
std::string Sha1Hex(std::span<const uint8_t> bytes);
std::string Sha1Hex(std::string_view text);

}  // namespace base
