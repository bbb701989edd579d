#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>

#include "base/io.h"

namespace zov {

// A byte counter with a total: the silent variant only counts; the interactive bar
// (InteractiveBar) also draws itself. Thread-safe: one thread may read the state while another
// writes.
class ProgressDisplay {
 public:
  ProgressDisplay(int64_t total, std::string description);
  virtual ~ProgressDisplay() = default;

  // Always takes all bytes. The count grows only while it is below the total (so it passes
  // the total by at most one write); the bytes passed grow with every write; with a total of
  // 0 neither grows.
  base::IoCount Write(std::span<const uint8_t> bytes);

  // Sets the count to the total and brings the display to its completed state.
  void Finish();

  struct State {
    double fraction;  // count / total; not-a-number for 0 / 0
    int64_t passed;
  };
  State GetState() const;

 protected:
  // Called under the lock after each write and at the finish.
  virtual void Changed(bool finishing) { (void)finishing; }

  const int64_t total_;
  const std::string description_;
  int64_t count_ = 0;   // guarded by mutex_
  int64_t passed_ = 0;  // guarded by mutex_

 private:
  mutable std::mutex mutex_;
};

// One line on standard error, redrawn at most every 65 ms: description, percentage, bar,
// bytes, rate and times. When it first draws complete it prints a line feed on standard
// output and draws nothing more.
class InteractiveBar : public ProgressDisplay {
 public:
  InteractiveBar(int64_t total, std::string description);

 protected:
  void Changed(bool finishing) override;

 private:
  void draw();

  using Clock = std::chrono::steady_clock;
  const Clock::time_point start_;
  Clock::time_point lastDraw_;
  bool done_ = false;
};

// A progress line as the reporter prints it.
std::string ProgressLine(const ProgressDisplay::State& state, int64_t total);

}  // namespace zov
