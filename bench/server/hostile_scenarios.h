#pragma once

// Clients that take what the server allows to its limits, against several builds of the server
// side by side: many unread calls on one connection that still acknowledges bytes, many
// readers slower than a trickle, frozen clients arriving without pause, and a server that the
// kernel refuses the netlink sockets it asks about connections with.

#include <string>
#include <vector>

#include "bench/server/compare_support.h"

namespace bench_server {

// What one build measured in one run (hostile_scenarios.cc).
struct HostileBuildRun;

// The scenarios shared_connection, shared_connection_properties, trickles, frozen_arrivals and
// no_netlink of client_behaviour.h, run by run, with their results. `noNetlinkLauncher` is the
// program that starts a server refused netlink sockets (no_netlink_exec.cc).
class HostileScenarios {
 public:
  HostileScenarios(std::vector<ServerBuild> builds, std::vector<std::string> scenarios,
                   std::string noNetlinkLauncher);
  ~HostileScenarios();
  HostileScenarios(const HostileScenarios&) = delete;
  HostileScenarios& operator=(const HostileScenarios&) = delete;

  // One run of the picked scenarios, the builds one after the other, each on a fresh server;
  // prints it. False when a server could not be started.
  bool Run();
  // The spread over the runs so far, for every build.
  void PrintRows() const;
  // The targets, checked for build `candidate` (its index), the other builds beside.
  void PrintTargets(int candidate) const;

 private:
  const std::vector<ServerBuild> builds_;
  const std::vector<std::string> scenarios_;
  const std::string noNetlinkLauncher_;
  std::vector<std::vector<HostileBuildRun>> runs_;  // each as the builds
};

}  // namespace bench_server
