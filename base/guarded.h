#pragma once

#include <exception>
#include <expected>

#include "base/error.h"

namespace base {

// Runs `f`, which returns a Result or a Status, turning an exception it throws (a thread that
// cannot be started, memory) into an I/O error, so every failure reaches the caller as a value.
template <class F>
auto Guarded(F f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::exception& e) {
    return std::unexpected(Error::IOError(e.what()));
  } catch (...) {
    return std::unexpected(Error::IOError("unknown failure"));
  }
}

}  // namespace base
