#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

namespace zsync {

// A queue without buffer: Send waits until a receiver has taken the item. Closed once by the
// producing side when it has nothing more; cancelled by the receiving side when it stops taking
// items early, which releases every waiting sender. Safe for any number of senders and receivers.
template <class T>
class HandOffQueue {
 public:
  // Returns true once a receiver has taken `item`; false when the queue was cancelled first.
  bool Send(T item) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !slot_ || cancelled_; });
    if (cancelled_) return false;
    slot_ = std::move(item);
    uint64_t ticket = ++put_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return taken_ >= ticket || cancelled_; });
    return taken_ >= ticket;
  }

  // The next item; nothing once the queue is closed and empty, or cancelled.
  std::optional<T> Receive() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return slot_ || closed_ || cancelled_; });
    if (!slot_ || cancelled_) return std::nullopt;
    std::optional<T> item = std::move(slot_);
    slot_.reset();
    ++taken_;
    cv_.notify_all();
    return item;
  }

  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

  void Cancel() {
    std::lock_guard lock(mu_);
    cancelled_ = true;
    slot_.reset();
    cv_.notify_all();
  }

  bool Cancelled() const {
    std::lock_guard lock(mu_);
    return cancelled_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::optional<T> slot_;
  uint64_t put_ = 0;
  uint64_t taken_ = 0;
  bool closed_ = false;
  bool cancelled_ = false;
};

}  // namespace zsync
