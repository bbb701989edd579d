// Runs the fuzzer's entry over its seed corpus, so it keeps building and the seeds keep passing
// in the ordinary test trees.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

TEST(ReadControlFuzzer, SeedCorpusRuns) {
  int seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(ZSYNC_FUZZ_CORPUS)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    testing::internal::CaptureStdout();
    EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0) << entry.path();
    testing::internal::GetCapturedStdout();
    ++seeds;
  }
  EXPECT_GE(seeds, 3);
}
