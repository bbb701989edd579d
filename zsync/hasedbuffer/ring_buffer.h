#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "base/io.h"

namespace zsync::hasedbuffer {

// Fixed-capacity byte ring: bytes enter after the newest and leave from the oldest. The storage is
// allocated once, at construction. Not for concurrent use.
class RingBuffer {
 public:
  explicit RingBuffer(int64_t capacity);

  void Reset();
  int64_t Len() const { return len_; }
  int64_t Cap() const { return static_cast<int64_t>(storage_.size()); }
  int64_t Free() const { return Cap() - len_; }

  // Reads from `input` into the free space until the ring is full, the input ends or the input
  // fails (base::ReadUntilFull: a read of nothing is the end). The end of input is no failure:
  // the status then stays success.
  base::IoCount Fill(base::Reader& input);
  // Appends up to `n` zero bytes, as far as there is room.
  void FillZeros(int64_t n);

  // Preconditions: the ring is not empty.
  uint8_t Oldest() const { return storage_[head_]; }
  uint8_t Newest() const { return storage_[wrap(head_ + len_ - 1)]; }
  void DropOldest();
  // Drops the oldest byte and appends `c` in its place; returns the byte dropped. Inline: the
  // block search calls it once per byte of the seed. Precondition: the ring is full.
  uint8_t Rotate(uint8_t c) {
    uint8_t dropped = storage_[head_];
    storage_[head_] = c;
    head_ = wrap(head_ + 1);
    return dropped;
  }

  // The bytes from the oldest to the newest; the second span is empty unless they wrap.
  std::pair<std::span<const uint8_t>, std::span<const uint8_t>> Spans() const;

  template <class F>
  void ForEach(F&& f) const {
    auto [first, second] = Spans();
    for (uint8_t c : first) f(c);
    for (uint8_t c : second) f(c);
  }

 private:
  // Positions stay below twice the capacity, so one subtraction wraps them (no division on the
  // per-byte path).
  int64_t wrap(int64_t i) const { return i >= Cap() ? i - Cap() : i; }
  // The free space just after the newest byte, up to the end of the storage.
  std::span<uint8_t> writableSpan();

  std::vector<uint8_t> storage_;
  int64_t head_ = 0;
  int64_t len_ = 0;
};

}  // namespace zsync::hasedbuffer
