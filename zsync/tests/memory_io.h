#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"

namespace zsync::tests {

// An in-memory ReadSeeker. `chunk` limits how many bytes one Read gives, to exercise callers that
// must loop; `failAt` makes reading at or past that offset fail.
class MemoryReader : public base::ReadSeeker {
 public:
  explicit MemoryReader(std::vector<uint8_t> data, int64_t chunk = 0,
                        std::optional<int64_t> failAt = {})
      : data_(std::move(data)), chunk_(chunk), failAt_(failAt) {}
  explicit MemoryReader(std::string_view text, int64_t chunk = 0,
                        std::optional<int64_t> failAt = {})
      : MemoryReader(std::vector<uint8_t>(text.begin(), text.end()), chunk, failAt) {}

  base::IoCount Read(std::span<uint8_t> buffer) override {
    ++reads;
    if (buffer.empty()) return {};  // nothing asked, nothing to report
    int64_t n = std::min<int64_t>(static_cast<int64_t>(buffer.size()), Size() - pos_);
    if (chunk_ > 0) n = std::min(n, chunk_);
    if (failAt_) n = std::min(n, std::max<int64_t>(*failAt_ - pos_, 0));
    if (n <= 0) {
      if (failAt_ && pos_ >= *failAt_) return {0, base::Error::IOError("read failed")};
      return {0, base::Error::EndOfData()};
    }
    std::memcpy(buffer.data(), data_.data() + pos_, static_cast<size_t>(n));
    pos_ += n;
    return {n, {}};
  }

  base::Result<int64_t> Seek(int64_t offset, int whence) override {
    int64_t base = whence == base::kSeekStart ? 0 : whence == base::kSeekCurrent ? pos_ : Size();
    if (base + offset < 0)
      return std::unexpected(base::Error::InvalidArgument("negative position"));
    pos_ = base + offset;
    return pos_;
  }

  int64_t Size() const { return static_cast<int64_t>(data_.size()); }

  int reads = 0;

 private:
  std::vector<uint8_t> data_;
  int64_t pos_ = 0;
  int64_t chunk_;
  std::optional<int64_t> failAt_;
};

// An in-memory WriteSeeker that grows as written. `maxPerWrite` makes a write take at most that
// many bytes without an error (a short write); `failAfter` makes writes fail once that many bytes
// have been written in total; `failSeek` makes every seek fail. `writes` holds the size of every
// write asked for, in order.
class MemoryWriter : public base::WriteSeeker {
 public:
  base::IoCount Write(std::span<const uint8_t> bytes) override {
    int64_t n = static_cast<int64_t>(bytes.size());
    writes.push_back(n);
    if (maxPerWrite) n = std::min(n, *maxPerWrite);
    base::Status status;
    if (failAfter && written + n > *failAfter) {
      n = std::max<int64_t>(*failAfter - written, 0);
      status = std::unexpected(base::Error::IOError("disk full"));
    }
    if (pos_ + n > static_cast<int64_t>(data.size())) data.resize(static_cast<size_t>(pos_ + n));
    std::copy_n(bytes.begin(), n, data.begin() + pos_);
    pos_ += n;
    written += n;
    return {n, std::move(status)};
  }

  base::Result<int64_t> Seek(int64_t offset, int whence) override {
    if (failSeek) return std::unexpected(base::Error::IOError("not seekable"));
    int64_t base = whence == base::kSeekStart     ? 0
                   : whence == base::kSeekCurrent ? pos_
                                                  : static_cast<int64_t>(data.size());
    pos_ = base + offset;
    return pos_;
  }

  int64_t pos() const { return pos_; }

  std::vector<uint8_t> data;
  int64_t written = 0;
  std::vector<int64_t> writes;
  std::optional<int64_t> maxPerWrite;
  std::optional<int64_t> failAfter;
  bool failSeek = false;

 private:
  int64_t pos_ = 0;
};

}  // namespace zsync::tests
