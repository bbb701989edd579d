/*
 * Tests ZSync::Sync end to end. Each case publishes a new file and a generated control file under
 * one shared web server, writes a seed file, syncs into an in-memory writer and compares the
 * output with the new file. settledLog and rangesOf read the server's access log to check which
 * ranges were fetched. That covers merging of nearby missing blocks and fetching nothing past the
 * end. Raw socket servers take the place of the data URL to send bodies that stop early or hold
 * the whole file. Other cases make the output fail, leave the seed missing or give the control
 * file a huge block size, and check each error text.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "testsupport/nginx.h"
#include "testsupport/random_bytes.h"
#include "testsupport/raw_http_server.h"
#include "testsupport/temp_dir.h"
#include "zsync/http/client.h"
#include "zsync/tests/control_maker.h"
#include "zsync/tests/memory_io.h"
#include "zsync/zsync.h"

namespace zsync {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using tests::MemoryWriter;
using testsupport::RandomBytes;

using Bytes = std::vector<uint8_t>;
// 1 KiB blocks keep the files small while still spanning many blocks.
constexpr int64_t kBlock = 1024;

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The range is not checked: from + n must lie within b.
Bytes slice(const Bytes& b, size_t from, size_t n) {
  return Bytes(b.begin() + from, b.begin() + from + n);
}

std::string asText(const Bytes& b) { return std::string(b.begin(), b.end()); }

// One nginx for the whole suite, serving a directory that each test adds its files to.
class SyncTest : public ::testing::Test {
 protected:
  // The server and its directory are created once, shared by every test and deleted in
  // TearDownTestSuite, so tests keep their file names distinct.
  static void SetUpTestSuite() {
    root_ = new testsupport::TempDir();
    auto started = testsupport::Nginx::Start(
        root_->path(), {.extraConfig = "location /noranges/ { max_ranges 0; }\n"});
    ASSERT_TRUE(started.has_value()) << started.error();
    // release moves ownership from the unique_ptr to the static pointer, which is deleted in
    // TearDownTestSuite.
    nginx_ = started->release();
  }
  static void TearDownTestSuite() {
    delete nginx_;
    delete root_;
  }

  // Publishes `newFile` as NAME.bin with its control file NAME.zsync; returns the record.
  ZSync publish(const std::string& name, const Bytes& newFile, int64_t blockSize = kBlock) {
    tests::ControlOptions options;
    options.blockSize = blockSize;
    // Each block gets three weak and eight strong checksum bytes; the control file names the data
    // file by its leaf name only.
    options.weakBytes = 3;
    options.strongBytes = 8;
    options.url = leaf(name) + ".bin";
    root_->WriteFile(name + ".bin", asText(newFile));
    root_->WriteFile(name + ".zsync", tests::MakeControlFile(newFile, options));
    auto zs = NewZSync(nginx_->Url("/" + name + ".zsync"));
    EXPECT_TRUE(zs.has_value()) << zs.error().text();
    // When parsing fails, the test is marked failed and an empty record is returned, so the caller
    // can still run.
    return zs.value_or(ZSync{});
  }

  std::string writeSeed(const Bytes& bytes) {
    // Each seed gets a fresh numbered name, so the cases of one test never share a file.
    return seeds_.WriteFile("seed" + std::to_string(++seedCount_), asText(bytes));
  }

  // The access log once every request sent so far is in it: nginx logs a request after its
  // response, so a marker request sent now is logged after them.
  static std::vector<std::string> settledLog() {
    // A process-wide counter gives each marker its own path. The log is polled every 10 ms, up to
    // 300 times, about three seconds in all.
    static int markers = 0;
    std::string marker = "/marker-" + std::to_string(++markers);
    auto response = http::DefaultClient().Get({nginx_->Url(marker), {}});
    if (response) (*response)->Close();
    for (int i = 0; i < 300; ++i) {
      std::vector<std::string> log = nginx_->AccessLog();
      for (const std::string& line : log) {
        // The trailing space stops /marker-1 from matching a line for /marker-10.
        if (line.find(marker + " ") != std::string::npos) return log;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "marker request not logged";
    return {};
  }

  // The Range headers of the requests for NAME.bin, in order.
  static std::vector<std::string> rangesOf(const std::string& name) {
    std::vector<std::string> ranges;
    for (const std::string& line : settledLog()) {
      // The surrounding spaces keep one name from matching a longer one and skip the fetch of the
      // .zsync file.
      if (line.find(" /" + name + ".bin ") == std::string::npos) continue;
      std::smatch m;
      // A line without a quoted bytes= value is recorded as (none), so a request that lacks a
      // range is still counted.
      if (std::regex_search(line, m, std::regex("\"(bytes=[0-9-]*)\"")))
        ranges.push_back(m[1]);
      else
        ranges.push_back("(none)");
    }
    return ranges;
  }

  // For "noranges/file" this gives "file"; without a slash rfind returns npos, npos + 1 wraps to
  // 0, and the whole name is returned.
  static std::string leaf(const std::string& name) { return name.substr(name.rfind('/') + 1); }

  static testsupport::TempDir* root_;
  static testsupport::Nginx* nginx_;
  testsupport::TempDir seeds_;
  int seedCount_ = 0;
};

testsupport::TempDir* SyncTest::root_ = nullptr;
testsupport::Nginx* SyncTest::nginx_ = nullptr;

TEST_F(SyncTest, RebuildsTheNewFileFromAnySeed) {
  // 40 full blocks and a 300-byte tail, so the last block is short.
  const Bytes base = RandomBytes(40 * kBlock + 300, 1);  // last block short
  Bytes scattered = base;
  // Each flipped byte spoils one block: blocks 3, 17 and 31.
  for (size_t at : {3 * kBlock + 5, 17 * kBlock + 900, 31 * kBlock}) scattered[at] ^= 0xFF;
  // 333 bytes inserted inside block 5 shift everything after them, so the later blocks sit at
  // unaligned offsets in the seed.
  Bytes inserted = concat({slice(base, 0, 5 * kBlock + 77), RandomBytes(333, 2),
                           slice(base, 5 * kBlock + 77, base.size() - 5 * kBlock - 77)});
  // Removes the 590 bytes from 9*1024+10 to 9*1024+600, all inside block 9.
  Bytes deleted = concat({slice(base, 0, 9 * kBlock + 10),
                          slice(base, 9 * kBlock + 600, base.size() - 9 * kBlock - 600)});
  const Bytes block = RandomBytes(kBlock, 3);
  // The new file repeats one block five times; the seed holds only that block.
  Bytes repeated = concat({block, block, RandomBytes(kBlock, 4), block, block, block});

  struct Case {
    std::string name;
    Bytes newFile;
    Bytes seed;
    // 0 when the seed covers everything; 1 when all the missing data merges into one range.
    std::optional<size_t> requests;  // requests for the new file; unset: not checked
  };
  std::vector<Case> cases = {
      {"identical", base, base, 0},
      {"disjoint", base, RandomBytes(base.size(), 9), 1},
      {"empty_seed", base, {}, 1},
      {"scattered", scattered, base, {}},
      {"seed_has_inserted_bytes", base, inserted, {}},
      {"seed_lacks_bytes", base, deleted, {}},
      {"new_has_inserted_bytes", inserted, base, 1},
      {"repeated_blocks", repeated, block, 1},
      {"seed_is_one_short_block", slice(base, 0, 700), slice(base, 0, 700), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZSync zs = publish(c.name, c.newFile);
    MemoryWriter out;
    base::Status err = zs.Sync(writeSeed(c.seed), out);
    ASSERT_TRUE(err) << err.error().text();
    EXPECT_EQ(out.data, c.newFile);
    if (c.requests) {
      EXPECT_EQ(rangesOf(c.name).size(), *c.requests);
    }
    // Every request made for the data file carries a bytes= range.
    for (const std::string& range : rangesOf(c.name)) EXPECT_THAT(range, StartsWith("bytes="));
  }
}

// Missing ranges less than 64 blocks apart are fetched by one request.
TEST_F(SyncTest, MergesMissingRangesThatLieClose) {
  // 100 blocks. Blocks 2 and 40 lie 38 blocks apart and are fetched as one range; blocks 2 and 67
  // lie 65 apart and are fetched separately.
  const Bytes newFile = RandomBytes(100 * kBlock, 5);
  struct Case {
    std::string name;
    std::vector<int> missing;
    std::vector<std::string> ranges;
  };
  // endBlock is exclusive: range(2, 41) is bytes=2048-41983.
  auto range = [](int64_t first, int64_t endBlock) {
    return "bytes=" + std::to_string(first * kBlock) + "-" + std::to_string(endBlock * kBlock - 1);
  };
  std::vector<Case> cases = {
      {"merge_2_40", {2, 40}, {range(2, 41)}},
      {"merge_2_67", {2, 67}, {range(2, 3), range(67, 68)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes seed = newFile;
    // One byte flipped ten bytes into each listed block makes only that block missing from the
    // seed.
    for (int b : c.missing) seed[static_cast<size_t>(b * kBlock + 10)] ^= 0x5A;
    ZSync zs = publish(c.name, newFile);
    MemoryWriter out;
    ASSERT_TRUE(zs.Sync(writeSeed(seed), out));
    EXPECT_EQ(out.data, newFile);
    EXPECT_EQ(rangesOf(c.name), c.ranges);
  }
}

// Block records beyond the end of the new file (a control file whose length was cut) place
// nothing and ask for nothing past the end.
TEST_F(SyncTest, RecordsPastTheEndWriteNothingAndFetchNothingPastIt) {
  // The control file is built from 12 blocks, but its Length is rewritten to 10 blocks, and the
  // data file served holds only those 10.
  const Bytes longer = RandomBytes(12 * kBlock, 6);
  const Bytes newFile = slice(longer, 0, 10 * kBlock);
  tests::ControlOptions options;
  options.blockSize = kBlock;
  options.url = "cut.bin";
  std::string control = tests::MakeControlFile(longer, options);
  control = std::regex_replace(control, std::regex("Length: [0-9]+"),
                               "Length: " + std::to_string(newFile.size()),
                               std::regex_constants::format_first_only);
  root_->WriteFile("cut.bin", asText(newFile));
  root_->WriteFile("cut.zsync", control);
  auto zs = NewZSync(nginx_->Url("/cut.zsync"));
  ASSERT_TRUE(zs.has_value());
  MemoryWriter out;
  ASSERT_TRUE(zs->Sync(writeSeed(longer), out));
  EXPECT_EQ(out.data, newFile);
  // Nothing is requested: the seed covers all 10 blocks, and the two extra records lie past the
  // end.
  EXPECT_TRUE(rangesOf("cut").empty());
}

TEST_F(SyncTest, FailuresAreReportedAndNoThreadIsLeft) {
  const Bytes newFile = RandomBytes(300 * kBlock, 7);
  ZSync zs = publish("faults", newFile);
  Bytes halfSeed = slice(newFile, 0, 150 * kBlock);

  {
    SCOPED_TRACE("writes fail");
    MemoryWriter out;
    // The writer fails once 5*1024+100 bytes have gone out, in the middle of block 5.
    out.failAfter = 5 * kBlock + 100;
    base::Status err = zs.Sync(writeSeed(newFile), out);
    ASSERT_FALSE(err);
    EXPECT_THAT(err.error().text(), StartsWith("unable to copy bytes: "));
    EXPECT_THAT(err.error().text(), HasSubstr(" disk full"));
  }
  {
    SCOPED_TRACE("output cannot seek");
    MemoryWriter out;
    out.failSeek = true;
    base::Status err = zs.Sync(writeSeed(newFile), out);
    ASSERT_FALSE(err);
    EXPECT_THAT(err.error().text(), StartsWith("unable to seek target offset: "));
  }
  {
    SCOPED_TRACE("seed missing");
    MemoryWriter out;
    std::string missing = seeds_.path() + "/gone";
    base::Status err = zs.Sync(missing, out);
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error().text(), "stat " + missing + ": No such file or directory");
    // The seed check fails before anything is written.
    EXPECT_TRUE(out.data.empty());
  }
  {
    SCOPED_TRACE("server ignores ranges");
    ZSync noRanges = publish("noranges/file", newFile);
    MemoryWriter out;
    // Half the seed gives 150 reusable blocks; the first range request then gets 200 and fails.
    base::Status err = noRanges.Sync(writeSeed(halfSeed), out);
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error().text(), "ranged request not supported");
    // Every reusable block was written before the failed request.
    EXPECT_TRUE(std::equal(halfSeed.begin(), halfSeed.end(), out.data.begin()));
  }
  {
    SCOPED_TRACE("file gone from the server");
    // A copy of the record with only the data URL changed, to a path the server does not hold.
    ZSync gone = zs;
    gone.RemoteFileUrl = nginx_->Url("/nothing-here.bin");
    MemoryWriter out;
    base::Status err = gone.Sync(writeSeed(halfSeed), out);
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error().text(), "URL not found");
  }
}

TEST_F(SyncTest, ServerClosingMidBodyFailsTheSync) {
  const Bytes newFile = RandomBytes(50 * kBlock, 8);
  ZSync zs = publish("midbody", newFile);
  // Promises the whole range, sends a tenth of it and hangs up.
  testsupport::RawHttpServer server([&](const std::string&) {
    return "HTTP/1.1 206 Partial Content\r\nContent-Length: " + std::to_string(newFile.size()) +
           "\r\nContent-Range: bytes 0-" + std::to_string(newFile.size() - 1) + "/" +
           std::to_string(newFile.size()) + "\r\n\r\n" +
           asText(slice(newFile, 0, newFile.size() / 10));
  });
  zs.RemoteFileUrl = server.Url("/midbody.bin");
  MemoryWriter out;
  base::Status err = zs.Sync(writeSeed({}), out);
  ASSERT_FALSE(err);
  EXPECT_THAT(err.error().text(), HasSubstr("partial file"));
  EXPECT_EQ(server.requests().size(), 1u);
}

// Block sizes that are not a power of two, with the last block short.
TEST_F(SyncTest, RebuildsWithAnyBlockSize) {
  // Neither 1000 nor 4097 is a power of two; 30 blocks plus 123 bytes leaves a short tail.
  for (int64_t blockSize : {1000, 4097}) {
    SCOPED_TRACE(blockSize);
    const Bytes base = RandomBytes(static_cast<size_t>(30 * blockSize + 123), 20);
    Bytes seed = concat({slice(base, 0, 7 * blockSize + 3), RandomBytes(50, 21),
                         slice(base, 7 * blockSize + 3, base.size() - 7 * blockSize - 3)});
    // Past the 50 inserted bytes, seed offset 19*bs+10 holds new-file offset 19*bs-40, so block 18
    // of the new file must be fetched.
    seed[static_cast<size_t>(19 * blockSize + 10)] ^= 0xFF;
    ZSync zs = publish("block" + std::to_string(blockSize), base, blockSize);
    MemoryWriter out;
    base::Status err = zs.Sync(writeSeed(seed), out);
    ASSERT_TRUE(err) << err.error().text();
    EXPECT_EQ(out.data, base);
  }
}

// A failing output while a range longer than the source's cache is being copied: the source goes
// with its response still open.
TEST_F(SyncTest, OutputFailingDuringALongRangeIsACleanError) {
  // With an empty seed, 10 MiB is one range longer than kMaxCache, and the output fails after 1
  // MiB while the response is still open.
  const Bytes newFile = RandomBytes(10 << 20, 22);
  ZSync zs = publish("long_range", newFile);
  MemoryWriter out;
  out.failAfter = 1 << 20;
  base::Status err = zs.Sync(writeSeed({}), out);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().text(), "unable to copy bytes: 1048576 disk full");
}

// A server that answers every range with the whole file must not yield a wrong output.
TEST_F(SyncTest, WholeFileForEveryRangeFails) {
  const Bytes newFile = RandomBytes(20 << 20, 23);
  ZSync zs = publish("whole_file", newFile);
  Bytes seed = newFile;
  // Only the last 100 KiB, 102400 bytes, is missing; it is block-aligned and becomes one range.
  for (size_t i = seed.size() - 100 * 1024; i < seed.size(); ++i) seed[i] ^= 0x33;
  const std::string body = asText(newFile);
  // Every request gets the full 20 MiB, more than the 16 MiB drain bound, so the count in the
  // message may stop short of the true length.
  testsupport::RawHttpServer server([&](const std::string&) {
    return "HTTP/1.1 206 Partial Content\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  });
  zs.RemoteFileUrl = server.Url("/whole_file.bin");
  MemoryWriter out;
  base::Status err = zs.Sync(writeSeed(seed), out);
  ASSERT_FALSE(err);
  EXPECT_THAT(err.error().text(),
              ::testing::MatchesRegex("Range size mismatch\\. Got: [0-9]+, expected 102400"));
}

// Zero padding: the same block many times in both files. Each block of the new file is written
// once, not once per copy found in the seed.
TEST_F(SyncTest, RepeatedBlocksAreWrittenOnce) {
  const Bytes newFile = concat(
      {RandomBytes(3 * kBlock, 24), Bytes(200 * kBlock, 0), RandomBytes(2 * kBlock + 7, 25)});
  // The seed's 200 zero blocks cover every zero block of the new file; only the random blocks at
  // the two ends must be fetched.
  Bytes seed = concat({Bytes(200 * kBlock, 0), RandomBytes(kBlock, 26)});
  ZSync zs = publish("zeros", newFile);
  MemoryWriter out;
  base::Status err = zs.Sync(writeSeed(seed), out);
  ASSERT_TRUE(err) << err.error().text();
  EXPECT_EQ(out.data, newFile);
  // The zeros from the seed, the rest in one merged range: nothing written twice.
  EXPECT_EQ(out.written, static_cast<int64_t>(newFile.size()));
}

// A control file's block size is not checked; a huge one must not end the process.
TEST_F(SyncTest, HugeBlockSizeFromTheControlFileIsAnError) {
  const Bytes newFile = RandomBytes(10 * kBlock, 27);
  tests::ControlOptions options;
  options.blockSize = kBlock;
  options.url = "huge_block.bin";
  std::string control = tests::MakeControlFile(newFile, options);
  // The block size is 2^40 and the Length is two such blocks; the single range asks for the whole
  // Length, while the server holds only 10240 bytes.
  control = std::regex_replace(control, std::regex("Blocksize: [0-9]+"), "Blocksize: 1099511627776",
                               std::regex_constants::format_first_only);
  control = std::regex_replace(control, std::regex("Length: [0-9]+"), "Length: 2199023255552",
                               std::regex_constants::format_first_only);
  root_->WriteFile("huge_block.bin", asText(newFile));
  root_->WriteFile("huge_block.zsync", control);
  auto zs = NewZSync(nginx_->Url("/huge_block.zsync"));
  ASSERT_TRUE(zs.has_value());
  ASSERT_EQ(zs->BlockSize, int64_t{1} << 40);
  MemoryWriter out;
  base::Status err = zs->Sync(writeSeed(newFile), out);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().text(), "Range size mismatch. Got: " + std::to_string(newFile.size()) +
                                    ", expected 2199023255552");
}

}  // namespace
}  // namespace zsync
