/*
 * Runs the deadline, non-reader, trim and stalled-burst scenarios against every build, each on a
 * fresh server, and keeps one BuildRun of figures per build for each run. behaviourRun fills a Run
 * and printRun prints it. After all runs, a RunSummary over the kept runs feeds printRows and
 * printTargets. LinkScenarios and HostileScenarios are built once and run after each behaviour
 * run, and their rows and targets are printed after this file's own. Each scenario samples its
 * server from outside, through /proc figures and gRPC calls, and returns false only when the
 * server could not be started.
 */
#include "bench/server/client_behaviour.h"

#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <memory>
#include <thread>

#include "bench/server/hostile_scenarios.h"
#include "bench/server/link_scenarios.h"
#include "testsupport/subprocess.h"

namespace bench_server {
namespace {

using namespace std::chrono_literals;

// Clients with a connection each, polling raw colour without pause, all with one deadline.
constexpr int kDeadlineClients = 1000;
// Only calls that finish before the window's end are counted, so answersPerSecond divides by these
// 20 s.
constexpr auto kDeadlineWindow = 20s;
// Order matters: printTargets reads index 0 as the long deadline and index 1 as the short one, so
// swapping entries changes what the targets compare.
const std::chrono::seconds kDeadlines[] = {120s, 1s};
// What --debug prints once for every image the server encodes.
constexpr char kEncodedLine[] = "[GetImage]  total:";

// Clients that never read their raw colour answers, beside a normal client.
struct NonReaderSpec {
  const char* label;
  // Stalled connections opened; a connection that cannot be opened adds all of its callsEach to
  // notMade.
  int connections;
  int callsEach;
};
// Both specs hold raw colour answers unread, 200 calls spread over 200 connections against 100
// calls on a single connection.
const NonReaderSpec kNonReaders[] = {{"200 conn x 1 call", 200, 1}, {"1 conn x 100 calls", 1, 100}};
// How long after holdStart the stalled clients stay open; WatchPeak samples until then.
constexpr auto kHold = 16s;
// The normal client starts 2 s into the hold, so it meets a server whose stalled calls are already
// in place.
constexpr auto kNormalClientAfter = 2s;
constexpr auto kNormalClientDeadline = 60s;
// Limits used through within() in printTargets, where a -1 (call not answered with OK) fails the
// target.
constexpr double kTargetImageSeconds = 30;
constexpr double kTargetPropertiesMs = 1000;

// Unread raw colour answers, a burst of JPEG calls while they are held, and their close.
constexpr int kTrimStalled = 32;
constexpr int kTrimBurstClients = 40;
// Both times count from before the stalled calls are made; the burst runs in its own thread and
// may still be running at the close.
constexpr auto kTrimBurstAt = 4s;
constexpr auto kTrimCloseAt = 20s;

// One unread JPEG answer held through a burst over every format.
constexpr int kStalledBurstClients = 16;
// Length of the Drive run of 16 clients that cycle through every format.
constexpr auto kStalledBurstLength = 8s;

struct DeadlineResult {
  // The counters are atomics while the clients run and are copied here only after every client has
  // been joined.
  long long answers = 0;  // answered with OK within the window
  long long expired = 0;  // DEADLINE_EXCEEDED within the window
  long long otherFailures = 0;
  long long encodings = 0;  // by the server within the window
  // Read from the Threads: line of /proc status before the calls are cancelled, so it reflects the
  // server under load.
  int serverThreads = 0;    // at the window's end

  // For example, 400 answers in the 20 s window give 20 answers per second.
  double answersPerSecond() const {
    return double(answers) / std::chrono::duration<double>(kDeadlineWindow).count();
  }
  // Dividing by at least 1 keeps zero answers finite: 30 encodings and 0 answers give 30.
  double encodingsPerAnswer() const { return double(encodings) / double(std::max(answers, 1LL)); }
};

struct NonReaderResult {
  double idleMb = 0;
  double peakMb = 0;
  int notMade = 0;           // stalled connections or calls that could not be made
  double imageSeconds = -1;  // the normal client's; -1: not answered with OK
  double propertiesMs = -1;  // likewise
  MemoryReturn back;         // after the stalled clients closed
};

struct TrimResult {
  double idleMb = 0;
  double peakMb = 0;
  int notMade = 0;
  double burstSeconds = 0;  // until the burst's last answer
  long long burstFailures = 0;
  MemoryReturn back;  // after the stalled clients closed
};

struct StalledBurstResult {
  double idleMb = 0;
  double peakMb = 0;
  int notMade = 0;
  long long requests = 0;
  long long failures = 0;
  MemoryReturn back;  // after the burst, the stalled client still connected
};

// One per build for each run; the array sizes follow the spec tables, so index d or s lines up
// with kDeadlines or kNonReaders.
struct BuildRun {
  std::array<DeadlineResult, std::size(kDeadlines)> deadlines;
  std::array<NonReaderResult, std::size(kNonReaders)> nonReaders;
  TrimResult trim;
  StalledBurstResult stalledBurst;
};

using Run = std::vector<BuildRun>;  // as the builds
using RunSummary = Summary<BuildRun>;

// The encodings are counted from the server's output, which it does not flush after each
// line: the count can lag by what fits in its output buffer (4 KB, a hundred lines).
bool runDeadlines(const ServerBuild& build, std::chrono::seconds deadline, DeadlineResult& result) {
  // With --debug the server prints kEncodedLine once per image it encodes, and the window's
  // encodings are counted from those lines.
  const auto server = SettledServer(build, {"--debug"});
  if (!server) return false;
  CancellableCalls calls;
  // Counts clients that finished waiting for their connection, whether or not it became ready
  // within the 30 s.
  std::atomic<int> connected = 0;
  // Every client blocks on `go`, so all connected clients start calling together once the window
  // is set.
  std::atomic<bool> go = false;
  std::atomic<long long> answers = 0, expired = 0, otherFailures = 0;
  // Written before `go` is stored, and clients read it only after go.wait returns, so each of them
  // sees the set value.
  Clock::time_point windowEnd;  // set before `go`
  const auto request = ImageRequest(kRawColour);
  std::vector<std::thread> clients;
  for (int c = 0; c < kDeadlineClients; ++c) {
    // The lambda captures the locals by reference; this is sound because every thread is joined
    // before they go out of scope.
    clients.emplace_back([&] {
      auto channel = ClientChannel(server->port());
      // The result is ignored: a client whose connection is not ready after 30 s still counts as
      // connected and calls anyway.
      channel->WaitForConnected(std::chrono::system_clock::now() + 30s);
      ++connected;
      go.wait(false);
      auto stub = camera::CameraService::NewStub(channel);
      for (;;) {
        grpc::ClientContext context;
        // Each call gets a fresh deadline, so with 1 s a slow answer expires while the client
        // immediately asks again.
        context.set_deadline(std::chrono::system_clock::now() + deadline);
        camera::GetImageResponse response;
        grpc::Status status;
        // The loop leaves only when calls.Run returns false. This happens after CancelAll, which
        // sets stopped_ and cancels the contexts in running_.
        if (!calls.Run(context, [&] { status = stub->GetImage(&context, request, &response); }))
          break;
        // Late calls keep the load on the server until CancelAll, so encodings and threads are
        // read under the same load as the counted answers.
        if (Clock::now() > windowEnd) continue;  // until stopped, not counted
        if (status.ok())
          ++answers;
        else if (status.error_code() == grpc::StatusCode::DEADLINE_EXCEEDED)
          ++expired;
        else
          ++otherFailures;
      }
    });
  }
  // Starts the window after at most 60 s, even if some clients never reported, so a slow start
  // means fewer clients rather than a stuck bench.
  for (const auto giveUp = Clock::now() + 60s;
       connected < kDeadlineClients && Clock::now() < giveUp;)
    std::this_thread::sleep_for(50ms);

  // Baseline taken just before `go`, so encodings made while clients connected are not counted.
  const size_t encodedBefore = testsupport::CountOf(server->process().out(), kEncodedLine);
  windowEnd = Clock::now() + kDeadlineWindow;
  go = true;
  go.notify_all();
  std::this_thread::sleep_until(windowEnd);
  result.encodings = static_cast<long long>(
      testsupport::CountOf(server->process().out(), kEncodedLine) - encodedBefore);
  // Sampled before CancelAll while every client is still calling.
  result.serverThreads = ThreadsOf(server->pid());
  // Cancelling makes calls blocked in GetImage return, so each client reaches calls.Run's false
  // and the joins below can finish.
  calls.CancelAll();
  for (auto& client : clients) client.join();
  result.answers = answers;
  result.expired = expired;
  result.otherFailures = otherFailures;
  return true;
}

// A client as any other: a connection of its own, raw colour, then the colour properties.
void askAsNormalClient(int port, NonReaderResult& result) {
  // Taken before the channel is made, so imageSeconds includes connecting through the stalled
  // clients' load.
  const auto start = Clock::now();
  auto stub = camera::CameraService::NewStub(ClientChannel(port));
  {
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + kNormalClientDeadline);
    camera::GetImageResponse response;
    // Only an OK answer records a time; otherwise imageSeconds stays -1.
    if (stub->GetImage(&context, ImageRequest(kRawColour), &response).ok())
      result.imageSeconds = SecondsSince(start);
  }
  // The properties call is timed from its own start, after the image call has ended either way.
  const auto asked = Clock::now();
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + kNormalClientDeadline);
  camera::GetPropertiesRequest request;
  request.set_name("color");
  camera::GetPropertiesResponse response;
  if (stub->GetProperties(&context, request, &response).ok())
    result.propertiesMs = 1000 * SecondsSince(asked);
}

bool runNonReaders(const ServerBuild& build, const NonReaderSpec& spec, NonReaderResult& result) {
  const auto server = SettledServer(build);
  if (!server) return false;
  // The idle figure is sampled before any stalled client exists; WaitForReturn and the targets
  // compare against it.
  result.idleMb = SampleOf(server->pid()).rssMb;
  Stalled stalled =
      StallClients(server->port(), spec.connections, spec.callsEach, kRawColour, result.notMade);
  const auto holdStart = Clock::now();
  // The thread writes only imageSeconds and propertiesMs, while this thread writes peakMb and
  // back, so the two never write the same field.
  std::thread normal([&] {
    std::this_thread::sleep_until(holdStart + kNormalClientAfter);
    askAsNormalClient(server->port(), result);
  });
  // Samples resident memory every 100 ms until the hold ends, raising peakMb only.
  WatchPeak(*server, holdStart + kHold, result.peakMb);
  // Destroying the stalled clients ends the hold; the return to idle is timed from just after
  // this.
  stalled.clear();
  result.back = WaitForReturn(*server, result.idleMb, Clock::now());
  // Joined last, because the normal client's two calls may each wait up to 60 s.
  normal.join();
  return true;
}

// `clients` clients with a connection each, one call for `format` each, all at once.
long long burstOnce(int port, int clients, const Format& format) {
  std::atomic<long long> failures = 0;
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c)
    threads.emplace_back([&] {
      auto stub = camera::CameraService::NewStub(ClientChannel(port));
      if (!RequestImage(*stub, ImageRequest(format))) ++failures;
    });
  for (auto& thread : threads) thread.join();
  return failures;
}

bool runTrim(const ServerBuild& build, TrimResult& result) {
  const auto server = SettledServer(build);
  if (!server) return false;
  result.idleMb = SampleOf(server->pid()).rssMb;
  // Start is taken before StallClients, so making the 32 stalled calls uses part of the 4 s before
  // the burst.
  const auto start = Clock::now();
  Stalled stalled = StallClients(server->port(), kTrimStalled, 1, kRawColour, result.notMade);
  std::thread burst([&] {
    std::this_thread::sleep_until(start + kTrimBurstAt);
    const auto burstStart = Clock::now();
    // The burst thread writes burstFailures and burstSeconds only; the main thread writes peakMb
    // and back.
    result.burstFailures = burstOnce(server->port(), kTrimBurstClients, kJpeg);
    result.burstSeconds = SecondsSince(burstStart);
  });
  // Stalled clients are closed at 20 s whether or not the burst has finished.
  WatchPeak(*server, start + kTrimCloseAt, result.peakMb);
  stalled.clear();
  result.back = WaitForReturn(*server, result.idleMb, Clock::now());
  burst.join();
  return true;
}

bool runStalledBurst(const ServerBuild& build, StalledBurstResult& result) {
  const auto server = SettledServer(build);
  if (!server) return false;
  result.idleMb = SampleOf(server->pid()).rssMb;
  // One connection with one JPEG call whose answer is never read, kept open through the burst and
  // WaitForReturn; it closes only when `stalled` is destroyed on return.
  Stalled stalled = StallClients(server->port(), 1, 1, kJpeg, result.notMade);
  // The watch callback runs about every 100 ms while Drive's clients call, so peakMb tracks the
  // burst.
  const Driven driven = Drive(*server, kStalledBurstClients, kStalledBurstLength, [&] {
    result.peakMb = std::max(result.peakMb, SampleOf(server->pid()).rssMb);
  });
  result.requests = driven.requests;
  result.failures = driven.failures;
  // Timed from the burst's end with the stalled call still held.
  result.back = WaitForReturn(*server, result.idleMb, Clock::now());
  return true;
}

// Each picked scenario, the builds one after the other.
bool behaviourRun(const std::vector<ServerBuild>& builds, const std::vector<std::string>& scenarios,
                  Run& run) {
  // Each scenario runs for every build before the next scenario starts. Picked sits in the loop
  // conditions, so scenarios that are not picked run nothing. The first server that fails to start
  // ends the whole run.
  for (std::size_t b = 0; b < builds.size(); ++b)
    for (std::size_t d = 0; d < std::size(kDeadlines) && Picked(scenarios, "deadlines"); ++d)
      if (!runDeadlines(builds[b], kDeadlines[d], run[b].deadlines[d])) return false;
  for (std::size_t b = 0; b < builds.size(); ++b)
    for (std::size_t s = 0; s < std::size(kNonReaders) && Picked(scenarios, "non_readers"); ++s)
      if (!runNonReaders(builds[b], kNonReaders[s], run[b].nonReaders[s])) return false;
  for (std::size_t b = 0; b < builds.size() && Picked(scenarios, "trim"); ++b)
    if (!runTrim(builds[b], run[b].trim)) return false;
  for (std::size_t b = 0; b < builds.size() && Picked(scenarios, "stalled_burst"); ++b)
    if (!runStalledBurst(builds[b], run[b].stalledBurst)) return false;
  return true;
}

void printRun(int number, const std::vector<ServerBuild>& builds,
              const std::vector<std::string>& scenarios, const Run& run) {
  // Printed after each run, with one table per picked scenario; the header widths match the row
  // formats below.
  std::printf("\nclient behaviour, run %d\n", number);
  if (Picked(scenarios, "deadlines")) {
    std::printf("%d clients polling raw colour for %lld s\n", kDeadlineClients,
                static_cast<long long>(kDeadlineWindow.count()));
    std::printf("%-8s %9s %10s %8s %8s %7s %10s %11s %8s\n", "build", "deadline", "answers/s",
                "answers", "expired", "failed", "encodings", "enc/answer", "threads");
    for (std::size_t b = 0; b < builds.size(); ++b)
      for (std::size_t d = 0; d < std::size(kDeadlines); ++d) {
        const auto& r = run[b].deadlines[d];
        // For example, a row of build "new" at deadline 1 shows as "new" followed by "1s", then
        // the per-second rate to one decimal.
        std::printf("%-8s %8llds %10.1f %8lld %8lld %7lld %10lld %11.2f %8d\n",
                    builds[b].label.c_str(), static_cast<long long>(kDeadlines[d].count()),
                    r.answersPerSecond(), r.answers, r.expired, r.otherFailures, r.encodings,
                    r.encodingsPerAnswer(), r.serverThreads);
      }
  }
  if (Picked(scenarios, "non_readers")) {
    std::printf("raw colour calls never read, held %lld s; a normal client after %lld s\n",
                static_cast<long long>(kHold.count()),
                static_cast<long long>(kNormalClientAfter.count()));
    std::printf("%-8s %-20s %8s %8s %8s %8s %9s %8s %8s\n", "build", "stalled", "idle_MB",
                "peak_MB", "image_s", "props_ms", "after_MB", "return_s", "not_made");
    for (std::size_t b = 0; b < builds.size(); ++b)
      for (std::size_t s = 0; s < std::size(kNonReaders); ++s) {
        const auto& r = run[b].nonReaders[s];
        // Failed normal-client calls print as -1.00 in image_s and props_ms.
        std::printf("%-8s %-20s %8.1f %8.1f %8.2f %8.2f %9.1f %8.1f %8d\n", builds[b].label.c_str(),
                    kNonReaders[s].label, r.idleMb, r.peakMb, r.imageSeconds, r.propertiesMs,
                    r.back.afterMb, r.back.returnSeconds, r.notMade);
      }
  }
  if (Picked(scenarios, "trim")) {
    std::printf("%d raw colour calls never read; %d JPEG calls at %lld s; closed at %lld s\n",
                kTrimStalled, kTrimBurstClients, static_cast<long long>(kTrimBurstAt.count()),
                static_cast<long long>(kTrimCloseAt.count()));
    std::printf("%-8s %8s %8s %8s %12s %9s %8s %8s\n", "build", "idle_MB", "peak_MB", "burst_s",
                "burst_failed", "after_MB", "return_s", "not_made");
    for (std::size_t b = 0; b < builds.size(); ++b) {
      const auto& r = run[b].trim;
      std::printf("%-8s %8.1f %8.1f %8.2f %12lld %9.1f %8.1f %8d\n", builds[b].label.c_str(),
                  r.idleMb, r.peakMb, r.burstSeconds, r.burstFailures, r.back.afterMb,
                  r.back.returnSeconds, r.notMade);
    }
  }
  if (Picked(scenarios, "stalled_burst")) {
    std::printf("a JPEG call never read, during %d clients over every format for %lld s\n",
                kStalledBurstClients, static_cast<long long>(kStalledBurstLength.count()));
    std::printf("%-8s %8s %8s %9s %7s %9s %8s %8s\n", "build", "idle_MB", "peak_MB", "requests",
                "failed", "after_MB", "return_s", "not_made");
    for (std::size_t b = 0; b < builds.size(); ++b) {
      const auto& r = run[b].stalledBurst;
      std::printf("%-8s %8.1f %8.1f %9lld %7lld %9.1f %8.1f %8d\n", builds[b].label.c_str(),
                  r.idleMb, r.peakMb, r.requests, r.failures, r.back.afterMb, r.back.returnSeconds,
                  r.notMade);
    }
  }
  // Flushes so each run's tables appear before the next, longer run starts.
  std::fflush(stdout);
}

// Rows over all runs through RunSummary, each given a label, a printf format and a getter that
// reads one figure from a BuildRun.
void printRows(const RunSummary& summary, const std::vector<std::string>& scenarios) {
  if (Picked(scenarios, "deadlines")) {
    summary.Header(std::to_string(kDeadlineClients) + " clients polling raw colour");
    for (std::size_t d = 0; d < std::size(kDeadlines); ++d) {
      const std::string who = std::to_string(kDeadlines[d].count()) + " s deadlines: ";
      summary.Row(who + "answers/s", "%.1f",
                  [d](const BuildRun& r) { return r.deadlines[d].answersPerSecond(); });
      summary.Row(who + "expired calls", "%.0f",
                  [d](const BuildRun& r) { return double(r.deadlines[d].expired); });
      summary.Row(who + "other failed calls", "%.0f",
                  [d](const BuildRun& r) { return double(r.deadlines[d].otherFailures); });
      summary.Row(who + "encodings/answer", "%.2f",
                  [d](const BuildRun& r) { return r.deadlines[d].encodingsPerAnswer(); });
      summary.Row(who + "server threads", "%.0f",
                  [d](const BuildRun& r) { return double(r.deadlines[d].serverThreads); });
    }
  }
  if (Picked(scenarios, "non_readers")) {
    for (std::size_t s = 0; s < std::size(kNonReaders); ++s) {
      summary.Header(std::string("never read: ") + kNonReaders[s].label);
      // Turns a getter on NonReaderResult into a getter on BuildRun for spec s, so each row names
      // only the field it shows.
      const auto of = [s](auto get) {
        return [s, get](const BuildRun& r) { return get(r.nonReaders[s]); };
      };
      summary.Row("idle MB", "%.1f", of([](const NonReaderResult& r) { return r.idleMb; }));
      summary.Row("peak MB", "%.0f", of([](const NonReaderResult& r) { return r.peakMb; }));
      summary.Row("image s (-1: failed)", "%.2f",
                  of([](const NonReaderResult& r) { return r.imageSeconds; }));
      summary.Row("properties ms (-1: failed)", "%.2f",
                  of([](const NonReaderResult& r) { return r.propertiesMs; }));
      summary.Row("MB within 10 s after closing", "%.0f",
                  of([](const NonReaderResult& r) { return r.back.afterMb; }));
      summary.Row("calls not made", "%.0f",
                  of([](const NonReaderResult& r) { return double(r.notMade); }));
    }
  }
  if (Picked(scenarios, "trim")) {
    summary.Header("trim after " + std::to_string(kTrimStalled) + " unread answers");
    summary.Row("idle MB", "%.1f", [](const BuildRun& r) { return r.trim.idleMb; });
    summary.Row("peak MB", "%.0f", [](const BuildRun& r) { return r.trim.peakMb; });
    summary.Row("JPEG burst s", "%.2f", [](const BuildRun& r) { return r.trim.burstSeconds; });
    summary.Row("JPEG burst failed", "%.0f",
                [](const BuildRun& r) { return double(r.trim.burstFailures); });
    summary.Row("MB within 10 s after closing", "%.0f",
                [](const BuildRun& r) { return r.trim.back.afterMb; });
  }
  if (Picked(scenarios, "stalled_burst")) {
    summary.Header("an unread answer during a burst");
    summary.Row("idle MB", "%.1f", [](const BuildRun& r) { return r.stalledBurst.idleMb; });
    summary.Row("peak MB", "%.0f", [](const BuildRun& r) { return r.stalledBurst.peakMb; });
    summary.Row("failed requests", "%.0f",
                [](const BuildRun& r) { return double(r.stalledBurst.failures); });
    summary.Row("MB within 10 s after", "%.0f",
                [](const BuildRun& r) { return r.stalledBurst.back.afterMb; });
  }
}

void printTargets(const RunSummary& summary, int c, const std::vector<std::string>& scenarios) {
  // atMost accepts any value up to the limit; within also rejects negatives, so a -1 for an
  // unanswered call fails instead of passing as fast.
  const auto atMost = [](double limit) { return [limit](double v) { return v <= limit; }; };
  const auto within = [](double limit) {
    return [limit](double v) { return v >= 0 && v <= limit; };
  };
  if (Picked(scenarios, "deadlines")) {
    summary.BuildTarget(
        "deadlines: answers/s with 1 s / with 120 s >= 0.5", "%.2f", c,
        [](const BuildRun& r) {
          // Short-deadline throughput over long-deadline throughput: 12 against 20 answers per
          // second gives 0.60, which passes. The 1e-9 floor keeps a zero long-deadline rate from
          // dividing by zero.
          return r.deadlines[1].answersPerSecond() /
                 std::max(r.deadlines[0].answersPerSecond(), 1e-9);
        },
        [](double v) { return v >= 0.5; });
    summary.BuildTarget(
        "deadlines: encodings per answer with 1 s <= 1.5", "%.2f", c,
        [](const BuildRun& r) { return r.deadlines[1].encodingsPerAnswer(); }, atMost(1.5));
  }
  if (Picked(scenarios, "non_readers")) {
    for (std::size_t s = 0; s < std::size(kNonReaders); ++s) {
      const std::string who = std::string(kNonReaders[s].label) + ": ";
      summary.BuildTarget(
          who + "peak MB <= 512", "%.0f", c,
          [s](const BuildRun& r) { return r.nonReaders[s].peakMb; }, atMost(kTargetPeakMb));
      summary.BuildTarget(
          who + "image s <= 30 (-1: failed)", "%.2f", c,
          [s](const BuildRun& r) { return r.nonReaders[s].imageSeconds; },
          within(kTargetImageSeconds));
      summary.BuildTarget(
          who + "properties ms <= 1000 (-1: failed)", "%.2f", c,
          [s](const BuildRun& r) { return r.nonReaders[s].propertiesMs; },
          within(kTargetPropertiesMs));
      summary.BuildTarget(
          who + "MB 10 s after closing / idle MB <= 2", "%.2f", c,
          [s](const BuildRun& r) { return r.nonReaders[s].back.afterMb / r.nonReaders[s].idleMb; },
          atMost(2));
    }
  }
  if (Picked(scenarios, "trim"))
    summary.BuildTarget(
        "trim: MB 10 s after closing / idle MB <= 2", "%.2f", c,
        [](const BuildRun& r) { return r.trim.back.afterMb / r.trim.idleMb; }, atMost(2));
  if (Picked(scenarios, "stalled_burst"))
    summary.BuildTarget(
        "unread during a burst: MB 10 s after / idle MB <= 2", "%.2f", c,
        [](const BuildRun& r) { return r.stalledBurst.back.afterMb / r.stalledBurst.idleMb; },
        atMost(2));
}

}  // namespace

// Each run is behaviourRun, printRun, then the link and hostile scenarios. A run is kept only if
// all of them started their servers, and the first failure returns false without a summary.
bool CompareBehaviour(const std::vector<ServerBuild>& builds, int runs,
                      const std::string& candidate, const std::vector<std::string>& scenarios,
                      const std::string& noNetlinkLauncher) {
  PrintBuilds("client behaviour of builds", builds);
  std::vector<Run> results;
  LinkScenarios links(builds, scenarios);
  HostileScenarios hostile(builds, scenarios, noNetlinkLauncher);
  for (int number = 1; number <= runs; ++number) {
    Run run(builds.size());
    if (!behaviourRun(builds, scenarios, run)) return false;
    printRun(number, builds, scenarios, run);
    // These objects keep their own results across runs and print them after this file's rows.
    if (!links.Run() || !hostile.Run()) return false;
    results.push_back(std::move(run));
  }
  const RunSummary summary(builds, results);
  std::printf("\nclient behaviour, summary over %zu runs (lowest .. highest)\n", results.size());
  printRows(summary, scenarios);
  links.PrintRows();
  hostile.PrintRows();
  const int c = summary.IndexOf(candidate);
  // When no build carries the candidate's label, the summary stays printed and no targets are
  // checked.
  if (c < 0) return true;
  std::printf("\ntargets for %s\n", candidate.c_str());
  printTargets(summary, c, scenarios);
  links.PrintTargets(c);
  hostile.PrintTargets(c);
  std::fflush(stdout);
  return true;
}

}  // namespace bench_server
