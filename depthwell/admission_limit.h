#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

// Lets at most `limit` holders in at once; the others wait, and are let in in the order they
// came, so that no request starves under many clients. Thread-safe.
class AdmissionLimit {
 public:
  explicit AdmissionLimit(int limit);
  AdmissionLimit(const AdmissionLimit&) = delete;
  AdmissionLimit& operator=(const AdmissionLimit&) = delete;

  // Blocks until the caller is let in. Every enter is followed by one leave.
  void enter();
  void leave();

  int limit() const { return limit_; }
  int admitted() const;
  int waiting() const;

  // Holders plus waiters: now, and the most at once since the previous call.
  struct Load {
    int now = 0;
    int peak = 0;
  };
  Load takeLoad();

 private:
  struct Waiter {
    std::condition_variable wake;
    bool admitted = false;
  };

  const int limit_;
  mutable std::mutex mutex_;
  int admitted_ = 0;
  std::deque<Waiter*> queue_;
  int peak_ = 0;
};

// Holds a place in an AdmissionLimit for its lifetime.
class Admitted {
 public:
  explicit Admitted(AdmissionLimit& limit) : limit_(limit) { limit_.enter(); }
  ~Admitted() { limit_.leave(); }
  Admitted(const Admitted&) = delete;
  Admitted& operator=(const Admitted&) = delete;

 private:
  AdmissionLimit& limit_;
};
