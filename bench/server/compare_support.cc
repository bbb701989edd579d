/*
 * Supplies what the comparison scenarios share. It starts a server build on a free port and waits
 * for it to announce it is listening, samples its memory, CPU time, faults and threads from /proc,
 * drives it with gRPC clients, opens calls whose answers are never read, and formats spreads.
 * Scenarios get a Server through SettledServer, load it with Drive or StallClients while sampling
 * with SampleOf or WatchPeak, then time with WaitForReturn how soon memory falls back to twice the
 * idle figure.
 */
#include "bench/server/compare_support.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "testsupport/free_port.h"

namespace bench_server {

using namespace std::chrono_literals;

Server::Server(const ServerBuild& build, const std::vector<std::string>& extraArgs,
               StreamSizes sizes) {
  // Up to three attempts, each on a newly probed port, stopping once one has started.
  for (int attempt = 0; attempt < 3 && !started_; ++attempt) start(build, extraArgs, sizes);
}

void Server::start(const ServerBuild& build, const std::vector<std::string>& extraArgs,
                   StreamSizes sizes) {
  port_ = testsupport::FreePort();
  testsupport::SubprocessOptions options{.env = build.env};
  options.env["RSSIM_DEVICES"] = "d435";
  options.env["RSSIM_CONTROL"] = std::nullopt;
  // Argument order: port, colour width and height, depth width and height, then extraArgs.
  std::vector<std::string> argv = {build.binary,
                                   std::to_string(port_),
                                   std::to_string(sizes.color.width),
                                   std::to_string(sizes.color.height),
                                   std::to_string(sizes.depth.width),
                                   std::to_string(sizes.depth.height)};
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  // A launcher goes first, so it is the program run and receives the binary and its arguments
  // after it.
  if (!build.launcher.empty()) argv.insert(argv.begin(), build.launcher);
  try {
    process_ = std::make_unique<testsupport::Subprocess>(argv.front(), argv, options);
  } catch (const std::runtime_error&) {
    return;
  }
  // Another program may take the port between the probe and the bind: try again.
  started_ = process_->WaitForOut("listening on ", 60s);
}

std::unique_ptr<Server> SettledServer(const ServerBuild& build,
                                      const std::vector<std::string>& extraArgs,
                                      StreamSizes sizes) {
  // Null when all three attempts failed. Otherwise the server gets kSettle to finish starting up
  // before anyone samples it.
  auto server = std::make_unique<Server>(build, extraArgs, sizes);
  if (!server->started()) return nullptr;
  std::this_thread::sleep_for(kSettle);
  return server;
}

ProcSample SampleOf(pid_t pid) {
  ProcSample sample;
  const std::string dir = "/proc/" + std::to_string(pid);
  std::ifstream stat(dir + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), {});
  // The command name may hold blanks; fields count on from its closing parenthesis.
  if (auto close = text.rfind(')'); close != std::string::npos) {
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    for (int number = 3; number <= 15 && fields >> field; ++number) {
      if (number == 10) sample.minorFaults = std::stoll(field);
      if (number == 14 || number == 15)
        sample.cpuSeconds += double(std::stoll(field)) / double(sysconf(_SC_CLK_TCK));
    }
  }
  std::ifstream statm(dir + "/statm");
  long long pages = 0, resident = 0;
  // The second statm figure is resident pages; times the page size over 1 MiB gives MB. Unreadable
  // files leave the sample at its zero defaults.
  if (statm >> pages >> resident) sample.rssMb = double(resident * sysconf(_SC_PAGESIZE)) / 1048576;
  return sample;
}

int ThreadsOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  return 0;
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Nearest rank, roughly ceil(p * n). For p = 0.95 and n = 20, the rank is 19 and the result is
  // values[18]. The clamp maps p = 0 to the smallest value.
  const auto rank = static_cast<std::size_t>(p * double(values.size()) + 0.999999);
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void WatchPeak(const Server& server, Clock::time_point until, double& peakMb) {
  while (Clock::now() < until) {
    // Only ever raises peakMb, so callers start it at 0 or at an earlier peak.
    peakMb = std::max(peakMb, SampleOf(server.pid()).rssMb);
    std::this_thread::sleep_for(100ms);
  }
}

bool RequestImage(camera::CameraService::Stub& stub, const camera::GetImageRequest& request) {
  grpc::ClientContext context;
  // Fails only through a non-OK status, including the 60 s deadline.
  context.set_deadline(std::chrono::system_clock::now() + 60s);
  camera::GetImageResponse response;
  return stub.GetImage(&context, request, &response).ok();
}

Driven Drive(const Server& server, int clientCount, std::chrono::milliseconds length,
             const std::function<void()>& watch) {
  Driven result;
  std::atomic<bool> stop = false;
  std::mutex resultMutex;
  const auto begin = Clock::now();
  std::vector<std::thread> clients;
  for (int c = 0; c < clientCount; ++c) {
    // Each client has its own channel and starts at format c, so clients spread over the formats
    // and then cycle through all of them.
    clients.emplace_back([&, c] {
      auto stub = camera::CameraService::NewStub(ClientChannel(server.port()));
      std::vector<double> latencies;
      long long failures = 0;
      // `stop` is checked only between requests, so a call in flight finishes before the join;
      // `seconds` is taken after the join and includes it.
      for (std::size_t i = std::size_t(c); !stop; ++i) {
        const auto start = Clock::now();
        if (!RequestImage(*stub, ImageRequest(kFormats[i % kFormatCount]))) ++failures;
        latencies.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      }
      // Each client merges its counts once, at its end, so the mutex is taken once per client
      // rather than per request.
      std::lock_guard lock(resultMutex);
      result.requests += static_cast<long long>(latencies.size());
      result.failures += failures;
      result.latencies.insert(result.latencies.end(), latencies.begin(), latencies.end());
    });
  }
  // watch runs after each 100 ms sleep for as long as the clients are being driven.
  while (Clock::now() < begin + length) {
    std::this_thread::sleep_for(100ms);
    watch();
  }
  stop = true;
  for (auto& client : clients) client.join();
  result.seconds = SecondsSince(begin);
  return result;
}

MemoryReturn WaitForReturn(const Server& server, double idleMb, Clock::time_point end) {
  MemoryReturn result;
  for (;;) {
    result.afterMb = SampleOf(server.pid()).rssMb;
    const auto elapsed = Clock::now() - end;
    // The first sample at or under twice idle sets returnSeconds. If none does before
    // kReturnWindow, returnSeconds keeps MemoryReturn's default and afterMb is the last sample.
    if (result.afterMb <= 2 * idleMb) {
      result.returnSeconds = std::chrono::duration<double>(elapsed).count();
      break;
    }
    if (elapsed >= kReturnWindow) break;
    std::this_thread::sleep_for(250ms);
  }
  return result;
}

void CancellableCalls::CancelAll() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  // TryCancel makes each running call finish with a cancelled status, releasing the threads
  // blocked in it.
  for (grpc::ClientContext* context : running_) context->TryCancel();
}

Stalled StallClients(int port, int connections, int callsEach, const Format& format, int& notMade,
                     std::uint32_t window, int receiveBuffer) {
  // The request is serialised once and sent as the body of every stalled call to kGetImagePath.
  const std::string message = ImageRequest(format).SerializeAsString();
  Stalled stalled;
  for (int c = 0; c < connections; ++c) {
    try {
      stalled.push_back(
          std::make_unique<testsupport::StalledHttp2Client>(port, window, receiveBuffer));
    } catch (const std::runtime_error&) {
      // A connection that cannot be made counts all of its calls as not made; a failed call counts
      // one.
      notMade += callsEach;
      continue;
    }
    for (int i = 0; i < callsEach; ++i) {
      try {
        stalled.back()->Call(kGetImagePath, message);
      } catch (const std::runtime_error&) {
        ++notMade;
      }
    }
  }
  return stalled;
}

std::string Spread(const std::vector<double>& values, const char* format) {
  if (values.empty()) return "-";
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  char text[64];
  std::snprintf(text, sizeof text, format, *low);
  std::string result = text;
  std::snprintf(text, sizeof text, format, *high);
  // Equal text for low and high prints one value. With "%.1f", 3.01 and 3.04 give "3.0", while 2.0
  // and 3.5 give "2.0 .. 3.5".
  if (result != text) result += " .. " + std::string(text);
  return result;
}

void PrintBuilds(const char* title, const std::vector<ServerBuild>& builds) {
  std::printf("\n%s:", title);
  for (const auto& build : builds)
    std::printf(" %s (%s)", build.label.c_str(), build.binary.c_str());
  std::printf("\n");
}

}  // namespace bench_server
