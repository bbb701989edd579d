#pragma once

#include <utility>

namespace base {

// Runs an action when the scope ends, on every way out. Guards run in reverse order of their
// declaration, like any other destructors.
template <class F>
class ScopeGuard {
 public:
  explicit ScopeGuard(F f) : f_(std::move(f)) {}
  ~ScopeGuard() { f_(); }
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;

 private:
  F f_;
};

}  // namespace base
