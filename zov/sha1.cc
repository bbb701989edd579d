#include "zov/sha1.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace zov {
namespace {

zsync::Error SystemError(std::string_view op, const std::string& path, int err) {
  return zsync::Error(std::string(op) + " " + path + ": " + strerror(err));
}

}  // namespace

zsync::Result<std::string> GetSHA1(const std::string& filePath) {
  int fd = open(filePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(SystemError("open", filePath, errno));
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  zsync::Result<std::string> sum = GetSHA1(fd, filePath);
  close(fd);
  return sum;
}

zsync::Result<std::string> GetSHA1(int fd, const std::string& name) {
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) != 1) {
    return std::unexpected(zsync::Error("SHA-1 not available"));
  }
  std::vector<unsigned char> buffer(1 << 20);
  for (off_t offset = 0;;) {
    ssize_t n = pread(fd, buffer.data(), buffer.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(SystemError("read", name, errno));
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), n);
    offset += n;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);

  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0xF];
  }
  return text;
}

}  // namespace zov
