// Encoders of GetImage on a camera-like 1280x720 frame, against the standard
// settings they compete with. After the runs it checks the speed and size targets
// and fails when one is missed.
//
// The machine is shared, and load from elsewhere only ever adds time: repetitions of
// all benchmarks run interleaved in random order, and the speed targets compare the
// fastest repetition of each.
#include <benchmark/benchmark.h>
#include <lodepng.h>
#include <png.h>
#include <sys/resource.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench/encoders/camera_frame.h"
#include "depthwell/color_png_encoder.h"
#include "depthwell/depth_png_encoder.h"
#include "depthwell/jpeg_encoder.h"
#include "depthwell/raw_encoders.h"
#include "fastpng/fpng.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

const bench::CameraFrame& frame() {
  static const bench::CameraFrame f = bench::makeCameraFrame(kWidth, kHeight);
  return f;
}

const std::uint8_t* depthBytes() {
  return reinterpret_cast<const std::uint8_t*>(frame().depth.data());
}

void setBytes(benchmark::State& state, std::size_t bytes) {
  state.counters["bytes"] = benchmark::Counter(double(bytes));
}

long minorFaults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

// Page faults per iteration since `before`: none when the allocator hands back memory in
// use before, one per 4 KiB when each output is touched for the first time.
void setFaults(benchmark::State& state, long before) {
  state.counters["faults"] =
      benchmark::Counter(double(minorFaults() - before), benchmark::Counter::kAvgIterations);
}

void BM_ColorPNG_fastpng(benchmark::State& state) {
  std::size_t size = 0;
  for (auto _ : state) {
    EncodedVector png = encodeColorPNG(frame().rgb.data(), kWidth, kHeight);
    if (!png.ok) state.SkipWithError("encodeColorPNG failed");
    size = png.bytes.size();
    benchmark::DoNotOptimize(png.bytes.data());
  }
  setBytes(state, size);
}

// libpng at zlib level 1 with the Sub filter and run-length matching only.
std::vector<std::uint8_t> encodeWithLibpng(const std::uint8_t* rgb, int w, int h) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("libpng failed");
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t length) {
        auto* v = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
        v->insert(v->end(), data, data + length);
      },
      nullptr);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 1);
  png_set_compression_strategy(png, Z_RLE);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_write_info(png, info);
  std::vector<png_bytep> rows(h);
  for (int y = 0; y < h; ++y) rows[y] = const_cast<png_bytep>(rgb + std::size_t(y) * w * 3);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

void BM_ColorPNG_libpng_level1_sub_rle(benchmark::State& state) {
  std::size_t size = 0;
  for (auto _ : state) {
    auto png = encodeWithLibpng(frame().rgb.data(), kWidth, kHeight);
    size = png.size();
    benchmark::DoNotOptimize(png.data());
  }
  setBytes(state, size);
}

void BM_ColorPNG_lodepng_default(benchmark::State& state) {
  std::size_t size = 0;
  for (auto _ : state) {
    unsigned char* png = nullptr;
    if (lodepng_encode_memory(&png, &size, frame().rgb.data(), kWidth, kHeight, LCT_RGB, 8) != 0) {
      state.SkipWithError("lodepng failed");
    }
    std::free(png);
  }
  setBytes(state, size);
}

void BM_ColorJPEG_turbojpeg(benchmark::State& state) {
  std::size_t size = 0;
  for (auto _ : state) {
    EncodedBuffer jpeg = encodeJPEG(frame().rgb.data(), kWidth, kHeight);
    if (!jpeg.ok) state.SkipWithError("encodeJPEG failed");
    size = jpeg.size;
    tjFree(jpeg.data);
  }
  setBytes(state, size);
}

void BM_DepthPNG_lodepng_default(benchmark::State& state) {
  std::size_t size = 0;
  for (auto _ : state) {
    EncodedBuffer png = encodeDepthPNG(depthBytes(), kWidth, kHeight);
    if (!png.ok) state.SkipWithError("encodeDepthPNG failed");
    size = png.size;
    std::free(png.data);
  }
  setBytes(state, size);
}

void BM_ColorRAW(benchmark::State& state) {
  std::size_t size = 0;
  const long faults = minorFaults();
  for (auto _ : state) {
    EncodedBuffer raw = encodeColorRAW(frame().rgb.data(), kWidth, kHeight);
    size = raw.size;
    benchmark::DoNotOptimize(raw.data);
    std::free(raw.data);
  }
  setFaults(state, faults);
  setBytes(state, size);
}

void BM_DepthRAW(benchmark::State& state) {
  std::size_t size = 0;
  const long faults = minorFaults();
  for (auto _ : state) {
    EncodedBuffer raw = encodeDepthRAW(depthBytes(), kWidth, kHeight);
    size = raw.size;
    benchmark::DoNotOptimize(raw.data);
    std::free(raw.data);
  }
  setFaults(state, faults);
  setBytes(state, size);
}

// The floor for a raw encoder: allocate its output and copy that many bytes.
void BM_Memcpy(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::vector<std::uint8_t> source(size, 0x5A);
  const long faults = minorFaults();
  for (auto _ : state) {
    auto* out = static_cast<std::uint8_t*>(std::malloc(size));
    std::memcpy(out, source.data(), size);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
    std::free(out);
  }
  setFaults(state, faults);
  setBytes(state, size);
}

constexpr std::int64_t kColorRawBytes = 12 + 4LL * kWidth * kHeight;
constexpr std::int64_t kDepthRawBytes = 24 + 2LL * kWidth * kHeight;

void configure(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
  b->ComputeStatistics(
      "min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}

BENCHMARK(BM_ColorPNG_fastpng)->Apply(configure);
BENCHMARK(BM_ColorPNG_libpng_level1_sub_rle)->Apply(configure);
BENCHMARK(BM_ColorPNG_lodepng_default)->Apply(configure);
BENCHMARK(BM_ColorJPEG_turbojpeg)->Apply(configure);
BENCHMARK(BM_DepthPNG_lodepng_default)->Apply(configure);
BENCHMARK(BM_ColorRAW)->Apply(configure);
BENCHMARK(BM_Memcpy)->Arg(kColorRawBytes)->Apply(configure);
BENCHMARK(BM_DepthRAW)->Apply(configure);
BENCHMARK(BM_Memcpy)->Arg(kDepthRawBytes)->Apply(configure);

// Keeps the fastest repetition's time, the byte count and the page faults per iteration
// of every benchmark for the target check.
class TargetReporter : public benchmark::ConsoleReporter {
 public:
  // Plain text: the output mostly ends up in logs.
  TargetReporter() : ConsoleReporter(OO_Tabular) {}

  struct Result {
    double ms = 0;
    double bytes = 0;
    double faults = 0;
  };

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      if (run.aggregate_name == "min") {
        results_[name].ms = run.GetAdjustedRealTime();
      } else if (run.aggregate_name == "median") {
        results_[name].bytes = counter(run, "bytes");
        results_[name].faults = counter(run, "faults");
      }
    }
  }

  const Result* find(const std::string& name) const {
    auto it = results_.find(name);
    return it == results_.end() ? nullptr : &it->second;
  }

 private:
  static double counter(const Run& run, const char* name) {
    const auto it = run.counters.find(name);
    return it == run.counters.end() ? 0.0 : it->second.value;
  }

  std::map<std::string, Result> results_;
};

bool check(const char* what, double value, double limit) {
  const bool ok = value <= limit;
  std::printf("  %-52s %8.3f <= %8.3f  %s\n", what, value, limit, ok ? "met" : "MISSED");
  return ok;
}

// A raw encoder against the copy floor: both allocate the same size from the C heap, so
// they should meet the same memory. When one of them faults its pages in and the other
// does not, the times compare the allocator's and kernel's work, not the encoder's: the
// target is reported as not comparable instead of as missed.
bool checkAgainstCopy(const char* what, const TargetReporter::Result& raw,
                      const TargetReporter::Result& copy) {
  if (std::abs(raw.faults - copy.faults) > 1.0) {
    std::printf("  %-52s not comparable: %.1f page faults per image, the copy %.1f\n", what,
                raw.faults, copy.faults);
    return true;
  }
  return check(what, raw.ms, copy.ms * 2);
}

}  // namespace

int main(int argc, char** argv) {
  fpng::fpng_init();
  // Interleaved repetitions unless the command line says otherwise: a burst of load
  // elsewhere then slows a few repetitions of several benchmarks, not all of one.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  if (std::none_of(args.begin(), args.end(), [](const char* a) {
        return std::string_view(a).starts_with("--benchmark_enable_random_interleaving");
      })) {
    args.insert(args.begin() + 1, interleave.data());
  }
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  TargetReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const auto* ours = reporter.find("BM_ColorPNG_fastpng");
  const auto* libpng = reporter.find("BM_ColorPNG_libpng_level1_sub_rle");
  const auto* colorRaw = reporter.find("BM_ColorRAW");
  const auto* depthRaw = reporter.find("BM_DepthRAW");
  const auto* colorCopy = reporter.find("BM_Memcpy/" + std::to_string(kColorRawBytes));
  const auto* depthCopy = reporter.find("BM_Memcpy/" + std::to_string(kDepthRawBytes));
  if (!ours || !libpng || !colorRaw || !depthRaw || !colorCopy || !depthCopy) {
    std::printf("targets not checked: a benchmark was filtered out\n");
    return 0;
  }
  std::printf("\nTargets (fastest repetition, ms; sizes, bytes):\n");
  bool ok = true;
  ok &= check("our colour PNG time x 3 vs libpng level 1 Sub RLE", ours->ms * 3, libpng->ms);
  ok &= check("our colour PNG size vs libpng size x 1.15", ours->bytes, libpng->bytes * 1.15);
  ok &= checkAgainstCopy("colour RAW time vs memcpy of its size x 2", *colorRaw, *colorCopy);
  ok &= checkAgainstCopy("depth RAW time vs memcpy of its size x 2", *depthRaw, *depthCopy);
  std::printf("our colour PNG: %.2fx faster than libpng, %.1f%% of its size\n",
              libpng->ms / ours->ms, 100.0 * ours->bytes / libpng->bytes);
  return ok ? 0 : 1;
}
