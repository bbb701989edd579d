/*
 * Forwards the public test-control calls to the single process-wide bus and reports the pipeline
 * counter.
 */
#include "realsense_sim/control.h"

#include "realsense_sim/src/bus.h"

namespace rs_sim {

void command(const std::string& line) { rs2::sim::Bus::get().command(line); }

bool waitForEvents(std::chrono::milliseconds timeout) {
  return rs2::sim::Bus::get().waitForEvents(timeout);
}

int runningPipelines() { return rs2::sim::runningPipelines.load(); }

}  // namespace rs_sim
