/*
 * Tests FileReader and getFileSize against a 200000-byte file in a temporary directory made per
 * process. The tests cover byte-at-a-time reading with a bound on system calls, seeks from each
 * origin with and without a buffer, and the error texts for open, stat and read.
 */
#include "zsync/file_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace zsync {
namespace {

class FileReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        std::filesystem::temp_directory_path() / ("file_reader_test." + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    // Bytes 256 apart always differ, by 1 or 2, because of the i/251 term, so a read from a wrong
    // offset shows up.
    for (int i = 0; i < 200000; ++i) data_.push_back(static_cast<uint8_t>(i * 7 + i / 251));
    std::ofstream(path()).write(reinterpret_cast<const char*>(data_.data()),
                                static_cast<std::streamsize>(data_.size()));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path() const { return (dir_ / "seed").string(); }

  std::filesystem::path dir_;
  std::vector<uint8_t> data_;
};

TEST_F(FileReaderTest, ByteAtATimeReadsGoThroughTheBuffer) {
  auto reader = FileReader::Open(path());
  ASSERT_TRUE(reader);
  std::vector<uint8_t> got;
  uint8_t c;
  while (true) {
    base::IoCount r = (*reader)->Read(std::span(&c, 1));
    // The count is checked before the status, so a byte that comes with a failure would still be
    // kept.
    if (r.count == 1) got.push_back(c);
    if (!r.status) {
      EXPECT_TRUE(r.status.error().IsEndOfData());
      break;
    }
  }
  EXPECT_EQ(got, data_);
  // One system call per buffer load, plus the one that sees the end.
  EXPECT_LE((*reader)->SystemReads(),
            static_cast<int64_t>(data_.size() / FileReader::kBufferSize) + 2);
}

TEST_F(FileReaderTest, SeeksFromEachOriginReadTheRightBytes) {
  // With a buffer size of 0, every Read goes straight to pread, so Seek is tested with nothing
  // buffered.
  for (size_t bufferSize : {FileReader::kBufferSize, size_t{0}}) {
    auto reader = FileReader::Open(path(), bufferSize);
    ASSERT_TRUE(reader);
    FileReader& r = **reader;
    uint8_t buf[10];
    struct Step {
      int64_t offset;
      int whence;
      int64_t expected;
    };
    // Each step reads 10 bytes after seeking; offsets land inside and outside the buffered bytes.
    for (Step s : std::vector<Step>{{100, base::kSeekStart, 100},
                                    {5, base::kSeekCurrent, 115},
                                    {-50, base::kSeekCurrent, 75},
                                    {-10, base::kSeekEnd, 199990},
                                    {70000, base::kSeekStart, 70000},
                                    {3, base::kSeekStart, 3}}) {
      // With the 64 KiB buffer, 115 and 75 fall inside the bytes loaded at offset 100. The seeks
      // to 199990, 70000 and 3 each drop the buffer and reload it.
      auto pos = r.Seek(s.offset, s.whence);
      ASSERT_TRUE(pos);
      EXPECT_EQ(*pos, s.expected);
      base::IoCount got = r.Read(buf);
      ASSERT_EQ(got.count, 10);
      EXPECT_TRUE(std::equal(buf, buf + 10, data_.begin() + s.expected))
          << s.expected << " buffer " << bufferSize;
    }
    // A target below 0 fails with EINVAL and is never passed to the file.
    EXPECT_FALSE(r.Seek(-1, base::kSeekStart));
  }
}

TEST_F(FileReaderTest, FailuresNameTheOperationAndPath) {
  std::string missing = (dir_ / "missing").string();
  auto reader = FileReader::Open(missing);
  ASSERT_FALSE(reader);
  // The expected texts are the system's strerror messages for ENOENT and, below, EISDIR.
  EXPECT_EQ(reader.error().text(), "open " + missing + ": No such file or directory");
  auto size = getFileSize(missing);
  ASSERT_FALSE(size);
  EXPECT_EQ(size.error().text(), "stat " + missing + ": No such file or directory");

  std::filesystem::create_symlink(path(), dir_ / "link");
  // stat follows the link, so the size is that of the seed file.
  auto linked = getFileSize((dir_ / "link").string());
  ASSERT_TRUE(linked);
  EXPECT_EQ(*linked, static_cast<int64_t>(data_.size()));

  // Opening a directory read-only succeeds; the failure only comes from pread, and it must not be
  // reported as end of data.
  auto dirReader = FileReader::Open(dir_.string());
  ASSERT_TRUE(dirReader);
  uint8_t c;
  base::IoCount r = (*dirReader)->Read(std::span(&c, 1));
  ASSERT_FALSE(r.status);
  EXPECT_FALSE(r.status.error().IsEndOfData());
  EXPECT_EQ(r.status.error().text(), "read " + dir_.string() + ": Is a directory");
}

}  // namespace
}  // namespace zsync
