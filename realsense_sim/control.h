#pragma once

// Test control of the simulated cameras, in-process. The same commands can be written,
// one per line, to the file named by RSSIM_CONTROL (see realsense_sim/README.md).

#include <chrono>
#include <string>

namespace rs_sim {

// Runs one command, e.g. "devices d435,d415", "stall", "align-fail 2", "detach",
// "attach d435". Event commands are delivered on the notification thread once a
// devices-changed callback is registered. Throws std::invalid_argument for a bad command.
void command(const std::string& line);

// Waits until every queued event has been delivered and its callbacks have returned.
bool waitForEvents(std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The number of pipelines that are started and not yet stopped, in the whole process.
int runningPipelines();

}  // namespace rs_sim
