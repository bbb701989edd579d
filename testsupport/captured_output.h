#pragma once

#include <cstdio>
#include <string>

namespace testsupport {

// Captures what is written to descriptor `fd` (1 or 2, say) from construction until Take() or
// the end of the object, whichever comes first.
class CapturedOutput {
 public:
  explicit CapturedOutput(int fd);
  ~CapturedOutput();
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  // Gives the descriptor back and returns what was written; later calls return the same text.
  std::string Take();

 private:
  int fd_;
  std::FILE* file_;
  int saved_;
  std::string text_;
};

}  // namespace testsupport
