#pragma once

#include <atomic>
#include <optional>
#include <utility>

namespace zsync {

// A queue without buffer between any number of senders and one receiver: Send waits until the
// receiver has taken the item. Closed once by the producing side when no sender is left;
// cancelled by the receiving side when it stops taking items early, which releases every
// waiting sender.
//
// One item is in flight at a time, guarded by one atomic state. A hand-over costs a few atomic
// operations while both sides run; a waiter spins briefly before it sleeps on the state.
template <class T>
class HandOffQueue {
 public:
  // Returns true once the receiver has taken `item`; false when the queue was cancelled first.
  bool Send(T item) {
    int s = state_.load(std::memory_order_acquire);
    while (true) {
      if (s == kCancelled || s == kClosed) return false;
      if (s == kEmpty) {
        if (state_.compare_exchange_weak(s, kWriting, std::memory_order_acquire)) break;
        continue;  // s now holds the state that won; look at it again
      }
      s = WaitWhile(s);
    }
    slot_ = std::move(item);
    uint64_t ticket = ++sent_;
    if (!Transition(kWriting, kFull)) return false;
    int now = WaitWhile(kFull);
    if (now == kTaken) Transition(kTaken, kEmpty);
    // A cancel may replace kTaken before this sender saw it; the count tells.
    return taken_.load(std::memory_order_acquire) >= ticket;
  }

  // The next item; nothing once the queue is closed (and so empty), or cancelled.
  std::optional<T> Receive() {
    int s = state_.load(std::memory_order_acquire);
    while (true) {
      if (s == kFull) {
        std::optional<T> item = std::move(slot_);
        taken_.fetch_add(1, std::memory_order_release);
        if (!Transition(kFull, kTaken)) return std::nullopt;
        return item;
      }
      if (s == kClosed || s == kCancelled) return std::nullopt;
      s = WaitWhile(s);
    }
  }

  // Called once no sender is left.
  void Close() { Transition(kEmpty, kClosed); }

  void Cancel() {
    state_.store(kCancelled, std::memory_order_release);
    state_.notify_all();
  }

 private:
  enum : int { kEmpty, kWriting, kFull, kTaken, kClosed, kCancelled };
  static constexpr int kSpins = 2000;

  bool Transition(int from, int to) {
    if (!state_.compare_exchange_strong(from, to, std::memory_order_acq_rel)) return false;
    state_.notify_all();
    return true;
  }

  // Waits until the state is no longer `s`; returns the new state.
  int WaitWhile(int s) {
    for (int i = 0; i < kSpins; ++i) {
      int now = state_.load(std::memory_order_acquire);
      if (now != s) return now;
      Pause();
    }
    state_.wait(s, std::memory_order_acquire);
    return state_.load(std::memory_order_acquire);
  }

  static void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }

  std::atomic<int> state_{kEmpty};
  std::optional<T> slot_;  // written by the sender holding kWriting, read by the receiver at kFull
  uint64_t sent_ = 0;      // items put in the slot; changed only by the sender holding kWriting
  std::atomic<uint64_t> taken_{0};
};

}  // namespace zsync
