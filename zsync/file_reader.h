#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/io.h"

namespace zsync {

// A read handle on a local file with a read buffer of its own, so that reading a byte at a time
// costs a memory copy rather than a system call. Not for concurrent use.
class FileReader : public base::ReadSeeker {
 public:
  static constexpr size_t kBufferSize = 64 * 1024;

  // Fails with "open <path>: <reason>". A `bufferSize` of 0 reads straight from the file, for
  // callers that read whole blocks at scattered offsets.
  static base::Result<std::unique_ptr<FileReader>> Open(const std::string& path,
                                                        size_t bufferSize = kBufferSize);
  ~FileReader() override;

  base::IoCount Read(std::span<uint8_t> buffer) override;
  base::Result<int64_t> Seek(int64_t offset, int whence) override;

  // Takes the next byte if it is already buffered: a byte-at-a-time reader's way around the
  // virtual Read. False when the buffer is used up; Read then refills it.
  bool TakeBufferedByte(uint8_t& c) {
    if (bufPos_ == bufLen_) return false;
    c = buffer_[bufPos_++];
    return true;
  }

  // Number of read system calls made so far.
  int64_t SystemReads() const { return systemReads_; }

 private:
  FileReader(int fd, std::string path, size_t bufferSize);
  // One pread(2) at filePos_, retried on EINTR; -1 on failure with errno set.
  int64_t readFromFile(uint8_t* dst, size_t n);
  base::Error fileError(const char* op, int err) const;

  int fd_;
  std::string path_;
  std::vector<uint8_t> buffer_;
  size_t bufPos_ = 0;
  size_t bufLen_ = 0;
  int64_t filePos_ = 0;  // file offset just past the buffered bytes; seeks cost no system call
  int64_t systemReads_ = 0;
};

// The size the file system reports for `filePath` (symbolic links followed); fails with
// "stat <path>: <reason>".
base::Result<int64_t> getFileSize(const std::string& filePath);

}  // namespace zsync
