/*
 * Prints the encoders' timing and failure lines. EncodeTimer reads the system clock at
 * construction and in report only when DEBUG is set, so with DEBUG off a timer costs no clock
 * reads.
 */
#include "depthwell/encode_report.h"

#include <cstdint>
#include <iostream>
#include <string>

#include "depthwell/debug.h"

EncodeTimer::EncodeTimer() {
  if (DEBUG) start_ = std::chrono::system_clock::now();
}

void EncodeTimer::report(std::string_view label) const {
  if (!DEBUG) return;
  const auto elapsed = std::chrono::system_clock::now() - start_;
  const std::int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  // One write per line keeps lines of concurrent requests whole.
  std::string line(label);
  line += std::to_string(ms);
  line += "ms\n";
  std::cout << line;
}

// Unlike report, this prints whether or not DEBUG is set, and it flushes at once.
void reportEncodeFailure(std::string_view line) {
  std::string whole(line);
  whole += '\n';
  std::cerr << whole << std::flush;
}
