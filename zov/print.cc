#include "zov/print.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace zov {

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing would take nothing the next time either.
    if (n <= 0) return;
    text.remove_prefix(n);
  }
}

void Print(std::string_view text) { WriteAll(STDOUT_FILENO, text); }

void PrintError(std::string_view text) {
  std::string line(text);
  line += '\n';
  WriteAll(STDERR_FILENO, line);
}

void PrintLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  Print(line);
}

}  // namespace zov
