/*
 * Runs scenarios in which clients reach the server through rate-limited links, or hold calls open
 * without reading, and measures each server build's memory, CPU, threads and call outcomes.
 * LinkScenarios::Run passes every build in turn to each picked scenario function, and each of
 * those starts its own settled server and fills that build's LinkBuildRun. The run is appended to
 * runs_ only when every scenario ran, and printRun prints it at once. PrintRows and PrintTargets
 * later hand all stored runs to a Summary, which shows the spread for each build and checks the
 * targets for one candidate build.
 */
#include "bench/server/link_scenarios.h"

#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace bench_server {
namespace {

using namespace std::chrono_literals;

// All six scenario names of this file; printRun prints nothing for a run unless at least one of
// them is picked.
constexpr const char* kLinkScenarioNames[] = {"thin_links",           "thin_links_1080p",
                                              "reader_among_stalled", "deadlines_beside_readers",
                                              "stopped_sockets",      "queued_cost"};

// Clients polling raw colour, each through a link of its own, without a deadline.
const ThinLinksSpec kThinLinks[] = {
    {"thin_links", "60 clients at 0.5 MB/s, 1280x720", kHd, 60, 0.5 * kMegabyte, true},
    {"thin_links_1080p", "22 clients at 1 MB/s, colour 1920x1080", kFullHdColor, 22, 1 * kMegabyte,
     false},
};
// A client's call is counted only if it ends before this window closes, so a raw colour answer
// still arriving at the end adds nothing.
constexpr auto kThinLinksWindow = 45s;

// A reader on a link while connections that never read make raw colour calls.
constexpr int kReaderTrials = 5;
constexpr double kReaderRate = 1 * kMegabyte;
// The reader makes a single call; one that runs past 30 s ends with a deadline status and counts
// as not answered.
constexpr auto kReaderDeadline = 30s;
// One batch of never-reading connections, opened once the reader's call has run for `after`.
struct StalledWave {
  std::chrono::milliseconds after;  // the reader's call started
  int connections;
};
// Waves are opened in this order: 36 connections at 0.5 s, then 4 more at 2.5 s, 40 in all per
// trial.
constexpr StalledWave kStalledWaves[] = {{500ms, 36}, {2500ms, 4}};

// Readers on links with long deadlines; local clients with short ones, pausing between calls.
constexpr int kBesideReaders = 48;
constexpr double kBesideReaderRate = 2 * kMegabyte;
constexpr auto kBesideReaderDeadline = 30s;
constexpr auto kReadersAhead = 2s;  // so that the local calls meet unsent answers from the start
const std::chrono::milliseconds kLocalDeadlines[] = {500ms, 1000ms, 2000ms, 3000ms};
constexpr auto kLocalPause = 500ms;
// Counted after kReadersAhead, so the local clients call until 2 s + 30 s = 32 s after the first
// reader started.
constexpr auto kBesideWindow = 30s;
// Each local deadline must reach this OK share on its own, not only on average.
constexpr double kTargetAnsweredShare = 0.95;

// Connections that grant the server all it may send, and never read their sockets.
constexpr int kStoppedSockets = 100;
// 2^31 - 1, the largest flow-control window HTTP/2 allows; it is handed to StallClients for every
// stopped connection.
constexpr std::uint32_t kWholeWindow = 0x7fffffff;
// The JPEG client starts this long after the stopped calls were made, so it meets them already
// holding their answers.
constexpr auto kStoppedClientAfter = 2s;
constexpr auto kStoppedClientDeadline = 30s;
// Memory is sampled every 100 ms for this long, counted from when the stopped calls were made.
constexpr auto kStoppedWatch = 60s;

// Readers on very slow links holding the answers' budget, then many calls that must wait: 72
// raw colour answers of 3.7 MB are more than the 256 MB budget.
constexpr int kHoldingReaders = 72;
// Above the 64 KB/s below which a reader may be ended when room is wanted.
constexpr double kHoldingRate = 0.1 * kMegabyte;
constexpr auto kHoldingSettle = 3s;  // until their answers are made
// Length of each of the two CPU measures, with the budget held and again with the calls queued.
constexpr auto kCpuWindow = 10s;
constexpr int kQueuedClients = 1000;
constexpr auto kQueueWait = 30s;  // at most, until the calls are queued
// A pause after the queue has formed, before threads and CPU are measured.
constexpr auto kQueuedSettle = 1s;
// The most that the queued calls may add to the server's CPU, in cores; compared against
// extraCores().
constexpr double kTargetQueuedCores = 0.25;

// Accumulated over all kReaderTrials trials of one build, each on its own server; answered is out
// of kReaderTrials.
struct ReaderResult {
  int answered = 0;           // trials whose reader was answered with OK
  double slowestSeconds = 0;  // of those reads
  double peakMb = 0;          // over all trials
  // Passed by reference to StallClients on every wave, so it sums over both waves and all trials.
  int notMade = 0;            // stalled calls that could not be made
  CallTally reads;
};

// local[d] belongs to the clients with deadline kLocalDeadlines[d].
struct BesideResult {
  std::array<CallTally, std::size(kLocalDeadlines)> local;
  CallTally readers;  // calls that ended within the window
  double peakMb = 0;
};

// One build's memory and JPEG latency while a hundred connections stop reading.
struct StoppedResult {
  double idleMb = 0;
  double peakMb = 0;
  double imageSeconds = -1;  // the normal client's JPEG; -1: not answered with OK
  std::string imageFailure;
  // From when the calls were made until the memory stayed at most twice the idle memory;
  // -1: it was above at the watch's end.
  double returnSeconds = -1;
  double endMb = 0;  // at the watch's end
  int notMade = 0;
};

struct QueuedResult {
  double holdingCores = 0;  // the server's, with the answers' budget held
  double queuedCores = 0;   // the same, with the calls queued besides
  int holdingThreads = 0;
  int queuedThreads = 0;
  double queueSeconds = 0;  // from the first queued client until they were queued
  int connected = 0;        // of the queued clients
  int waiting = 0;          // of their calls, at the end of the second measure
  double peakMb = 0;
  CallTally holding;  // the slow readers' calls that ended before the scenario's end
  CallTally queued;   // likewise, the queued calls

  // What the waiting calls cost the server beyond the held budget, e.g. 0.40 - 0.12 = 0.28 cores,
  // which misses the 0.25 target.
  double extraCores() const { return queuedCores - holdingCores; }
};

}  // namespace

// One build's results for every scenario of one run; the members of unpicked scenarios keep their
// defaults.
struct LinkBuildRun {
  std::array<ThinLinksResult, std::size(kThinLinks)> thinLinks;
  ReaderResult reader;
  BesideResult beside;
  StoppedResult stopped;
  QueuedResult queued;
};

namespace {

using Stub = camera::CameraService::Stub;

// One raw colour call, cancelled with `calls`; nullopt when they were cancelled before it.
std::optional<grpc::Status> askRawColour(Stub& stub, CancellableCalls& calls,
                                         std::optional<std::chrono::milliseconds> deadline) {
  return AskImage(stub, calls, kRawColour, deadline);
}

}  // namespace

// Each client thread opens its own link and polls raw colour with no deadline until the window
// closes; the main thread meanwhile tracks peak memory. False only when the server could not be
// started.
bool RunThinLinks(const ServerBuild& build, const ThinLinksSpec& spec, ThinLinksResult& result) {
  const auto server = SettledServer(build, {}, spec.sizes);
  if (!server) return false;
  // Taken before any client connects, as the baseline beside peakMb.
  result.idleMb = SampleOf(server->pid()).rssMb;
  CancellableCalls calls;
  std::mutex mutex;
  // A client that could not be linked keeps 0 here, so a single link failure makes fewestImages 0.
  std::vector<int> images(std::size_t(spec.clients), 0);
  const auto end = Clock::now() + kThinLinksWindow;
  std::vector<std::thread> clients;
  for (int c = 0; c < spec.clients; ++c)
    clients.emplace_back([&, c] {
      const auto link = LinkTo(server->port(), spec.bytesPerSecond);
      if (!link) {
        std::lock_guard lock(mutex);
        ++result.notLinked;
        return;
      }
      const auto stub = camera::CameraService::NewStub(ThinLinkChannel(link->port()));
      CallTally tally;
      // askRawColour returns nullopt once CancelAll has run, which ends the loop; a call ending
      // after `end` breaks out uncounted.
      while (const auto status = askRawColour(*stub, calls, std::nullopt)) {
        if (Clock::now() > end) break;  // cancelled, or late: not counted
        tally.add(*status);
      }
      std::lock_guard lock(mutex);
      images[std::size_t(c)] = int(tally.ok);
      result.calls.merge(tally);
    });
  // Blocks until the window closes; the cancel that follows ends the calls still in flight so
  // every thread can be joined.
  WatchPeak(*server, end, result.peakMb);
  calls.CancelAll();
  for (auto& client : clients) client.join();
  // The slowest client's count of OK answers, which the target holds to a minimum.
  result.fewestImages = *std::min_element(images.begin(), images.end());
  return true;
}

namespace {

// Each trial on a fresh server, so that no trial's stalled calls or memory weigh on the next.
bool readerTrial(const ServerBuild& build, ReaderResult& result) {
  // Any failure to start the server or open the link ends the whole scenario for this build.
  const auto server = SettledServer(build);
  if (!server) return false;
  const auto link = LinkTo(server->port(), kReaderRate);
  if (!link) return false;
  const auto channel = ThinLinkChannel(link->port());
  // Waits up to 10 s for the link, ignoring the outcome, so that connecting is not timed; `start`
  // is taken only afterwards.
  channel->WaitForConnected(std::chrono::system_clock::now() + 10s);
  const auto stub = camera::CameraService::NewStub(channel);
  std::atomic<bool> done = false;
  grpc::Status status;
  double seconds = 0;
  const auto start = Clock::now();
  std::thread reader([&] {
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + kReaderDeadline);
    camera::GetImageResponse response;
    status = stub->GetImage(&context, ImageRequest(kRawColour), &response);
    seconds = SecondsSince(start);
    done = true;
  });
  Stalled stalled;
  for (const StalledWave& wave : kStalledWaves) {
    // Watch memory until this wave is due, then open its connections; `stalled` holds them until
    // the trial returns, after the reader has finished.
    WatchPeak(*server, start + wave.after, result.peakMb);
    for (auto& client :
         StallClients(server->port(), wave.connections, 1, kRawColour, result.notMade))
      stalled.push_back(std::move(client));
  }
  while (!done) WatchPeak(*server, Clock::now() + 100ms, result.peakMb);
  // The join lets the main thread read `status` and `seconds`, which the reader thread wrote
  // before setting `done`.
  reader.join();
  result.reads.add(status);
  if (status.ok()) {
    ++result.answered;
    // slowestSeconds is the largest time among the trials that were answered; failed trials leave
    // it unchanged.
    result.slowestSeconds = std::max(result.slowestSeconds, seconds);
  }
  return true;
}

// All trials add into the same result, so answered ranges from 0 to kReaderTrials.
bool runReaderAmongStalled(const ServerBuild& build, ReaderResult& result) {
  for (int trial = 0; trial < kReaderTrials; ++trial)
    if (!readerTrial(build, result)) return false;
  return true;
}

// Readers on 2 MB/s links with 30 s deadlines keep answers waiting to be sent, while one local
// client per short deadline calls every 500 ms. The scenario measures what share of those
// short-deadline calls are answered.
bool runDeadlinesBesideReaders(const ServerBuild& build, BesideResult& result) {
  const auto server = SettledServer(build);
  if (!server) return false;
  CancellableCalls readerCalls, localCalls;
  std::mutex mutex;
  const auto readersStart = Clock::now();
  // The local clients stop starting calls at `end`, and the readers stop counting calls that end
  // after it.
  const auto end = readersStart + kReadersAhead + kBesideWindow;
  std::vector<std::thread> readers;
  for (int c = 0; c < kBesideReaders; ++c)
    readers.emplace_back([&] {
      const auto link = LinkTo(server->port(), kBesideReaderRate);
      // A reader that cannot be linked quits silently; it is not counted anywhere.
      if (!link) return;
      const auto stub = camera::CameraService::NewStub(ThinLinkChannel(link->port()));
      CallTally tally;
      while (const auto status = askRawColour(*stub, readerCalls, kBesideReaderDeadline)) {
        if (Clock::now() > end) break;
        tally.add(*status);
      }
      std::lock_guard lock(mutex);
      result.readers.merge(tally);
    });
  // Gives the readers their head start before any local client exists.
  WatchPeak(*server, readersStart + kReadersAhead, result.peakMb);
  std::vector<std::thread> local;
  for (std::size_t d = 0; d < std::size(kLocalDeadlines); ++d)
    local.emplace_back([&, d] {
      const auto stub = camera::CameraService::NewStub(ClientChannel(server->port()));
      CallTally tally;
      // A call made within the window is counted however it ends.
      for (; Clock::now() < end; std::this_thread::sleep_for(kLocalPause))
        if (const auto status = askRawColour(*stub, localCalls, kLocalDeadlines[d]))
          tally.add(*status);
      // Each local thread writes only its own slot; the lock is shared with the readers' merge.
      std::lock_guard lock(mutex);
      result.local[d] = tally;
    });
  WatchPeak(*server, end, result.peakMb);
  // The local threads are joined first, so the readers keep loading the server until the last
  // local call has ended, up to 3 s past `end`. Only then are the readers cancelled.
  for (auto& client : local) client.join();
  readerCalls.CancelAll();
  for (auto& client : readers) client.join();
  return true;
}

// A hundred connections that grant the whole window and never read make raw colour calls; a normal
// JPEG client arrives 2 s later, and memory is watched for 60 s.
bool runStoppedSockets(const ServerBuild& build, StoppedResult& result) {
  const auto server = SettledServer(build);
  if (!server) return false;
  // Idle memory is also the baseline for the "back to at most twice idle" test below.
  result.idleMb = SampleOf(server->pid()).rssMb;
  const Stalled stopped =
      StallClients(server->port(), kStoppedSockets, 1, kRawColour, result.notMade, kWholeWindow);
  const auto made = Clock::now();
  // Times only the JPEG call itself, with a 30 s deadline; on failure the status code and message
  // are kept instead.
  std::thread normal([&] {
    std::this_thread::sleep_until(made + kStoppedClientAfter);
    const auto start = Clock::now();
    const auto stub = camera::CameraService::NewStub(ClientChannel(server->port()));
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + kStoppedClientDeadline);
    camera::GetImageResponse response;
    const grpc::Status status = stub->GetImage(&context, ImageRequest(kJpeg), &response);
    if (status.ok())
      result.imageSeconds = SecondsSince(start);
    else
      result.imageFailure =
          std::string(CodeName(status.error_code())) + ": " + status.error_message();
  });
  // `below` starts true, so memory that never exceeds twice idle gives returnSeconds 0. Each time
  // memory rises above twice idle, `below` goes false, and the next sample at or under that line
  // records its time. For example, with idle 40 MB, samples of 200 MB then 70 MB at 12.3 s give
  // 12.3; a later rise that lasts to the end gives -1.
  bool below = true;
  double returned = 0;
  while (Clock::now() < made + kStoppedWatch) {
    result.endMb = SampleOf(server->pid()).rssMb;
    result.peakMb = std::max(result.peakMb, result.endMb);
    if (result.endMb > 2 * result.idleMb) {
      below = false;
    } else if (!below) {
      below = true;
      returned = SecondsSince(made);
    }
    std::this_thread::sleep_for(100ms);
  }
  // returnSeconds records the last return; a return that was followed by a rise which did not
  // settle again counts as -1.
  result.returnSeconds = below ? returned : -1;
  // The JPEG thread has finished by now, or will within its 30 s deadline, so the join leaves
  // `result` fully written.
  normal.join();
  return true;
}

// The server's CPU time over `length`, in cores; its peak memory meanwhile.
double coresOver(const Server& server, std::chrono::seconds length, double& peakMb) {
  // CPU seconds used over wall seconds elapsed, e.g. 2.5 s of CPU over 10 s is 0.25 cores.
  const auto start = Clock::now();
  const double before = SampleOf(server.pid()).cpuSeconds;
  WatchPeak(server, start + length, peakMb);
  return (SampleOf(server.pid()).cpuSeconds - before) / SecondsSince(start);
}

// Slow readers first fill the answers' budget, and CPU and threads are measured. Then 1000 local
// clients each make one call, and the same is measured again with those calls waiting. Threads are
// joined only after the final cancel.
bool runQueuedCost(const ServerBuild& build, QueuedResult& result) {
  const auto server = SettledServer(build);
  if (!server) return false;
  CancellableCalls calls;
  // Cleared before the final cancel, so that calls ended by it are not tallied.
  std::atomic<bool> counting = true;
  std::atomic<int> connected = 0, asked = 0, ended = 0;  // of the queued clients
  std::mutex mutex;
  // One call per client: what ended before the scenario's end is counted in `tally`.
  const auto oneCall = [&](const std::shared_ptr<grpc::Channel>& channel, CallTally& tally) {
    // One stub per call; the status is tallied under `mutex`, because all holding readers share
    // result.holding and all queued clients share result.queued.
    const auto stub = camera::CameraService::NewStub(channel);
    const auto status = askRawColour(*stub, calls, std::nullopt);
    std::lock_guard lock(mutex);
    if (status && counting) tally.add(*status);
  };
  std::vector<std::thread> clients;
  for (int c = 0; c < kHoldingReaders; ++c)
    clients.emplace_back([&] {
      // A reader whose link fails makes no call and adds nothing to `holding`.
      if (const auto link = LinkTo(server->port(), kHoldingRate))
        oneCall(ThinLinkChannel(link->port()), result.holding);
    });
  // Gives the slow readers time to have their answers made before CPU is measured.
  WatchPeak(*server, Clock::now() + kHoldingSettle, result.peakMb);
  result.holdingCores = coresOver(*server, kCpuWindow, result.peakMb);
  // Threads with the budget held, for comparison with queuedThreads.
  result.holdingThreads = ThreadsOf(server->pid());

  const auto queueStart = Clock::now();
  for (int c = 0; c < kQueuedClients; ++c)
    clients.emplace_back([&] {
      const auto channel = ClientChannel(server->port());
      // `connected` counts only clients that connected within 30 s; the call is made either way.
      if (channel->WaitForConnected(std::chrono::system_clock::now() + kQueueWait)) ++connected;
      ++asked;
      oneCall(channel, result.queued);
      ++ended;
    });
  // Queued: every call made, and a server thread for nearly each that has not ended (a build
  // that ends the slow readers answers them instead).
  while (Clock::now() < queueStart + kQueueWait &&
         (asked < kQueuedClients || ThreadsOf(server->pid()) < (asked - ended) * 9 / 10))
    WatchPeak(*server, Clock::now() + 100ms, result.peakMb);
  // The loop above stops at 30 s, or once every client has asked and the server's threads reach
  // nine tenths of the calls not yet ended: with 1000 asked and 0 ended, that is 900 threads.
  result.queueSeconds = SecondsSince(queueStart);
  result.connected = connected;
  // A short settle, so the queued thread count and CPU are taken with the queue in place.
  WatchPeak(*server, Clock::now() + kQueuedSettle, result.peakMb);
  result.queuedThreads = ThreadsOf(server->pid());
  result.queuedCores = coresOver(*server, kCpuWindow, result.peakMb);
  // Read before the cancel, so it counts the calls still open after the second CPU measure.
  result.waiting = asked - ended;
  // Must come before CancelAll; otherwise every cancelled call would be tallied as a failure.
  counting = false;
  calls.CancelAll();
  for (auto& client : clients) client.join();
  return true;
}

// Prints one table per picked scenario for one run, one row per build, with any failure codes
// appended by FailuresText.
void printRun(int number, const std::vector<ServerBuild>& builds,
              const std::vector<std::string>& scenarios, const std::vector<LinkBuildRun>& run) {
  // No header at all if none of this file's scenarios is picked.
  if (std::none_of(std::begin(kLinkScenarioNames), std::end(kLinkScenarioNames),
                   [&](const char* name) { return Picked(scenarios, name); }))
    return;
  std::printf("\nclients on links, run %d\n", number);
  for (std::size_t s = 0; s < std::size(kThinLinks); ++s) {
    if (!Picked(scenarios, kThinLinks[s].scenario)) continue;
    std::printf("%s polling raw colour through links for %lld s\n", kThinLinks[s].label,
                static_cast<long long>(kThinLinksWindow.count()));
    std::printf("%-8s %8s %8s %8s %8s %10s %8s %10s\n", "build", "idle_MB", "peak_MB", "images",
                "fewest", "exhausted", "failed", "not_linked");
    for (std::size_t b = 0; b < builds.size(); ++b) {
      const auto& r = run[b].thinLinks[s];
      std::printf("%-8s %8.1f %8.1f %8lld %8d %10lld %8lld %10d%s\n", builds[b].label.c_str(),
                  r.idleMb, r.peakMb, r.calls.ok, r.fewestImages, r.calls.exhausted,
                  r.calls.failed(), r.notLinked, FailuresText(r.calls).c_str());
    }
  }
  if (Picked(scenarios, "reader_among_stalled")) {
    std::printf(
        "a raw colour reader at 1 MB/s; %d and %d never-reading calls after %lld and "
        "%lld ms; %d trials\n",
        kStalledWaves[0].connections, kStalledWaves[1].connections,
        static_cast<long long>(kStalledWaves[0].after.count()),
        static_cast<long long>(kStalledWaves[1].after.count()), kReaderTrials);
    std::printf("%-8s %9s %10s %8s %8s\n", "build", "answered", "slowest_s", "peak_MB", "not_made");
    for (std::size_t b = 0; b < builds.size(); ++b) {
      const auto& r = run[b].reader;
      // Shows answered as a fraction of the trial count, e.g. "4/5 ".
      std::printf("%-8s %6d/%-2d %10.2f %8.1f %8d%s\n", builds[b].label.c_str(), r.answered,
                  kReaderTrials, r.slowestSeconds, r.peakMb, r.notMade,
                  FailuresText(r.reads).c_str());
    }
  }
  if (Picked(scenarios, "deadlines_beside_readers")) {
    std::printf(
        "%d raw colour readers at 2 MB/s (30 s deadlines) beside local clients with "
        "short deadlines, for %lld s\n",
        kBesideReaders, static_cast<long long>(kBesideWindow.count()));
    for (std::size_t b = 0; b < builds.size(); ++b) {
      const auto& r = run[b].beside;
      // One line per build for the readers, then an indented line for each local deadline.
      std::printf("%-8s peak %.1f MB; readers: %lld/%lld OK%s\n", builds[b].label.c_str(), r.peakMb,
                  r.readers.ok, r.readers.total(), FailuresText(r.readers).c_str());
      for (std::size_t d = 0; d < std::size(kLocalDeadlines); ++d)
        std::printf("         %.1f s deadline: %lld/%lld OK%s\n",
                    double(kLocalDeadlines[d].count()) / 1000, r.local[d].ok, r.local[d].total(),
                    FailuresText(r.local[d]).c_str());
    }
  }
  if (Picked(scenarios, "stopped_sockets")) {
    std::printf(
        "%d raw colour calls granting 2 GB, sockets never read; a JPEG client after "
        "%lld s; memory for %lld s\n",
        kStoppedSockets, static_cast<long long>(kStoppedClientAfter.count()),
        static_cast<long long>(kStoppedWatch.count()));
    std::printf("%-8s %8s %8s %8s %9s %9s %8s\n", "build", "idle_MB", "peak_MB", "image_s",
                "return_s", "MB_at_60", "not_made");
    for (std::size_t b = 0; b < builds.size(); ++b) {
      const auto& r = run[b].stopped;
      // The JPEG failure text, when there is one, goes on its own indented line under the build's
      // row.
      std::printf("%-8s %8.1f %8.1f %8.2f %9.1f %9.1f %8d%s%s\n", builds[b].label.c_str(), r.idleMb,
                  r.peakMb, r.imageSeconds, r.returnSeconds, r.endMb, r.notMade,
                  r.imageFailure.empty() ? "" : "\n           JPEG call: ", r.imageFailure.c_str());
    }
  }
  if (Picked(scenarios, "queued_cost")) {
    std::printf(
        "the server's CPU over %lld s: %d raw colour calls at 0.1 MB/s holding the "
        "answers' budget, then %d more calls\n",
        static_cast<long long>(kCpuWindow.count()), kHoldingReaders, kQueuedClients);
    std::printf("%-8s %9s %9s %9s %9s %9s %9s %9s %8s %8s\n", "build", "cores", "queued", "extra",
                "threads", "queued", "queue_s", "connected", "waiting", "peak_MB");
    for (std::size_t b = 0; b < builds.size(); ++b) {
      const auto& r = run[b].queued;
      std::printf("%-8s %9.3f %9.3f %9.3f %9d %9d %9.1f %9d %8d %8.1f\n", builds[b].label.c_str(),
                  r.holdingCores, r.queuedCores, r.extraCores(), r.holdingThreads, r.queuedThreads,
                  r.queueSeconds, r.connected, r.waiting, r.peakMb);
      // Failures of the slow readers show whether a build ended them instead of holding the
      // budget.
      std::printf("         slow readers: %lld OK, %lld failed%s\n", r.holding.ok,
                  r.holding.failed(), FailuresText(r.holding).c_str());
      std::printf("         queued calls: %lld OK, %lld failed%s\n", r.queued.ok, r.queued.failed(),
                  FailuresText(r.queued).c_str());
    }
  }
  // Flushed so that each run appears at once even when stdout is not a terminal.
  std::fflush(stdout);
}

using RunSummary = Summary<LinkBuildRun>;

// Hands Summary one getter per measured value; Summary shows its spread over all stored runs for
// every build.
void printRows(const RunSummary& summary, const std::vector<std::string>& scenarios) {
  for (std::size_t s = 0; s < std::size(kThinLinks); ++s) {
    if (!Picked(scenarios, kThinLinks[s].scenario)) continue;
    summary.Header(std::string("thin links: ") + kThinLinks[s].label);
    // Adapts a getter of one ThinLinksResult into a getter of LinkBuildRun for spec `s`.
    const auto of = [s](auto get) {
      return [s, get](const LinkBuildRun& r) { return get(r.thinLinks[s]); };
    };
    summary.Row("idle MB", "%.1f", of([](const ThinLinksResult& r) { return r.idleMb; }));
    summary.Row("peak MB", "%.0f", of([](const ThinLinksResult& r) { return r.peakMb; }));
    summary.Row("images, all clients", "%.0f",
                of([](const ThinLinksResult& r) { return double(r.calls.ok); }));
    summary.Row("fewest images of a client", "%.0f",
                of([](const ThinLinksResult& r) { return double(r.fewestImages); }));
    summary.Row("RESOURCE_EXHAUSTED", "%.0f",
                of([](const ThinLinksResult& r) { return double(r.calls.exhausted); }));
    summary.Row("failed calls", "%.0f",
                of([](const ThinLinksResult& r) { return double(r.calls.failed()); }));
  }
  if (Picked(scenarios, "reader_among_stalled")) {
    summary.Header("a reader among stalled calls");
    summary.Row("trials answered", "%.0f",
                [](const LinkBuildRun& r) { return double(r.reader.answered); });
    summary.Row("slowest answered read s", "%.2f",
                [](const LinkBuildRun& r) { return r.reader.slowestSeconds; });
    summary.Row("peak MB", "%.0f", [](const LinkBuildRun& r) { return r.reader.peakMb; });
  }
  if (Picked(scenarios, "deadlines_beside_readers")) {
    summary.Header("deadlines beside readers");
    summary.Row("readers: OK share", "%.3f",
                [](const LinkBuildRun& r) { return r.beside.readers.okShare(); });
    for (std::size_t d = 0; d < std::size(kLocalDeadlines); ++d) {
      // A label like "0.5 s deadline: " that prefixes two rows.
      char who[48];
      std::snprintf(who, sizeof who,
                    "%.1f s deadline: ", double(kLocalDeadlines[d].count()) / 1000);
      summary.Row(std::string(who) + "OK share", "%.3f",
                  [d](const LinkBuildRun& r) { return r.beside.local[d].okShare(); });
      summary.Row(std::string(who) + "calls", "%.0f",
                  [d](const LinkBuildRun& r) { return double(r.beside.local[d].total()); });
    }
    summary.Row("peak MB", "%.0f", [](const LinkBuildRun& r) { return r.beside.peakMb; });
  }
  if (Picked(scenarios, "stopped_sockets")) {
    summary.Header("sockets that stop");
    summary.Row("idle MB", "%.1f", [](const LinkBuildRun& r) { return r.stopped.idleMb; });
    summary.Row("peak MB", "%.0f", [](const LinkBuildRun& r) { return r.stopped.peakMb; });
    summary.Row("JPEG s (-1: failed)", "%.2f",
                [](const LinkBuildRun& r) { return r.stopped.imageSeconds; });
    summary.Row("s until back (-1: not in 60 s)", "%.1f",
                [](const LinkBuildRun& r) { return r.stopped.returnSeconds; });
    summary.Row("MB at 60 s", "%.0f", [](const LinkBuildRun& r) { return r.stopped.endMb; });
  }
  if (Picked(scenarios, "queued_cost")) {
    summary.Header("1000 queued calls");
    summary.Row("cores, budget held", "%.3f",
                [](const LinkBuildRun& r) { return r.queued.holdingCores; });
    summary.Row("cores, calls queued besides", "%.3f",
                [](const LinkBuildRun& r) { return r.queued.queuedCores; });
    summary.Row("calls still waiting after", "%.0f",
                [](const LinkBuildRun& r) { return double(r.queued.waiting); });
    summary.Row("server threads, calls queued", "%.0f",
                [](const LinkBuildRun& r) { return double(r.queued.queuedThreads); });
    summary.Row("slow readers failed", "%.0f",
                [](const LinkBuildRun& r) { return double(r.queued.holding.failed()); });
    summary.Row("queued calls answered", "%.0f",
                [](const LinkBuildRun& r) { return double(r.queued.queued.ok); });
  }
}

// Registers pass conditions with Summary for build `c`; the labels carry the limits as text, while
// the checks use the constants.
void printTargets(const RunSummary& summary, int c, const std::vector<std::string>& scenarios) {
  // Condition builders: atMost(0) passes only 0, and atLeast(5) passes only 5 or more.
  const auto atMost = [](double limit) { return [limit](double v) { return v <= limit; }; };
  const auto atLeast = [](double limit) { return [limit](double v) { return v >= limit; }; };
  for (std::size_t s = 0; s < std::size(kThinLinks); ++s) {
    if (!Picked(scenarios, kThinLinks[s].scenario)) continue;
    const std::string who = std::string(kThinLinks[s].scenario) + ": ";
    summary.BuildTarget(
        who + "fewest images of a client >= 3", "%.0f", c,
        [s](const LinkBuildRun& r) { return double(r.thinLinks[s].fewestImages); },
        atLeast(kTargetImagesEach));
    summary.BuildTarget(
        who + "RESOURCE_EXHAUSTED = 0", "%.0f", c,
        [s](const LinkBuildRun& r) { return double(r.thinLinks[s].calls.exhausted); }, atMost(0));
    // Only specs whose peakTarget is set are checked for peak memory; the 1080p spec is not.
    if (kThinLinks[s].peakTarget)
      summary.BuildTarget(
          who + "peak MB <= 512", "%.0f", c,
          [s](const LinkBuildRun& r) { return r.thinLinks[s].peakMb; }, atMost(kTargetPeakMb));
  }
  if (Picked(scenarios, "reader_among_stalled")) {
    summary.BuildTarget(
        "reader among stalled: trials answered = " + std::to_string(kReaderTrials), "%.0f", c,
        [](const LinkBuildRun& r) { return double(r.reader.answered); }, atLeast(kReaderTrials));
    summary.BuildTarget(
        "reader among stalled: peak MB <= 512", "%.0f", c,
        [](const LinkBuildRun& r) { return r.reader.peakMb; }, atMost(kTargetPeakMb));
  }
  if (Picked(scenarios, "deadlines_beside_readers"))
    for (std::size_t d = 0; d < std::size(kLocalDeadlines); ++d) {
      char name[64];
      std::snprintf(name, sizeof name, "beside readers: %.1f s deadline OK share >= 0.95",
                    double(kLocalDeadlines[d].count()) / 1000);
      summary.BuildTarget(
          name, "%.3f", c, [d](const LinkBuildRun& r) { return r.beside.local[d].okShare(); },
          atLeast(kTargetAnsweredShare));
    }
  if (Picked(scenarios, "stopped_sockets")) {
    // The check needs v >= 0 so that -1, a failed JPEG call, does not pass.
    summary.BuildTarget(
        "stopped sockets: JPEG s <= 30 (-1: failed)", "%.2f", c,
        [](const LinkBuildRun& r) { return r.stopped.imageSeconds; },
        [](double v) { return v >= 0 && v <= 30; });
    summary.BuildTarget(
        "stopped sockets: peak MB <= 512", "%.0f", c,
        [](const LinkBuildRun& r) { return r.stopped.peakMb; }, atMost(kTargetPeakMb));
    // The ratio of memory at the watch's end to idle memory; at most 2 matches the returnSeconds
    // line.
    summary.BuildTarget(
        "stopped sockets: MB at 60 s / idle MB <= 2", "%.2f", c,
        [](const LinkBuildRun& r) { return r.stopped.endMb / r.stopped.idleMb; }, atMost(2));
  }
  if (Picked(scenarios, "queued_cost")) {
    // A build that ends the slow readers answers the calls instead: nothing is queued.
    summary.BuildTarget(
        "1000 queued calls: still waiting after >= 900", "%.0f", c,
        [](const LinkBuildRun& r) { return double(r.queued.waiting); },
        atLeast(kQueuedClients * 9 / 10));
    // The extra CPU over the budget-held measure, against kTargetQueuedCores.
    summary.BuildTarget(
        "1000 queued calls: extra cores <= 0.25", "%.3f", c,
        [](const LinkBuildRun& r) { return r.queued.extraCores(); }, atMost(kTargetQueuedCores));
  }
}

}  // namespace

// Builds and scenario names are kept for every run; nothing runs until Run.
LinkScenarios::LinkScenarios(std::vector<ServerBuild> builds, std::vector<std::string> scenarios)
    : builds_(std::move(builds)), scenarios_(std::move(scenarios)) {}

LinkScenarios::~LinkScenarios() = default;

// Runs each picked scenario for every build in order, each on a fresh server, then stores and
// prints the run. False as soon as any server could not be started; that run is then dropped and
// not printed.
bool LinkScenarios::Run() {
  std::vector<LinkBuildRun> run(builds_.size());
  // An unpicked scenario counts as success; a picked one stops at the first build that fails.
  const auto each = [&](const char* scenario, auto runOne) {
    if (!Picked(scenarios_, scenario)) return true;
    for (std::size_t b = 0; b < builds_.size(); ++b)
      if (!runOne(builds_[b], run[b])) return false;
    return true;
  };
  for (std::size_t s = 0; s < std::size(kThinLinks); ++s)
    if (!each(kThinLinks[s].scenario, [s](const ServerBuild& build, LinkBuildRun& r) {
          return RunThinLinks(build, kThinLinks[s], r.thinLinks[s]);
        }))
      return false;
  // && ends the chain at the first scenario that fails, so later scenarios do not run.
  const bool ran = each("reader_among_stalled",
                        [](const ServerBuild& build, LinkBuildRun& r) {
                          return runReaderAmongStalled(build, r.reader);
                        }) &&
                   each("deadlines_beside_readers",
                        [](const ServerBuild& build, LinkBuildRun& r) {
                          return runDeadlinesBesideReaders(build, r.beside);
                        }) &&
                   each("stopped_sockets",
                        [](const ServerBuild& build, LinkBuildRun& r) {
                          return runStoppedSockets(build, r.stopped);
                        }) &&
                   each("queued_cost", [](const ServerBuild& build, LinkBuildRun& r) {
                     return runQueuedCost(build, r.queued);
                   });
  if (!ran) return false;
  // Stored only whole, so every entry of runs_ has one LinkBuildRun per build.
  runs_.push_back(std::move(run));
  // Runs are numbered from 1 in the printed header.
  printRun(int(runs_.size()), builds_, scenarios_, runs_.back());
  return true;
}

void LinkScenarios::PrintRows() const {
  // Without a stored run there is nothing for Summary, so nothing is printed.
  if (runs_.empty()) return;
  printRows(RunSummary(builds_, runs_), scenarios_);
}

void LinkScenarios::PrintTargets(int candidate) const {
  // Likewise prints nothing before the first completed run; `candidate` indexes builds_.
  if (runs_.empty()) return;
  printTargets(RunSummary(builds_, runs_), candidate, scenarios_);
}

}  // namespace bench_server
