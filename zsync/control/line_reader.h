#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/io.h"

namespace zsync::control {

// A buffered reader that gives lines and then plain bytes from the same buffer, so the bytes
// read ahead past the last header line are not lost.
class LineReader : public base::Reader {
 public:
  explicit LineReader(base::Reader& input) : input_(input) {}

  // The next line up to and including its line feed. At the end of input (or on a failure) the
  // error is returned and a partial last line is dropped.
  base::Result<std::string> ReadLine();

  base::IoCount Read(std::span<uint8_t> buffer) override;

 private:
  // Refills an empty buffer; returns the input's end or failure, if any.
  base::Status fill();

  base::Reader& input_;
  std::array<uint8_t, 4096> buf_{};
  size_t begin_ = 0;
  size_t end_ = 0;
  base::Status
      pending_;  // the end or failure the input reported, given out once the buffer is empty
};

}  // namespace zsync::control
