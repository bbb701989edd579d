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

LeaseClock::TimePoint deadlineAfter(LeaseClock::TimePoint now, AdmissionLimit::Duration timeLeft) {
  if (timeLeft <= AdmissionLimit::Duration::zero()) return now;
  if (timeLeft >= LeaseClock::TimePoint::max() - now) return LeaseClock::TimePoint::max();
  return now + timeLeft;
}

}  // namespace

const LeaseClock& steadyLeaseClock() {
  static const SteadyLeaseClock clock;
  return clock;
}

AdmissionLimit::AdmissionLimit(int limit, Duration lease, const LeaseClock& clock)
    : limit_(std::max(limit, 1)), lease_(lease), clock_(clock) {}

AdmissionLimit::Ticket AdmissionLimit::enter() { return enter(Duration::max(), {}).ticket; }

AdmissionLimit::Entered AdmissionLimit::enter(Duration timeLeft,
                                              const std::function<bool()>& gone) {
  std::unique_lock lock(mutex_);
  // A holder past its lease must not make this caller wait, nor count as load.
  expireLocked();
  const LeaseClock::TimePoint now = clock_.now();
  peak_ = std::max(peak_, int(holders_.size() + queue_.size()) + 1);
  if (int(holders_.size()) < limit_ && queue_.empty()) return {Entry::kAdmitted, admitLocked(now)};
  Waiter self;
  self.deadline = deadlineAfter(now, timeLeft);
  queue_.push_back(&self);
  while (!self.done) {
    LeaseClock::TimePoint until = std::min(self.deadline, clock_.now() + kGonePoll);
    // Only the longest waiter watches the oldest lease; the others wait for their turn.
    // While anyone waits, every place is held, so there is an oldest lease.
    const bool longest = queue_.front() == &self;
    if (longest) until = std::min(until, holders_.front().leaseEnd);
    clock_.waitUntil(self.wake, lock, until);
    if (self.done) break;
    if (queue_.front() == &self) {
      expireLocked();
      if (self.done) break;
    }
    if (clock_.now() >= self.deadline) {
      dropWaiterLocked(self, Entry::kPastDeadline);
      break;
    }
    if (!gone) continue;
    lock.unlock();
    const bool isGone = gone();
    lock.lock();
    // Let in meanwhile: the caller learns about its state after entering as well.
    if (!self.done && isGone) dropWaiterLocked(self, Entry::kGone);
  }
  return self.entered;
}

void AdmissionLimit::leave(Ticket ticket) {
  std::lock_guard lock(mutex_);
  const auto holder =
      std::lower_bound(holders_.begin(), holders_.end(), ticket.serial,
                       [](const Holder& h, std::uint64_t serial) { return h.serial < serial; });
  // Not there: its lease ran out, and its place was taken back then.
  if (holder == holders_.end() || holder->serial != ticket.serial) return;
  const LeaseClock::TimePoint now = clock_.now();
  recordStayLocked(now - holder->admittedAt);
  holders_.erase(holder);
  freePlaceLocked(now);
}

void AdmissionLimit::expireLeases() {
  std::lock_guard lock(mutex_);
  expireLocked();
  for (Waiter* waiter : queue_) waiter->wake.notify_one();
}

AdmissionLimit::Ticket AdmissionLimit::admitLocked(LeaseClock::TimePoint now) {
  const Ticket ticket{nextSerial_++, now + lease_};
  holders_.push_back({ticket.serial, now, ticket.leaseEnd});
  return ticket;
}

// A place was given up: it passes straight to the longest waiter that can still use it.
void AdmissionLimit::freePlaceLocked(LeaseClock::TimePoint now) {
  const AdmissionLimit::Duration usualStay = usualStayLocked();
  while (!queue_.empty()) {
    Waiter* next = queue_.front();
    queue_.pop_front();
    next->done = true;
    // Notified under the lock: a waiter's condition variable lives on its stack only until it
    // sees `done`.
    next->wake.notify_one();
    if (next->deadline <= now) {
      next->entered.entry = Entry::kPastDeadline;
    } else if (next->deadline - now < kTooLateMargin * usualStay) {
      next->entered.entry = Entry::kTooLate;
    } else {
      next->entered = {Entry::kAdmitted, admitLocked(now)};
      break;
    }
  }
  // The new longest waiter takes over the watch on the oldest lease.
  if (!queue_.empty()) queue_.front()->wake.notify_one();
}

void AdmissionLimit::expireLocked() {
  const LeaseClock::TimePoint now = clock_.now();
  while (!holders_.empty() && holders_.front().leaseEnd <= now) {
    holders_.pop_front();
    freePlaceLocked(now);
  }
}

void AdmissionLimit::dropWaiterLocked(Waiter& waiter, Entry why) {
  const bool longest = queue_.front() == &waiter;
  queue_.erase(std::find(queue_.begin(), queue_.end(), &waiter));
  waiter.done = true;
  waiter.entered.entry = why;
  if (longest && !queue_.empty()) queue_.front()->wake.notify_one();
}

void AdmissionLimit::recordStayLocked(AdmissionLimit::Duration stay) {
  stays_[stayCount_ % stays_.size()] = stay;
  ++stayCount_;
}

// Nine in ten of the latest holders that left within their lease stayed no longer than this.
AdmissionLimit::Duration AdmissionLimit::usualStayLocked() const {
  const std::size_t count = std::min(stayCount_, stays_.size());
  if (count == 0) return AdmissionLimit::Duration::zero();
  std::array<AdmissionLimit::Duration, std::tuple_size_v<decltype(stays_)>> sorted = stays_;
  const auto rank = sorted.begin() + std::ptrdiff_t(count * 9 / 10);
  std::nth_element(sorted.begin(), rank, sorted.begin() + std::ptrdiff_t(count));
  return *rank;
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
  expireLocked();
  const Load load{int(holders_.size() + queue_.size()), peak_};
  peak_ = load.now;
  return load;
}
