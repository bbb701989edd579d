#include "zsync/http/bounds.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zsync/http/quote.h"

namespace zsync::http {

namespace {

// A day: far beyond any useful bound, and far from overflowing a clock's count.
constexpr long kMaxSeconds = 86400;

}  // namespace

std::chrono::seconds BoundFromEnvironment(const char* name, std::chrono::seconds fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  const char* end = text + std::strlen(text);
  long value = 0;
  // from_chars alone would take a sign; only digits are seconds here.
  if (*text >= '0' && *text <= '9') {
    auto [at, error] = std::from_chars(text, end, value);
    if (error == std::errc() && at == end && value >= 1 && value <= kMaxSeconds) {
      return std::chrono::seconds(value);
    }
  }
  const std::string warning = "Warning: " + std::string(name) + "=" + Quote(text) +
                              " is not a whole number of seconds from 1 to " +
                              std::to_string(kMaxSeconds) + "; the bound stays at " +
                              std::to_string(fallback.count()) + " s\n";
  std::fwrite(warning.data(), 1, warning.size(), stderr);
  return fallback;
}

const Bounds& DefaultBounds() {
  static const Bounds bounds = [] {
    Bounds b;
    b.connect = BoundFromEnvironment("ZSYNC_HTTP_CONNECT_TIMEOUT", b.connect);
    b.stall = BoundFromEnvironment("ZSYNC_HTTP_STALL_TIMEOUT", b.stall);
    return b;
  }();
  return bounds;
}

}  // namespace zsync::http
