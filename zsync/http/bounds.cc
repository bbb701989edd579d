/*
 * Reads the two bound variables once into a process-wide Bounds, keeping each default whose value
 * is no bound. BoundFromEnvironment parses one variable. environmentBounds runs it for both in a
 * function-local static initializer, so DefaultBounds and DefaultBoundsWarnings share the one
 * reading made at the first call of either. Errors are collected, never printed.
 */
#include "zsync/http/bounds.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "zsync/http/quote.h"

namespace zsync::http {

namespace {

// A day: far beyond any useful bound, and far from overflowing a clock's count.
constexpr long kMaxSeconds = 86400;

struct EnvironmentBounds {
  Bounds bounds;
  std::vector<base::Error> warnings;
};

const EnvironmentBounds& environmentBounds() {
  static const EnvironmentBounds read = [] {
    EnvironmentBounds r;
    for (auto [name, bound] : {std::pair{"ZSYNC_HTTP_CONNECT_TIMEOUT", &r.bounds.connect},
                               std::pair{"ZSYNC_HTTP_STALL_TIMEOUT", &r.bounds.stall}}) {
      // The current field, its struct default, is the fallback, so a bad value leaves it unchanged
      // and the error names it, e.g. "the bound stays at 60 s".
      auto seconds = BoundFromEnvironment(name, *bound);
      if (seconds) {
        *bound = *seconds;
      } else {
        r.warnings.push_back(std::move(seconds.error()));
      }
    }
    return r;
  }();
  return read;
}

}  // namespace

base::Result<std::chrono::seconds> BoundFromEnvironment(const char* name,
                                                        std::chrono::seconds fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  const char* end = text + std::strlen(text);
  long value = 0;
  // from_chars alone would take a sign; only digits are seconds here.
  if (*text >= '0' && *text <= '9') {
    auto [at, error] = std::from_chars(text, end, value);
    // at == end refuses trailing text such as "5s" or "5 ". A 26-digit value makes from_chars
    // report an out-of-range error instead of overflowing. "0" fails value >= 1.
    if (error == std::errc() && at == end && value >= 1 && value <= kMaxSeconds) {
      return std::chrono::seconds(value);
    }
  }
  return std::unexpected(base::Error::InvalidArgument(
      std::string(name) + "=" + Quote(text) + " is not a whole number of seconds from 1 to " +
      std::to_string(kMaxSeconds) + "; the bound stays at " + std::to_string(fallback.count()) +
      " s"));
}

const Bounds& DefaultBounds() { return environmentBounds().bounds; }

const std::vector<base::Error>& DefaultBoundsWarnings() { return environmentBounds().warnings; }

}  // namespace zsync::http
