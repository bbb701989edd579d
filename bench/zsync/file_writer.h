#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "zsync/io.h"

namespace zsync::bench {

// The output of a transfer: a plain file written and positioned with system calls.
class FileWriter : public WriteSeeker {
 public:
  explicit FileWriter(const std::string& path) : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {}
  ~FileWriter() override {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  IoCount Write(std::span<const uint8_t> bytes) override {
    int64_t total = 0;
    while (total < static_cast<int64_t>(bytes.size())) {
      ssize_t n = ::write(fd_, bytes.data() + total, bytes.size() - static_cast<size_t>(total));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return {total, Error(std::string("write: ") + std::strerror(errno))};
      total += n;
    }
    return {total, std::nullopt};
  }

  Result<int64_t> Seek(int64_t offset, int whence) override {
    off_t at = ::lseek(fd_, offset, whence);
    if (at < 0) return std::unexpected(Error(std::string("seek: ") + std::strerror(errno)));
    return at;
  }

 private:
  int fd_;
};

}  // namespace zsync::bench
