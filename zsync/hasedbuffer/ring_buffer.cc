#include "zsync/hasedbuffer/ring_buffer.h"

#include <algorithm>
#include <cstring>

#include "base/read_at_least.h"

namespace zsync::hasedbuffer {

RingBuffer::RingBuffer(int64_t capacity)
    : storage_(static_cast<size_t>(std::max<int64_t>(capacity, 0))) {}

void RingBuffer::Reset() {
  head_ = 0;
  len_ = 0;
}

std::span<uint8_t> RingBuffer::writableSpan() {
  if (Free() == 0) return {};
  int64_t tail = wrap(head_ + len_);
  // Free space runs from the tail to the end of the storage, or, once wrapped, to the head.
  int64_t end = tail >= head_ ? Cap() : head_;
  int64_t n = end - tail;
  return {storage_.data() + tail, static_cast<size_t>(n)};
}

base::IoCount RingBuffer::Fill(base::Reader& input) {
  base::IoCount result;
  // The free space is at most two spans: after the newest byte, then from the storage's start.
  while (Free() > 0) {
    base::IoCount r = base::ReadUntilFull(input, writableSpan());
    len_ += r.count;
    result.count += r.count;
    if (!r.status) {
      if (!r.status.error().IsEndOfData()) result.status = std::move(r.status);
      break;
    }
  }
  return result;
}

void RingBuffer::FillZeros(int64_t n) {
  n = std::min(n, Free());
  while (n > 0) {
    std::span<uint8_t> dst = writableSpan();
    int64_t k = std::min<int64_t>(n, static_cast<int64_t>(dst.size()));
    std::memset(dst.data(), 0, static_cast<size_t>(k));
    len_ += k;
    n -= k;
  }
}

void RingBuffer::DropOldest() {
  if (len_ == 0) return;
  head_ = wrap(head_ + 1);
  --len_;
}

std::pair<std::span<const uint8_t>, std::span<const uint8_t>> RingBuffer::Spans() const {
  if (len_ == 0) return {};
  int64_t firstLen = std::min(len_, Cap() - head_);
  std::span<const uint8_t> first{storage_.data() + head_, static_cast<size_t>(firstLen)};
  std::span<const uint8_t> second{storage_.data(), static_cast<size_t>(len_ - firstLen)};
  return {first, second};
}

}  // namespace zsync::hasedbuffer
