#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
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

// Where admitted calls take the memory their answers will hold. A seam, so that the limit's
// tests need no answers.
class AnswerRoom {
 public:
  virtual ~AnswerRoom() = default;
  // Takes `bytes` for the call about to be let in as `serial` when they fit; false when they
  // do not (yet). Called with the limit's lock held.
  virtual bool reserve(std::uint64_t serial, std::size_t bytes) = 0;
};

// Lets at most `limit` holders in at once, each with room for its answer in `room` (when
// given); the others wait, and are let in in the order they came, so that no request starves
// under many clients. A waiter whose answer does not fit yet lets later ones with smaller
// answers pass (a JPEG behind raw images). A place counts for at most `lease` after it was
// given: a holder that stays longer (a client that stopped reading its answer) no longer
// keeps the others out, and its later leave frees nothing.
//
// A waiter whose caller is gone (its deadline passed, or `gone` says so) leaves the queue
// without taking a place. A place is not given to a waiter whose deadline is nearer than what
// its answer needs: kTooLateMargin times what nine in ten of the latest holders took from
// entering until their answer was made (the server's own part of a call), and what its own
// client recently took to receive an answer (never how fast other clients read). Its answer
// would most likely arrive too late, so it is not worth making. Once a waiter missed its
// deadline, the newest waiters go first until those queued at the time have left, save one
// passed over for `lease` already, which goes first. Thread-safe.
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

  struct Request {
    // No deadline reads as the longest duration.
    Duration timeLeft = Duration::max();
    // Whether the caller gave up; asked without the limit's lock held, first after
    // kGonePoll and then ever less often, up to every kGonePollMost: a queue of a thousand
    // waiters must not keep a core busy asking.
    std::function<bool()> gone = {};
    // What its answer will hold, taken from the room when it is let in.
    std::size_t bytes = 0;
    // How long its client recently took to receive an answer, once it was made.
    Duration sendTime = Duration::zero();
  };

  static constexpr Duration kGonePoll = std::chrono::milliseconds(100);
  static constexpr Duration kGonePollMost = std::chrono::milliseconds(1600);
  // While waiters wait for room only, the first of them asks the room again this often: an
  // answer that stalls meanwhile can then be ended to make room.
  static constexpr Duration kRoomPoll = std::chrono::milliseconds(250);
  static constexpr int kTooLateMargin = 3;

  // `clock` and `room` (when given) must outlive the limit.
  AdmissionLimit(int limit, Duration lease, const LeaseClock& clock = steadyLeaseClock(),
                 AnswerRoom* room = nullptr);
  AdmissionLimit(const AdmissionLimit&) = delete;
  AdmissionLimit& operator=(const AdmissionLimit&) = delete;

  // Blocks until the caller is let in, or gives up as `request` says. Only an admitted entry
  // is followed by a leave of its ticket.
  Entered enter(const Request& request);
  void leave(Ticket ticket);
  // The holder's answer was made: how long that took counts towards the too-late margin.
  void answered(Ticket ticket);
  // Room was freed: waiters that now fit are let in.
  void roomFreed();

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
    std::size_t bytes = 0;
    Duration sendTime{};
    std::uint64_t arrival = 0;  // the order it came in
    LeaseClock::TimePoint arrivedAt{};
    bool done = false;
    Entered entered;
  };

  Ticket admitLocked(LeaseClock::TimePoint now);
  // The holder of `serial`, or holders_.end() when its place was taken back.
  std::deque<Holder>::iterator holderLocked(std::uint64_t serial);
  void admitWaitersLocked(LeaseClock::TimePoint now);
  std::deque<Waiter*>::iterator finishLocked(std::deque<Waiter*>::iterator waiter, Entered entered);
  void expireLocked();
  void dropWaiterLocked(Waiter& waiter, Entry why);
  void deadlineMissedLocked();
  void recordStayLocked(Duration stay);
  Duration usualStayLocked() const;

  const int limit_;
  const Duration lease_;
  const LeaseClock& clock_;
  AnswerRoom* const room_;
  mutable std::mutex mutex_;
  // In the order they were let in, which is also the order their leases end.
  std::deque<Holder> holders_;
  std::deque<Waiter*> queue_;
  // A place was free, but the first waiter's answer did not fit in the room.
  bool roomWanted_ = false;
  std::uint64_t nextSerial_ = 1;
  std::uint64_t nextArrival_ = 1;
  // The waiters that came no later than this were queued when a waiter missed its deadline:
  // while any of them waits, the queue is longer than its deadlines allow.
  std::uint64_t overloadedThrough_ = 0;
  int peak_ = 0;
  // How long the latest holders took until their answer was made, as a ring.
  std::array<Duration, 64> stays_{};
  std::size_t stayCount_ = 0;
};

// The time point `timeLeft` after `now`: `now` when none is left, the latest time point when
// it lies beyond.
LeaseClock::TimePoint deadlineAfter(LeaseClock::TimePoint now, AdmissionLimit::Duration timeLeft);
