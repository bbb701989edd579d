/*
 * Exercises TempFile's seek-then-write path against a string model that applies the same moves,
 * then compares the bytes of the closed file with the model.
 */
#include "zov/update_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace zov {
namespace {

// Each step seeks, then writes `bytes`; the file must equal the same steps applied to a string.
TEST(TempFile, WritesLandWhereTheSeeksPut) {
  struct Step {
    int64_t offset;
    int whence;
    std::string bytes;
  };
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("update_file_test." + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto created = TempFile::CreateNextTo((dir / "image").string());
  ASSERT_TRUE(created) << created.error().text();
  TempFile& file = **created;
  std::string model;
  int64_t pos = 0;
  // Traced, the model ends as "hEllo", two NULs, "XY", one NUL, then "worab!". The seek to 10
  // leaves a gap, -8 from 15 lands at 7, and the empty write only moves the position to 1.
  for (const Step& s : std::vector<Step>{{0, base::kSeekCurrent, "hello"},
                                         {10, base::kSeekStart, "world"},
                                         {-8, base::kSeekCurrent, "XY"},
                                         {0, base::kSeekEnd, "!"},
                                         {-3, base::kSeekEnd, "ab"},
                                         {1, base::kSeekStart, ""},
                                         {0, base::kSeekCurrent, "E"}}) {
    // Uses the same choice of base as TempFile::Seek, with the model's size standing for the end.
    int64_t base = s.whence == base::kSeekStart     ? 0
                   : s.whence == base::kSeekCurrent ? pos
                                                    : static_cast<int64_t>(model.size());
    pos = base + s.offset;
    auto got = file.Seek(s.offset, s.whence);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, pos);
    auto w =
        file.Write(std::span(reinterpret_cast<const uint8_t*>(s.bytes.data()), s.bytes.size()));
    ASSERT_TRUE(w.status);
    EXPECT_EQ(w.count, static_cast<int64_t>(s.bytes.size()));
    // A gap is filled with NULs, matching the zeros a file reads back from bytes never written.
    if (model.size() < static_cast<size_t>(pos) + s.bytes.size())
      model.resize(static_cast<size_t>(pos) + s.bytes.size(), '\0');
    model.replace(static_cast<size_t>(pos), s.bytes.size(), s.bytes);
    pos += static_cast<int64_t>(s.bytes.size());
  }
  // Both a negative position and an unknown whence must fail.
  EXPECT_FALSE(file.Seek(-1, base::kSeekStart));
  EXPECT_FALSE(file.Seek(0, 7));
  ASSERT_TRUE(file.Close());
  std::ifstream in(file.name(), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), model);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zov
