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

LeaseClock::TimePoint deadlineAfter(LeaseClock::TimePoint now, AdmissionLimit::Duration timeLeft) {
  if (timeLeft <= AdmissionLimit::Duration::zero()) return now;
  if (timeLeft >= LeaseClock::TimePoint::max() - now) return LeaseClock::TimePoint::max();
  return now + timeLeft;
}

const LeaseClock& steadyLeaseClock() {
  static const SteadyLeaseClock clock;
  return clock;
}

AdmissionLimit::AdmissionLimit(int limit, Duration lease, const LeaseClock& clock, AnswerRoom* room)
    : limit_(std::max(limit, 1)), lease_(lease), clock_(clock), room_(room) {}

AdmissionLimit::Entered AdmissionLimit::enter(const Request& request) {
  std::unique_lock lock(mutex_);
  // A holder past its lease must not make this caller wait, nor count as load.
  expireLocked();
  LeaseClock::TimePoint now = clock_.now();
  peak_ = std::max(peak_, int(holders_.size() + queue_.size()) + 1);
  // Let in at once when nobody waits: the too-late margin is only for calls that waited.
  if (queue_.empty() && int(holders_.size()) < limit_ &&
      (!room_ || room_->reserve(nextSerial_, request.bytes)))
    return {Entry::kAdmitted, admitLocked(now)};
  Waiter self;
  self.deadline = deadlineAfter(now, request.timeLeft);
  self.bytes = request.bytes;
  self.sendTime = request.sendTime;
  self.arrival = nextArrival_++;
  self.arrivedAt = now;
  queue_.push_back(&self);
  // A place is free and only room is short: a smaller answer may pass those waiting for it.
  if (int(holders_.size()) < limit_) admitWaitersLocked(now);
  Duration goneEvery = kGonePoll;
  LeaseClock::TimePoint askGone = now + goneEvery;
  while (!self.done) {
    LeaseClock::TimePoint until = self.deadline;
    if (request.gone) until = std::min(until, askGone);
    // Only the longest waiter watches the oldest lease and asks the room again; the others
    // wait for their turn.
    if (queue_.front() == &self) {
      if (!holders_.empty()) until = std::min(until, holders_.front().leaseEnd);
      if (roomWanted_) until = std::min(until, now + kRoomPoll);
    }
    clock_.waitUntil(self.wake, lock, until);
    if (self.done) break;
    now = clock_.now();
    if (queue_.front() == &self) {
      expireLocked();
      if (roomWanted_) admitWaitersLocked(now);
      if (self.done) break;
    }
    if (now >= self.deadline) {
      deadlineMissedLocked();
      dropWaiterLocked(self, Entry::kPastDeadline);
      break;
    }
    if (!request.gone) continue;
    if (now >= askGone) {
      goneEvery = std::min(goneEvery * 2, kGonePollMost);
      askGone = now + goneEvery;
    }
    lock.unlock();
    const bool isGone = request.gone();
    lock.lock();
    // Let in meanwhile: the caller learns about its state after entering as well.
    if (!self.done && isGone) dropWaiterLocked(self, Entry::kGone);
  }
  return self.entered;
}

void AdmissionLimit::leave(Ticket ticket) {
  std::lock_guard lock(mutex_);
  const auto holder = holderLocked(ticket.serial);
  // Not there: its lease ran out, and its place was taken back then.
  if (holder == holders_.end()) return;
  holders_.erase(holder);
  admitWaitersLocked(clock_.now());
}

void AdmissionLimit::answered(Ticket ticket) {
  std::lock_guard lock(mutex_);
  const auto holder = holderLocked(ticket.serial);
  if (holder == holders_.end()) return;
  recordStayLocked(clock_.now() - holder->admittedAt);
}

std::deque<AdmissionLimit::Holder>::iterator AdmissionLimit::holderLocked(std::uint64_t serial) {
  const auto holder =
      std::lower_bound(holders_.begin(), holders_.end(), serial,
                       [](const Holder& h, std::uint64_t s) { return h.serial < s; });
  return holder != holders_.end() && holder->serial == serial ? holder : holders_.end();
}

void AdmissionLimit::roomFreed() {
  std::lock_guard lock(mutex_);
  admitWaitersLocked(clock_.now());
}

void AdmissionLimit::expireLeases() {
  std::lock_guard lock(mutex_);
  expireLocked();
  admitWaitersLocked(clock_.now());
  for (Waiter* waiter : queue_) waiter->wake.notify_one();
}

AdmissionLimit::Ticket AdmissionLimit::admitLocked(LeaseClock::TimePoint now) {
  const Ticket ticket{nextSerial_++, now + lease_};
  holders_.push_back({ticket.serial, now, ticket.leaseEnd});
  return ticket;
}

// Gives free places to the longest waiters that can still use them and whose answers fit;
// a waiter whose answer does not fit lets later ones with smaller answers pass. The longest
// waiters that can no longer be answered in time are turned away first. While a waiter that
// was queued when one missed its deadline (turned away so, or its deadline came while it
// waited) still waits, the queue is longer than its deadlines allow, and the newest waiters,
// which have the most time left, go first, so that what is encoded arrives in time (the others
// leave when their deadline comes, as they would have anyway); once those have left, the
// order is again the order they came. Even then no waiter is passed over for longer than a
// lease.
void AdmissionLimit::admitWaitersLocked(LeaseClock::TimePoint now) {
  roomWanted_ = false;
  if (int(holders_.size()) >= limit_) return;
  const Duration usualStay = usualStayLocked();
  const auto tooLate = [&](const Waiter& w) {
    return w.deadline - now < kTooLateMargin * usualStay + w.sendTime;
  };
  const Waiter* const longest = queue_.empty() ? nullptr : queue_.front();
  while (!queue_.empty()) {
    if (queue_.front()->deadline <= now)
      finishLocked(queue_.begin(), {Entry::kPastDeadline, {}});
    else if (tooLate(*queue_.front()))
      finishLocked(queue_.begin(), {Entry::kTooLate, {}});
    else
      break;
    deadlineMissedLocked();
  }
  std::size_t smallestMisfit = SIZE_MAX;
  // Offers a free place to queue_[i]; true when it left the queue, let in or turned away.
  const auto offer = [&](std::size_t i) {
    Waiter& next = *queue_[i];
    Entered entered;
    if (next.deadline <= now) {
      entered.entry = Entry::kPastDeadline;
      deadlineMissedLocked();
    } else if (tooLate(next)) {
      entered.entry = Entry::kTooLate;
      deadlineMissedLocked();
    } else if (next.bytes >= smallestMisfit ||
               (room_ && !room_->reserve(nextSerial_, next.bytes))) {
      roomWanted_ = true;
      smallestMisfit = std::min(smallestMisfit, next.bytes);
      return false;
    } else {
      entered = {Entry::kAdmitted, admitLocked(now)};
    }
    finishLocked(queue_.begin() + std::ptrdiff_t(i), entered);
    return true;
  };
  const bool overloaded = !queue_.empty() && queue_.front()->arrival <= overloadedThrough_;
  // In the order they came; under overload only those already passed over for a lease (a
  // waiter without a deadline would otherwise wait as long as the overload lasts).
  for (std::size_t i = 0; int(holders_.size()) < limit_ && i < queue_.size();) {
    if (overloaded && now - queue_[i]->arrivedAt < lease_) break;
    if (!offer(i)) ++i;
  }
  if (overloaded)
    for (std::size_t i = queue_.size(); int(holders_.size()) < limit_ && i > 0;) offer(--i);
  // A new longest waiter takes over the watch on the oldest lease and on the room.
  if (!queue_.empty() && queue_.front() != longest) queue_.front()->wake.notify_one();
}

std::deque<AdmissionLimit::Waiter*>::iterator AdmissionLimit::finishLocked(
    std::deque<Waiter*>::iterator waiter, Entered entered) {
  Waiter* const w = *waiter;
  w->done = true;
  w->entered = entered;
  // Notified under the lock: a waiter's condition variable lives on its stack only until it
  // sees `done`.
  w->wake.notify_one();
  return queue_.erase(waiter);
}

void AdmissionLimit::expireLocked() {
  const LeaseClock::TimePoint now = clock_.now();
  bool expired = false;
  while (!holders_.empty() && holders_.front().leaseEnd <= now) {
    holders_.pop_front();
    expired = true;
  }
  if (expired) admitWaitersLocked(now);
}

void AdmissionLimit::dropWaiterLocked(Waiter& waiter, Entry why) {
  const bool longest = queue_.front() == &waiter;
  queue_.erase(std::find(queue_.begin(), queue_.end(), &waiter));
  waiter.done = true;
  waiter.entered.entry = why;
  if (longest && !queue_.empty()) queue_.front()->wake.notify_one();
}

void AdmissionLimit::deadlineMissedLocked() { overloadedThrough_ = nextArrival_ - 1; }

void AdmissionLimit::recordStayLocked(AdmissionLimit::Duration stay) {
  stays_[stayCount_ % stays_.size()] = stay;
  ++stayCount_;
}

// Nine in ten of the latest holders made their answer within this.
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
