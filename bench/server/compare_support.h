#pragma once

// What the comparisons of server builds share: a server of each build, what /proc tells of
// it, clients that drive it, and the summary of several runs.

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bench/server/load_clients.h"
#include "testsupport/stalled_http2_client.h"
#include "testsupport/subprocess.h"

namespace bench_server {

using Clock = std::chrono::steady_clock;

// One build of the server: its binary and what it adds to the environment; with a launcher,
// that program is started with the binary and its arguments after it (and execs it).
struct ServerBuild {
  std::string label;
  std::string binary;
  std::map<std::string, std::optional<std::string>> env = {};
  std::string launcher = {};
};

// After start-up, before the idle memory is read: the frame loop's buffers are in place.
inline constexpr std::chrono::seconds kSettle{3};
// How long memory may take to come back after load.
inline constexpr std::chrono::seconds kReturnWindow{10};
inline constexpr double kTargetPeakMb = 512;
inline constexpr char kGetImagePath[] = "/tamo.component.camera.v1.CameraService/GetImage";

struct ImageSize {
  int width;
  int height;
};
struct StreamSizes {
  ImageSize color;
  ImageSize depth;
};
inline constexpr StreamSizes kHd{{1280, 720}, {1280, 720}};
// The D435's depth goes no higher than 1280x720.
inline constexpr StreamSizes kFullHdColor{{1920, 1080}, {1280, 720}};

// A depthwell of one build on a free port with the simulated D435 at `sizes`, `extraArgs`
// after those; killed with the object.
class Server {
 public:
  explicit Server(const ServerBuild& build, const std::vector<std::string>& extraArgs = {},
                  StreamSizes sizes = kHd);
  bool started() const { return started_; }
  int port() const { return port_; }
  pid_t pid() const { return process_->pid(); }
  // Its captured output; only once started().
  const testsupport::Subprocess& process() const { return *process_; }

 private:
  void start(const ServerBuild& build, const std::vector<std::string>& extraArgs,
             StreamSizes sizes);

  std::unique_ptr<testsupport::Subprocess> process_;
  int port_ = 0;
  bool started_ = false;
};

// A fresh server of `build`, settled; nullptr when it did not start.
std::unique_ptr<Server> SettledServer(const ServerBuild& build,
                                      const std::vector<std::string>& extraArgs = {},
                                      StreamSizes sizes = kHd);

struct ProcSample {
  long long minorFaults = 0;
  double rssMb = 0;
  double cpuSeconds = 0;  // user and system time
};

// Minor page faults (all threads), resident memory and CPU time of a process, from /proc.
ProcSample SampleOf(pid_t pid);
// Threads of a process ("Threads:" of /proc/PID/status); 0 when it cannot be read.
int ThreadsOf(pid_t pid);

double Percentile(std::vector<double> values, double p);
double SecondsSince(Clock::time_point start);

// The resident memory every 100 ms until `until`, its highest kept in `peakMb`.
void WatchPeak(const Server& server, Clock::time_point until, double& peakMb);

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

// Calls of many client threads, so that those still running when a scenario ends can be
// cancelled instead of waited for (up to their deadline, or for good).
class CancellableCalls {
 public:
  // Runs `call` with `context` known for cancelling; false, without running it, once
  // CancelAll was called.
  template <class Call>
  bool Run(grpc::ClientContext& context, Call call) {
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return false;
      running_.insert(&context);
    }
    call();
    std::lock_guard lock(mutex_);
    running_.erase(&context);
    return true;
  }
  // A call that Run starts after this is not made: none is left uncancelled.
  void CancelAll();

 private:
  std::mutex mutex_;
  std::set<grpc::ClientContext*> running_;
  bool stopped_ = false;
};

using Stalled = std::vector<std::unique_ptr<testsupport::StalledHttp2Client>>;

// `connections` clients that never read, with `callsEach` calls for `format` each, granting
// `window`, with `receiveBuffer` (StalledHttp2Client); what could not be made is counted in
// `notMade`.
Stalled StallClients(int port, int connections, int callsEach, const Format& format, int& notMade,
                     std::uint32_t window = 0, int receiveBuffer = 0);

// The lowest and highest of `values` in `format`, once when they print alike.
std::string Spread(const std::vector<double>& values, const char* format);

// Whether `name` is among the scenarios picked.
inline bool Picked(const std::vector<std::string>& scenarios, const std::string& name) {
  return std::find(scenarios.begin(), scenarios.end(), name) != scenarios.end();
}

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
  // spread of every other build printed after it.
  template <class Get, class Met>
  void BuildTarget(const std::string& name, const char* format, int candidate, Get get,
                   Met met) const {
    printTarget(name, format, valuesOf(std::size_t(candidate), get), met);
    for (std::size_t b = 0; b < builds_.size(); ++b)
      if (int(b) != candidate)
        std::printf("   %s: %s", builds_[b].label.c_str(),
                    Spread(valuesOf(b, get), format).c_str());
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
