#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>

namespace zsync {

// A queue without buffer between any number of senders and one receiver: Send waits until the
// receiver has taken the item. Closed once by the producing side when no sender is left;
// cancelled by the receiving side when it stops taking items early, which releases every
// waiting sender.
//
// Each waiting sender parks its item in a slot of its own, taken in ticket order, so that the
// receiver finds the next item ready instead of waiting for one sender to leave and the next to
// come in. Nothing is held beyond the items of senders that are still waiting for it to be taken.
// A waiter spins briefly on its own slot before it sleeps on it.
template <class T>
class HandOffQueue {
 public:
  HandOffQueue() {
    for (size_t i = 0; i < kSlots; ++i)
      slots_[i].seq.store(freeState(i), std::memory_order_relaxed);
  }

  // Returns true once the receiver has taken `item`; false when the queue was cancelled first.
  bool Send(T item) {
    if (cancelled_.load(std::memory_order_acquire)) return false;
    uint64_t ticket = nextTicket_.fetch_add(1, std::memory_order_relaxed);
    Slot& slot = slots_[ticket % kSlots];
    // Free for this ticket once the receiver has taken the item of the ticket kSlots before.
    if (!waitFor(slot, [ticket](uint64_t s) { return s == freeState(ticket); })) return false;
    slot.item = std::move(item);
    slot.seq.store(fullState(ticket), std::memory_order_seq_cst);
    if (receiverWaiting_.load(std::memory_order_seq_cst)) slot.seq.notify_all();
    if (waitFor(slot, [ticket](uint64_t s) { return s != fullState(ticket); })) return true;
    // Cancelled while the item waits: withdraw it, unless the receiver claims it first.
    uint64_t s = slot.seq.load(std::memory_order_acquire);
    while ((s & ~kWakeBit) == fullState(ticket)) {
      if (slot.seq.compare_exchange_weak(s, withdrawnState(ticket), std::memory_order_acq_rel))
        return false;
    }
    return true;
  }

  // The next item; nothing once the queue is closed (and so empty), or cancelled.
  std::optional<T> Receive() {
    Slot& slot = slots_[nextTake_ % kSlots];
    const uint64_t full = fullState(nextTake_);
    for (int i = 0;; ++i) {
      if (cancelled_.load(std::memory_order_acquire)) return std::nullopt;
      uint64_t s = slot.seq.load(std::memory_order_acquire);
      // Claimed before the item is moved out: the sender may withdraw it until then.
      if ((s & ~kWakeBit) == full &&
          slot.seq.compare_exchange_strong(s, claimedState(nextTake_), std::memory_order_acq_rel))
        break;
      // Every sender has left, so every item handed over has been taken.
      if (closed_.load(std::memory_order_acquire)) return std::nullopt;
      if (i < kSpins) {
        spinPause();
        continue;
      }
      receiverWaiting_.store(true, std::memory_order_seq_cst);
      if (slot.seq.load(std::memory_order_seq_cst) == s && (s & ~kWakeBit) != full)
        slot.seq.wait(s, std::memory_order_acquire);
      receiverWaiting_.store(false, std::memory_order_relaxed);
    }
    std::optional<T> item = std::move(slot.item);
    slot.item.reset();
    slot.seq.store(freeState(nextTake_ + kSlots), std::memory_order_release);
    slot.seq.notify_all();
    ++nextTake_;
    return item;
  }

  // Called once no sender is left.
  void Close() { wake(closed_); }

  void Cancel() { wake(cancelled_); }

 private:
  static constexpr size_t kSlots = 64;
  static constexpr int kSpins = 2000;
  // Set on every slot by Close and Cancel: the change wakes whoever sleeps on it.
  static constexpr uint64_t kWakeBit = uint64_t{1} << 63;

  // The states of a slot for one ticket.
  static constexpr uint64_t freeState(uint64_t ticket) { return 4 * ticket; }
  static constexpr uint64_t fullState(uint64_t ticket) { return 4 * ticket + 1; }
  static constexpr uint64_t claimedState(uint64_t ticket) { return 4 * ticket + 2; }
  static constexpr uint64_t withdrawnState(uint64_t ticket) { return 4 * ticket + 3; }

  struct alignas(64) Slot {
    std::atomic<uint64_t> seq{0};
    std::optional<T> item;
  };

  void wake(std::atomic<bool>& flag) {
    flag.store(true, std::memory_order_seq_cst);
    for (Slot& slot : slots_) {
      slot.seq.fetch_or(kWakeBit, std::memory_order_seq_cst);
      slot.seq.notify_all();
    }
  }

  // Waits until `done(seq)` or the queue is cancelled; true in the first case, so that an item
  // taken just before a cancel still counts as taken.
  template <class Done>
  bool waitFor(Slot& slot, Done done) {
    for (int i = 0;; ++i) {
      uint64_t s = slot.seq.load(std::memory_order_acquire);
      if (done(s & ~kWakeBit)) return true;
      if (cancelled_.load(std::memory_order_seq_cst)) {
        return done(slot.seq.load(std::memory_order_acquire) & ~kWakeBit);
      }
      if (i < kSpins) {
        spinPause();
        continue;
      }
      slot.seq.wait(s, std::memory_order_acquire);
    }
  }

  static void spinPause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }

  std::array<Slot, kSlots> slots_;
  alignas(64) std::atomic<uint64_t> nextTicket_{0};
  alignas(64) std::atomic<bool> cancelled_{false};
  std::atomic<bool> closed_{false};
  alignas(64) std::atomic<bool> receiverWaiting_{false};
  uint64_t nextTake_ = 0;  // the receiver's own
};

}  // namespace zsync
