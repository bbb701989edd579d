/*
 * Buffers input in one 4096-byte array between begin_ and end_. ReadLine and Read both consume
 * from that array, so the record loader gets the bytes read ahead past the headers. fill runs only
 * on an empty buffer and keeps the input's end or failure in pending_, handing it out once no
 * bytes are left.
 */
#include "zsync/control/line_reader.h"

#include <algorithm>
#include <cstring>

namespace zsync::control {

base::Status LineReader::fill() {
  if (!pending_) return pending_;
  begin_ = 0;
  end_ = 0;
  // Readers that give nothing without saying why are asked a few times, then taken as ended.
  for (int attempt = 0; attempt < 100 && end_ == 0; ++attempt) {
    base::IoCount got = input_.Read(buf_);
    // The clamp keeps an out-of-range count from moving end_ outside buf_.
    end_ = static_cast<size_t>(std::clamp<int64_t>(got.count, 0, buf_.size()));
    if (!got.status) {
      pending_ = got.status;
      break;
    }
  }
  // An input that gave no bytes and no error is treated as ended.
  if (end_ == 0 && pending_) pending_ = std::unexpected(base::Error::EndOfData());
  return end_ == 0 ? pending_ : base::Status();
}

base::Result<std::string> LineReader::ReadLine() {
  std::string line;
  for (;;) {
    if (begin_ == end_) {
      if (auto e = fill(); !e) return std::unexpected(e.error());
    }
    const uint8_t* start = buf_.data() + begin_;
    const void* lf = std::memchr(start, '\n', end_ - begin_);
    size_t take = lf ? static_cast<const uint8_t*>(lf) - start + 1 : end_ - begin_;
    line.append(reinterpret_cast<const char*>(start), take);
    begin_ += take;
    if (lf) return line;
  }
}

base::IoCount LineReader::Read(std::span<uint8_t> buffer) {
  if (buffer.empty()) return {};
  if (begin_ == end_) {
    if (auto e = fill(); !e) return {0, e};
  }
  size_t n = std::min(buffer.size(), end_ - begin_);
  std::memcpy(buffer.data(), buf_.data() + begin_, n);
  begin_ += n;
  return {static_cast<int64_t>(n), {}};
}

}  // namespace zsync::control
