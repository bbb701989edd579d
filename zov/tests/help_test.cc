// The help text, at 80 columns when standard input is no terminal and wrapped to a narrower
// terminal.
#include <gtest/gtest.h>
#include <unistd.h>

#include "testsupport/pseudo_terminal.h"
#include "zov/tests/launcher_fixture.h"

namespace zov::tests {
namespace {

using testsupport::RunResult;

// Each test runs the launcher binary through LauncherFixture. The third RunZov argument is -1
// here, or a pseudo-terminal's descriptor when wrapping is tested.
class HelpTest : public LauncherFixture {};

TEST_F(HelpTest, EightyColumnsWithoutTerminal) {
  // Help still wins when a target option is also given, and the output carries one extra trailing
  // line feed. Setting APPRUN_RUNTIME keeps out the runtime notices that the next test shows.
  RunResult r = RunZov({"a", "--zov-help", "--zov-target=x"}, {{"APPRUN_RUNTIME", Expand("{R}")}},
                       -1, "/some/dir/zov");
  EXPECT_EQ(r.out, ExpectedHelp80("zov") + "\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(HelpTest, RuntimeLinesComeFirst) {
  // With APPRUN_RUNTIME unset, two runtime notice lines precede the help, yet the status is still
  // 0.
  RunResult r = RunZov({"--zov-help"}, {}, -1, "zov");
  EXPECT_EQ(r.out,
            "Can't switch AppImage runtime, further errors may be encountered.\n"
            "chdir : No such file or directory\n" +
                ExpectedHelp80("zov") + "\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(HelpTest, WrapsToANarrowTerminal) {
  // A 50-column pseudo-terminal on standard input makes the option descriptions wrap.
  testsupport::PseudoTerminal terminal(50);
  RunResult r = RunZov({"--zov-help"}, {{"APPRUN_RUNTIME", Expand("{R}")}}, terminal.fd(), "./zov");
  // Continuation lines align with the description column. For example, "  --zov-update         "
  // is 2 + 12 + 9 = 23 characters. The Usage lines stay unwrapped even though they are longer than
  // 50.
  const std::string indent(23, ' ');
  EXPECT_EQ(
      r.out,
      "Usage:\n"
      "  zov (Zovwrap) is a wrapper layer for use in AppImages.\n"
      "  It allows self-updates and the running of non-default targets (such as install "
      "scripts) from within a single AppImage.\n"
      "  Note that the options/arguments in this help message ONLY apply to the wrapper "
      "layer.\n"
      "  All other options are passed through to the target application.\n"
      "\n"
      "Application Options:\n"
      "  --zov-update         Update and exit\n"
      "  --zov-auto-update    Update and run main app\n" +
          indent + "from new version\n" + indent + "[$ZOV_AUTO_UPDATE]\n" +
          "  --zov-use-zsync      Use zSync for update\n" + indent + "(slow, but bandwidth\n" +
          indent + "efficient)\n" + "  --zov-update-url=    Force ZSync (source) URL\n" + indent +
          "[$ZOV_UPDATE_URL]\n" + "  --zov-update-file=   Force local AppImage\n" + indent +
          "(destination) file path\n" + indent + "for update [$APPIMAGE]\n" +
          "  --zov-target=        Run internal tool/script\n" + indent + "(instead of main\n" +
          indent + "application) [$ZOV_TARGET]\n" + "  --zov-install        Shortcut for\n" +
          indent + "--zov-target=zov.d/install\n" + "  --zov-post-update    Run post-update\n" +
          indent + "tool/script at\n" + indent + "zov.d/postupdate (runs\n" + indent +
          "automatically after\n" + indent + "updates) [$ZOV_POST_UPDATE]\n" +
          "  --zov-help           Show this help message\n\n");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace zov::tests
