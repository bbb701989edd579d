#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

// The time that leases are measured in, and the wait for the oldest lease to run out. Tests
// put in a clock that they move by hand.
class LeaseClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~LeaseClock() = default;
  virtual TimePoint now() const = 0;
  // Waits on `wake`, with `lock` held, until it is notified or `deadline` has come; it may
  // also return without either.
  virtual void waitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                         TimePoint deadline) const = 0;
};

// The steady clock and a timed wait on it.
const LeaseClock& steadyLeaseClock();

// Lets at most `limit` holders in at once; the others wait, and are let in in the order they
// came, so that no request starves under many clients. A place counts for at most `lease`
// after it was given: a holder that stays longer (a client that stopped reading its answer)
// no longer keeps the others out, and its later leave frees nothing.
//
// A waiter whose caller is gone (its deadline passed, or `gone` says so) leaves the queue
// without taking a place. A place is not given to a waiter whose deadline is nearer than
// kTooLateMargin times the time that nine in ten of the latest holders took from entering to
// leaving: its answer would most likely arrive too late, so it is not worth making. Thread-safe.
class AdmissionLimit {
 public:
  using Duration = std::chrono::steady_clock::duration;

  // A holder's claim on its place, handed back by leave.
  struct Ticket {
    std::uint64_t serial = 0;
    // When the place stops counting.
    LeaseClock::TimePoint leaseEnd{};
  };

  enum class Entry {
    kAdmitted,
    kPastDeadline,  // the deadline came while waiting
    kTooLate,       // the deadline is too near for an answer to arrive in time
    kGone,          // `gone` said so while waiting
  };
  struct Entered {
    Entry entry = Entry::kAdmitted;
    Ticket ticket;  // when admitted
  };

  // How often a waiter asks whether its caller is gone.
  static constexpr Duration kGonePoll = std::chrono::milliseconds(100);
  // A holder leaves once its answer is sent, which is not yet when its client has read it: a
  // client under load takes longer to read than the server to write. With less margin, many
  // answers to clients that retry with short deadlines are made in vain.
  static constexpr int kTooLateMargin = 3;

  // `clock` must outlive the limit.
  AdmissionLimit(int limit, Duration lease, const LeaseClock& clock = steadyLeaseClock());
  AdmissionLimit(const AdmissionLimit&) = delete;
  AdmissionLimit& operator=(const AdmissionLimit&) = delete;

  // Blocks until the caller is let in. Every enter is followed by one leave of its ticket.
  Ticket enter();
  // Blocks until the caller is let in, or gives up when `timeLeft` has passed or when `gone`
  // returns true (asked every kGonePoll while waiting, without the limit's lock held). Only
  // an admitted entry is followed by a leave.
  Entered enter(Duration timeLeft, const std::function<bool()>& gone);
  void leave(Ticket ticket);

  // Takes back the places whose lease has run out and lets waiters in on them. The longest
  // waiter does it itself when the oldest lease runs out. A caller that moved a hand-driven
  // clock calls it after the move; it also has every waiter check its deadline and caller.
  void expireLeases();

  int limit() const { return limit_; }
  const LeaseClock& clock() const { return clock_; }
  // Holders whose place still counts.
  int admitted() const;
  int waiting() const;

  // Counted holders plus waiters: now, and the most at once since the previous call. A holder
  // past its lease no longer counts in either.
  struct Load {
    int now = 0;
    int peak = 0;
  };
  Load takeLoad();

 private:
  struct Holder {
    std::uint64_t serial;
    LeaseClock::TimePoint admittedAt;
    LeaseClock::TimePoint leaseEnd;
  };
  struct Waiter {
    std::condition_variable wake;
    LeaseClock::TimePoint deadline;
    bool done = false;
    Entered entered;
  };

  Ticket admitLocked(LeaseClock::TimePoint now);
  void freePlaceLocked(LeaseClock::TimePoint now);
  void expireLocked();
  void dropWaiterLocked(Waiter& waiter, Entry why);
  void recordStayLocked(Duration stay);
  Duration usualStayLocked() const;

  const int limit_;
  const Duration lease_;
  const LeaseClock& clock_;
  mutable std::mutex mutex_;
  // In the order they were let in, which is also the order their leases end.
  std::deque<Holder> holders_;
  std::deque<Waiter*> queue_;
  std::uint64_t nextSerial_ = 1;
  int peak_ = 0;
  // How long the latest holders that left within their lease stayed, as a ring.
  std::array<Duration, 64> stays_{};
  std::size_t stayCount_ = 0;
};
