// GetSHA1 beside the system's sha1sum on the same 256 MiB file, in one run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "zov/sha1.h"

extern char** environ;

namespace {

const std::string& TestFile() {
  // The lambda runs only on the first call, and later calls return the same path. Its 256 blocks
  // of 1 MiB come from a generator with a fixed seed, so every run hashes the same bytes.
  static const std::string path = [] {
    char tmpl[] = "/tmp/zov-sha1-bench-XXXXXX";
    int fd = mkstemp(tmpl);
    std::mt19937_64 random(42);
    std::vector<uint64_t> block(1 << 17);  // 1 MiB
    for (int i = 0; i < 256; ++i) {
      for (auto& w : block) w = random();
      // A short write aborts, because both benchmarks count exactly 256 MiB per iteration.
      if (write(fd, block.data(), block.size() * 8) != static_cast<ssize_t>(block.size() * 8)) {
        std::abort();
      }
    }
    close(fd);
    // The exit handler calls TestFile() again, which only returns the path that is already built,
    // and removes the file.
    std::atexit([] { unlink(TestFile().c_str()); });
    return std::string(tmpl);
  }();
  return path;
}

void BM_GetSHA1(benchmark::State& state) {
  const std::string& path = TestFile();
  for (auto _ : state) {
    auto sum = zov::GetSHA1(path);
    if (!sum) state.SkipWithError(sum.error().text().c_str());
    benchmark::DoNotOptimize(sum);
  }
  // 256LL << 20 is 268435456 bytes, the size of the file.
  state.SetBytesProcessed(state.iterations() * (256LL << 20));
}

void BM_sha1sum(benchmark::State& state) {
  const std::string& path = TestFile();
  for (auto _ : state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output goes to /dev/null, so the printed digest does not mix with the
    // benchmark's table.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>("sha1sum"), const_cast<char*>(path.c_str()), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "sha1sum", &actions, nullptr, argv, environ) != 0) {
      state.SkipWithError("sha1sum did not start");
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // Waiting inside the loop makes each iteration cover the whole run of sha1sum.
    waitpid(pid, &status, 0);
  }
  state.SetBytesProcessed(state.iterations() * (256LL << 20));
}

// Warm the page cache first so both read the file from memory.
BENCHMARK(BM_sha1sum)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime()->Name("warm_up");
// Real time is needed because the parent's CPU time would leave out the spawned sha1sum.
BENCHMARK(BM_GetSHA1)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_sha1sum)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
