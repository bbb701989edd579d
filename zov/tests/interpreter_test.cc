// A target that requests its program interpreter by a relative path, as the programs of the
// application image do: it starts only in a working directory that holds that path, which is
// why the launcher enters APPRUN_RUNTIME before it replaces itself with the target.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "zov/tests/launcher_fixture.h"

namespace zov::tests {
namespace {

using testsupport::RunResult;

class RelativeInterpreterTest : public LauncherFixture {
 protected:
  RelativeInterpreterTest() {
    // The runtime directory carries its own copy of the loader, like the image does.
    const std::filesystem::path loader = Expand("{R}/" RELATIVE_INTERPRETER_PATH);
    std::filesystem::create_directories(loader.parent_path());
    std::filesystem::copy_file(std::filesystem::canonical("/" RELATIVE_INTERPRETER_PATH), loader);
  }

  RunResult start(const std::string& runtime) const {
    return RunZov({"--zov-target=" RELATIVE_TARGET, "a", "b"},
                  {{"APPRUN_RUNTIME", Expand(runtime)}, {"PATH", "/usr/bin:/bin"}});
  }
};

TEST_F(RelativeInterpreterTest, StartsInTheRuntimeDirectoryThatHoldsTheLoader) {
  RunResult r = start("{R}");
  EXPECT_EQ(r.out, Expand("argv[0]=" RELATIVE_TARGET "\nargv[1]=a\nargv[2]=b\ncwd={R}\n"
                          "EXTRA=<unset>\nZOV_TARGET=<unset>\nZOV_POST_UPDATE=<unset>\n"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 7);
}

TEST_F(RelativeInterpreterTest, FailsToStartFromAnotherDirectory) {
  RunResult r = start("{S}");
#if USER_MODE_EMULATION
  // Under qemu the kernel hands every arm64 program to the emulator, so the launcher's
  // execve succeeds; the emulator then looks for the loader against the working directory,
  // as the kernel would, and ends the process when it is not there.
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Could not open '" RELATIVE_INTERPRETER_PATH "': No such file or directory"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.status, 7);
#else
  // The kernel finds no interpreter at that path: execve fails, and the launcher says so.
  EXPECT_EQ(r.out, "Can't execute target '" RELATIVE_TARGET "': execve " RELATIVE_TARGET
                   ": No such file or directory");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
#endif
}

}  // namespace
}  // namespace zov::tests
