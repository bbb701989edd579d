#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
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
// no longer keeps the others out, and its later leave frees nothing. Thread-safe.
class AdmissionLimit {
 public:
  using Duration = std::chrono::steady_clock::duration;

  // A holder's claim on its place, handed back by leave.
  struct Ticket {
    std::uint64_t serial = 0;
  };

  // `clock` must outlive the limit.
  AdmissionLimit(int limit, Duration lease, const LeaseClock& clock = steadyLeaseClock());
  AdmissionLimit(const AdmissionLimit&) = delete;
  AdmissionLimit& operator=(const AdmissionLimit&) = delete;

  // Blocks until the caller is let in. Every enter is followed by one leave of its ticket.
  Ticket enter();
  void leave(Ticket ticket);

  // Takes back the places whose lease has run out and lets waiters in on them. The longest
  // waiter does it itself when the oldest lease runs out; a caller that moved a hand-driven
  // clock calls it after the move.
  void expireLeases();

  int limit() const { return limit_; }
  // Holders whose place still counts.
  int admitted() const;
  int waiting() const;

  // Counted holders plus waiters: now, and the most at once since the previous call.
  struct Load {
    int now = 0;
    int peak = 0;
  };
  Load takeLoad();

 private:
  struct Holder {
    std::uint64_t serial;
    LeaseClock::TimePoint leaseEnd;
  };
  struct Waiter {
    std::condition_variable wake;
    bool admitted = false;
    Ticket ticket;
  };

  Ticket admitLocked(LeaseClock::TimePoint now);
  void freePlaceLocked(LeaseClock::TimePoint now);
  void expireLocked();

  const int limit_;
  const Duration lease_;
  const LeaseClock& clock_;
  mutable std::mutex mutex_;
  // In the order they were let in, which is also the order their leases end.
  std::deque<Holder> holders_;
  std::deque<Waiter*> queue_;
  std::uint64_t nextSerial_ = 1;
  int peak_ = 0;
};

// Holds a place in an AdmissionLimit for its lifetime.
class Admitted {
 public:
  explicit Admitted(AdmissionLimit& limit) : limit_(limit), ticket_(limit.enter()) {}
  ~Admitted() { limit_.leave(ticket_); }
  Admitted(const Admitted&) = delete;
  Admitted& operator=(const Admitted&) = delete;

 private:
  AdmissionLimit& limit_;
  const AdmissionLimit::Ticket ticket_;
};
