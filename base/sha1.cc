/*
 * Wraps nettle's SHA-1 context: bytes go in through Update, and HexDigest renders the digest as
 * two lower-case hex digits per byte, high nibble first.
 */
#include "base/sha1.h"

namespace base {

Sha1::Sha1() { sha1_init(&ctx_); }

void Sha1::Update(std::span<const uint8_t> bytes) {
  sha1_update(&ctx_, bytes.size(), bytes.data());
}

std::string Sha1::HexDigest() {
  uint8_t digest[SHA1_DIGEST_SIZE];
  // nettle's sha1_digest also resets the context, which is why the object starts over.
  sha1_digest(&ctx_, sizeof(digest), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * sizeof(digest));
  for (uint8_t d : digest) {
    text += kHex[d >> 4];
    text += kHex[d & 0xF];
  }
  return text;
}

std::string Sha1Hex(std::span<const uint8_t> bytes) {
  Sha1 sha1;
  sha1.Update(bytes);
  return sha1.HexDigest();
}

std::string Sha1Hex(std::string_view text) {
  return Sha1Hex(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace base
