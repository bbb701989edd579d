/*
 * Implements a buffered, seekable reader over a local file. Open retries open(2) on EINTR and
 * gives the descriptor to a FileReader, which closes it when destroyed. Read hands out buffered
 * bytes and refills the buffer with one pread at filePos_ only once the buffer is used up;
 * requests at least as large as the buffer go straight into the caller's span. Seek works out the
 * logical position from filePos_ and the unread buffered bytes, and keeps the buffer when the
 * target falls inside it. getFileSize stats a path without any reader.
 */
#include "zsync/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/system_error.h"

namespace zsync {

base::Result<std::unique_ptr<FileReader>> FileReader::Open(const std::string& path,
                                                           size_t bufferSize) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(base::SystemError("open", path, errno));
  return std::unique_ptr<FileReader>(new FileReader(fd, path, bufferSize));
}

FileReader::FileReader(int fd, std::string path, size_t bufferSize)
    : fd_(fd), path_(std::move(path)), buffer_(bufferSize) {}

FileReader::~FileReader() { ::close(fd_); }

base::Error FileReader::fileError(const char* op, int err) const {
  return base::SystemError(op, path_, err);
}

int64_t FileReader::readFromFile(uint8_t* dst, size_t n) {
  ssize_t got;
  do {
    ++systemReads_;
    // pread at an explicit offset never uses the descriptor's own offset, so Seek only has to
    // change filePos_.
    got = ::pread(fd_, dst, n, filePos_);
  } while (got < 0 && errno == EINTR);
  // Only a positive count moves the position; 0 (end of file) and -1 leave it where it was.
  if (got > 0) filePos_ += got;
  return got;
}

base::IoCount FileReader::Read(std::span<uint8_t> out) {
  if (out.empty()) return {};
  // The buffer is refilled only when every buffered byte has been handed out, so no unread byte is
  // thrown away.
  if (bufPos_ == bufLen_) {
    bufPos_ = bufLen_ = 0;
    // Large reads skip the buffer; they gain nothing from the extra copy.
    if (out.size() >= buffer_.size()) {
      int64_t got = readFromFile(out.data(), out.size());
      if (got < 0) return {0, fileError("read", errno)};
      if (got == 0) return {0, base::Error::EndOfData()};
      return {got, {}};
    }
    int64_t got = readFromFile(buffer_.data(), buffer_.size());
    if (got < 0) return {0, fileError("read", errno)};
    if (got == 0) return {0, base::Error::EndOfData()};
    bufLen_ = static_cast<size_t>(got);
  }
  // A Read can return fewer bytes than asked, with no second system call. For example, 10 bytes
  // left in the buffer and 100 asked gives 10.
  size_t n = std::min(out.size(), bufLen_ - bufPos_);
  std::memcpy(out.data(), buffer_.data() + bufPos_, n);
  bufPos_ += n;
  return {static_cast<int64_t>(n), {}};
}

base::Result<int64_t> FileReader::Seek(int64_t offset, int whence) {
  int64_t bufferStart = filePos_ - static_cast<int64_t>(bufLen_);
  // For example, filePos_ 65536, bufLen_ 65536 and bufPos_ 100 put the buffer's start at 0 and the
  // logical position at 100.
  int64_t position = filePos_ - static_cast<int64_t>(bufLen_ - bufPos_);
  int64_t target;
  switch (whence) {
    case base::kSeekStart:
      target = offset;
      break;
    case base::kSeekCurrent:
      target = position + offset;
      break;
    case base::kSeekEnd: {
      struct stat st;
      if (::fstat(fd_, &st) != 0) return std::unexpected(fileError("seek", errno));
      target = st.st_size + offset;
      break;
    }
    default:
      return std::unexpected(base::Error::InvalidArgument("seek " + path_ + ": invalid whence"));
  }
  if (target < 0) return std::unexpected(fileError("seek", EINVAL));
  // A seek within the buffered bytes keeps them.
  if (target >= bufferStart && target <= filePos_ && bufLen_ > 0) {
    // A target equal to filePos_ sets bufPos_ to bufLen_, so the next Read refills from there.
    bufPos_ = static_cast<size_t>(target - bufferStart);
    return target;
  }
  // The buffer is dropped. A target past the end of the file is accepted, and the next Read there
  // sees end of data.
  filePos_ = target;
  bufPos_ = bufLen_ = 0;
  return target;
}

base::Result<int64_t> getFileSize(const std::string& filePath) {
  struct stat st;
  if (::stat(filePath.c_str(), &st) != 0)
    return std::unexpected(base::SystemError("stat", filePath, errno));
  return static_cast<int64_t>(st.st_size);
}

}  // namespace zsync
