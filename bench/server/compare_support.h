#pragma once

// What the comparisons of server builds share: a server of each build, what /proc tells of
// it, clients that drive it, and the summary of several runs.

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/server/load_clients.h"
#include "testsupport/subprocess.h"

namespace bench_server {

using Clock = std::chrono::steady_clock;

// One build of the server: its binary and what it adds to the environment.
struct ServerBuild {
  std::string label;
  std::string binary;
  std::map<std::string, std::optional<std::string>> env = {};
};

// After start-up, before the idle memory is read: the frame loop's buffers are in place.
inline constexpr std::chrono::seconds kSettle{3};
// How long memory may take to come back after load.
inline constexpr std::chrono::seconds kReturnWindow{10};
inline constexpr double kTargetPeakMb = 512;

// A depthwell of one build on a free port with the simulated D435, colour and depth at
// 1280x720, `extraArgs` after those; killed with the object.
class Server {
 public:
  explicit Server(const ServerBuild& build, const std::vector<std::string>& extraArgs = {});
  bool started() const { return started_; }
  int port() const { return port_; }
  pid_t pid() const { return process_->pid(); }
  // Its captured output; only once started().
  const testsupport::Subprocess& process() const { return *process_; }

 private:
  void start(const ServerBuild& build, const std::vector<std::string>& extraArgs);

  std::unique_ptr<testsupport::Subprocess> process_;
  int port_ = 0;
  bool started_ = false;
};

struct ProcSample {
  long long minorFaults = 0;
  double rssMb = 0;
};

// Minor page faults (all threads) and resident memory of a process, from /proc.
ProcSample SampleOf(pid_t pid);
// Threads of a process ("Threads:" of /proc/PID/status); 0 when it cannot be read.
int ThreadsOf(pid_t pid);

double Percentile(std::vector<double> values, double p);
double SecondsSince(Clock::time_point start);

// One GetImage call; true when it was answered with OK.
bool RequestImage(camera::CameraService::Stub& stub, const camera::GetImageRequest& request);

// Clients with a connection each, asking for every format in turn (each starting at another
// one) for `length`; `watch` runs every 100 ms meanwhile.
struct Driven {
  long long requests = 0;
  long long failures = 0;
  double seconds = 0;
  std::vector<double> latencies;
};
Driven Drive(
    const Server& server, int clientCount, std::chrono::milliseconds length,
    const std::function<void()>& watch = [] {});

// How the resident memory came back after load that ended at `end`.
struct MemoryReturn {
  double afterMb = 0;         // when it fell to twice the idle memory, else at the window's end
  double returnSeconds = -1;  // until then; -1: not within the window
};
MemoryReturn WaitForReturn(const Server& server, double idleMb, Clock::time_point end);

// The lowest and highest of `values` in `format`, once when they print alike.
std::string Spread(const std::vector<double>& values, const char* format);

// "\n" + `title` + ":" and each build's label and binary, as a comparison's first line.
void PrintBuilds(const char* title, const std::vector<ServerBuild>& builds);

// Prints the metrics of several runs, each run holding one BuildRun per build, side by side.
template <class BuildRun>
class Summary {
 public:
  using Run = std::vector<BuildRun>;  // as the builds

  Summary(const std::vector<ServerBuild>& builds, const std::vector<Run>& runs)
      : builds_(builds), runs_(runs) {}

  int IndexOf(const std::string& label) const {
    for (std::size_t b = 0; b < builds_.size(); ++b)
      if (builds_[b].label == label) return int(b);
    return -1;
  }

  void Header(const std::string& title) const {
    std::printf("\n%-38s", title.c_str());
    for (const auto& build : builds_) std::printf(" %16s", build.label.c_str());
    std::printf("\n");
  }

  // One line: the metric's spread over the runs for every build.
  template <class Get>
  void Row(const std::string& name, const char* format, Get get) const {
    std::printf("  %-36s", name.c_str());
    for (std::size_t b = 0; b < builds_.size(); ++b)
      std::printf(" %16s", Spread(valuesOf(b, get), format).c_str());
    std::printf("\n");
  }

  // A target: `value` of each run, and in how many runs `met` holds for it.
  template <class Get, class Met>
  void Target(const std::string& name, const char* format, Get value, Met met) const {
    std::vector<double> values;
    for (const Run& run : runs_) values.push_back(value(run));
    printTarget(name, format, values, met);
    std::printf("\n");
  }

  // A target on what each build measured by itself: checked for build `candidate`, with the
  // spread of build `beside` (when there is one) printed after it.
  template <class Get, class Met>
  void BuildTarget(const std::string& name, const char* format, int candidate, int beside, Get get,
                   Met met) const {
    printTarget(name, format, valuesOf(std::size_t(candidate), get), met);
    if (beside >= 0)
      std::printf("   %s: %s", builds_[std::size_t(beside)].label.c_str(),
                  Spread(valuesOf(std::size_t(beside), get), format).c_str());
    std::printf("\n");
  }

  // A target on what all runs measured together: steadier than each run on a loaded machine.
  template <class Met>
  void Pooled(const std::string& name, const char* format, double value, Met met) const {
    std::printf("  %-56s %16s  %s\n", name.c_str(), Spread({value}, format).c_str(),
                met(value) ? "met" : "NOT met");
  }

 private:
  template <class Get>
  std::vector<double> valuesOf(std::size_t build, Get get) const {
    std::vector<double> values;
    for (const Run& run : runs_) values.push_back(get(run[build]));
    return values;
  }

  template <class Met>
  void printTarget(const std::string& name, const char* format, const std::vector<double>& values,
                   Met met) const {
    const auto metRuns = std::count_if(values.begin(), values.end(), met);
    std::printf("  %-56s %16s  %s (%d of %zu runs)", name.c_str(), Spread(values, format).c_str(),
                metRuns == std::ssize(runs_) ? "met" : "NOT met", int(metRuns), runs_.size());
  }

  const std::vector<ServerBuild>& builds_;
  const std::vector<Run>& runs_;
};

}  // namespace bench_server
