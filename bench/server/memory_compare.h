#pragma once

// Page faults, latency and resident memory of depthwell under paced clients and bursts,
// for several builds of the server side by side.

#include <string>
#include <vector>

#include "bench/server/compare_support.h"

namespace bench_server {

// Runs every scenario `runs` times; within a run, the builds meet the same scenario one after
// the other (the paced clients of all builds at once), so that a run compares them under the
// same machine load. Prints each run and a summary of the spread over the runs, with the
// targets checked for the build labelled `candidate` against the one labelled `reference`
// (latency) and `today` (throughput; skipped when no build has that label).
// Returns false when a server could not be started.
bool CompareBuilds(const std::vector<ServerBuild>& builds, int runs, const std::string& candidate,
                   const std::string& reference, const std::string& today);

}  // namespace bench_server
