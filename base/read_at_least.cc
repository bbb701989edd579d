/*
 * Fills a buffer from a Reader until a minimum, lowered to the buffer's size, is reached, stopping
 * on the first failure or zero-byte read.
 */
#include "base/read_at_least.h"

#include <algorithm>
#include <utility>

namespace base {

IoCount ReadAtLeast(Reader& reader, std::span<uint8_t> buffer, int64_t min) {
  min = std::min(min, static_cast<int64_t>(buffer.size()));
  IoCount total;
  while (total.count < min) {
    std::span<uint8_t> rest = buffer.subspan(static_cast<size_t>(total.count));
    IoCount got = reader.Read(rest);
    // Counts outside 0..rest.size() are clamped before use: -5 adds 0, and 100 on 8 free bytes
    // adds 8.
    const int64_t n = std::clamp<int64_t>(got.count, 0, static_cast<int64_t>(rest.size()));
    total.count += n;
    if (!got.status) {
      total.status = std::move(got.status);
      break;
    }
    if (n == 0) {
      total.status = std::unexpected(Error::EndOfData());
      break;
    }
  }
  return total;
}

}  // namespace base
