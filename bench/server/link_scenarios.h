#pragma once

// Clients on thin links (a throttled proxy each) beside clients that stop reading, against
// several builds of the server side by side: whether the server tells a slow reader from a
// stalled one, and what calls that wait for room in the answers' budget cost it.

#include <string>
#include <vector>

#include "bench/server/compare_support.h"
#include "bench/server/scenario_clients.h"

namespace bench_server {

// Clients polling raw colour, each through a link of its own, without a deadline, for 45 s.
struct ThinLinksSpec {
  const char* scenario;
  const char* label;
  StreamSizes sizes;
  int clients;
  double bytesPerSecond;
  // At 1920x1080 the places' worth of answers within their lease may exceed the bound (about
  // 530 MB): the peak is printed, not checked.
  bool peakTarget;
};
inline constexpr int kTargetImagesEach = 3;

struct ThinLinksResult {
  double idleMb = 0;
  double peakMb = 0;
  int fewestImages = 0;  // of any client within the window
  CallTally calls;       // of all clients
  int notLinked = 0;     // clients whose link could not listen
};

// The clients of `spec` on a fresh server of `build`; false when it could not be started.
bool RunThinLinks(const ServerBuild& build, const ThinLinksSpec& spec, ThinLinksResult& result);

// What one build measured in one run (link_scenarios.cc).
struct LinkBuildRun;

// The scenarios thin_links, thin_links_1080p, reader_among_stalled, deadlines_beside_readers,
// stopped_sockets and queued_cost of client_behaviour.h, run by run, with their results.
class LinkScenarios {
 public:
  LinkScenarios(std::vector<ServerBuild> builds, std::vector<std::string> scenarios);
  ~LinkScenarios();
  LinkScenarios(const LinkScenarios&) = delete;
  LinkScenarios& operator=(const LinkScenarios&) = delete;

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
  std::vector<std::vector<LinkBuildRun>> runs_;  // each as the builds
};

}  // namespace bench_server
