#pragma once

#include <string>
#include <thread>

namespace testsupport {

// A pseudo-terminal for a child's standard stream. What the child writes to it is read on a
// thread of its own, so that a child drawing much to it never blocks on a full terminal.
class PseudoTerminal {
 public:
  // `columns` 0 leaves the terminal's size unset. Throws when no terminal can be opened.
  explicit PseudoTerminal(int columns = 0);
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  // The child's end, to hand to a child as a standard stream.
  int fd() const { return child_; }
  // Closes our copy of the child's end and returns everything written to the terminal, once
  // the last holder of the child's end is gone.
  std::string Finish();

 private:
  int ours_ = -1;
  int child_ = -1;
  std::string written_;
  std::thread reader_;
};

}  // namespace testsupport
