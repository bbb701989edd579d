/*
 * Tests OpenUpdateModule on the real module and on six paths that fail, checking the error kind
 * and the full message of each. Only the path that does not exist may give NotFound. A file that
 * exists but is not a loadable library, or whose own dependency is missing, gives IOError. A
 * loadable library without the entry symbol gives Corrupt.
 */
#include "zov/update_module.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testsupport/temp_dir.h"

namespace zov {
namespace {

// A shared library that is loaded anyway and has no entry point of ours.
std::string libraryWithoutTheEntry() {
  // dladdr on the address of dlopen names the shared object that holds it; it is already loaded in
  // the test process and has no ZovRunUpdateCommand.
  Dl_info info{};
  // An empty result means dladdr found nothing; the test stops on it at the ASSERT below.
  if (dladdr(reinterpret_cast<void*>(&dlopen), &info) == 0 || info.dli_fname == nullptr) return "";
  return info.dli_fname;
}

TEST(OpenUpdateModule, FindsTheEntryPointOfTheRealModule) {
  base::Result<UpdateModuleEntry> entry = OpenUpdateModule(UPDATE_MODULE);
  ASSERT_TRUE(entry) << entry.error().text();
  EXPECT_NE(*entry, nullptr);
}

TEST(OpenUpdateModule, OnlyAMissingModuleIsNotFound) {
  testsupport::TempDir dir;
  const std::string missing = dir.path() + "/absent/zov-update.so";
  const std::string text = dir.WriteFile("text.so", std::string(100, 'x'), 0755);
  const std::string empty = dir.WriteFile("empty.so", "", 0755);
  const std::string directory = dir.path() + "/directory.so";
  std::filesystem::create_directory(directory);
  const std::string library = libraryWithoutTheEntry();
  ASSERT_FALSE(library.empty());
  // dlerror's suffix when a file cannot be opened; it is used both for the missing module and for
  // the missing dependency of a module.
  const std::string notOpened = ": cannot open shared object file: No such file or directory";
  struct Case {
    const char* name;
    std::string path;
    base::Error::Kind kind;
    // In the library_missing case the text names the dependency, yet the kind is IOError, because
    // the module file itself exists and stat succeeds on it.
    std::string reason;  // dlerror's text, after "can't load PATH: "
  } cases[] = {
      {"missing", missing, base::Error::Kind::kNotFound, missing + notOpened},
      {"not_elf", text, base::Error::Kind::kIOError, text + ": invalid ELF header"},
      {"empty", empty, base::Error::Kind::kIOError, empty + ": file too short"},
      {"directory", directory, base::Error::Kind::kIOError,
       directory + ": cannot read file data: Is a directory"},
      {"library_missing", MODULE_NEEDING_ABSENT_LIBRARY, base::Error::Kind::kIOError,
       "libzov-test-absent.so" + notOpened},
      {"no_entry_point", library, base::Error::Kind::kCorrupt,
       library + ": undefined symbol: ZovRunUpdateCommand"},
  };
  // SCOPED_TRACE tags each failure with the case name, since all cases share one loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<UpdateModuleEntry> entry = OpenUpdateModule(c.path);
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error().kind(), c.kind) << entry.error().text();
    EXPECT_EQ(entry.error().text(), "can't load " + c.path + ": " + c.reason);
  }
}

}  // namespace
}  // namespace zov
