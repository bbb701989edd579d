// Drives a real depthwell on the simulated camera over loopback with 1 to 16 concurrent
// clients. The floor is an in-process gRPC server whose GetImage copies a prebuilt payload
// of the same size as the real answer: what gRPC alone costs for that many bytes.
// memory/1280x720 reports the server's resident memory before, at the peak of and 5 s after
// a burst of 16 clients asking for every format.
#include <benchmark/benchmark.h>
#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "depthwell/tests/client_calls.h"
#include "depthwell/tests/depthwell_process.h"

namespace {

using depthwell_test::DepthwellProcess;
namespace camera = tamo::component::camera::v1;

struct Size {
  int width;
  int height;
};

struct Format {
  const char* label;
  const char* name;
  const char* mime;
};

const Format kFormats[] = {
    {"color_raw", "color", "image/vnd.tamo.rgba"}, {"depth_raw", "depth", "image/vnd.tamo.dep"},
    {"color_jpeg", "color", "image/jpeg"},         {"color_png", "color", "image/png"},
    {"depth_png", "depth", "image/png"},
};
const Size kSizes[] = {{640, 480}, {1280, 720}};
const int kClients[] = {1, 4, 8, 16};

// One depthwell per size, started once, colour and depth of the same size.
DepthwellProcess& serverFor(Size size) {
  static std::map<int, std::unique_ptr<DepthwellProcess>> servers;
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
Floor& floorFor(Size size, const Format& format) {
  static std::map<std::string, Floor> floors;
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

// Each client has a connection of its own, as separate clients would: channels with the
// same target and arguments would otherwise share one.
std::shared_ptr<grpc::Channel> clientChannel(int port) {
  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(-1);
  args.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  return grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port),
                                   grpc::InsecureChannelCredentials(), args);
}

void run(benchmark::State& state, int port, const Format& format) {
  if (state.thread_index() == 0) {
    std::lock_guard lock(latencyMutex);
    latenciesMs.clear();
  }
  auto stub = camera::CameraService::NewStub(clientChannel(port));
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

// Resident memory of a process in MB, from /proc; 0 when it cannot be read.
double residentMb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

constexpr int kBurstClients = 16;
constexpr auto kBurst = std::chrono::seconds(8);
constexpr auto kAfterBurst = std::chrono::seconds(5);

// A server of its own, so that the other benchmarks' loads do not count.
DepthwellProcess& memoryServer() {
  static DepthwellProcess server{{"1280", "720", "1280", "720"}};
  return server;
}

void memoryAfterBurst(benchmark::State& state) {
  DepthwellProcess& server = memoryServer();
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::seconds(2));  // idle frame loop settles
    const double before = residentMb(server.pid());
    std::atomic<bool> stop = false;
    std::atomic<int> failures = 0;
    std::vector<std::thread> clients;
    for (int c = 0; c < kBurstClients; ++c) {
      clients.emplace_back([&, c] {
        auto stub = camera::CameraService::NewStub(clientChannel(server.port()));
        for (size_t i = size_t(c); !stop; ++i) {
          const Format& format = kFormats[i % std::size(kFormats)];
          camera::GetImageRequest request;
          request.set_name(format.name);
          request.set_mime_type(format.mime);
          grpc::ClientContext context;
          camera::GetImageResponse response;
          if (!stub->GetImage(&context, request, &response).ok()) ++failures;
        }
      });
    }
    double peak = before;
    const auto end = std::chrono::steady_clock::now() + kBurst;
    while (std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      peak = std::max(peak, residentMb(server.pid()));
    }
    stop = true;
    for (auto& t : clients) t.join();
    std::this_thread::sleep_for(kAfterBurst);
    const double after = residentMb(server.pid());
    if (failures != 0) state.SkipWithError("requests failed during the burst");
    state.counters["rss_before_MB"] = before;
    state.counters["rss_peak_MB"] = peak;
    state.counters["rss_after5s_MB"] = after;
    state.counters["after_per_before"] = before > 0 ? after / before : 0;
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
  if (!memoryServer().started()) return false;
  benchmark::RegisterBenchmark("memory/1280x720", memoryAfterBurst)
      ->Iterations(1)
      ->UseRealTime()
      ->Unit(benchmark::kSecond);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!registerAll()) {
    std::fprintf(stderr, "could not start the servers\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
