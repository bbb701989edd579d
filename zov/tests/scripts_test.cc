// The image's install and post-update scripts, run as children with their output captured.
#include <gtest/gtest.h>

#include <optional>

#include "zov/tests/launcher_fixture.h"

namespace zov::testing {
namespace {

const char kTalks[] =
    "#!/bin/sh\necho out1\necho err1 >&2\nread line; echo \"read:$?\"\necho \"pwd:$(pwd)\"\n";
const char kFails[] = "#!/bin/sh\necho partial\necho why >&2\nexit 3\n";
const char kKilled[] = "#!/bin/sh\necho before\nkill -9 $$\n";

struct Case {
  std::string name;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::optional<std::string> install, postupdate;  // nullopt: no such script
  std::string out;
  int status;
  int mode = 0755;
};

class ScriptsTest : public LauncherFixture {};

TEST_F(ScriptsTest, RunsAndReports) {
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
#if USER_MODE_EMULATION
       // qemu runs posix_spawn's vfork as a fork, so the failed exec cannot reach the
       // parent: the child ends with 127 instead, and the failure is still reported.
       "Install run failed: \nexit status 127\n",
#else
       "Install run failed: \nstart {M}/zov.d/install: Permission denied\n",
#endif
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
    MakeDirs(scripts);
    unlink((scripts + "/install").c_str());
    unlink((scripts + "/postupdate").c_str());
    if (c.install) WriteFile(scripts + "/install", *c.install, c.mode);
    if (c.postupdate) WriteFile(scripts + "/postupdate", *c.postupdate, c.mode);

    std::map<std::string, std::string> env = {
        {"PATH", "/usr/bin:/bin"}, {"APPRUN_RUNTIME", Expand("{R}")}, {"APPDIR", Expand("{M}")}};
    for (const auto& [k, v] : c.env) env[k] = v;
    RunResult r = RunZov(c.args, env);
    EXPECT_EQ(r.out, Expand(c.out)) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
  }
}

}  // namespace
}  // namespace zov::testing
