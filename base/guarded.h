#pragma once

#include <exception>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace base {

// Runs `f`, which returns a Result or a Status, turning an exception it throws (a thread that
// cannot be started, memory) into an I/O error worded `prefix` and the exception's text, so
// every failure reaches the caller as a value.
template <class F>
auto Guarded(std::string_view prefix, F f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::exception& e) {
    return std::unexpected(Error::IOError(std::string(prefix) + e.what()));
  } catch (...) {
    return std::unexpected(Error::IOError(std::string(prefix) + "unknown failure"));
  }
}

template <class F>
auto Guarded(F f) -> decltype(f()) {
  return Guarded("", std::move(f));
}

}  // namespace base
