// The real launcher started with a target that prints its arguments, working directory and
// environment.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "zov/tests/launcher_fixture.h"

namespace zov::tests {
namespace {

using testsupport::RunResult;

using Args = std::vector<std::string>;

// One launcher run: arguments and environment overrides, both holding placeholders for Expand,
// then the whole expected standard output and the exit status.
struct Case {
  std::string name;
  Args args;
  std::map<std::string, std::string> env;  // "<unset>" removes a default variable
  std::string out;
  int status;
};

// Marks a variable to remove from the defaults; it is also what the print target writes for a
// variable it does not find.
const char kUnset[] = "<unset>";

// What the print target writes.
std::string targetOut(const Args& argv, const std::string& cwd, const std::string& extra = kUnset,
                      const std::string& zovTarget = kUnset) {
  // Builds the lines in the print target's order: for argv {"{T}", "x"} and cwd "{R}" it gives
  // "argv[0]={T}\nargv[1]=x\ncwd={R}\nEXTRA=<unset>\nZOV_TARGET=<unset>\nZOV_POST_UPDATE=<unset>\n",
  // whose placeholders the caller expands later.
  std::string s;
  for (size_t i = 0; i < argv.size(); ++i) s += "argv[" + std::to_string(i) + "]=" + argv[i] + "\n";
  return s + "cwd=" + cwd + "\nEXTRA=" + extra + "\nZOV_TARGET=" + zovTarget +
         "\nZOV_POST_UPDATE=<unset>\n";
}

class LauncherTest : public LauncherFixture {};

TEST_F(LauncherTest, StartsTheTarget) {
  // The help printed when no target is set, for the program name zov; the cases below add the
  // extra line feed of printing.
  const std::string help = ExpectedHelp80("zov");
  const Case cases[] = {
      {"pass-through order",
       {"a", "--zov-target={T}", "b", "--", "--help", "-h", "-abc", "--zov-updat", "--ZOV-UPDATE",
        "--other=1", "-", "---x", "", "c"},
       {},
       targetOut({"{T}", "a", "b", "--", "--help", "-h", "-abc", "--zov-updat", "--ZOV-UPDATE",
                  "--other=1", "-", "---x", "", "c"},
                 "{R}"),
       7},
      {"following value is taken",
       {"--zov-target", "{T}", "x"},
       {},
       targetOut({"{T}", "x"}, "{R}"),
       7},
      {"own option with value is not passed",
       {"a", "--zov-update-url=u", "b", "--zov-target={T}"},
       {},
       targetOut({"{T}", "a", "b"}, "{R}"),
       7},
      {"relative target in the runtime directory, value with =",
       {"--zov-target=x=y"},
       {},
       targetOut({"x=y"}, "{R}"),
       7},
      {"quoted value",
       {"--zov-target=\"{R}/my\\x20app\"", "q"},
       {},
       targetOut({"{R}/my app", "q"}, "{R}"),
       7},
      {"lone -- taken as the value",
       {"--zov-target", "--", "a"},
       {},
       "Can't execute target '--': access --: No such file or directory",
       1},
      {"target from the environment, whole environment passed",
       {"z"},
       {{"ZOV_TARGET", "{T}"}, {"EXTRA", "e x"}},
       targetOut({"{T}", "z"}, "{R}", "e x", "{T}"),
       7},
      {"empty command-line value beats the environment",
       {"--zov-target="},
       {{"ZOV_TARGET", "{T}"}},
       "Error: no exectuable target set!\n" + help + "\n",
       1},
      {"APPDIR joined with a relative target",
       {"--zov-target=bin/app", "1"},
       {{"APPDIR", "{M}"}},
       targetOut({"{M}/bin/app", "1"}, "{R}"),
       7},
      {"APPDIR joined with an absolute target",
       {"--zov-target=/bin/app"},
       {{"APPDIR", "{M}"}},
       targetOut({"{M}/bin/app"}, "{R}"),
       7},
      {"only one leading slash dropped",
       {"--zov-target=//x"},
       {{"APPDIR", "{M}"}},
       targetOut({"{M}//x"}, "{R}"),
       7},
      {"empty APPDIR leaves the target alone",
       {"--zov-target={T}"},
       {{"APPDIR", ""}},
       targetOut({"{T}"}, "{R}"),
       7},
      {"APPDIR set and no target",
       {},
       {{"APPDIR", "{M}"}},
       "Error: no exectuable target set!\n" + help + "\n",
       1},
      {"no PATH search for the target",
       {"--zov-target=true"},
       {},
       "Can't execute target 'true': access true: No such file or directory",
       1},
      {"target not executable",
       {"--zov-target={R}/plain"},
       {},
       "Can't execute target '{R}/plain': access {R}/plain: Permission denied",
       1},
      {"target that cannot be executed after the check",
       {"--zov-target={R}"},
       {},
       "Can't execute target '{R}': execve {R}: Permission denied",
       1},
      {"APPRUN_RUNTIME unset",
       {"--zov-target={T}"},
       {{"APPRUN_RUNTIME", kUnset}},
       "Can't switch AppImage runtime, further errors may be encountered.\n"
       "chdir : No such file or directory\n" +
           targetOut({"{T}"}, "{S}"),
       7},
      {"APPRUN_RUNTIME missing",
       {"--zov-target={T}"},
       {{"APPRUN_RUNTIME", "{D}/none"}},
       "Can't switch AppImage runtime, further errors may be encountered.\n"
       "chdir {D}/none: No such file or directory\n" +
           targetOut({"{T}"}, "{S}"),
       7},
      {"parse failure",
       {"--zov-target={T}", "--zov-help=1"},
       {},
       "bool flag `--zov-help' cannot have an argument\n",
       1},
      {"parse failure from the environment",
       {"--zov-target={T}"},
       {{"ZOV_AUTO_UPDATE", "no"}},
       "invalid argument for flag `--zov-auto-update' (expected bool): parsing \"no\": invalid "
       "syntax\n",
       1},
      {"install together with automatic update",
       {"--zov-install"},
       {{"ZOV_AUTO_UPDATE", ""}},
       "Can't update and install at the same time. Please update first.\n",
       1},
      {"post-update without APPDIR",
       {"--zov-post-update", "--zov-target={T}"},
       {},
       "No post-update needed\n",
       0},
  };
  for (const Case& c : cases) {
    // Every case starts from PATH and APPRUN_RUNTIME={R}, so targets print cwd={R} unless a case
    // removes or breaks that variable, as the two APPRUN_RUNTIME cases do, where the target runs
    // in {S}.
    std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"}, {"APPRUN_RUNTIME", "{R}"}};
    for (const auto& [k, v] : c.env) env[k] = v;
    // Drops the entries marked kUnset and expands the rest; erase returns the next position, so
    // the iterator advances only in the other branch.
    for (auto it = env.begin(); it != env.end();) {
      if (it->second == kUnset) {
        it = env.erase(it);
      } else {
        it->second = Expand(it->second);
        ++it;
      }
    }
    Args args;
    for (const std::string& a : c.args) args.push_back(Expand(a));
    // A status of 7 can only come from the print target, so those cases show that the target ran.
    RunResult r = RunZov(args, env);
    EXPECT_EQ(r.out, Expand(c.out)) << c.name;
    // Every launcher message in these cases, errors included, is expected on standard output;
    // standard error must stay empty.
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
  }
}

// The kernel hands a script's path to its interpreter as an argument: a relative path that
// starts with "-" must not reach the shell as its options, for the target and for the image's
// scripts alike.
TEST_F(LauncherTest, ScriptsAtRelativePathsStartingWithADashRun) {
  // Echoes $0 and its arguments, so the output shows the exact path by which the shell was given
  // the script.
  const std::string script = "#!/bin/sh\necho \"ran $0 $*\"\n";
  // Placed under {R}, where the launcher's working directory will be, so the relative paths
  // "-t/app" and "-a" resolve there.
  dir_.WriteFile("run/-t/app", script, 0755);
  dir_.WriteFile("run/-a/zov.d/install", script, 0755);
  dir_.WriteFile("run/-a/zov.d/postupdate", script, 0755);
  struct Row {
    std::string name;
    Args args;
    std::map<std::string, std::string> env;
    std::string out;
    int status;
  };
  // The expected $0 is "./-t/app": the path reaches the shell with "./" in front, so it is not
  // read as options. The install and post-update lines end in a blank because $* is empty, and the
  // second line feed follows the script's output in the launcher's report.
  const Row rows[] = {
      {"target", {"--zov-target=-t/app", "x"}, {}, "ran ./-t/app x\n", 0},
      {"install",
       {"--zov-install"},
       {{"APPDIR", "-a"}},
       "Install run complete: ran ./-a/zov.d/install \n\n",
       0},
      {"post-update",
       {"--zov-post-update"},
       {{"APPDIR", "-a"}},
       "Post-update run complete: ran ./-a/zov.d/postupdate \n\n",
       0},
  };
  for (const Row& row : rows) {
    // APPDIR stays relative as the row gives it; APPRUN_RUNTIME and PATH are added for every row.
    std::map<std::string, std::string> env = row.env;
    env["APPRUN_RUNTIME"] = Expand("{R}");
    env["PATH"] = "/usr/bin:/bin";
    RunResult r = RunZov(row.args, env);
    // Standard error is not checked here; it is only printed along with a failed expectation.
    EXPECT_EQ(r.out, row.out) << row.name << "\n" << r.err;
    EXPECT_EQ(r.status, row.status) << row.name;
  }
}

}  // namespace
}  // namespace zov::tests
