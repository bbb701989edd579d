#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

namespace zsync {

// A queue without buffer: Send waits until a receiver has taken the item. Closed once by the
// producing side when it has nothing more; cancelled by the receiving side when it stops taking
// items early, which releases every waiting sender. Safe for any number of senders and receivers.
//
// A hand-over is two waits (the receiver's for an item, the sender's for it to be taken), each
// usually short; a waiter spins briefly before it sleeps, which saves two thread wake-ups per item.
template <class T>
class HandOffQueue {
 public:
  // Returns true once a receiver has taken `item`; false when the queue was cancelled first.
  bool Send(T item) {
    std::unique_lock lock(mu_);
    Wait(lock, slotFree_, [&] { return !slot_ || cancelled_; });
    if (cancelled_) return false;
    slot_ = std::move(item);
    uint64_t ticket = ++put_;
    Changed();
    itemReady_.notify_one();
    Wait(lock, itemTaken_, [&] { return taken_ >= ticket || cancelled_; });
    return taken_ >= ticket;
  }

  // The next item; nothing once the queue is closed and empty, or cancelled.
  std::optional<T> Receive() {
    std::unique_lock lock(mu_);
    Wait(lock, itemReady_, [&] { return slot_ || closed_ || cancelled_; });
    if (!slot_ || cancelled_) return std::nullopt;
    std::optional<T> item = std::move(slot_);
    slot_.reset();
    ++taken_;
    Changed();
    itemTaken_.notify_all();
    slotFree_.notify_one();
    return item;
  }

  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    Changed();
    itemReady_.notify_all();
  }

  void Cancel() {
    std::lock_guard lock(mu_);
    cancelled_ = true;
    slot_.reset();
    Changed();
    slotFree_.notify_all();
    itemReady_.notify_all();
    itemTaken_.notify_all();
  }

 private:
  static constexpr int kSpins = 4000;

  void Changed() { changes_.fetch_add(1, std::memory_order_release); }

  template <class Pred>
  void Wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Pred ready) {
    if (ready()) return;
    for (int spins = 0; spins < kSpins;) {
      uint64_t seen = changes_.load(std::memory_order_acquire);
      lock.unlock();
      while (changes_.load(std::memory_order_acquire) == seen && ++spins < kSpins) Pause();
      lock.lock();
      if (ready()) return;
    }
    cv.wait(lock, ready);
  }

  static void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }

  std::mutex mu_;
  std::condition_variable slotFree_;
  std::condition_variable itemReady_;
  std::condition_variable itemTaken_;
  std::atomic<uint64_t> changes_{0};
  std::optional<T> slot_;
  uint64_t put_ = 0;
  uint64_t taken_ = 0;
  bool closed_ = false;
  bool cancelled_ = false;
};

}  // namespace zsync
