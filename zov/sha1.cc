#include "zov/sha1.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <span>
#include <vector>

#include "base/sha1.h"
#include "base/system_error.h"

namespace zov {

// Hashes a file's content with SHA-1, reading it in 1 MiB pieces at explicit offsets. The path
// overload opens the file, hints sequential reading and hands the descriptor to the other
// overload.
base::Result<std::string> GetSHA1(const std::string& filePath) {
  int fd = open(filePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(base::SystemError("open", filePath, errno));
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  base::Result<std::string> sum = GetSHA1(fd, filePath);
  // The descriptor is closed on success and on read failure alike.
  close(fd);
  return sum;
}

base::Result<std::string> GetSHA1(int fd, const std::string& name) {
  base::Sha1 sha1;
  std::vector<uint8_t> buffer(1 << 20);
  for (off_t offset = 0;;) {
    // pread from offset 0 ignores the descriptor's position and leaves it unchanged. A read
    // interrupted by a signal is retried, and a read of 0 bytes ends the loop.
    ssize_t n = pread(fd, buffer.data(), buffer.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(base::SystemError("read", name, errno));
    }
    if (n == 0) break;
    sha1.Update(std::span(buffer.data(), static_cast<size_t>(n)));
    offset += n;
  }
  return sha1.HexDigest();
}

}  // namespace zov
