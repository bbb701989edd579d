/*
 * Turns a failed system call's name, path and errno into an Error, NotFound for ENOENT and an I/O
 * error otherwise.
 */
#include "base/system_error.h"

#include <cerrno>
#include <cstring>

namespace base {

Error SystemError(std::string_view op, const std::string& path, int err) {
  std::string text = std::string(op) + " " + path + ": " + std::strerror(err);
  if (err == ENOENT) return Error::NotFound(std::move(text));
  return Error::IOError(std::move(text));
}

}  // namespace base
