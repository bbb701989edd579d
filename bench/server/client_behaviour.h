#pragma once

// Clients that behave as robots' clients do, against several builds of the server side by
// side: clients that give up after their deadline, and clients that stop reading their
// answers (alone, beside a normal client, during and before bursts); then clients on thin
// links beside them (link_scenarios.h); then clients that take what the server allows to its
// limits, and a server refused netlink sockets (hostile_scenarios.h).

#include <string>
#include <vector>

#include "bench/server/compare_support.h"

namespace bench_server {

// The scenarios, by the names that pick them.
inline constexpr const char* kBehaviourScenarios[] = {"deadlines",
                                                      "non_readers",
                                                      "trim",
                                                      "stalled_burst",
                                                      "thin_links",
                                                      "thin_links_1080p",
                                                      "reader_among_stalled",
                                                      "deadlines_beside_readers",
                                                      "stopped_sockets",
                                                      "queued_cost",
                                                      "shared_connection",
                                                      "shared_connection_properties",
                                                      "trickles",
                                                      "frozen_arrivals",
                                                      "no_netlink"};

// Runs the scenarios named in `scenarios` `runs` times; within a run, the builds meet each
// scenario one after the other, each on a fresh server. Prints each run and a summary of the
// spread over the runs, with the targets checked for the build labelled `candidate` and the
// other builds' figures beside them. `noNetlinkLauncher` starts a server refused netlink
// sockets (no_netlink_exec.cc). Returns false when a server could not be started.
bool CompareBehaviour(const std::vector<ServerBuild>& builds, int runs,
                      const std::string& candidate, const std::vector<std::string>& scenarios,
                      const std::string& noNetlinkLauncher);

}  // namespace bench_server
