#include "depthwell/admission_limit.h"

#include <algorithm>

AdmissionLimit::AdmissionLimit(int limit) : limit_(std::max(limit, 1)) {}

void AdmissionLimit::enter() {
  std::unique_lock lock(mutex_);
  peak_ = std::max(peak_, admitted_ + int(queue_.size()) + 1);
  if (admitted_ < limit_ && queue_.empty()) {
    ++admitted_;
    return;
  }
  Waiter self;
  queue_.push_back(&self);
  self.wake.wait(lock, [&] { return self.admitted; });
}

void AdmissionLimit::leave() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) {
    --admitted_;
    return;
  }
  // The place passes straight to the longest waiter. Notified under the lock: the waiter's
  // condition variable lives on its stack only until it sees `admitted`.
  Waiter* next = queue_.front();
  queue_.pop_front();
  next->admitted = true;
  next->wake.notify_one();
}

int AdmissionLimit::admitted() const {
  std::lock_guard lock(mutex_);
  return admitted_;
}

int AdmissionLimit::waiting() const {
  std::lock_guard lock(mutex_);
  return int(queue_.size());
}

AdmissionLimit::Load AdmissionLimit::takeLoad() {
  std::lock_guard lock(mutex_);
  const Load load{admitted_ + int(queue_.size()), peak_};
  peak_ = load.now;
  return load;
}
