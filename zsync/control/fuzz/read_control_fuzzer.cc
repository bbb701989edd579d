// Feeds arbitrary bytes to the control-file reader: it must return a control record or an
// error, never crash or hang.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "zsync/control/control.h"

namespace {

// Serves the input in pieces of varying size, as a network body would arrive.
class PieceReader : public base::Reader {
 public:
  PieceReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  base::IoCount Read(std::span<uint8_t> buffer) override {
    if (pos_ == size_) return {0, base::Error::EndOfData()};
    size_t n = std::min({buffer.size(), size_ - pos_, size_t{1} + (pos_ * 7919) % 5000});
    std::copy_n(data_ + pos_, n, buffer.data());
    pos_ += n;
    return {static_cast<int64_t>(n), {}};
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PieceReader reader(data, size);
  auto control = zsync::control::ReadControl(reader);
  if (control && control->ChecksumIndex) {
    // Look every record up again, as the block search would.
    std::array<uint8_t, 16> digest{};
    for (uint64_t i = 0; i < 4; ++i) {
      std::array<uint8_t, 4> chk = {uint8_t(i), uint8_t(i * 3), uint8_t(i * 5), uint8_t(i * 7)};
      control->ChecksumIndex->FindStrongChecksum2(digest,
                                                  control->ChecksumIndex->FindWeakChecksum2(chk));
    }
  }
  return 0;
}
