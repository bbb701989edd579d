#include "depthwell/admission_limit.h"

#include <algorithm>

namespace {

class SteadyLeaseClock final : public LeaseClock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  void waitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                 TimePoint deadline) const override {
    wake.wait_until(lock, deadline);
  }
};

}  // namespace

const LeaseClock& steadyLeaseClock() {
  static const SteadyLeaseClock clock;
  return clock;
}

AdmissionLimit::AdmissionLimit(int limit, Duration lease, const LeaseClock& clock)
    : limit_(std::max(limit, 1)), lease_(lease), clock_(clock) {}

AdmissionLimit::Ticket AdmissionLimit::enter() {
  std::unique_lock lock(mutex_);
  peak_ = std::max(peak_, int(holders_.size() + queue_.size()) + 1);
  if (int(holders_.size()) < limit_ && queue_.empty()) return admitLocked(clock_.now());
  Waiter self;
  queue_.push_back(&self);
  while (!self.admitted) {
    // Only the longest waiter watches the oldest lease; the others wait for their turn.
    // While anyone waits, every place is held, so there is an oldest lease.
    if (queue_.front() == &self) {
      clock_.waitUntil(self.wake, lock, holders_.front().leaseEnd);
      if (!self.admitted) expireLocked();
    } else {
      self.wake.wait(lock);
    }
  }
  return self.ticket;
}

void AdmissionLimit::leave(Ticket ticket) {
  std::lock_guard lock(mutex_);
  const auto holder =
      std::lower_bound(holders_.begin(), holders_.end(), ticket.serial,
                       [](const Holder& h, std::uint64_t serial) { return h.serial < serial; });
  // Not there: its lease ran out, and its place was taken back then.
  if (holder == holders_.end() || holder->serial != ticket.serial) return;
  holders_.erase(holder);
  freePlaceLocked(clock_.now());
}

void AdmissionLimit::expireLeases() {
  std::lock_guard lock(mutex_);
  expireLocked();
}

AdmissionLimit::Ticket AdmissionLimit::admitLocked(LeaseClock::TimePoint now) {
  const Ticket ticket{nextSerial_++};
  holders_.push_back({ticket.serial, now + lease_});
  return ticket;
}

// A place was given up: it passes straight to the longest waiter, if any.
void AdmissionLimit::freePlaceLocked(LeaseClock::TimePoint now) {
  if (queue_.empty()) return;
  Waiter* next = queue_.front();
  queue_.pop_front();
  next->ticket = admitLocked(now);
  next->admitted = true;
  // Notified under the lock: a waiter's condition variable lives on its stack only until it
  // sees `admitted`. The new longest waiter takes over the watch on the oldest lease.
  next->wake.notify_one();
  if (!queue_.empty()) queue_.front()->wake.notify_one();
}

void AdmissionLimit::expireLocked() {
  const LeaseClock::TimePoint now = clock_.now();
  while (!holders_.empty() && holders_.front().leaseEnd <= now) {
    holders_.pop_front();
    freePlaceLocked(now);
  }
}

int AdmissionLimit::admitted() const {
  std::lock_guard lock(mutex_);
  return int(holders_.size());
}

int AdmissionLimit::waiting() const {
  std::lock_guard lock(mutex_);
  return int(queue_.size());
}

AdmissionLimit::Load AdmissionLimit::takeLoad() {
  std::lock_guard lock(mutex_);
  const Load load{int(holders_.size() + queue_.size()), peak_};
  peak_ = load.now;
  return load;
}
