/*
 * Measures several server builds side by side in three phases per run. The first phase is paced
 * single clients polling raw colour, measuring page faults and latency per request. The second is
 * the throughput of unpaused clients, with the builds taken forward and then backward. The third
 * is bursts of many clients, each followed by a wait for resident memory to fall. CompareBuilds
 * runs the phases in that order and fills one BuildRun per build in a Run, prints each run, and
 * then hands all runs to printSummary, which prints the spread rows and checks the candidate's
 * targets against the reference and today builds.
 */
#include "bench/server/memory_compare.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <memory>
#include <thread>

#include "bench/server/compare_support.h"

namespace bench_server {
namespace {

using namespace std::chrono_literals;

// One paced client sends a request every `period` on a fixed schedule; with warmup 3 and measured
// 20 it makes 23 requests and counts the last 20.
struct PacedSpec {
  const char* label;
  std::chrono::milliseconds period;
  int warmup;    // first requests, not counted
  int measured;  // requests counted
};
// A client polling raw colour, the largest answer; one faster and one slower than the pause
// after which a trimmer might give memory back.
const PacedSpec kPaced[] = {{"700ms", 700ms, 3, 20}, {"2s", 2000ms, 3, 10}};

// Throughput: every build in turn and back (A B C C B A) for each number of clients, so that
// a change of the machine's load during the run weighs on all builds alike.
const int kThroughputClients[] = {8, 16, 64};
// How long one build is driven per pass; each build gets two slices for every client count, 4 s in
// all.
constexpr auto kSlice = 2s;

struct BurstSpec {
  int clients;
  std::chrono::seconds length;
};
// The bursts run in this order on one server per build, each after the previous one's wait for
// memory to fall, so a later burst starts from whatever the earlier ones left.
const BurstSpec kBursts[] = {{16, 3s}, {64, 3s}, {256, 15s}};

struct PacedResult {
  double faultsMean = 0;
  long long faultsMax = 0;
  double p50 = 0;
  double p90 = 0;
  int failures = 0;
  // The measured requests' times in ms, kept so that printSummary can pool them over the runs.
  std::vector<double> latencies;
};

// The faults of a request are those of the server between its start and the next one's,
// whatever thread takes them: a heap given back between two requests is paid for by the next.
PacedResult runPaced(const Server& server, const PacedSpec& spec) {
  auto stub = camera::CameraService::NewStub(ClientChannel(server.port()));
  const auto request = ImageRequest(kFormats[0]);
  PacedResult result;
  std::vector<double> latencies;
  long long faultsBefore = 0, faultsSum = 0;
  auto next = Clock::now();
  // Faults are sampled before each request and once more after the last one, so the difference
  // taken at step i covers request i-1 and the pause after it; with warmup 3 and measured 20,
  // faults count at i = 4 .. 23 (requests 3 .. 22) and latencies at i = 3 .. 22, 20 of each.
  for (int i = 0;; ++i) {
    std::this_thread::sleep_until(next);
    // Adding to the schedule rather than to the current time keeps the cadence: a request that
    // overran its period is followed at once by the next one, with no full pause.
    next += spec.period;
    const long long faults = SampleOf(server.pid()).minorFaults;
    if (i > spec.warmup) {
      faultsSum += faults - faultsBefore;
      result.faultsMax = std::max(result.faultsMax, faults - faultsBefore);
    }
    faultsBefore = faults;
    // The last pass only takes the closing sample and makes no request.
    if (i == spec.warmup + spec.measured) break;
    const auto start = Clock::now();
    if (!RequestImage(*stub, request)) ++result.failures;
    if (i >= spec.warmup)
      latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  // Divided by measured, the number of differences summed above.
  result.faultsMean = double(faultsSum) / spec.measured;
  result.p50 = Percentile(latencies, 0.5);
  result.p90 = Percentile(latencies, 0.9);
  result.latencies = std::move(latencies);
  return result;
}

struct BurstResult {
  double faultsPerRequest = 0;
  double p99 = 0;
  long long failures = 0;
  double peakMb = 0;
  double afterMb = 0;         // when it fell to twice the idle memory, else at the window's end
  double returnSeconds = -1;  // until then; -1: not within the window
};

BurstResult runBurst(const Server& server, const BurstSpec& spec, double idleMb) {
  BurstResult result;
  const long long faultsBefore = SampleOf(server.pid()).minorFaults;
  // The callback given to Drive keeps the highest resident memory it sees; the sample taken right
  // after Drive returns is counted in too.
  const Driven driven = Drive(server, spec.clients, spec.length, [&] {
    result.peakMb = std::max(result.peakMb, SampleOf(server.pid()).rssMb);
  });
  const auto end = Clock::now();
  const ProcSample atEnd = SampleOf(server.pid());
  result.peakMb = std::max(result.peakMb, atEnd.rssMb);
  // At least 1, so that a burst in which no request completed gives the raw fault count instead of
  // a division by zero.
  result.faultsPerRequest =
      double(atEnd.minorFaults - faultsBefore) / double(std::max(driven.requests, 1LL));
  result.p99 = Percentile(driven.latencies, 0.99);
  result.failures = driven.failures;

  // The wait counts from the end of the burst, against this build's idle memory.
  const MemoryReturn back = WaitForReturn(server, idleMb, end);
  result.afterMb = back.afterMb;
  result.returnSeconds = back.returnSeconds;
  return result;
}

// One build's results within one run; each vector is indexed like the array named beside it, and
// printRun and printSummary rely on that.
struct BuildRun {
  std::vector<PacedResult> paced;         // as kPaced
  std::vector<double> requestsPerSecond;  // as kThroughputClients
  double idleMb = 0;
  std::vector<BurstResult> bursts;  // as kBursts
};

using Run = std::vector<BuildRun>;  // as the builds
using RunSummary = Summary<BuildRun>;

using Servers = std::vector<std::unique_ptr<Server>>;

// Servers are appended build by build, `each` per build, so server b*each+k belongs to build b. At
// the first server that did not start it returns false, and the ones already started stay in
// `servers` for the caller to destroy. The settle pause comes once, after all of them.
bool startServers(const std::vector<ServerBuild>& builds, int each, Servers& servers) {
  for (const auto& build : builds)
    for (int i = 0; i < each; ++i) {
      servers.push_back(std::make_unique<Server>(build));
      if (!servers.back()->started()) return false;
    }
  std::this_thread::sleep_for(kSettle);
  return true;
}

// The paced clients of every build at once, each on a server of its own.
bool pacedRun(const std::vector<ServerBuild>& builds, Run& run) {
  // One server per paced spec per build: with three builds, six servers and six client threads run
  // at the same time.
  constexpr int kEach = int(std::size(kPaced));
  Servers servers;
  if (!startServers(builds, kEach, servers)) return false;
  std::vector<std::thread> clients;
  for (std::size_t b = 0; b < builds.size(); ++b) {
    // Sized before any thread starts, so that the threads write distinct elements of a vector that
    // is never resized under them.
    run[b].paced.resize(kEach);
    for (int p = 0; p < kEach; ++p)
      clients.emplace_back(
          [&, b, p] { run[b].paced[p] = runPaced(*servers[b * kEach + p], kPaced[p]); });
  }
  // The threads hold references to run and servers; joining them before returning keeps both alive
  // for every thread.
  for (auto& client : clients) client.join();
  return true;
}

bool throughputRun(const std::vector<ServerBuild>& builds, Run& run) {
  Servers servers;
  if (!startServers(builds, 1, servers)) return false;
  for (int clients : kThroughputClients) {
    std::vector<Driven> sums(builds.size());
    for (int pass = 0; pass < 2; ++pass)
      for (std::size_t i = 0; i < builds.size(); ++i) {
        // Pass 0 goes forward and pass 1 backward: with three builds the order is 0 1 2 2 1 0, so
        // every build's two slices have the same mean position in time.
        const std::size_t b = pass == 0 ? i : builds.size() - 1 - i;
        const Driven slice = Drive(*servers[b], clients, kSlice);
        sums[b].requests += slice.requests;
        sums[b].seconds += slice.seconds;
      }
    // The rate is the total requests over the total seconds of both slices: 900 requests in 2.0 s
    // and 1100 in 2.0 s give 500 req/s.
    for (std::size_t b = 0; b < builds.size(); ++b)
      run[b].requestsPerSecond.push_back(double(sums[b].requests) / sums[b].seconds);
  }
  return true;
}

bool burstRun(const ServerBuild& build, BuildRun& result) {
  Server server(build);
  if (!server.started()) return false;
  std::this_thread::sleep_for(kSettle);
  // Idle memory is taken once, after the settle pause, and is the base that the return after every
  // burst is measured against.
  result.idleMb = SampleOf(server.pid()).rssMb;
  for (const auto& spec : kBursts) result.bursts.push_back(runBurst(server, spec, result.idleMb));
  return true;
}

// Prints three tables for one run: the paced rows by build and spec, the throughput per client
// count, and the bursts with the idle memory repeated on each row.
void printRun(int number, const std::vector<ServerBuild>& builds, const Run& run) {
  std::printf("\nrun %d\n%-8s %-6s %10s %10s %8s %8s %6s\n", number, "build", "paced", "faults/req",
              "max/req", "p50_ms", "p90_ms", "failed");
  for (std::size_t b = 0; b < builds.size(); ++b)
    for (std::size_t p = 0; p < std::size(kPaced); ++p) {
      const auto& r = run[b].paced[p];
      std::printf("%-8s %-6s %10.1f %10lld %8.2f %8.2f %6d\n", builds[b].label.c_str(),
                  kPaced[p].label, r.faultsMean, r.faultsMax, r.p50, r.p90, r.failures);
    }
  std::printf("%-8s", "build");
  for (int clients : kThroughputClients) std::printf(" %3d_clients_req/s", clients);
  std::printf("\n");
  for (std::size_t b = 0; b < builds.size(); ++b) {
    std::printf("%-8s", builds[b].label.c_str());
    for (double rate : run[b].requestsPerSecond) std::printf(" %17.1f", rate);
    std::printf("\n");
  }
  std::printf("%-8s %7s %8s %10s %8s %8s %9s %8s %8s\n", "build", "clients", "idle_MB",
              "faults/req", "p99_ms", "peak_MB", "after_MB", "return_s", "failed");
  for (std::size_t b = 0; b < builds.size(); ++b)
    for (std::size_t s = 0; s < std::size(kBursts); ++s) {
      const auto& r = run[b].bursts[s];
      std::printf("%-8s %7d %8.1f %10.1f %8.1f %8.1f %9.1f %8.1f %8lld\n", builds[b].label.c_str(),
                  kBursts[s].clients, run[b].idleMb, r.faultsPerRequest, r.p99, r.peakMb, r.afterMb,
                  r.returnSeconds, r.failures);
    }
  std::fflush(stdout);
}

void printSummary(const std::vector<ServerBuild>& builds, const std::vector<Run>& runs,
                  const std::string& candidate, const std::string& reference,
                  const std::string& today) {
  RunSummary summary(builds, runs);
  std::printf("\nsummary over %zu runs (lowest .. highest)\n", runs.size());
  for (std::size_t p = 0; p < std::size(kPaced); ++p) {
    summary.Header(std::string("colour raw every ") + kPaced[p].label + ", after the first " +
                   std::to_string(kPaced[p].warmup));
    summary.Row("faults per request", "%.1f",
                [p](const BuildRun& r) { return r.paced[p].faultsMean; });
    summary.Row("most faults between two requests", "%.0f",
                [p](const BuildRun& r) { return double(r.paced[p].faultsMax); });
    summary.Row("p50 ms", "%.2f", [p](const BuildRun& r) { return r.paced[p].p50; });
    summary.Row("p90 ms", "%.2f", [p](const BuildRun& r) { return r.paced[p].p90; });
    summary.Row("failed requests", "%.0f",
                [p](const BuildRun& r) { return double(r.paced[p].failures); });
  }
  summary.Header("every format, clients without pause");
  for (std::size_t k = 0; k < std::size(kThroughputClients); ++k)
    summary.Row(std::to_string(kThroughputClients[k]) + " clients, req/s", "%.0f",
                [k](const BuildRun& r) { return r.requestsPerSecond[k]; });
  summary.Header("memory");
  summary.Row("idle MB", "%.1f", [](const BuildRun& r) { return r.idleMb; });
  for (std::size_t s = 0; s < std::size(kBursts); ++s) {
    const std::string burst = "burst of " + std::to_string(kBursts[s].clients) + ": ";
    summary.Row(burst + "faults/req", "%.1f",
                [s](const BuildRun& r) { return r.bursts[s].faultsPerRequest; });
    summary.Row(burst + "p99 ms", "%.0f", [s](const BuildRun& r) { return r.bursts[s].p99; });
    summary.Row(burst + "peak MB", "%.0f", [s](const BuildRun& r) { return r.bursts[s].peakMb; });
    summary.Row(burst + "MB within 10 s after", "%.0f",
                [s](const BuildRun& r) { return r.bursts[s].afterMb; });
    summary.Row(burst + "failed requests", "%.0f",
                [s](const BuildRun& r) { return double(r.bursts[s].failures); });
  }

  // A label that no build has gives -1. Without a candidate nothing is checked; without a
  // reference the latency ratios are skipped; without today the throughput ratios are skipped.
  const int c = summary.IndexOf(candidate), ref = summary.IndexOf(reference),
            now = summary.IndexOf(today);
  if (c < 0) return;
  std::printf("\ntargets for %s\n", candidate.c_str());
  for (std::size_t p = 0; p < std::size(kPaced); ++p) {
    const std::string who = std::string("every ") + kPaced[p].label + ": ";
    summary.Target(
        who + "faults per request <= 100", "%.1f",
        [&](const Run& run) { return run[c].paced[p].faultsMean; },
        [](double v) { return v <= 100; });
    // Skipping here leaves out both the per-run ratios and the pooled ones below for this spec.
    if (ref < 0) continue;
    for (const bool p90 : {false, true})
      summary.Target(
          who + (p90 ? "p90" : "p50") + " / that of " + reference + " <= 1.1", "%.2f",
          [&](const Run& run) {
            const auto& mine = run[c].paced[p];
            const auto& theirs = run[ref].paced[p];
            return p90 ? mine.p90 / theirs.p90 : mine.p50 / theirs.p50;
          },
          [](double v) { return v <= 1.1; });
    // Latencies of every run are concatenated before the percentile is taken, so the pooled p90 of
    // 2 runs of 20 is that of 40 values, not the mean of two p90s.
    for (const double q : {0.5, 0.9}) {
      std::vector<double> mine, theirs;
      for (const Run& run : runs) {
        mine.insert(mine.end(), run[c].paced[p].latencies.begin(), run[c].paced[p].latencies.end());
        theirs.insert(theirs.end(), run[ref].paced[p].latencies.begin(),
                      run[ref].paced[p].latencies.end());
      }
      summary.Pooled(
          who + (q == 0.5 ? "p50" : "p90") + " of all runs / that of " + reference + " <= 1.1",
          "%.2f", Percentile(mine, q) / Percentile(theirs, q), [](double v) { return v <= 1.1; });
    }
  }
  // Memory after a burst is judged against the idle memory of the same run and build: 60 MB after
  // with 40 MB idle gives 1.5, within the target.
  for (std::size_t s = 0; s < std::size(kBursts); ++s)
    summary.Target(
        "burst of " + std::to_string(kBursts[s].clients) + ": MB within 10 s / idle MB <= 2",
        "%.2f", [&](const Run& run) { return run[c].bursts[s].afterMb / run[c].idleMb; },
        [](double v) { return v <= 2; });
  // Only the largest burst is checked for peak memory and failed requests.
  const std::size_t last = std::size(kBursts) - 1;
  const std::string most = "burst of " + std::to_string(kBursts[last].clients) + ": ";
  summary.Target(
      most + "peak MB <= 512", "%.0f", [&](const Run& run) { return run[c].bursts[last].peakMb; },
      [](double v) { return v <= kTargetPeakMb; });
  summary.Target(
      most + "failed requests = 0", "%.0f",
      [&](const Run& run) { return double(run[c].bursts[last].failures); },
      [](double v) { return v == 0; });
  // The throughput targets come last, so returning here when today is missing still leaves all the
  // others printed.
  if (now < 0) return;
  for (std::size_t k = 0; k < std::size(kThroughputClients); ++k)
    summary.Target(
        std::to_string(kThroughputClients[k]) + " clients: req/s / that of " + today + " >= 1",
        "%.2f",
        [&](const Run& run) { return run[c].requestsPerSecond[k] / run[now].requestsPerSecond[k]; },
        [](double v) { return v >= 1; });
  // Pooled throughput is a ratio of sums, which weighs faster runs more: 100 against 90 and 200
  // against 210 give per-run ratios of 1.11 and 0.95 but a pooled ratio of 300/300 = 1.00.
  for (std::size_t k = 0; k < std::size(kThroughputClients); ++k) {
    double mine = 0, theirs = 0;
    for (const Run& run : runs) {
      mine += run[c].requestsPerSecond[k];
      theirs += run[now].requestsPerSecond[k];
    }
    summary.Pooled(std::to_string(kThroughputClients[k]) +
                       " clients: req/s of all runs / that of " + today + " >= 1",
                   "%.2f", mine / theirs, [](double v) { return v >= 1; });
  }
}

}  // namespace

bool CompareBuilds(const std::vector<ServerBuild>& builds, int runs, const std::string& candidate,
                   const std::string& reference, const std::string& today) {
  PrintBuilds("comparing builds", builds);
  std::vector<Run> results;
  for (int number = 1; number <= runs; ++number) {
    Run run(builds.size());
    // Each phase starts and destroys its own servers, so no server outlives its phase. A server
    // that fails to start ends the comparison at once, without printing that run or the summary.
    if (!pacedRun(builds, run) || !throughputRun(builds, run)) return false;
    for (std::size_t b = 0; b < builds.size(); ++b)
      if (!burstRun(builds[b], run[b])) return false;
    printRun(number, builds, run);
    results.push_back(std::move(run));
  }
  printSummary(builds, results, candidate, reference, today);
  return true;
}

}  // namespace bench_server
