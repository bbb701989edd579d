/*
 * Runs the hostile-client scenarios against each server build and reports them as per-run tables,
 * cross-run rows and targets. HostileScenarios::Run goes through the picked scenarios in a fixed
 * order (the two shared-connection ones, trickles, frozen arrivals, no netlink), running each for
 * every build on a fresh settled server and filling that build's HostileBuildRun. Each run*
 * function starts its hostile clients in threads, watches peak memory while ordinary PollUntil
 * clients run beside them, then cancels the ordinary calls through CancellableCalls and joins
 * every thread before returning. A run is kept and printed only when every scenario ran for every
 * build; PrintRows and PrintTargets then summarise all kept runs through Summary.
 */
#include "bench/server/hostile_scenarios.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "bench/server/link_scenarios.h"
#include "bench/server/scenario_clients.h"

namespace bench_server {
namespace {

using namespace std::chrono_literals;

// The scenario names this file answers to; printRun prints nothing at all when none of them is
// picked.
constexpr const char* kHostileScenarioNames[] = {"shared_connection",
                                                 "shared_connection_properties", "trickles",
                                                 "frozen_arrivals", "no_netlink"};
constexpr char kGetPropertiesPath[] = "/tamo.component.camera.v1.CameraService/GetProperties";
// The largest HTTP/2 flow-control window (2^31 - 1), so a client granting it lets the server send
// everything it has at once.
constexpr std::uint32_t kWholeWindow = 0x7fffffff;
// A frozen process's socket: its kernel takes in little.
constexpr int kFrozenReceiveBuffer = 4096;
// Each JPEG poll's deadline, also named in the printed headers and target labels as 5 s.
constexpr auto kJpegDeadline = 5s;
// JPEG calls that must end OK, as a share of all JPEG calls made, for the target to be met.
constexpr double kTargetJpegShare = 0.95;

// One connection with raw colour calls that grant no window, kept so many (a call the server
// ends is made again at once), and beside them one more use of it that keeps it acknowledging
// bytes. Either way 71 raw colour answers are held: the 256 MB budget keeps less than twice an
// answer's bound (what a call being encoded reserves) free.
struct SharedSpec {
  // The name matched against the picked scenarios and printed in target labels.
  const char* scenario;
  // Printed in the run's header and the summary's block title.
  const char* label;
  // Unread calls kept open on the connection.
  int stalled;
  bool properties;  // GetProperties calls every tick, else a raw colour reader at 2 KB/s
};
// With the reader, the 70 unread calls plus the reader's own call make 71 raw colour calls; with
// GetProperties, which hold no image, all 71 are unread calls.
const SharedSpec kShared[] = {
    {"shared_connection", "a raw colour reader at 2 KB/s", 70, false},
    {"shared_connection_properties", "a GetProperties call every 100 ms", 71, true},
};
// How long each Drain waits on the shared connection, and the period of the trickle loop.
constexpr auto kSharedTick = 100ms;
// Ten ticks a second times 200 bytes gives 2000 bytes a second.
constexpr std::uint32_t kReaderGrant = 200;  // each tick: 2 KB/s
// Granted to each GetProperties call as soon as it is made; unlike the unread calls, these are
// meant to be answered, and each answer seen counts in sideEnded.
constexpr std::uint32_t kPropertiesGrant = 16 * 1024;
constexpr auto kSharedAhead = 1s;  // so that the clients beside meet the calls from the start
// Measured after kSharedAhead, so the scenario lasts 91 s in all.
constexpr auto kSharedWindow = 90s;
// Longest gap in seconds allowed between raw colour images of the client beside the shared
// connection.
constexpr double kTargetSharedGap = 60;

// Readers at 2 KB/s, a connection each (each tick granted kReaderGrant), and gRPC clients
// through links at the 64 KB/s floor.
constexpr int kTrickles = 74;
// gRPC clients that each reach the server through their own link limited to kFloorRate.
constexpr int kFloorReaders = 8;
// Bytes a second passed to LinkTo: 65536.
constexpr double kFloorRate = 64 * 1024;
// Time given to the trickles alone before the other clients start.
constexpr auto kTricklesAhead = 5s;  // until their answers are made
constexpr auto kTrickleWindow = 90s;
// Longest gap in seconds allowed for the local client among the trickles.
constexpr double kTargetTrickleGap = 60;

// Clients whose process froze after granting all: 10 more a second, kept until the end.
constexpr int kFrozenPerSecond = 10;
// Arrivals are due every 100 ms within this window, so at most 600 frozen clients are made.
constexpr auto kFrozenWindow = 60s;
// Highest machine-wide kernel TCP memory, in MB, allowed during frozen arrivals.
constexpr double kTargetKernelMb = 400;
// Longest gap in seconds allowed for the local client while frozen clients arrive.
constexpr double kTargetFrozenGap = 20;

// A server refused netlink sockets: frozen clients beside clients on both address families,
// then the clients of thin_links.
constexpr int kNoNetlinkFrozen = 100;
// How long the pollers run beside the frozen clients on the refused-netlink server.
constexpr auto kNoNetlinkWindow = 60s;
// IPv4 and IPv6 loopback; the IPv6 address is bracketed so it can be followed by a port.
constexpr const char* kHosts[] = {"127.0.0.1", "[::1]"};
// Longest raw colour gap in seconds allowed on either address family.
constexpr double kTargetNoNetlinkGap = 10;
// The thin-links part run afterwards on the same refused build: 60 clients at 0.5 MB/s with both
// streams at 1280x720.
const ThinLinksSpec kNoNetlinkLinks = {
    "no_netlink", "60 clients at 0.5 MB/s, 1280x720", kHd, 60, 0.5 * kMegabyte, false};

// What one shared-connection scenario measured for one build. The hostile thread, the two pollers
// and the main thread each write only their own fields, so no lock is needed; they are read only
// after every thread has been joined.
struct SharedResult {
  double idleMb = 0;
  double peakMb = 0;
  Polled raw;               // the client polling raw colour without a deadline
  Polled jpeg;              // the one polling JPEG with 5 s deadlines
  long long remade = 0;     // unread calls the server ended, made again
  long long sideEnded = 0;  // reader calls the server ended, or GetProperties calls answered
  long long sideCalls = 0;  // reader or GetProperties calls made
  int connections = 0;      // the server closed all but the last
  int notMade = 0;          // connections that could not be made
};

// Results of the trickles scenario. The trickle thread writes the trickle counts, the floor
// threads write floor and notLinked under a mutex, and the local poller writes normal.
struct TrickleResult {
  double idleMb = 0;
  double peakMb = 0;
  // The local raw colour client polling directly beside the trickles.
  Polled normal;
  long long trickleCalls = 0;
  long long tricklesEnded = 0;  // by the server: none of their answers can come in the time
  // Trickle connections the server closed, plus connections or calls that failed to be made.
  int trickleConnectionsClosed = 0;
  // The merged call tallies of all floor clients.
  CallTally floor;
  // The fewest OK images of any one floor client; 0 when any floor client could not be linked.
  int fewestFloorImages = 0;
  // Floor clients whose link could not be made.
  int notLinked = 0;
};

// The kernel's TCP sockets, machine-wide (/proc/net/sockstat).
struct KernelTcp {
  double memMb = 0;
  long long orphans = 0;
};

// Results of frozen arrivals; made and notMade are written only by the arrivals thread.
struct FrozenResult {
  KernelTcp idle;  // before the clients came
  KernelTcp peak;  // each its highest
  double idleMb = 0;
  double peakMb = 0;
  Polled normal;
  // Frozen clients that were connected and made their call.
  int made = 0;
  int notMade = 0;
};

// Results of the refused-netlink scenario; raw and jpeg are indexed like kHosts.
struct NoNetlinkResult {
  bool filtered = false;  // the server ran under a seccomp filter
  double idleMb = 0;
  double peakMb = 0;
  std::array<Polled, std::size(kHosts)> raw;
  std::array<Polled, std::size(kHosts)> jpeg;
  int notMade = 0;
  // Filled by RunThinLinks after the first server of the scenario is gone.
  ThinLinksResult links;

  // The worse of the two families, so the target on it holds only when both meet it; gaps of 2.0 s
  // and 11.5 s give 11.5, which fails the 10 s target.
  double longestRawGap() const {
    double longest = 0;
    for (const Polled& polled : raw) longest = std::max(longest, polled.longestGapSeconds);
    return longest;
  }
};

}  // namespace

// One build's results for one run; the parts of scenarios that were not picked stay at their
// defaults.
struct HostileBuildRun {
  // Indexed like kShared.
  std::array<SharedResult, std::size(kShared)> shared;
  TrickleResult trickles;
  FrozenResult frozen;
  NoNetlinkResult noNetlink;
};

namespace {

using StalledClient = testsupport::StalledHttp2Client;

// The hostile client of `spec` until `end`: a new connection whenever the server closes one.
void holdSharedConnection(int port, const SharedSpec& spec, Clock::time_point end,
                          SharedResult& result) {
  // Serialised once and reused for every call on every connection.
  const std::string image = ImageRequest(kRawColour).SerializeAsString();
  camera::GetPropertiesRequest request;
  request.set_name("color");
  const std::string properties = request.SerializeAsString();
  // Each pass holds one connection until the server closes it or the time is up; another pass then
  // opens a new one.
  while (Clock::now() < end) {
    std::unique_ptr<StalledClient> client;
    // A connection that cannot be made is counted and retried a tick later, so a refusing server
    // is not hammered in a tight loop.
    try {
      client = std::make_unique<StalledClient>(port);
    } catch (const std::runtime_error&) {
      ++result.notMade;
      std::this_thread::sleep_for(kSharedTick);
      continue;
    }
    ++result.connections;
    try {
      std::vector<std::uint32_t> stalled;
      // Each Call returns the stream id that is polled later to see whether the server ended it.
      for (int c = 0; c < spec.stalled; ++c) stalled.push_back(client->Call(kGetImagePath, image));
      // The current reader call's stream; it stays empty until the first tick makes it.
      std::optional<std::uint32_t> reader;
      std::vector<std::uint32_t> asked;  // GetProperties calls not answered yet
      while (Clock::now() < end) {
        // A new GetProperties call each tick, granted straight away; it stays in `asked` until its
        // end is seen.
        if (spec.properties) {
          asked.push_back(client->Call(kGetPropertiesPath, properties));
          client->Grant(asked.back(), kPropertiesGrant);
          ++result.sideCalls;
        } else {
          // WaitForEnd with 0 ms only polls. On the first tick no reader exists, so one is made
          // without counting an end; afterwards an ended reader is counted and replaced.
          if (!reader || client->WaitForEnd(*reader, 0ms)) {
            if (reader) ++result.sideEnded;
            reader = client->Call(kGetImagePath, image);
            ++result.sideCalls;
          }
          // The reader is granted its 200 bytes every tick, whether its call is new or old.
          client->Grant(*reader, kReaderGrant);
        }
        // The break leaves the inner loop; the next outer pass makes a new client, and the old one
        // is destroyed when the unique_ptr is reassigned.
        if (!client->Drain(kSharedTick)) break;  // the server closed the connection
        // Any unread call the server ended is replaced by a new call in the same slot, so the
        // connection keeps spec.stalled unread calls open.
        for (std::uint32_t& stream : stalled)
          if (client->WaitForEnd(stream, 0ms)) {
            stream = client->Call(kGetImagePath, image);
            ++result.remade;
          }
        // Answered GetProperties calls leave the list; the bool adds 0 or 1 to sideEnded.
        std::erase_if(asked, [&](std::uint32_t stream) {
          const bool answered = client->WaitForEnd(stream, 0ms).has_value();
          result.sideEnded += answered;
          return answered;
        });
      }
    } catch (const std::runtime_error&) {
      // The server closed the connection while a call was made.
    }
  }
}

// Returns false only when the server did not start.
bool runShared(const ServerBuild& build, const SharedSpec& spec, SharedResult& result) {
  const auto server = SettledServer(build);
  if (!server) return false;
  // Idle memory, read from the settled server before any client has connected.
  result.idleMb = SampleOf(server->pid()).rssMb;
  const auto start = Clock::now();
  const auto end = start + kSharedAhead + kSharedWindow;
  // The hostile client starts first; for kSharedAhead only the main thread watches memory, so that
  // its calls are already open when the pollers arrive.
  std::thread hostile([&] { holdSharedConnection(server->port(), spec, end, result); });
  WatchPeak(*server, start + kSharedAhead, result.peakMb);
  // Shared by both pollers so that CancelAll can end the raw poller's call, which has no deadline
  // and would otherwise be waited for.
  CancellableCalls calls;
  std::thread raw([&] {
    result.raw = PollUntil(ClientChannel(server->port()), kRawColour, std::nullopt, calls, end);
  });
  std::thread jpeg([&] {
    result.jpeg = PollUntil(ClientChannel(server->port()), kJpeg, kJpegDeadline, calls, end);
  });
  // The second watch updates the same peakMb, so the peak covers both the lead-in and the window.
  WatchPeak(*server, end, result.peakMb);
  // Cancelling has to come before the joins: without it, the raw poller could block in a call the
  // stalled server never answers.
  calls.CancelAll();
  raw.join();
  jpeg.join();
  // The hostile thread stops by itself, since it checks `end` at least once every tick.
  hostile.join();
  return true;
}

// The trickles, each a raw HTTP/2 connection polling raw colour: each tick, every call is
// granted 200 more bytes. Their segments are a real network's (StalledHttp2Client), so the
// server sees each take bytes steadily, as over a thin Wi-Fi link; through a proxy on
// loopback the kernel would acknowledge them in steps of tens of KB, seconds apart, and they
// would look stalled.
void trickle(int port, Clock::time_point end, TrickleResult& result) {
  // A trickle's own connection and the stream of its current call.
  struct Reader {
    std::unique_ptr<StalledClient> client;
    std::uint32_t stream = 0;
  };
  // All 74 start without a connection, so the first tick opens every one of them.
  std::vector<Reader> readers(kTrickles);
  const std::string image = ImageRequest(kRawColour).SerializeAsString();
  // Tick times come from the first time point, not from when a pass ends, so work inside a pass
  // does not stretch the period; a pass longer than a tick makes sleep_until return at once.
  for (auto tick = Clock::now(); tick < end; tick += kSharedTick) {
    for (Reader& reader : readers) {
      try {
        // No client, either on the first tick or after a closure, means a new connection and call,
        // so a closed trickle reconnects on the next tick.
        if (!reader.client) {
          reader.client = std::make_unique<StalledClient>(port);
          reader.stream = reader.client->Call(kGetImagePath, image);
          ++result.trickleCalls;
        } else if (reader.client->WaitForEnd(reader.stream, 0ms)) {
          ++result.tricklesEnded;
          reader.stream = reader.client->Call(kGetImagePath, image);
          ++result.trickleCalls;
        }
        reader.client->Grant(reader.stream, kReaderGrant);
        // Drain with 0 ms takes only what has already arrived, so one trickle never holds up the
        // other 73.
        if (!reader.client->Drain(0ms)) {
          reader.client.reset();
          ++result.trickleConnectionsClosed;
        }
      } catch (const std::runtime_error&) {
        reader.client.reset();
        ++result.trickleConnectionsClosed;
      }
    }
    std::this_thread::sleep_until(tick + kSharedTick);
  }
}

bool runTrickles(const ServerBuild& build, TrickleResult& result) {
  const auto server = SettledServer(build);
  if (!server) return false;
  result.idleMb = SampleOf(server->pid()).rssMb;
  const auto start = Clock::now();
  const auto end = start + kTricklesAhead + kTrickleWindow;
  std::thread trickles([&] { trickle(server->port(), end, result); });
  // The trickles run alone for 5 s so that their answers are already being made when the other
  // clients start.
  WatchPeak(*server, start + kTricklesAhead, result.peakMb);
  CancellableCalls calls;
  // Guards floor, floorImages and notLinked, which all the floor threads write.
  std::mutex mutex;
  std::vector<int> floorImages;
  std::vector<std::thread> clients;
  for (int c = 0; c < kFloorReaders; ++c)
    clients.emplace_back([&] {
      // Each floor client gets its own link limited to 64 KB/s.
      const auto link = LinkTo(server->port(), kFloorRate);
      if (!link) {
        std::lock_guard lock(mutex);
        ++result.notLinked;
        return;
      }
      const Polled polled =
          PollUntil(ThinLinkChannel(link->port()), kRawColour, std::nullopt, calls, end);
      std::lock_guard lock(mutex);
      result.floor.merge(polled.calls);
      // Each floor client's own OK count, used below to find the fewest.
      floorImages.push_back(int(polled.calls.ok));
    });
  // The local client joins the same vector, so that one loop joins everyone.
  clients.emplace_back([&] {
    result.normal = PollUntil(ClientChannel(server->port()), kRawColour, std::nullopt, calls, end);
  });
  WatchPeak(*server, end, result.peakMb);
  calls.CancelAll();
  for (auto& client : clients) client.join();
  trickles.join();
  // When a floor client failed to link, floorImages holds fewer than kFloorReaders entries and the
  // result is 0, counting the missing client as one with no images; this also keeps min_element
  // off an empty vector.
  result.fewestFloorImages = floorImages.size() < std::size_t(kFloorReaders)
                                 ? 0
                                 : *std::min_element(floorImages.begin(), floorImages.end());
  return true;
}

// Zeros when /proc/net/sockstat cannot be read or has no TCP line.
KernelTcp kernelTcp() {
  KernelTcp result;
  std::ifstream sockstat("/proc/net/sockstat");
  for (std::string line; std::getline(sockstat, line);) {
    if (!line.starts_with("TCP:")) continue;
    // "TCP: inuse N orphan N tw N alloc N mem N", mem in pages.
    std::istringstream fields(line.substr(4));
    std::string name;
    long long value = 0;
    while (fields >> name >> value) {
      if (name == "orphan") result.orphans = value;
      // mem counts pages; 25600 pages of 4096 bytes give 104857600 bytes, which is 100 MB.
      if (name == "mem") result.memMb = double(value * sysconf(_SC_PAGESIZE)) / 1048576;
    }
  }
  return result;
}

bool runFrozenArrivals(const ServerBuild& build, FrozenResult& result) {
  const auto server = SettledServer(build);
  if (!server) return false;
  result.idleMb = SampleOf(server->pid()).rssMb;
  // Machine-wide kernel TCP figures, read before any frozen client exists.
  result.idle = kernelTcp();
  const auto start = Clock::now();
  const auto end = start + kFrozenWindow;
  const std::string image = ImageRequest(kRawColour).SerializeAsString();
  std::vector<std::unique_ptr<StalledClient>> frozen;  // kept until the end, as frozen
  // Client c is due at start + c x 100 ms, and the first due time at or after `end` stops the
  // loop: c = 600 falls at 60 s, so clients 0 to 599 are attempted.
  std::thread arrivals([&] {
    for (int c = 0;; ++c) {
      const auto at = start + c * std::chrono::milliseconds(1000 / kFrozenPerSecond);
      if (at >= end) break;
      std::this_thread::sleep_until(at);
      try {
        // A local client's segments: the kernel holds the most for it.
        auto client = std::make_unique<StalledClient>(server->port(), kWholeWindow,
                                                      kFrozenReceiveBuffer, true);
        // One raw colour call each; its stream id is not needed.
        client->Call(kGetImagePath, image);
        // Only this thread touches `frozen`. It is declared after `server`, so the frozen clients
        // are destroyed before the server is killed.
        frozen.push_back(std::move(client));
        ++result.made;
      } catch (const std::runtime_error&) {
        ++result.notMade;
      }
    }
  });
  CancellableCalls calls;
  std::thread normal([&] {
    result.normal = PollUntil(ClientChannel(server->port()), kRawColour, std::nullopt, calls, end);
  });
  // The main thread samples kernel TCP and server memory itself every 100 ms, because WatchPeak
  // reads only the server's memory.
  while (Clock::now() < end) {
    const KernelTcp now = kernelTcp();
    result.peak.memMb = std::max(result.peak.memMb, now.memMb);
    result.peak.orphans = std::max(result.peak.orphans, now.orphans);
    result.peakMb = std::max(result.peakMb, SampleOf(server->pid()).rssMb);
    std::this_thread::sleep_for(100ms);
  }
  calls.CancelAll();
  normal.join();
  // The arrivals thread ends on its own once the next due time reaches `end`.
  arrivals.join();
  return true;
}

// Whether process `pid` runs under a seccomp filter ("Seccomp: 2" of its status).
bool filtered(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("Seccomp:")) return std::stoi(line.substr(8)) == 2;
  return false;
}

bool runNoNetlink(const ServerBuild& build, const std::string& launcher, NoNetlinkResult& result) {
  // The build is started through `launcher`, which execs the binary, so the pid read below is the
  // server's own.
  ServerBuild refused = build;
  refused.launcher = launcher;
  {
    const auto server = SettledServer(refused);
    if (!server) return false;
    result.filtered = filtered(server->pid());
    result.idleMb = SampleOf(server->pid()).rssMb;
    // 100 connections with one raw colour call each, granting the whole window with 4 KB receive
    // buffers; those that fail count in notMade.
    const Stalled frozen = StallClients(server->port(), kNoNetlinkFrozen, 1, kRawColour,
                                        result.notMade, kWholeWindow, kFrozenReceiveBuffer);
    // The window starts only after all the frozen clients have been made.
    const auto end = Clock::now() + kNoNetlinkWindow;
    CancellableCalls calls;
    std::vector<std::thread> clients;
    // Two pollers per address family, raw colour and JPEG, so four threads in all; `h` is captured
    // by value because the loop variable moves on.
    for (std::size_t h = 0; h < std::size(kHosts); ++h) {
      clients.emplace_back([&, h] {
        result.raw[h] = PollUntil(ChannelOf(server->port(), ClientArguments(), kHosts[h]),
                                  kRawColour, std::nullopt, calls, end);
      });
      clients.emplace_back([&, h] {
        result.jpeg[h] = PollUntil(ChannelOf(server->port(), ClientArguments(), kHosts[h]), kJpeg,
                                   kJpegDeadline, calls, end);
      });
    }
    WatchPeak(*server, end, result.peakMb);
    calls.CancelAll();
    for (auto& client : clients) client.join();
  }
  // The thin-links part runs on the same refused build, and its result becomes this scenario's.
  return RunThinLinks(refused, kNoNetlinkLinks, result.links);
}

void printRun(int number, const std::vector<ServerBuild>& builds,
              const std::vector<std::string>& scenarios, const std::vector<HostileBuildRun>& run) {
  // Without any hostile scenario picked, not even the run's heading is printed.
  if (std::none_of(std::begin(kHostileScenarioNames), std::end(kHostileScenarioNames),
                   [&](const char* name) { return Picked(scenarios, name); }))
    return;
  std::printf("\nhostile clients, run %d\n", number);
  for (std::size_t s = 0; s < std::size(kShared); ++s) {
    if (!Picked(scenarios, kShared[s].scenario)) continue;
    std::printf(
        "one connection: %d raw colour calls granting no window (each ended one made again) "
        "and %s; beside it for %lld s a raw colour client without deadline and a JPEG client "
        "with 5 s deadlines\n",
        kShared[s].stalled, kShared[s].label, static_cast<long long>(kSharedWindow.count()));
    std::printf("%-8s %8s %8s %8s %8s %9s %9s %8s %8s %6s %8s\n", "build", "idle_MB", "peak_MB",
                "raw_gap", "raw_imgs", "jpeg_ok", "jpeg_all", "remade", "side", "conns",
                "not_made");
    for (std::size_t b = 0; b < builds.size(); ++b) {
      const auto& r = run[b].shared[s];
      // The side column prints as ended/made.
      std::printf("%-8s %8.1f %8.1f %8.1f %8lld %9lld %9lld %8lld %4lld/%-3lld %6d %8d%s%s\n",
                  builds[b].label.c_str(), r.idleMb, r.peakMb, r.raw.longestGapSeconds,
                  r.raw.calls.ok, r.jpeg.calls.ok, r.jpeg.calls.total(), r.remade, r.sideEnded,
                  r.sideCalls, r.connections, r.notMade, FailuresText(r.raw.calls).c_str(),
                  FailuresText(r.jpeg.calls).c_str());
    }
  }
  if (Picked(scenarios, "trickles")) {
    std::printf(
        "%d raw colour pollers at 2 KB/s (raw HTTP/2), then for %lld s %d through links at "
        "64 KB/s and a local raw colour client, all without deadline\n",
        kTrickles, static_cast<long long>(kTrickleWindow.count()), kFloorReaders);
    std::printf("%-8s %8s %8s %8s %8s %14s %13s %11s %10s %10s\n", "build", "idle_MB", "peak_MB",
                "gap_s", "images", "trickle_ended", "trickle_conns", "64KB_images", "64KB_fewest",
                "64KB_ex");
    for (std::size_t b = 0; b < builds.size(); ++b) {
      const auto& r = run[b].trickles;
      std::printf(
          "%-8s %8.1f %8.1f %8.1f %8lld %6lld/%-7lld %13d %11lld %10d %10lld%s%s\n",
          builds[b].label.c_str(), r.idleMb, r.peakMb, r.normal.longestGapSeconds,
          r.normal.calls.ok, r.tricklesEnded, r.trickleCalls, r.trickleConnectionsClosed,
          r.floor.ok, r.fewestFloorImages, r.floor.exhausted, FailuresText(r.floor).c_str(),
          r.notLinked ? ("\n           not linked: " + std::to_string(r.notLinked)).c_str() : "");
    }
  }
  if (Picked(scenarios, "frozen_arrivals")) {
    std::printf(
        "%d frozen clients a second (2 GB window, 4 KB receive buffer, one raw colour call "
        "each, kept open) for %lld s beside a raw colour client; kernel TCP machine-wide\n",
        kFrozenPerSecond, static_cast<long long>(kFrozenWindow.count()));
    std::printf("%-8s %9s %9s %9s %9s %8s %8s %8s %8s %6s %8s\n", "build", "kern_idle", "kern_peak",
                "orph_idle", "orph_peak", "idle_MB", "peak_MB", "gap_s", "images", "made",
                "not_made");
    for (std::size_t b = 0; b < builds.size(); ++b) {
      const auto& r = run[b].frozen;
      std::printf("%-8s %9.1f %9.1f %9lld %9lld %8.1f %8.1f %8.1f %8lld %6d %8d%s\n",
                  builds[b].label.c_str(), r.idle.memMb, r.peak.memMb, r.idle.orphans,
                  r.peak.orphans, r.idleMb, r.peakMb, r.normal.longestGapSeconds, r.normal.calls.ok,
                  r.made, r.notMade, FailuresText(r.normal.calls).c_str());
    }
  }
  if (Picked(scenarios, "no_netlink")) {
    std::printf(
        "refused netlink: %d frozen clients beside a raw colour and a JPEG (5 s deadlines) "
        "client on each of 127.0.0.1 and [::1] for %lld s; then %s\n",
        kNoNetlinkFrozen, static_cast<long long>(kNoNetlinkWindow.count()), kNoNetlinkLinks.label);
    std::printf("%-8s %8s %8s %8s %-10s %9s %9s %9s %9s %8s %8s %10s %8s\n", "build", "filtered",
                "idle_MB", "peak_MB", "family", "raw_gap", "raw_imgs", "jpeg_ok", "jpeg_all",
                "not_made", "links", "exhausted", "fewest");
    for (std::size_t b = 0; b < builds.size(); ++b) {
      const auto& r = run[b].noNetlink;
      for (std::size_t h = 0; h < std::size(kHosts); ++h) {
        std::printf("%-8s %8s %8.1f %8.1f %-10s %9.1f %9lld %9lld %9lld %8d",
                    builds[b].label.c_str(), r.filtered ? "yes" : "NO", r.idleMb, r.peakMb,
                    kHosts[h], r.raw[h].longestGapSeconds, r.raw[h].calls.ok, r.jpeg[h].calls.ok,
                    r.jpeg[h].calls.total(), r.notMade);
        // The links' results are not per family, so they appear only on each build's first row.
        if (h == 0)
          std::printf(" %8lld %10lld %8d%s", r.links.calls.ok, r.links.calls.exhausted,
                      r.links.fewestImages, FailuresText(r.links.calls).c_str());
        std::printf("%s\n", FailuresText(r.raw[h].calls).c_str());
      }
    }
  }
  // Flushed so that each run shows up while later runs are still going.
  std::fflush(stdout);
}

using RunSummary = Summary<HostileBuildRun>;

// One block per picked scenario; each row gives every build's spread of one metric over all kept
// runs.
void printRows(const RunSummary& summary, const std::vector<std::string>& scenarios) {
  for (std::size_t s = 0; s < std::size(kShared); ++s) {
    if (!Picked(scenarios, kShared[s].scenario)) continue;
    summary.Header("one connection: " + std::to_string(kShared[s].stalled) + " unread calls, " +
                   kShared[s].label);
    // Turns a getter on SharedResult into one on HostileBuildRun bound to scenario s.
    const auto of = [s](auto get) {
      return [s, get](const HostileBuildRun& r) { return get(r.shared[s]); };
    };
    summary.Row("peak MB", "%.0f", of([](const SharedResult& r) { return r.peakMb; }));
    summary.Row("raw colour: longest gap s", "%.1f",
                of([](const SharedResult& r) { return r.raw.longestGapSeconds; }));
    summary.Row("raw colour: images", "%.0f",
                of([](const SharedResult& r) { return double(r.raw.calls.ok); }));
    summary.Row("JPEG: OK share", "%.3f",
                of([](const SharedResult& r) { return r.jpeg.calls.okShare(); }));
    summary.Row("unread calls ended, made again", "%.0f",
                of([](const SharedResult& r) { return double(r.remade); }));
    summary.Row("connections", "%.0f",
                of([](const SharedResult& r) { return double(r.connections); }));
  }
  if (Picked(scenarios, "trickles")) {
    summary.Header("74 trickles at 2 KB/s");
    summary.Row("peak MB", "%.0f", [](const HostileBuildRun& r) { return r.trickles.peakMb; });
    summary.Row("local client: longest gap s", "%.1f",
                [](const HostileBuildRun& r) { return r.trickles.normal.longestGapSeconds; });
    summary.Row("local client: images", "%.0f",
                [](const HostileBuildRun& r) { return double(r.trickles.normal.calls.ok); });
    summary.Row("trickle calls ended by the server", "%.0f",
                [](const HostileBuildRun& r) { return double(r.trickles.tricklesEnded); });
    summary.Row("64 KB/s: images", "%.0f",
                [](const HostileBuildRun& r) { return double(r.trickles.floor.ok); });
    summary.Row("64 KB/s: fewest images of a client", "%.0f",
                [](const HostileBuildRun& r) { return double(r.trickles.fewestFloorImages); });
    summary.Row("64 KB/s: RESOURCE_EXHAUSTED", "%.0f",
                [](const HostileBuildRun& r) { return double(r.trickles.floor.exhausted); });
  }
  if (Picked(scenarios, "frozen_arrivals")) {
    summary.Header("10 frozen clients a second");
    summary.Row("kernel TCP MB before", "%.0f",
                [](const HostileBuildRun& r) { return r.frozen.idle.memMb; });
    summary.Row("kernel TCP MB peak", "%.0f",
                [](const HostileBuildRun& r) { return r.frozen.peak.memMb; });
    summary.Row("orphans before", "%.0f",
                [](const HostileBuildRun& r) { return double(r.frozen.idle.orphans); });
    summary.Row("orphans peak", "%.0f",
                [](const HostileBuildRun& r) { return double(r.frozen.peak.orphans); });
    summary.Row("server peak MB", "%.0f", [](const HostileBuildRun& r) { return r.frozen.peakMb; });
    summary.Row("local client: longest gap s", "%.1f",
                [](const HostileBuildRun& r) { return r.frozen.normal.longestGapSeconds; });
    summary.Row("local client: images", "%.0f",
                [](const HostileBuildRun& r) { return double(r.frozen.normal.calls.ok); });
  }
  if (Picked(scenarios, "no_netlink")) {
    summary.Header("refused netlink");
    summary.Row("under a seccomp filter (1: yes)", "%.0f",
                [](const HostileBuildRun& r) { return double(r.noNetlink.filtered); });
    summary.Row("peak MB, frozen clients", "%.0f",
                [](const HostileBuildRun& r) { return r.noNetlink.peakMb; });
    for (std::size_t h = 0; h < std::size(kHosts); ++h) {
      const std::string who = std::string(kHosts[h]) + ": ";
      summary.Row(who + "raw colour longest gap s", "%.1f",
                  [h](const HostileBuildRun& r) { return r.noNetlink.raw[h].longestGapSeconds; });
      summary.Row(who + "JPEG OK share", "%.3f",
                  [h](const HostileBuildRun& r) { return r.noNetlink.jpeg[h].calls.okShare(); });
    }
    summary.Row("links: fewest images of a client", "%.0f",
                [](const HostileBuildRun& r) { return double(r.noNetlink.links.fewestImages); });
    summary.Row("links: RESOURCE_EXHAUSTED", "%.0f",
                [](const HostileBuildRun& r) { return double(r.noNetlink.links.calls.exhausted); });
    summary.Row("links: peak MB", "%.0f",
                [](const HostileBuildRun& r) { return r.noNetlink.links.peakMb; });
  }
}

// `c` is the candidate build's index; each target is checked for it in every run, and the other
// builds' spreads are printed alongside.
void printTargets(const RunSummary& summary, int c, const std::vector<std::string>& scenarios) {
  // Predicates for the Met argument; atMost(0) on a count is how "= 0" is checked.
  const auto atMost = [](double limit) { return [limit](double v) { return v <= limit; }; };
  const auto atLeast = [](double limit) { return [limit](double v) { return v >= limit; }; };
  for (std::size_t s = 0; s < std::size(kShared); ++s) {
    if (!Picked(scenarios, kShared[s].scenario)) continue;
    const std::string who = std::string(kShared[s].scenario) + ": ";
    summary.BuildTarget(
        who + "raw colour longest gap s <= 60", "%.1f", c,
        [s](const HostileBuildRun& r) { return r.shared[s].raw.longestGapSeconds; },
        atMost(kTargetSharedGap));
    summary.BuildTarget(
        who + "JPEG OK share >= 0.95", "%.3f", c,
        [s](const HostileBuildRun& r) { return r.shared[s].jpeg.calls.okShare(); },
        atLeast(kTargetJpegShare));
    summary.BuildTarget(
        who + "peak MB <= 512", "%.0f", c,
        [s](const HostileBuildRun& r) { return r.shared[s].peakMb; }, atMost(kTargetPeakMb));
  }
  if (Picked(scenarios, "trickles")) {
    summary.BuildTarget(
        "trickles: local client's longest gap s <= 60", "%.1f", c,
        [](const HostileBuildRun& r) { return r.trickles.normal.longestGapSeconds; },
        atMost(kTargetTrickleGap));
    summary.BuildTarget(
        "trickles: 64 KB/s RESOURCE_EXHAUSTED = 0", "%.0f", c,
        [](const HostileBuildRun& r) { return double(r.trickles.floor.exhausted); }, atMost(0));
    summary.BuildTarget(
        "trickles: fewest images of a 64 KB/s client >= 1", "%.0f", c,
        [](const HostileBuildRun& r) { return double(r.trickles.fewestFloorImages); }, atLeast(1));
  }
  if (Picked(scenarios, "frozen_arrivals")) {
    summary.BuildTarget(
        "frozen arrivals: kernel TCP peak MB <= 400", "%.0f", c,
        [](const HostileBuildRun& r) { return r.frozen.peak.memMb; }, atMost(kTargetKernelMb));
    summary.BuildTarget(
        "frozen arrivals: server peak MB <= 512", "%.0f", c,
        [](const HostileBuildRun& r) { return r.frozen.peakMb; }, atMost(kTargetPeakMb));
    summary.BuildTarget(
        "frozen arrivals: local client's longest gap s <= 20", "%.1f", c,
        [](const HostileBuildRun& r) { return r.frozen.normal.longestGapSeconds; },
        atMost(kTargetFrozenGap));
  }
  if (Picked(scenarios, "no_netlink")) {
    summary.BuildTarget(
        "no netlink: raw colour longest gap s <= 10", "%.1f", c,
        [](const HostileBuildRun& r) { return r.noNetlink.longestRawGap(); },
        atMost(kTargetNoNetlinkGap));
    summary.BuildTarget(
        "no netlink: links' fewest images of a client >= 3", "%.0f", c,
        [](const HostileBuildRun& r) { return double(r.noNetlink.links.fewestImages); },
        atLeast(kTargetImagesEach));
    summary.BuildTarget(
        "no netlink: links' RESOURCE_EXHAUSTED = 0", "%.0f", c,
        [](const HostileBuildRun& r) { return double(r.noNetlink.links.calls.exhausted); },
        atMost(0));
  }
}

}  // namespace

HostileScenarios::HostileScenarios(std::vector<ServerBuild> builds,
                                   std::vector<std::string> scenarios,
                                   std::string noNetlinkLauncher)
    : builds_(std::move(builds)),
      scenarios_(std::move(scenarios)),
      noNetlinkLauncher_(std::move(noNetlinkLauncher)) {}

HostileScenarios::~HostileScenarios() = default;

bool HostileScenarios::Run() {
  // One default result per build, filled scenario by scenario.
  std::vector<HostileBuildRun> run(builds_.size());
  // A scenario that is not picked counts as done; otherwise it stops at the first build whose
  // scenario fails, and Run then returns false without keeping the partial run.
  const auto each = [&](const char* scenario, auto runOne) {
    if (!Picked(scenarios_, scenario)) return true;
    for (std::size_t b = 0; b < builds_.size(); ++b)
      if (!runOne(builds_[b], run[b])) return false;
    return true;
  };
  for (std::size_t s = 0; s < std::size(kShared); ++s)
    if (!each(kShared[s].scenario, [s](const ServerBuild& build, HostileBuildRun& r) {
          return runShared(build, kShared[s], r.shared[s]);
        }))
      return false;
  // && stops at the first scenario that fails, so later ones do not run.
  const bool ran =
      each("trickles", [](const ServerBuild& build,
                          HostileBuildRun& r) { return runTrickles(build, r.trickles); }) &&
      each("frozen_arrivals",
           [](const ServerBuild& build, HostileBuildRun& r) {
             return runFrozenArrivals(build, r.frozen);
           }) &&
      each("no_netlink", [this](const ServerBuild& build, HostileBuildRun& r) {
        return runNoNetlink(build, noNetlinkLauncher_, r.noNetlink);
      });
  if (!ran) return false;
  // Runs are numbered from 1 in the order they were kept.
  runs_.push_back(std::move(run));
  printRun(int(runs_.size()), builds_, scenarios_, runs_.back());
  return true;
}

void HostileScenarios::PrintRows() const {
  // Nothing is printed before a run has been kept.
  if (runs_.empty()) return;
  printRows(RunSummary(builds_, runs_), scenarios_);
}

// `candidate` is an index into the builds, such as Summary::IndexOf returns for a label.
void HostileScenarios::PrintTargets(int candidate) const {
  if (runs_.empty()) return;
  printTargets(RunSummary(builds_, runs_), candidate, scenarios_);
}

}  // namespace bench_server
