// Depth conversion of one 1280x720 frame beside a memcpy of the same bytes; the
// conversion should take at most twice as long as the copy.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "depthwell/depth_conversion.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr size_t kCount = size_t(kWidth) * kHeight;

std::vector<uint16_t> rawFrame() {
  std::vector<uint16_t> raw(kCount);
  for (size_t i = 0; i < kCount; ++i) raw[i] = static_cast<uint16_t>(600 + (i * 7) % 1400);
  return raw;
}

void BM_Memcpy(benchmark::State& state) {
  auto raw = rawFrame();
  std::vector<uint16_t> out(kCount);
  for (auto _ : state) {
    std::memcpy(out.data(), raw.data(), kCount * sizeof(uint16_t));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kCount * sizeof(uint16_t)));
}

void BM_DepthToMillimetres(benchmark::State& state) {
  auto raw = rawFrame();
  std::vector<uint16_t> out(kCount);
  for (auto _ : state) {
    depthToMillimetres(raw.data(), out.data(), kCount, 0.25f);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kCount * sizeof(uint16_t)));
}

// As the frame loop does it: a fresh image per frame set.
void BM_MakeDepthImage(benchmark::State& state) {
  auto raw = rawFrame();
  for (auto _ : state) {
    auto image = makeDepthImage(raw.data(), kWidth, kHeight, 0.25f);
    benchmark::DoNotOptimize(image.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kCount * sizeof(uint16_t)));
}

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_DepthToMillimetres);
BENCHMARK(BM_MakeDepthImage);

}  // namespace

BENCHMARK_MAIN();
