#include "zov/tests/control_file.h"

#include <nettle/md4.h>

#include <cstdint>

namespace zov::testing {

std::string MakeControlFile(const std::string& content, const std::string& url,
                            const std::string& sha1, int blockSize) {
  std::string out = "zsync: 0.6.2\nFilename: image\nBlocksize: " + std::to_string(blockSize) +
                    "\nLength: " + std::to_string(content.size()) +
                    "\nHash-Lengths: 1,4,16\nURL: " + url + "\nSHA-1: " + sha1 + "\n\n";
  for (size_t start = 0; start < content.size(); start += blockSize) {
    std::string block = content.substr(start, blockSize);
    block.resize(blockSize, '\0');
    uint16_t a = 0, b = 0;
    for (int i = 0; i < blockSize; ++i) {
      const uint8_t c = block[i];
      a += c;
      b += static_cast<uint16_t>((blockSize - i) * c);
    }
    out += static_cast<char>(b >> 8);
    out += static_cast<char>(b & 0xFF);
    out += static_cast<char>(a >> 8);
    out += static_cast<char>(a & 0xFF);
    md4_ctx ctx;
    md4_init(&ctx);
    md4_update(&ctx, block.size(), reinterpret_cast<const uint8_t*>(block.data()));
    uint8_t digest[MD4_DIGEST_SIZE];
    md4_digest(&ctx, sizeof digest, digest);
    out.append(reinterpret_cast<const char*>(digest), sizeof digest);
  }
  return out;
}

}  // namespace zov::testing
