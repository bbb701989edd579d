// Drives a real depthwell on the simulated camera over loopback with 1 to 16 concurrent
// clients. The floor is an in-process gRPC server whose GetImage copies a prebuilt payload
// of the same size as the real answer: what gRPC alone costs for that many bytes.
// Then compares builds of the server (memory_compare.h): this tree's depthwell without its
// heap trimmer ("trim-off"), an earlier tree's depthwell given by --before_binary=PATH
// ("before"), or several by --before_binary=LABEL=PATH,LABEL=PATH (each by its label), and
// this tree's ("after"), --compare_runs=N times (3; 0 leaves it out).
// Last, clients that give up, stop reading, sit behind thin links or take what the server
// allows to its limits (client_behaviour.h), the earlier builds and "after" side by side,
// --behaviour_runs=N times (3; 0 leaves it out); --behaviour_scenarios=NAME,... picks some of
// them (deadlines, non_readers, trim, stalled_burst, thin_links, thin_links_1080p,
// reader_among_stalled, deadlines_beside_readers, stopped_sockets, queued_cost,
// shared_connection, shared_connection_properties, trickles, frozen_arrivals, no_netlink).
// --benchmark_filter=NONE --compare_runs=0 runs only those.
#include <benchmark/benchmark.h>
#include <grpcpp/grpcpp.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "bench/server/client_behaviour.h"
#include "bench/server/load_clients.h"
#include "bench/server/memory_compare.h"
#include "depthwell/tests/client_calls.h"
#include "depthwell/tests/depthwell_process.h"

namespace {

using bench_server::ClientChannel;
using bench_server::Format;
using bench_server::kFormats;
using depthwell_test::DepthwellProcess;
namespace camera = tamo::component::camera::v1;

struct Size {
  int width;
  int height;
};

const Size kSizes[] = {{640, 480}, {1280, 720}};
const int kClients[] = {1, 4, 8, 16};

// One depthwell per size, started once, colour and depth of the same size.
std::map<int, std::unique_ptr<DepthwellProcess>> servers;

DepthwellProcess& serverFor(Size size) {
  auto& s = servers[size.width];
  if (!s) {
    const std::string w = std::to_string(size.width), h = std::to_string(size.height);
    s = std::make_unique<DepthwellProcess>(std::vector<std::string>{w, h, w, h});
  }
  return *s;
}

class FloorService final : public camera::CameraService::Service {
 public:
  explicit FloorService(std::string payload) : payload_(std::move(payload)) {}
  grpc::Status GetImage(grpc::ServerContext*, const camera::GetImageRequest*,
                        camera::GetImageResponse* response) override {
    response->set_mime_type("application/octet-stream");
    response->set_image(payload_);
    return grpc::Status::OK;
  }

 private:
  const std::string payload_;
};

struct Floor {
  std::unique_ptr<FloorService> service;
  std::unique_ptr<grpc::Server> server;
  int port = 0;
};

// A floor server per payload size, built from one real answer of the format.
std::map<std::string, Floor> floors;

Floor& floorFor(Size size, const Format& format) {
  Floor& f = floors[std::string(format.label) + std::to_string(size.width)];
  if (!f.server) {
    auto real = depthwell_test::getImage(serverFor(size).channel(), format.name, format.mime);
    f.service = std::make_unique<FloorService>(std::string(real.response.image().size(), '\x5a'));
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &f.port);
    builder.RegisterService(f.service.get());
    f.server = builder.BuildAndStart();
  }
  return f;
}

// Latencies of all threads of the running benchmark; thread 0 reports the percentiles.
std::mutex latencyMutex;
std::vector<double> latenciesMs;

void run(benchmark::State& state, int port, const Format& format) {
  if (state.thread_index() == 0) {
    std::lock_guard lock(latencyMutex);
    latenciesMs.clear();
  }
  auto stub = camera::CameraService::NewStub(ClientChannel(port));
  camera::GetImageRequest request;
  request.set_name(format.name);
  request.set_mime_type(format.mime);
  size_t bytes = 0;
  for (auto _ : state) {
    grpc::ClientContext context;
    camera::GetImageResponse response;
    const auto start = std::chrono::steady_clock::now();
    grpc::Status status = stub->GetImage(&context, request, &response);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!status.ok()) {
      state.SkipWithError(status.error_message().c_str());
      break;
    }
    bytes = response.image().size();
    std::lock_guard lock(latencyMutex);
    latenciesMs.push_back(ms);
  }
  state.counters["req/s"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  if (state.thread_index() == 0) {
    std::lock_guard lock(latencyMutex);
    std::sort(latenciesMs.begin(), latenciesMs.end());
    if (!latenciesMs.empty()) {
      state.counters["p50_ms"] = latenciesMs[latenciesMs.size() / 2];
      state.counters["p99_ms"] =
          latenciesMs[std::min(latenciesMs.size() - 1, latenciesMs.size() * 99 / 100)];
    }
    state.counters["bytes"] = double(bytes);
  }
}

// Servers are started here, before any benchmark thread runs.
bool registerAll() {
  for (const Size& size : kSizes) {
    if (!serverFor(size).started()) return false;
    for (const Format& format : kFormats) {
      if (std::string(format.label).ends_with("_raw") && !floorFor(size, format).server)
        return false;
      const std::string suffix = std::string(format.label) + "/" + std::to_string(size.width) +
                                 "x" + std::to_string(size.height);
      auto* real = benchmark::RegisterBenchmark(
          ("depthwell/" + suffix).c_str(),
          [size, format](benchmark::State& state) { run(state, serverFor(size).port(), format); });
      auto* floor =
          std::string(format.label).ends_with("_raw")
              ? benchmark::RegisterBenchmark(("floor/" + suffix).c_str(),
                                             [size, format](benchmark::State& state) {
                                               run(state, floorFor(size, format).port, format);
                                             })
              : nullptr;
      for (auto* b : {real, floor}) {
        if (b == nullptr) continue;
        for (int clients : kClients) b->Threads(clients);
        b->UseRealTime()->MinTime(0.5)->Unit(benchmark::kMillisecond);
      }
    }
  }
  return true;
}

struct Options {
  std::vector<bench_server::ServerBuild> before;
  int compareRuns = 3;
  int behaviourRuns = 3;
  std::vector<std::string> scenarios{std::begin(bench_server::kBehaviourScenarios),
                                     std::end(bench_server::kBehaviourScenarios)};
};

// The names of a comma-separated list, each one of kBehaviourScenarios.
bool parseScenarios(const std::string& list, std::vector<std::string>& scenarios) {
  scenarios.clear();
  std::istringstream names(list);
  for (std::string name; std::getline(names, name, ',');) {
    if (std::find(std::begin(bench_server::kBehaviourScenarios),
                  std::end(bench_server::kBehaviourScenarios),
                  name) == std::end(bench_server::kBehaviourScenarios)) {
      std::fprintf(stderr, "unknown scenario: %s\n", name.c_str());
      return false;
    }
    scenarios.push_back(name);
  }
  return true;
}

// Earlier builds: PATH, or LABEL=PATH items separated by commas; an item without a label is
// "before" (the second "before2", ...).
bool parseBefore(const std::string& list, std::vector<bench_server::ServerBuild>& before) {
  before.clear();
  int unlabelled = 0;
  std::istringstream items(list);
  for (std::string item; std::getline(items, item, ',');) {
    std::string label, binary = item;
    if (const auto equals = item.find('='); equals != std::string::npos) {
      label = item.substr(0, equals);
      binary = item.substr(equals + 1);
    } else if (++unlabelled == 1) {
      label = "before";
    } else {
      label = "before" + std::to_string(unlabelled);
    }
    const bool taken = label == "after" || label == "trim-off" ||
                       std::any_of(before.begin(), before.end(),
                                   [&](const auto& build) { return build.label == label; });
    if (label.empty() || binary.empty() || taken) {
      std::fprintf(stderr, "bad earlier build: %s\n", item.c_str());
      return false;
    }
    before.push_back({label, binary});
  }
  return true;
}

// A thousand clients with a connection each need more descriptors than the usual soft limit;
// the servers started later inherit it too.
void raiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// What Google Benchmark left of the command line.
bool parseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.starts_with("--before_binary=")) {
      if (!parseBefore(arg.substr(16), options.before)) return false;
    } else if (arg.starts_with("--compare_runs=")) {
      options.compareRuns = std::atoi(arg.c_str() + 15);
    } else if (arg.starts_with("--behaviour_runs=")) {
      options.behaviourRuns = std::atoi(arg.c_str() + 17);
    } else if (arg.starts_with("--behaviour_scenarios=")) {
      if (!parseScenarios(arg.substr(22), options.scenarios)) return false;
    } else {
      std::fprintf(stderr, "unknown argument: %s\n", arg.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  raiseDescriptorLimit();
  benchmark::Initialize(&argc, argv);
  Options options;
  if (!parseOptions(argc, argv, options)) return 2;
  if (!registerAll()) {
    std::fprintf(stderr, "could not start the servers\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Their frame loops would load the machine during the comparison.
  floors.clear();
  servers.clear();
  std::vector<bench_server::ServerBuild> builds = {
      {"trim-off", DEPTHWELL_BINARY, {{"LD_PRELOAD", NO_MALLOC_TRIM_LIBRARY}}}};
  builds.insert(builds.end(), options.before.begin(), options.before.end());
  builds.push_back({"after", DEPTHWELL_BINARY});
  // Throughput is weighed against the first earlier build.
  const std::string today = options.before.empty() ? "before" : options.before.front().label;

  if (options.compareRuns > 0 &&
      !bench_server::CompareBuilds(builds, options.compareRuns, "after", "trim-off", today)) {
    std::fprintf(stderr, "could not start the servers\n");
    return 1;
  }
  // These clients weigh the change against the tree before it: the build without the trimmer
  // is left out.
  builds.erase(builds.begin());
  if (options.behaviourRuns > 0 && !options.scenarios.empty() &&
      !bench_server::CompareBehaviour(builds, options.behaviourRuns, "after", options.scenarios,
                                      NO_NETLINK_EXEC)) {
    std::fprintf(stderr, "could not start the servers\n");
    return 1;
  }
  return 0;
}
