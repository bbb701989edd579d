/*
 * Points a descriptor at a temporary file with dup2 and keeps a duplicate of the original. Take
 * restores the original once, reads the file back, and later calls only return the stored text.
 */
#include "testsupport/captured_output.h"

#include <unistd.h>

namespace testsupport {

CapturedOutput::CapturedOutput(int fd) : fd_(fd), file_(std::tmpfile()), saved_(dup(fd)) {
  dup2(fileno(file_), fd_);
}

CapturedOutput::~CapturedOutput() { Take(); }

std::string CapturedOutput::Take() {
  if (saved_ < 0) return text_;
  dup2(saved_, fd_);
  close(saved_);
  saved_ = -1;
  std::rewind(file_);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) text_.append(buf, n);
  std::fclose(file_);
  return text_;
}

}  // namespace testsupport
