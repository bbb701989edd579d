#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zsync {

// Counts running workers; Wait returns once every one has called Done.
class WaitGroup {
 public:
  void Add(int64_t n) {
    std::lock_guard lock(mu_);
    count_ += n;
    if (count_ <= 0) cv_.notify_all();
  }
  void Done() { Add(-1); }
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return count_ <= 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int64_t count_ = 0;
};

}  // namespace zsync
