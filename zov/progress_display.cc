/*
 * Counts bytes written against a total and, in the interactive variant, draws a one-line bar on
 * standard error. Write and Finish take the mutex, update count_ and passed_, and then call the
 * virtual Changed under that same lock, so a drawing reads counters that agree with what GetState
 * returns to other threads. InteractiveBar limits redraws using lastDraw_, and sets done_ once it
 * has drawn the count equal to the total; after that it draws nothing. ProgressLine formats a
 * State as plain text for the reporter.
 */
#include "zov/progress_display.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "zov/print.h"

namespace zov {
namespace {

std::string humanBytes(double bytes) {
  static const char* kUnits[] = {"B", "kB", "MB", "GB", "TB"};
  int unit = 0;
  // Uses decimal steps that stop at TB: 1234567 becomes "1.2 MB", while 999 stays "999 B" with no
  // decimal.
  while (bytes >= 1000 && unit < 4) {
    bytes /= 1000;
    ++unit;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[unit]);
  return buf;
}

std::string durationText(double seconds) {
  // NaN, infinite or negative input prints "?". Otherwise the value is rounded to whole seconds
  // first, so 3725.4 prints "1h02m05s".
  if (!std::isfinite(seconds) || seconds < 0) return "?";
  long s = std::lround(seconds);
  char buf[32];
  if (s >= 3600) {
    std::snprintf(buf, sizeof buf, "%ldh%02ldm%02lds", s / 3600, s / 60 % 60, s % 60);
  } else if (s >= 60) {
    std::snprintf(buf, sizeof buf, "%ldm%02lds", s / 60, s % 60);
  } else {
    std::snprintf(buf, sizeof buf, "%lds", s);
  }
  return buf;
}

int stderrColumns() {
  winsize ws{};
  // Falls back to 80 when standard error is no terminal or reports 0 columns.
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return 80;
  return ws.ws_col;
}

}  // namespace

ProgressDisplay::ProgressDisplay(int64_t total, std::string description)
    : total_(total), description_(std::move(description)) {}

base::IoCount ProgressDisplay::Write(std::span<const uint8_t> bytes) {
  const int64_t n = static_cast<int64_t>(bytes.size());
  std::lock_guard lock(mutex_);
  // With a total of 0 nothing is counted, so GetState stays at 0/0, which is NaN.
  if (total_ > 0) {
    // The test comes before the add, so one write can carry the count past the total: 6 plus 6
    // against 10 gives 12, and it then stays at 12.
    if (count_ < total_) count_ += n;
    passed_ += n;
  }
  Changed(false);
  return {n, {}};
}

void ProgressDisplay::Finish() {
  std::lock_guard lock(mutex_);
  count_ = total_;
  Changed(true);
}

ProgressDisplay::State ProgressDisplay::GetState() const {
  std::lock_guard lock(mutex_);
  // The division has no guard. A total of 0 gives NaN, and a count past the total gives more than
  // 1.
  return {static_cast<double>(count_) / static_cast<double>(total_), passed_};
}

std::string ProgressLine(const ProgressDisplay::State& state, int64_t total) {
  char percent[64];
  // NaN is printed as fixed text rather than left to printf's own spelling of it.
  if (std::isnan(state.fraction)) {
    std::snprintf(percent, sizeof percent, "NaN");
  } else {
    std::snprintf(percent, sizeof percent, "%.2f", state.fraction * 100);
  }
  return std::string("Updating...  ") + percent + "% done | " + std::to_string(state.passed) + "/" +
         std::to_string(total) + " bytes\n";
}

InteractiveBar::InteractiveBar(int64_t total, std::string description)
    : ProgressDisplay(total, std::move(description)), start_(Clock::now()), lastDraw_(start_) {
  draw();
  // The drawing just made already shows 100%, because draw treats a total of 0 as complete.
  if (total_ == 0) {  // nothing to wait for: complete at once
    done_ = true;
    Print("\n");
  }
}

void InteractiveBar::Changed(bool finishing) {
  if (done_) return;
  if (!finishing) {
    // A count past the total would draw over 100%, so nothing is drawn until Finish sets the count
    // back to the total.
    if (count_ > total_) return;
    // Only a count exactly at the total skips the 65 ms throttle.
    if (count_ < total_ && Clock::now() - lastDraw_ < std::chrono::milliseconds(65)) return;
  }
  draw();
  if (count_ == total_) {
    done_ = true;
    Print("\n");
  }
}

void InteractiveBar::draw() {
  lastDraw_ = Clock::now();
  const double elapsed = std::chrono::duration<double>(lastDraw_ - start_).count();
  const double fraction =
      total_ > 0 ? std::min(1.0, static_cast<double>(count_) / static_cast<double>(total_)) : 1.0;
  const double rate = elapsed > 0 ? static_cast<double>(count_) / elapsed : 0;
  // There is no rate before any time has passed or any byte has been counted. The NaN that results
  // prints as "?".
  const double remaining = rate > 0 ? static_cast<double>(total_ - count_) / rate : NAN;

  char head[64];
  std::snprintf(head, sizeof head, "%s %3d%% |", description_.c_str(),
                static_cast<int>(fraction * 100));
  std::string tail = "| (" + humanBytes(static_cast<double>(count_)) + "/" +
                     humanBytes(static_cast<double>(total_)) + ", " + humanBytes(rate) + "/s) [" +
                     durationText(elapsed) + ":" + durationText(fraction >= 1 ? 0 : remaining) +
                     "]";
  // The bar takes what is left of the terminal row after the head and tail, minus one column, but
  // never fewer than 10 cells, even if the line then overflows.
  int width = stderrColumns() - static_cast<int>(std::string(head).size() + tail.size()) - 1;
  if (width < 10) width = 10;
  const int filled = static_cast<int>(fraction * width);
  std::string bar(filled, '=');
  bar.append(width - filled, ' ');
  // The leading carriage return makes each drawing overwrite the previous one on the same line.
  std::string line(1, '\r');
  line.append(head).append(bar).append(tail);
  WriteAll(STDERR_FILENO, line);
}

}  // namespace zov
