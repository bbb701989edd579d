/*
 * Tests GetURLFromImage on real ELF files, made by copying /bin/true and adding sections with
 * objcopy. The tests cover URL extraction and NUL trimming, refusal of other update formats, and
 * the first of two same-named sections. They also cover a missing section and paths that are not
 * whole ELF files.
 */
#include "zov/update_info.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "testsupport/subprocess.h"
#include "testsupport/temp_dir.h"

namespace zov {
namespace {

using testing::HasSubstr;

class GetURLFromImageTest : public testing::Test {
 protected:
  // A copy of a real program with the given sections added by objcopy, in this order.
  std::string image(const std::vector<std::pair<std::string, std::string>>& sections) {
    std::string base = dir_.path() + "/base";
    std::filesystem::copy_file("/bin/true", base,
                               std::filesystem::copy_options::overwrite_existing);
    // count_ gives every image built within one test its own file name.
    std::string out = dir_.path() + "/image" + std::to_string(count_++);
    // Each section is added under a stand-in name by a run of its own, so they keep their
    // order, and all are renamed at the end: objcopy adds no section of a name already there.
    std::string log = dir_.path() + "/objcopy.log";
    std::string current = base;
    std::vector<std::string> rename = {"objcopy"};
    for (size_t i = 0; i < sections.size(); ++i) {
      std::string file = dir_.WriteFile("section" + std::to_string(i), sections[i].second);
      std::string temp = ".sect" + std::to_string(i);
      // Each run writes a new file, which the next run reads, so sections accumulate in order.
      std::string next = out + ".step" + std::to_string(i);
      EXPECT_EQ(testsupport::RunLogged(
                    {"objcopy", "--add-section", temp + "=" + file, current, next}, log),
                0)
          << testsupport::ReadFile(log);
      current = next;
      rename.insert(rename.end(), {"--rename-section", temp + "=" + sections[i].first});
    }
    // The final run renames all temporary section names at once and writes the output image.
    rename.insert(rename.end(), {current, out});
    EXPECT_EQ(testsupport::RunLogged(rename, log), 0) << testsupport::ReadFile(log);
    return out;
  }

  testsupport::TempDir dir_;
  int count_ = 0;
};

// Pads text with NULs up to total bytes; a total shorter than the text would cut it.
std::string withNuls(std::string text, size_t total) {
  text.resize(total, '\0');
  return text;
}

TEST_F(GetURLFromImageTest, ReadsTheUrl) {
  using namespace std::string_literals;
  struct Case {
    std::string section;
    std::string url;
  };
  // Trailing NULs are dropped, and so are later |-fields. A bare "http" is accepted, a newline is
  // kept and an inner NUL is kept. NULs after a closing '|' fall into a dropped field.
  const Case cases[] = {
      {withNuls("zsync|https://example.com/app.AppImage.zsync", 1024),
       "https://example.com/app.AppImage.zsync"},
      {"zsync|http://h/a.zsync|more|fields", "http://h/a.zsync"},
      {"zsync|http", "http"},
      {withNuls("zsync|http://h/a.zsync\n", 64), "http://h/a.zsync\n"},
      {"zsync|http://h/a b\0inner\0\0"s, "http://h/a b\0inner"s},
      {"zsync|http://h/a.zsync|"s + std::string(8, '\0'), "http://h/a.zsync"},
  };
  for (const auto& c : cases) {
    auto url = GetURLFromImage(image({{".upd_info", c.section}}));
    ASSERT_TRUE(url.has_value()) << c.section << ": " << url.error().text();
    EXPECT_EQ(*url, c.url);
  }
}

TEST_F(GetURLFromImageTest, RefusesOtherUpdateInformation) {
  using namespace std::string_literals;
  // Every refusal here comes from the prefix check. The inputs are another format, an empty
  // section, an all-NUL section, a prefix too short, the wrong case, another scheme, a leading
  // NUL, and a blank before the scheme.
  for (const std::string& section :
       {"gh-releases-zsync|owner|repo|latest|app-*.zsync"s, ""s, std::string(512, '\0'),
        "zsync|htt"s, "ZSYNC|http://h/a"s, "zsync|ftp://h/a.zsync"s, "\0zsync|http://h/a"s,
        "zsync| http://h/a"s}) {
    auto url = GetURLFromImage(image({{".upd_info", section}}));
    ASSERT_FALSE(url.has_value()) << section;
    EXPECT_EQ(url.error().text(), "Update URL not in zsync format");
  }
}

TEST_F(GetURLFromImageTest, FirstOfTwoSectionsWins) {
  auto url = GetURLFromImage(image(
      {{".upd_info", "zsync|http://first/a.zsync"}, {".upd_info", "zsync|http://second/a.zsync"}}));
  ASSERT_TRUE(url.has_value()) << url.error().text();
  EXPECT_EQ(*url, "http://first/a.zsync");
}

// Names are matched exactly, so ".upd_info2" does not count as ".upd_info".
TEST_F(GetURLFromImageTest, SectionMissing) {
  auto url = GetURLFromImage(image({{".upd_info2", "zsync|http://h/a"}}));
  ASSERT_FALSE(url.has_value());
  EXPECT_EQ(url.error().text(), "No .upd_info section in target file header");
}

TEST_F(GetURLFromImageTest, FilesThatAreNotElf) {
  std::string text = dir_.WriteFile("notes.txt", "zsync|http://h/a.zsync\n");
  // The first 200 bytes of a valid image keep the ELF header but cut off the section headers.
  std::string truncated = dir_.WriteFile(
      "truncated",
      testsupport::ReadFile(image({{".upd_info", "zsync|http://h/a"}})).substr(0, 200));
  for (const std::string& path : {text, truncated, dir_.path() + "/absent", std::string()}) {
    auto url = GetURLFromImage(path);
    ASSERT_FALSE(url.has_value()) << path;
    // Each failure must come from opening or reading the ELF file, before any check of the section
    // text.
    EXPECT_THAT(url.error().text(), testing::AnyOf(HasSubstr("ELF"), HasSubstr("open"))) << path;
    EXPECT_THAT(url.error().text(), testing::Not(HasSubstr("zsync format")));
  }
}

}  // namespace
}  // namespace zov
