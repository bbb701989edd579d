// Zsync transfer benchmarks on generated files: seed-scan throughput with 1 and 8 workers.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "bench/zsync/test_files.h"
#include "testsupport/memory_reader.h"
#include "zsync/control/control.h"
#include "zsync/reusable_chunks.h"
#include "zsync/testing/control_maker.h"

namespace zsync::bench {
namespace {

struct Setup {
  std::filesystem::path dir;
  FilePair files;
  std::string unrelatedPath;
  int64_t unrelatedSize = 0;
  SearchTarget target;
};

Setup* setup = nullptr;

int64_t EnvMiB(const char* name, int64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoll(v) : fallback;
}

void Prepare() {
  setup = new Setup();
  setup->dir = std::filesystem::temp_directory_path() / ("zsync_bench." + std::to_string(getpid()));
  std::filesystem::create_directories(setup->dir);
  FilePairOptions options;
  options.size = EnvMiB("ZSYNC_BENCH_MIB", 256) << 20;
  setup->files = GenerateFilePair(setup->dir.string(), options);
  setup->unrelatedSize = std::min<int64_t>(options.size, 64 << 20);
  setup->unrelatedPath = (setup->dir / "unrelated.bin").string();
  GenerateUnrelatedFile(setup->unrelatedPath, setup->unrelatedSize);

  testing::ControlOptions control;
  control.blockSize = options.blockSize;
  control.url = "new.bin";
  std::string controlText = testing::MakeControlFileFromPath(setup->files.newPath, control);
  testsupport::MemoryReader reader(controlText);
  auto parsed = control::ReadControl(reader);
  if (!parsed) {
    std::fprintf(stderr, "control file: %s\n", parsed.error().text().c_str());
    std::exit(1);
  }
  setup->target = {static_cast<int64_t>(parsed->BlockSize), parsed->ChecksumIndex, parsed->FileLength};
}

// Scans a seed as the transfer does, with a receiver that only counts the chunks.
void BM_SeedScan(benchmark::State& state) {
  int64_t workers = state.range(0);
  bool related = state.range(1) == 1;
  const std::string& seed = related ? setup->files.oldPath : setup->unrelatedPath;
  int64_t size = related ? static_cast<int64_t>(std::filesystem::file_size(seed)) : setup->unrelatedSize;
  int64_t chunks = 0;
  for (auto _ : state) {
    auto search = searchReusableChunks(setup->target, seed, workers);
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

}  // namespace
}  // namespace zsync::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  zsync::bench::Prepare();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(zsync::bench::setup->dir);
  return 0;
}
