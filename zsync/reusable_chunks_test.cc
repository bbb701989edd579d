/*
 * Tests for WorkerRanges and for the threaded search of reusable chunks. Each search test writes a
 * seed into a temporary directory and builds a SearchTarget from control records computed over the
 * "new file" bytes. It then runs searchReusableChunks and drains Receive until it returns nothing.
 * Results are sorted because workers hand chunks over in no fixed order. The failure tests replace
 * the thread starter or the window factory in SearchEnv with ones that throw, and compare thread
 * counts before and after to show that every thread was joined.
 */
#include "zsync/reusable_chunks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "testsupport/random_bytes.h"
#include "testsupport/temp_dir.h"
#include "testsupport/thread_count.h"
#include "zsync/tests/control_maker.h"

namespace zsync {
namespace {

using chunks::ChunkInfo;
using tests::ControlOptions;
using testsupport::RandomBytes;
using testsupport::TempDir;

std::string writeFile(const TempDir& dir, const std::string& name,
                      const std::vector<uint8_t>& bytes) {
  // The bytes are viewed as chars without copying; the returned path is what the search opens.
  return dir.WriteFile(name,
                       std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

ControlOptions controlOptions(int64_t blockSize, int weakBytes = 4, int strongBytes = 16) {
  ControlOptions options;
  options.blockSize = blockSize;
  options.weakBytes = weakBytes;
  options.strongBytes = strongBytes;
  return options;
}

// The weak checksum width goes to MakeChecksumIndex as well, so index keys have the same width as
// the records' weak sums; RemoteFileSize starts as the full new file and some tests shrink it.
SearchTarget targetFor(const std::vector<uint8_t>& newFile, ControlOptions options) {
  auto records = tests::BlockChecksums(newFile, options);
  return {options.blockSize,
          index::MakeChecksumIndex(records, static_cast<uint64_t>(options.weakBytes)),
          static_cast<int64_t>(newFile.size())};
}

std::vector<ChunkInfo> collect(const SearchTarget& target, const std::string& seed,
                               int64_t processors) {
  // EXPECT rather than ASSERT, since a helper returning a value cannot use ASSERT; on failure an
  // empty list goes back.
  auto search = searchReusableChunks(target, seed, processors);
  EXPECT_TRUE(search) << search.error().text();
  std::vector<ChunkInfo> found;
  if (!search) return found;
  while (auto chunk = (*search)->Receive()) found.push_back(*chunk);
  // With at most one chunk per target block the target offset alone fixes the order; the source
  // offset only breaks a tie.
  std::sort(found.begin(), found.end(), [](const ChunkInfo& a, const ChunkInfo& b) {
    return std::tie(a.TargetOffset, a.SourceOffset) < std::tie(b.TargetOffset, b.SourceOffset);
  });
  return found;
}

TEST(WorkerRangesTest, SplitsWholeBlocksLastTakesTheRest) {
  struct Case {
    int64_t size, block, processors;
    std::vector<WorkerRange> ranges;
  };
  // For example, 10000 bytes in 2048-byte blocks on 4 processors: the first three ranges get one
  // block each, and the last runs from 6144 to 10000, so it takes the 1808-byte tail with its own
  // block; a 700-byte seed, smaller than a block, still gets one range.
  std::vector<Case> cases = {
      {10000, 2048, 4, {{0, 2048}, {2048, 4096}, {4096, 6144}, {6144, 10000}}},
      {3 * 1024, 1024, 8, {{0, 1024}, {1024, 2048}, {2048, 3072}}},
      {7 * 1000 + 500, 1000, 4, {{0, 2000}, {2000, 4000}, {4000, 6000}, {6000, 7500}}},
      {700, 1024, 4, {{0, 700}}},
      {10, 1, 3, {{0, 3}, {3, 6}, {6, 10}}},
      {0, 1024, 4, {}},
      {5000, 0, 4, {}},
      {5000, -4, 4, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WorkerRanges(c.size, c.block, c.processors), c.ranges) << c.size << " / " << c.block;
  }
}

TEST(ReusableChunksTest, SeedEqualToNewFileFindsEveryBlockInPlace) {
  TempDir dir;
  ControlOptions options = controlOptions(1000);
  // 10321 bytes give 11 blocks: ten of 1000 and a last one of 321.
  auto data = RandomBytes(10 * 1000 + 321, 1);  // last block short
  std::string seed = writeFile(dir, "seed", data);
  // Several worker counts check that range boundaries neither lose nor repeat a block.
  for (int64_t processors : {1, 3, 8}) {
    auto found = collect(targetFor(data, options), seed, processors);
    ASSERT_EQ(found.size(), 11u) << processors;
    for (size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].TargetOffset, static_cast<int64_t>(i) * 1000);
      EXPECT_EQ(found[i].SourceOffset, found[i].TargetOffset);
      EXPECT_EQ(found[i].Size, i == 10 ? 321 : 1000);
      EXPECT_EQ(found[i].Source, nullptr);
    }
  }
}

TEST(ReusableChunksTest, FindsBlocksShiftedByInsertedBytes) {
  TempDir dir;
  ControlOptions options = controlOptions(512, 3, 8);
  auto data = RandomBytes(8 * 512, 2);
  auto seedBytes = data;
  // The 37 inserted bytes break the window of block 3, which is why target 1536 is missing below;
  // every later block is found 37 bytes further on in the seed.
  seedBytes.insert(seedBytes.begin() + 3 * 512 + 100, 37, 0xAB);  // inside block 3
  std::string seed = writeFile(dir, "seed", seedBytes);
  auto found = collect(targetFor(data, options), seed, 2);
  std::vector<int64_t> targets, sources;
  for (const ChunkInfo& c : found) {
    targets.push_back(c.TargetOffset);
    sources.push_back(c.SourceOffset);
  }
  EXPECT_EQ(targets, (std::vector<int64_t>{0, 512, 1024, 2048, 2560, 3072, 3584}));
  EXPECT_EQ(sources,
            (std::vector<int64_t>{0, 512, 1024, 2048 + 37, 2560 + 37, 3072 + 37, 3584 + 37}));
}

TEST(ReusableChunksTest, RepeatedContentGivesOneChunkPerPlace) {
  TempDir dir;
  ControlOptions options = controlOptions(256);
  auto block = RandomBytes(256, 3);
  auto other = RandomBytes(256, 4);
  std::vector<uint8_t> newFile;
  // The new file is block, other, block, and the seed holds only `block`, so one seed window
  // matches two records and `other` matches none.
  for (auto* b : {&block, &other, &block}) newFile.insert(newFile.end(), b->begin(), b->end());
  std::string seed = writeFile(dir, "seed", block);
  auto found = collect(targetFor(newFile, options), seed, 4);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].TargetOffset, 0);
  EXPECT_EQ(found[1].TargetOffset, 512);
  EXPECT_EQ(found[0].SourceOffset, 0);
  EXPECT_EQ(found[1].SourceOffset, 0);
}

// The seed holds block 3 of the control file's records, but the new file is said to end before
// it: nothing past the end may be handed over.
TEST(ReusableChunksTest, RecordsPastTheEndOfTheNewFileGiveNoChunk) {
  TempDir dir;
  ControlOptions options = controlOptions(100);
  // 400 bytes give records for blocks at 0, 100, 200 and 300.
  auto data = RandomBytes(400, 5);
  std::string seed = writeFile(dir, "seed", data);
  SearchTarget target = targetFor(data, options);
  target.RemoteFileSize = 250;
  // With the new file said to be 250 bytes, block 2 is cut to 50 bytes and block 3 at 300 lies
  // wholly past the end.
  auto found = collect(target, seed, 2);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[2].TargetOffset, 200);
  EXPECT_EQ(found[2].Size, 50);
}

TEST(ReusableChunksTest, EmptySeedAndUnreadableSeedCloseTheQueue) {
  TempDir dir;
  ControlOptions options = controlOptions(64);
  auto data = RandomBytes(640, 6);
  SearchTarget target = targetFor(data, options);
  // An empty seed yields no worker ranges, so the queue closes with nothing in it.
  EXPECT_TRUE(collect(target, writeFile(dir, "empty", std::vector<uint8_t>{}), 4).empty());
  // A directory has a size but cannot be read: the workers end quietly.
  std::filesystem::create_directories(std::filesystem::path(dir.path()) / "sub");
  for (int i = 0; i < 20; ++i) writeFile(dir, "sub/f" + std::to_string(i), data);
  EXPECT_TRUE(collect(target, (std::filesystem::path(dir.path()) / "sub").string(), 4).empty());
}

// A block size far beyond both files must not make the workers allocate such a window.
TEST(ReusableChunksTest, BlockLargerThanBothFilesStartsNoWorker) {
  TempDir dir;
  auto data = RandomBytes(300, 8);
  SearchTarget target = targetFor(data, controlOptions(512));
  // The seed has only 300 bytes, so no window of this size can fit, and the search must end empty
  // rather than try to allocate one.
  target.BlockSize = int64_t{1} << 50;
  EXPECT_TRUE(collect(target, writeFile(dir, "seed", data), 4).empty());
}

// Z equal blocks in both files: each place in the new file is handed over once, not once per
// copy in the seed (Z x Z chunks).
TEST(ReusableChunksTest, RepeatedContentInBothFilesGivesEachPlaceOnce) {
  TempDir dir;
  ControlOptions options = controlOptions(256);
  // The new file holds 3 random blocks followed by 100 zero blocks; the seed holds the same 100
  // zero blocks followed by a 500-byte random tail.
  std::vector<uint8_t> zeros(256 * 100, 0);
  auto newFile = RandomBytes(3 * 256, 9);
  newFile.insert(newFile.end(), zeros.begin(), zeros.end());
  auto seedBytes = zeros;
  auto tail = RandomBytes(500, 10);
  seedBytes.insert(seedBytes.end(), tail.begin(), tail.end());
  std::string seed = writeFile(dir, "seed", seedBytes);
  for (int64_t processors : {1, 4}) {
    auto found = collect(targetFor(newFile, options), seed, processors);
    // Every zero window in the seed matches all 100 zero records; claiming blocks keeps the count
    // at 100, one per target, rather than 100 x 100.
    ASSERT_EQ(found.size(), 100u) << processors;
    for (size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].TargetOffset, static_cast<int64_t>(i + 3) * 256);
      EXPECT_EQ(found[i].SourceOffset % 256, 0);
      // Each source lies inside the zero run, never in the random tail.
      EXPECT_LT(found[i].SourceOffset, 100 * 256);
    }
  }
}

// A thread that cannot be started (first worker, a later one, the closer) fails the search and
// leaves no thread running.
TEST(ReusableChunksTest, ThreadThatCannotStartIsAnErrorAndNoThreadIsLeft) {
  TempDir dir;
  ControlOptions options = controlOptions(128);
  auto data = RandomBytes(128 * 400, 11);
  std::string seed = writeFile(dir, "seed", data);
  SearchTarget target = targetFor(data, options);
  std::thread([] {}).join();  // ThreadSanitizer starts a thread of its own with the first one
  const int before = testsupport::StableThreadCount();
  // With 4 workers and then the closer, the values 1, 3 and 5 fail on the first worker, a middle
  // worker and the closer.
  for (int failing : {1, 3, 5}) {  // 4 workers, then the closer
    int started = 0;
    SearchEnv env;
    // The starter counts every call, so the chosen call throws as std::thread would when the
    // system is out of threads.
    env.startThread = [&](std::function<void()> body) {
      if (++started == failing)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      return std::thread(std::move(body));
    };
    auto search = searchReusableChunks(target, seed, 4, env);
    ASSERT_FALSE(search) << failing;
    EXPECT_EQ(search.error().text(),
              "unable to start a search thread: Resource temporarily unavailable");
    // ThreadCountSettled gives joined threads time to vanish before the count is compared with the
    // one taken earlier.
    EXPECT_EQ(testsupport::ThreadCountSettled(before), before) << failing;
  }
}

// A worker that cannot get its window ends the search with an error, whatever the others found.
TEST(ReusableChunksTest, WindowThatCannotBeAllocatedIsAnErrorAndNoThreadIsLeft) {
  TempDir dir;
  ControlOptions options = controlOptions(128);
  auto data = RandomBytes(128 * 400, 12);
  std::string seed = writeFile(dir, "seed", data);
  SearchTarget target = targetFor(data, options);
  std::thread([] {}).join();  // ThreadSanitizer starts a thread of its own with the first one
  const int before = testsupport::StableThreadCount();
  // Atomic because newWindow is called from several worker threads at once; the second call
  // throws.
  std::atomic<int> windows{0};
  SearchEnv env;
  env.newWindow = [&](int64_t size) -> std::unique_ptr<hasedbuffer::HashedRingBuffer> {
    if (++windows == 2) throw std::bad_alloc();
    return hasedbuffer::NewHashedBuffer(size);
  };
  auto search = searchReusableChunks(target, seed, 4, env);
  ASSERT_TRUE(search);
  // Draining must end even though one worker failed.
  while ((*search)->Receive()) {
  }
  base::Status failure = (*search)->Failure();
  // A false Status holds an error; here it is the window failure.
  ASSERT_FALSE(failure);
  // 128 bytes is the block size, the size of each worker's window.
  EXPECT_EQ(failure.error().text(), "unable to allocate a search window of 128 bytes");
  // Destroying the search joins its threads before the count is checked.
  search->reset();
  EXPECT_EQ(testsupport::ThreadCountSettled(before), before);
}

TEST(ReusableChunksTest, MissingSeedFailsWithTheFileSystemError) {
  TempDir dir;
  std::string missing = (std::filesystem::path(dir.path()) / "nope").string();
  // The missing seed is caught when its size is read, so no thread is ever started.
  auto search = searchReusableChunks(targetFor({1, 2, 3}, {}), missing, 4);
  ASSERT_FALSE(search);
  EXPECT_EQ(search.error().text(), "stat " + missing + ": No such file or directory");
}

// A receiver that stops after one chunk must not leave workers blocked on the queue.
TEST(ReusableChunksTest, DroppingTheReceiverStopsAndJoinsTheWorkers) {
  TempDir dir;
  ControlOptions options = controlOptions(128);
  auto data = RandomBytes(128 * 400, 7);
  std::string seed = writeFile(dir, "seed", data);
  SearchTarget target = targetFor(data, options);
  for (int round = 0; round < 5; ++round) {
    // Eight workers over 400 blocks leave many chunks untaken after the first, and five rounds
    // vary the timing at which the reset comes.
    auto search = searchReusableChunks(target, seed, 8);
    ASSERT_TRUE(search);
    EXPECT_TRUE((*search)->Receive().has_value());
    search->reset();  // joins every thread; a hang here fails by time-out
  }
}

}  // namespace
}  // namespace zsync
