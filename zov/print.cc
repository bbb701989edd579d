#include "zov/print.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace zov {

void Print(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(n);
  }
}

void PrintError(std::string_view text) {
  std::string line(text);
  line += '\n';
  for (std::string_view rest = line; !rest.empty();) {
    ssize_t n = write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    rest.remove_prefix(n);
  }
}

void PrintLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  Print(line);
}

}  // namespace zov
