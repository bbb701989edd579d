#pragma once

#include <cstdint>
#include <vector>

// Result of encodeColorPNG.
struct EncodedVector {
  bool ok = false;
  std::vector<std::uint8_t> bytes;  // the PNG file; after a failure, what the encoder left
};

// Result of the other encoders. The caller owns `data` and releases it after
// copying the bytes: with tjFree for encodeJPEG, with free for all others.
struct EncodedBuffer {
  bool ok = false;
  std::uint64_t size = 0;
  std::uint8_t* data = nullptr;
};
