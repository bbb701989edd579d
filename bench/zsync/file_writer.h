/*
 * A write-only output file that keeps its own position and writes there with pwrite, so a seek
 * only changes a counter, or reads the size with fstat for seeks from the end. The constructor
 * opens and truncates the file, callers check ok() before writing, and the destructor closes the
 * descriptor.
 */
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/io.h"

namespace zsync::bench {

// The output of a transfer: a plain file. Writes go to the tracked position with pwrite, so a
// seek costs no system call.
class FileWriter : public base::WriteSeeker {
 public:
  explicit FileWriter(const std::string& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {}
  ~FileWriter() override {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  // Loops because pwrite may write fewer bytes than asked, and retries after EINTR. On an error or
  // a zero-byte write, the position still moves past what was written. For example, 10 bytes with
  // 6 written before a failure moves pos_ by 6 and returns {6, error}.
  base::IoCount Write(std::span<const uint8_t> bytes) override {
    int64_t total = 0;
    while (total < static_cast<int64_t>(bytes.size())) {
      ssize_t n = ::pwrite(fd_, bytes.data() + total, bytes.size() - static_cast<size_t>(total),
                           pos_ + total);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        pos_ += total;
        return {total, base::Error::IOError(std::string("write: ") + std::strerror(errno))};
      }
      total += n;
    }
    pos_ += total;
    return {total, {}};
  }

  // Offsets count from zero, from pos_ for kSeekCurrent, or from the file size for kSeekEnd. A
  // negative result is refused and pos_ stays as it was. A position past the end is accepted, and
  // pwrite there leaves the gap reading as zeros.
  base::Result<int64_t> Seek(int64_t offset, int whence) override {
    int64_t base = 0;
    if (whence == base::kSeekCurrent) base = pos_;
    if (whence == base::kSeekEnd) {
      struct stat st;
      if (::fstat(fd_, &st) != 0)
        return std::unexpected(base::Error::IOError(std::string("seek: ") + std::strerror(errno)));
      base = st.st_size;
    }
    if (base + offset < 0)
      return std::unexpected(base::Error::InvalidArgument("seek: negative position"));
    pos_ = base + offset;
    return pos_;
  }

 private:
  int fd_;
  int64_t pos_ = 0;
};

}  // namespace zsync::bench
