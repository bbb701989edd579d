// The image's install and post-update scripts, run as children with their output captured.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "zov/tests/launcher_fixture.h"

namespace zov::tests {
namespace {

using testsupport::RunResult;

// Writes to both streams, reports the status of reading a line and prints its working directory;
// the expected text shows both streams in one, a failed read, and {R} as the directory.
const char kTalks[] =
    "#!/bin/sh\necho out1\necho err1 >&2\nread line; echo \"read:$?\"\necho \"pwd:$(pwd)\"\n";
// Leaves output on both streams before exit status 3, to show that partial output is reported with
// the failure.
const char kFails[] = "#!/bin/sh\necho partial\necho why >&2\nexit 3\n";
// Killed by SIGKILL, so the report names a signal instead of an exit status.
const char kKilled[] = "#!/bin/sh\necho before\nkill -9 $$\n";

struct Case {
  std::string name;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::optional<std::string> install, postupdate;  // nullopt: no such script
  std::string out;
  int status;
  // Applied to every script the case writes; only the not-executable case changes it.
  int mode = 0755;
};

class ScriptsTest : public LauncherFixture {};

TEST_F(ScriptsTest, RunsAndReports) {
  // The script's output follows the report's prefix directly, and the report adds one more line
  // feed after it.
  const std::string talked = "out1\nerr1\nread:1\npwd:{R}\n";
  const Case cases[] = {
      {"post-update succeeds",
       {"--zov-post-update"},
       {},
       {},
       kTalks,
       "Post-update run complete: " + talked + "\n",
       0},
      {"post-update from an empty variable wins over install and update",
       {"--zov-install", "--zov-update"},
       {{"ZOV_POST_UPDATE", ""}},
       kTalks,
       kTalks,
       "Post-update run complete: " + talked + "\n",
       0},
      {"post-update fails",
       {"--zov-post-update"},
       {},
       {},
       kFails,
       "Post-update run failed: partial\nwhy\n\nexit status 3\n",
       1},
      {"post-update killed",
       {"--zov-post-update"},
       {},
       {},
       kKilled,
       "Post-update run failed: before\n\nsignal: Killed\n",
       1},
      {"post-update missing", {"--zov-post-update"}, {}, kTalks, {}, "No post-update needed\n", 0},
      {"install succeeds",
       {"--zov-install", "ignored"},
       {},
       kTalks,
       {},
       "Install run complete: " + talked + "\n",
       0},
      {"install fails",
       {"--zov-install"},
       {},
       kFails,
       {},
       "Install run failed: partial\nwhy\n\nexit status 3\n",
       1},
      {"install missing",
       {"--zov-install"},
       {},
       {},
       kTalks,
       "No install target executable (zov.d/install) found!\n",
       1},
      {"install not executable",
       {"--zov-install"},
       {},
       kTalks,
       {},
       "Install run failed: \nstart {M}/zov.d/install: Permission denied\n",
       1,
       0644},
      {"install with update",
       {"--zov-install", "--zov-update"},
       {},
       kTalks,
       {},
       "Can't update and install at the same time. Please update first.\n",
       1},
  };
  for (const Case& c : cases) {
    const std::string scripts = Expand("{M}/zov.d");
    std::filesystem::create_directories(scripts);
    // Each case starts with neither script present: the directory is made if missing, and
    // leftovers of the previous case are unlinked, ignoring any that are absent.
    unlink((scripts + "/install").c_str());
    unlink((scripts + "/postupdate").c_str());
    if (c.install) dir_.WriteFile(scripts + "/install", *c.install, c.mode);
    if (c.postupdate) dir_.WriteFile(scripts + "/postupdate", *c.postupdate, c.mode);

    // APPDIR {M} is where the launcher finds zov.d; APPRUN_RUNTIME {R} is the directory that the
    // scripts print.
    std::map<std::string, std::string> env = {
        {"PATH", "/usr/bin:/bin"}, {"APPRUN_RUNTIME", Expand("{R}")}, {"APPDIR", Expand("{M}")}};
    // Overrides such as ZOV_POST_UPDATE="" are not expanded, since none of them holds a
    // placeholder.
    for (const auto& [k, v] : c.env) env[k] = v;
    RunResult r = RunZov(c.args, env);
    EXPECT_EQ(r.out, Expand(c.out)) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
  }
}

// A parent that ignores SIGCHLD, which makes the kernel reap its children by itself: the launcher
// still waits for a script and reports the script's own result, and the script starts with
// SIGCHLD ignored, as when that parent starts it directly.
TEST_F(ScriptsTest, ReportsTheScriptsResultWhenStartedWithSIGCHLDIgnored) {
  struct Parent {
    std::string name;
    testsupport::SubprocessOptions options;
    bool ignored;
  };
  // The same runs from a parent that ignores SIGCHLD and from one that sets it to its default, so
  // any difference comes from that disposition alone.
  const Parent parents[] = {{"SIGCHLD ignored", {.ignoredSignals = {SIGCHLD}}, true},
                            {"SIGCHLD at default", {.defaultSignals = {SIGCHLD}}, false}};
  struct Script {
    std::string option, file, what;
  };
  const Script scripts[] = {{"--zov-install", "install", "Install"},
                            {"--zov-post-update", "postupdate", "Post-update"}};
  const std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"},
                                                  {"APPRUN_RUNTIME", Expand("{R}")},
                                                  {"APPDIR", Expand("{M}")},
                                                  {"IMAGE_LIST_SIGNALS", "1"}};
  const std::string dir = Expand("{M}/zov.d");
  std::filesystem::create_directories(dir);
  for (const Parent& p : parents) {
    for (const Script& s : scripts) {
      const std::string name = p.name + ", " + s.file;
      const std::string path = dir + "/" + s.file;
      // Both scripts and any earlier link are removed, so only the script under test exists; the
      // first run checks that a failing script's status still reaches the report.
      unlink((dir + "/install").c_str());
      unlink((dir + "/postupdate").c_str());

      dir_.WriteFile(path, kFails, 0755);
      RunResult failed = RunZovFrom(p.options, {s.option}, env);
      EXPECT_EQ(failed.out, s.what + " run failed: partial\nwhy\n\nexit status 3\n") << name;
      EXPECT_EQ(failed.err, "") << name;
      EXPECT_EQ(failed.status, 1) << name;

      // A program that reports the signals it was started with (a shell would change SIGCHLD).
      unlink(path.c_str());
      // The script is now a link to the image program, which prints its size, its arguments,
      // ZOV_POST_UPDATE and its ignored and blocked signal masks.
      ASSERT_EQ(symlink(IMAGE_BINARY, path.c_str()), 0) << name;
      testsupport::SubprocessOptions directOptions = p.options;
      directOptions.wholeEnv = true;
      for (const auto& [k, v] : env) directOptions.env[k] = v;
      // Started by the test directly, with the same signal settings and environment, to learn what
      // a direct start shows.
      RunResult direct = testsupport::RunProgram(path, {path}, directOptions);
      const size_t at = direct.out.find(" ignored=");
      ASSERT_NE(at, std::string::npos) << name << ": " << direct.out << direct.err;
      // " ignored=" has 9 characters, so the 16 hex digits of the mask start right after it; bit
      // SIGCHLD-1 is set when SIGCHLD is ignored.
      const unsigned long long ignored = std::stoull(direct.out.substr(at + 9, 16), nullptr, 16);
      ASSERT_EQ((ignored >> (SIGCHLD - 1)) & 1, p.ignored ? 1u : 0u) << name;
      RunResult reported = RunZovFrom(p.options, {s.option}, env);
      // The whole line must match the direct run: the same arguments, the same ZOV_POST_UPDATE
      // state and the same signal masks, SIGCHLD included.
      EXPECT_EQ(reported.out, s.what + " run complete: " + direct.out + "\n") << name;
      EXPECT_EQ(reported.err, "") << name;
      EXPECT_EQ(reported.status, 0) << name;
    }
  }
}

}  // namespace
}  // namespace zov::tests
