#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "zsync/io.h"

namespace testsupport {

// Serves a string as a zsync::Reader, at most `step` bytes per call, and can fail once
// `failAt` bytes have been served.
class MemoryReader : public zsync::Reader {
 public:
  explicit MemoryReader(std::string data, size_t step = SIZE_MAX,
                        std::optional<size_t> failAt = std::nullopt)
      : data_(std::move(data)), step_(step), failAt_(failAt) {}

  zsync::IoCount Read(std::span<uint8_t> buffer) override {
    if (buffer.empty()) return {};
    size_t limit = failAt_ ? std::min(*failAt_, data_.size()) : data_.size();
    if (pos_ >= limit) {
      if (failAt_ && pos_ >= *failAt_) return {0, zsync::Error::IOError("read failed")};
      return {0, zsync::Error::EndOfData()};
    }
    size_t n = std::min({buffer.size(), step_, limit - pos_});
    std::memcpy(buffer.data(), data_.data() + pos_, n);
    pos_ += n;
    return {static_cast<int64_t>(n), {}};
  }

  size_t position() const { return pos_; }

 private:
  std::string data_;
  size_t step_;
  std::optional<size_t> failAt_;
  size_t pos_ = 0;
};

}  // namespace testsupport
