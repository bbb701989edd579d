#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "depthwell/admission_limit.h"

// The answers that were made but not yet sent, and the memory they hold. A client that stops
// reading keeps its answer in memory until its call ends; clients on many connections, or
// many calls on one, could hold any amount. When a new answer would bring the total over
// `budget`, the calls whose answers have waited past their lease end are ended, the oldest
// first, until it fits: so memory stays bounded, while an answer that is read within its
// lease, or that no other answer needs the room of, is never cut off. Thread-safe.
class UnsentAnswers {
 public:
  // `clock` must outlive this.
  UnsentAnswers(std::size_t budget, const LeaseClock& clock = steadyLeaseClock());
  UnsentAnswers(const UnsentAnswers&) = delete;
  UnsentAnswers& operator=(const UnsentAnswers&) = delete;

  // The answer of the call admitted as `ticket` holds `bytes` until remove. `end` ends that
  // call; it is called at most once, with this object's lock held, and never after remove of
  // the same ticket has returned.
  void add(AdmissionLimit::Ticket ticket, std::size_t bytes, std::function<void()> end);
  void remove(AdmissionLimit::Ticket ticket);

  // What the answers hold now, those of calls being ended included.
  std::size_t heldBytes() const;
  std::size_t budget() const { return budget_; }

 private:
  struct Answer {
    std::size_t bytes;
    LeaseClock::TimePoint leaseEnd;
    std::function<void()> end;
    bool ending = false;
  };

  const std::size_t budget_;
  const LeaseClock& clock_;
  mutable std::mutex mutex_;
  // By serial: the order of admission, so also of lease end.
  std::map<std::uint64_t, Answer> answers_;
  std::size_t held_ = 0;
  // Of `held_`, what calls being ended still hold.
  std::size_t ending_ = 0;
};
