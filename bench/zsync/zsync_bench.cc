// Zsync transfer benchmarks on generated files served by nginx on 127.0.0.1: the zsync transfer
// against a plain download of the whole file, seed-scan throughput with 1 and 8 workers, the
// bytes fetched and the transfer's peak memory. A second pair of 256 MiB holds 64 MiB of zero
// padding in both versions (the same block tens of thousands of times) and 1% scattered changes.
//
// ZSYNC_BENCH_MIB sets the size of the first generated pair (default 256).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "bench/zsync/file_writer.h"
#include "bench/zsync/test_files.h"
#include "testsupport/nginx.h"
#include "testsupport/temp_dir.h"
#include "zsync/control/control.h"
#include "zsync/http/client.h"
#include "zsync/reusable_chunks.h"
#include "zsync/tests/control_maker.h"
#include "zsync/tests/memory_io.h"
#include "zsync/zsync.h"

extern char** environ;

namespace zsync::bench {
namespace {

// A generated pair and its control file, served under `urlDir`.
struct Published {
  FilePair files;
  std::string urlDir;  // "" or "/padded"
  SearchTarget target;
};

struct Setup {
  std::string self;  // this program, run again for each measured transfer
  std::filesystem::path dir;
  Published plain;
  Published padded;
  std::string unrelatedPath;
  int64_t unrelatedSize = 0;
  std::unique_ptr<testsupport::Nginx> nginx;
};

Setup* setup = nullptr;

void Fail(const std::string& what) {
  std::fprintf(stderr, "zsync_bench: %s\n", what.c_str());
  std::exit(1);
}

// Generates a pair under `urlDir` of the served directory and writes its control file.
Published Publish(const std::string& urlDir, const FilePairOptions& options) {
  Published p;
  p.urlDir = urlDir;
  std::filesystem::path dir = setup->dir / urlDir.substr(urlDir.empty() ? 0 : 1);
  std::filesystem::create_directories(dir);
  p.files = GenerateFilePair(dir.string(), options);
  tests::ControlOptions control;
  control.blockSize = options.blockSize;
  control.url = "new.bin";
  std::string controlText = tests::MakeControlFileFromPath(p.files.newPath, control);
  std::ofstream((dir / "new.zsync").string(), std::ios::binary) << controlText;
  zsync::tests::MemoryReader reader(controlText);
  auto parsed = control::ReadControl(reader);
  if (!parsed) Fail("control file: " + parsed.error().text());
  p.target = {static_cast<int64_t>(parsed->BlockSize), parsed->ChecksumIndex, parsed->FileLength};
  return p;
}

void Prepare(const char* self) {
  setup = new Setup();
  setup->self = self;
  setup->dir = std::filesystem::temp_directory_path() / ("zsync_bench." + std::to_string(getpid()));
  std::filesystem::create_directories(setup->dir);
  FilePairOptions options;
  const char* mib = std::getenv("ZSYNC_BENCH_MIB");
  options.size = (mib && *mib ? std::atoll(mib) : 256) << 20;
  setup->plain = Publish("", options);
  setup->unrelatedSize = std::min<int64_t>(options.size, 64 << 20);
  setup->unrelatedPath = (setup->dir / "unrelated.bin").string();
  GenerateUnrelatedFile(setup->unrelatedPath, setup->unrelatedSize);

  FilePairOptions padded;
  padded.size = 256 << 20;
  padded.zeroPadding = 64 << 20;
  padded.insertions = 0;
  setup->padded = Publish("/padded", padded);

  auto nginx = testsupport::Nginx::Start(setup->dir.string());
  if (!nginx) Fail("nginx: " + nginx.error());
  setup->nginx = std::move(*nginx);
}

bool SameFiles(const std::string& a, const std::string& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  std::vector<char> ba(1 << 20), bb(1 << 20);
  while (fa && fb) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount() || !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin()))
      return false;
  }
  return !fa && !fb;
}

// Body bytes that nginx sent for `urlPath` since log line `from`.
int64_t BytesServed(const std::string& urlPath, size_t from, size_t* lines) {
  std::vector<std::string> log = setup->nginx->AccessLog();
  int64_t total = 0;
  for (size_t i = from; i < log.size(); ++i) {
    if (log[i].find(" " + urlPath + " ") == std::string::npos) continue;
    std::istringstream fields(log[i]);
    std::string field, last, beforeLast;
    while (fields >> field) {
      beforeLast = last;
      last = field;
    }
    total += std::atoll(beforeLast.c_str());
  }
  *lines = log.size();
  return total;
}

// One zsync transfer of `pub` from `seed` in a child process of its own, so that its peak memory
// can be measured.
void RunZsyncTransfer(benchmark::State& state, const Published& pub, const std::string& seed) {
  std::string out = (setup->dir / "out.bin").string();
  std::string url = setup->nginx->Url(pub.urlDir + "/new.zsync");
  size_t logLines = setup->nginx->AccessLog().size();
  int64_t fetched = 0;
  long peakKiB = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    const char* argv[] = {setup->self.c_str(), "--transfer", url.c_str(),
                          seed.c_str(),        out.c_str(),  nullptr};
    pid_t pid;
    // The child reports its own peak on standard output: ru_maxrss of a spawned child also holds
    // the peak of this process, whose memory the child shared until its exec.
    std::string report = (setup->dir / "transfer.out").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, report.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) Fail("spawn");
    int status = 0;
    waitpid(pid, &status, 0);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("transfer failed");
      return;
    }
    peakKiB = std::max(peakKiB, std::atol(testsupport::ReadFile(report).c_str()));
    fetched = BytesServed(pub.urlDir + "/new.bin", logLines, &logLines);
  }
  if (!SameFiles(out, pub.files.newPath)) state.SkipWithError("output differs from the new file");
  std::filesystem::remove(out);
  state.SetBytesProcessed(state.iterations() * pub.files.newSize);
  state.counters["fetched_bytes"] = static_cast<double>(fetched);
  state.counters["fetched_ratio"] =
      static_cast<double>(fetched) / static_cast<double>(pub.files.newSize);
  state.counters["peak_rss_MiB"] = static_cast<double>(peakKiB) / 1024.0;
}

// old_version:1 starts from the old version of the file; 0 from an unrelated seed, so that the
// whole file comes over HTTP as one merged range.
void BM_ZsyncTransfer(benchmark::State& state) {
  RunZsyncTransfer(state, setup->plain,
                   state.range(0) == 1 ? setup->plain.files.oldPath : setup->unrelatedPath);
}
BENCHMARK(BM_ZsyncTransfer)
    ->ArgName("old_version")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

// The zero-padded pair from its old version.
void BM_ZsyncTransferPadded(benchmark::State& state) {
  RunZsyncTransfer(state, setup->padded, setup->padded.files.oldPath);
}
BENCHMARK(BM_ZsyncTransferPadded)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// The whole new file in one GET, written to a file as the launcher's plain mode does.
void RunPlainDownload(benchmark::State& state, const Published& pub) {
  std::string out = (setup->dir / "plain.bin").string();
  std::vector<uint8_t> buffer(1 << 20);
  for (auto _ : state) {
    FileWriter writer(out);
    auto response = http::DefaultClient().Get({setup->nginx->Url(pub.urlDir + "/new.bin"), {}});
    if (!response || (*response)->Status() != 200) {
      state.SkipWithError("download failed");
      return;
    }
    while (true) {
      base::IoCount r = (*response)->Read(buffer);
      if (r.count > 0)
        writer.Write(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(r.count)));
      if (!r.status || r.count <= 0) break;
    }
    (*response)->Close();
  }
  if (!SameFiles(out, pub.files.newPath)) state.SkipWithError("download differs from the new file");
  std::filesystem::remove(out);
  state.SetBytesProcessed(state.iterations() * pub.files.newSize);
}

void BM_PlainDownload(benchmark::State& state) { RunPlainDownload(state, setup->plain); }
BENCHMARK(BM_PlainDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_PlainDownloadPadded(benchmark::State& state) { RunPlainDownload(state, setup->padded); }
BENCHMARK(BM_PlainDownloadPadded)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Scans a seed as the transfer does, with a receiver that only counts the chunks. old_version:1
// scans the old version of the file (mostly hits), 0 an unrelated file (every position a miss).
void BM_SeedScan(benchmark::State& state) {
  int64_t workers = state.range(0);
  bool related = state.range(1) == 1;
  const std::string& seed = related ? setup->plain.files.oldPath : setup->unrelatedPath;
  int64_t size = static_cast<int64_t>(std::filesystem::file_size(seed));
  int64_t chunks = 0;
  for (auto _ : state) {
    auto search = searchReusableChunks(setup->plain.target, seed, workers);
    if (!search) {
      state.SkipWithError(search.error().text().c_str());
      return;
    }
    chunks = 0;
    while ((*search)->Receive()) ++chunks;
  }
  state.SetBytesProcessed(state.iterations() * size);
  state.counters["chunks"] = static_cast<double>(chunks);
}
BENCHMARK(BM_SeedScan)
    ->ArgNames({"workers", "old_version"})
    ->ArgsProduct({{1, 8}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

// The zero-padded old version on 8 workers: every window in the padding matches every padding
// block of the new file.
void BM_SeedScanPadded(benchmark::State& state) {
  const std::string& seed = setup->padded.files.oldPath;
  int64_t chunks = 0;
  for (auto _ : state) {
    auto search = searchReusableChunks(setup->padded.target, seed, 8);
    if (!search) {
      state.SkipWithError(search.error().text().c_str());
      return;
    }
    chunks = 0;
    while ((*search)->Receive()) ++chunks;
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(std::filesystem::file_size(seed)));
  state.counters["chunks"] = static_cast<double>(chunks);
}
BENCHMARK(BM_SeedScanPadded)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// This process's own peak resident memory (VmHWM), in KiB.
long PeakKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
  }
  return 0;
}

int RunTransfer(const char* url, const char* seed, const char* out) {
  auto zs = NewZSync(url);
  if (!zs) {
    std::fprintf(stderr, "%s\n", zs.error().text().c_str());
    return 1;
  }
  FileWriter writer(out);
  if (!writer.ok()) return 1;
  if (base::Status err = zs->Sync(seed, writer); !err) {
    std::fprintf(stderr, "%s\n", err.error().text().c_str());
    return 1;
  }
  std::printf("%ld\n", PeakKiB());
  return 0;
}

}  // namespace
}  // namespace zsync::bench

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--transfer")
    return zsync::bench::RunTransfer(argv[2], argv[3], argv[4]);
  benchmark::Initialize(&argc, argv);
  zsync::bench::Prepare(argv[0]);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  zsync::bench::setup->nginx.reset();
  std::filesystem::remove_all(zsync::bench::setup->dir);
  return 0;
}
