#pragma once

// Shared by the tests of the admission limit and of its use on a gRPC server.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "depthwell/admission_limit.h"

// Waits until `done` holds; a failure guard only, never a timing assumption of the test.
template <class Condition>
bool eventually(Condition done) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Time moves only when the test moves it, and a wait under it ends only by a notification:
// a lease runs out when the test has moved the clock and called expireLeases.
class HandLeaseClock final : public LeaseClock {
 public:
  TimePoint now() const override { return now_.load(); }
  void waitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                 TimePoint) const override {
    wake.wait(lock);
  }
  void advance(std::chrono::nanoseconds step) { now_.store(now_.load() + step); }

 private:
  std::atomic<TimePoint> now_{TimePoint{} + std::chrono::hours(1)};
};

// Enters with no deadline, no check of the caller and no answer: blocks until let in.
inline AdmissionLimit::Ticket enterNow(AdmissionLimit& limit) { return limit.enter({}).ticket; }

// Holds a place in an AdmissionLimit for its lifetime.
class Admitted {
 public:
  explicit Admitted(AdmissionLimit& limit) : limit_(limit), ticket_(enterNow(limit)) {}
  ~Admitted() { limit_.leave(ticket_); }
  Admitted(const Admitted&) = delete;
  Admitted& operator=(const Admitted&) = delete;

 private:
  AdmissionLimit& limit_;
  const AdmissionLimit::Ticket ticket_;
};
