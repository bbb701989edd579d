#pragma once

#include <cstdint>
#include <span>
#include <utility>

#include "base/error.h"

namespace base {

enum Whence : int { kSeekStart = 0, kSeekCurrent = 1, kSeekEnd = 2 };

// Outcome of one read or write: bytes moved and, possibly at the same time, a failure or the
// end of data.
struct IoCount {
  IoCount() = default;
  IoCount(int64_t n) : count(n) {}
  IoCount(int64_t n, Error failure) : count(n), status(std::unexpected(std::move(failure))) {}
  IoCount(int64_t n, Status outcome) : count(n), status(std::move(outcome)) {}

  int64_t count = 0;
  Status status;  // the end of data is a failure of kind EndOfData
};

// A byte source. Reading at the end gives count 0 and Error::EndOfData().
class Reader {
 public:
  virtual ~Reader() = default;
  virtual IoCount Read(std::span<uint8_t> buffer) = 0;
};

// A byte source that can also seek.
class ReadSeeker : public Reader {
 public:
  virtual Result<int64_t> Seek(int64_t offset, int whence) = 0;
};

// A byte sink that can also seek. A write that moves fewer bytes than given carries an error.
class WriteSeeker {
 public:
  virtual ~WriteSeeker() = default;
  virtual IoCount Write(std::span<const uint8_t> bytes) = 0;
  virtual Result<int64_t> Seek(int64_t offset, int whence) = 0;
};

}  // namespace base
