/*
 * Opens a pseudo-terminal pair and drains our end into written_ on a thread of its own. Finish
 * closes the child's end and joins that thread before returning written_, so the text is never
 * read while the thread still appends to it.
 */
#include "testsupport/pseudo_terminal.h"

#include <pty.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace testsupport {

PseudoTerminal::PseudoTerminal(int columns) {
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = 24;
  if (openpty(&ours_, &child_, nullptr, nullptr, columns > 0 ? &size : nullptr) != 0) {
    throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
  }
  reader_ = std::thread([this] {
    char buffer[4096];
    ssize_t n;
    // Ends with EIO once no one holds the child's end any more.
    while ((n = read(ours_, buffer, sizeof buffer)) > 0) written_.append(buffer, n);
  });
}

PseudoTerminal::~PseudoTerminal() { Finish(); }

std::string PseudoTerminal::Finish() {
  // Our copy must close first, or the reader never sees EIO and the join below never returns.
  if (child_ >= 0) close(child_);
  child_ = -1;
  if (reader_.joinable()) reader_.join();
  if (ours_ >= 0) close(ours_);
  ours_ = -1;
  return written_;
}

}  // namespace testsupport
