#pragma once

#include <chrono>
#include <string_view>

// Times one encoding when DEBUG is set; without it, reads no clock and prints nothing.
class EncodeTimer {
 public:
  EncodeTimer();

  // Prints `label`, the whole milliseconds since construction and "ms" on
  // standard output, without flushing. Call only after a successful encoding.
  void report(std::string_view label) const;

 private:
  std::chrono::system_clock::time_point start_;
};

// Writes one failure line on standard error and flushes it.
void reportEncodeFailure(std::string_view line);
