/*
 * Polls the display every second and prints its state as a progress line, stopping after the line
 * that shows completion.
 */
#include "zov/report_progress.h"

#include <chrono>
#include <thread>

#include "zov/print.h"

namespace zov {

void reportProgress(const ProgressDisplay& bar, int64_t remoteFileSize) {
  for (;;) {
    ProgressDisplay::State state = bar.GetState();
    Print(ProgressLine(state, remoteFileSize));
    // The test is negated so that NaN, which fails every comparison, also ends the loop.
    if (!(state.fraction < 1.0)) return;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

}  // namespace zov
