#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>

namespace testsupport {
namespace {

int modeOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

TEST(TempDir, WriteFileTakesANameInsideTheDirectoryWithItsMode) {
  TempDir dir;
  const std::string made = dir.WriteFile("a/b/prog", "#!/bin/sh\n", 0751);
  EXPECT_EQ(made, dir.path() + "/a/b/prog");
  EXPECT_EQ(ReadFile(made), "#!/bin/sh\n");
  EXPECT_EQ(modeOf(made), 0751);

  // A full path inside the directory, over an existing file: new content and new mode.
  EXPECT_EQ(dir.WriteFile(made, "again", 0600), made);
  EXPECT_EQ(ReadFile(made), "again");
  EXPECT_EQ(modeOf(made), 0600);

  EXPECT_EQ(modeOf(dir.WriteFile("plain", "")), 0644);
}

TEST(TempDir, WriteFileRefusesAPathOutsideTheDirectory) {
  TempDir dir;
  const std::string sibling = dir.path() + "-outside";  // shares the directory's name as a prefix
  for (const std::string& name :
       {std::string("../x"), std::string("a/../../x"), sibling + "/x", dir.path() + "/../x"}) {
    EXPECT_THROW(dir.WriteFile(name, "x"), std::runtime_error) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(sibling));
}

}  // namespace
}  // namespace testsupport
