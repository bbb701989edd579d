#include "zov/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testsupport/subprocess.h"
#include "testsupport/temp_dir.h"
#include "zov/tests/fill.h"

namespace zov {
namespace {

using tests::Fill;
using testsupport::RunProgram;
using testsupport::RunResult;
using testsupport::TempDir;

// PATH and the working directory of the test process, set for a while.
class ScopedSearch {
 public:
  ScopedSearch(const std::optional<std::string>& path, const std::string& cwd) {
    if (const char* old = std::getenv("PATH")) path_ = old;
    if (char* old = getcwd(nullptr, 0)) {
      cwd_ = old;
      free(old);
    }
    if (path) {
      setenv("PATH", path->c_str(), 1);
    } else {
      unsetenv("PATH");
    }
    if (chdir(cwd.c_str()) != 0) ADD_FAILURE() << "chdir " << cwd;
  }
  ~ScopedSearch() {
    if (path_) {
      setenv("PATH", path_->c_str(), 1);
    } else {
      unsetenv("PATH");
    }
    if (chdir(cwd_.c_str()) != 0) ADD_FAILURE() << "chdir " << cwd_;
  }

 private:
  std::optional<std::string> path_;
  std::string cwd_;
};

// A child is looked up in PATH as execvp would: a match that cannot be run is passed over, one
// that is no program at all ends the search.
TEST(RunChildTest, LooksUpTheProgramInPath) {
  TempDir dir;
  const std::string d = dir.path();
  for (const char* sub : {"/denied", "/found", "/garbage", "/empty", "/dir/prog"})
    std::filesystem::create_directories(d + sub);
  dir.WriteFile("denied/prog", "#!/bin/sh\necho denied\n", 0644);
  dir.WriteFile("found/prog", "#!/bin/sh\necho \"found $0 $1\"\n", 0755);
  dir.WriteFile("garbage/prog", "no program\n", 0755);
  struct Case {
    std::string name;
    std::optional<std::string> path;  // PATH; nullopt: unset
    std::string program, cwd;
    bool search;
    std::string out, error;                 // error: empty when the child ran and ended with 0
    std::vector<std::string> args = {"a"};  // after argument 0
  };
  const Case cases[] = {
      {"first match", "{D}/empty:{D}/found", "prog", "/", true, "found {D}/found/prog a\n", ""},
      {"matches that cannot run are passed over", "{D}/denied:{D}/dir:{D}/found", "prog", "/", true,
       "found {D}/found/prog a\n", ""},
      {"only matches that cannot run", "{D}/denied:{D}/empty", "prog", "/", true, "",
       "start prog: Permission denied"},
      {"no match", "{D}/empty", "prog", "/", true, "", "start prog: No such file or directory"},
      {"a match that is no program ends the search", "{D}/garbage:{D}/found", "prog", "/", true, "",
       "start prog: Exec format error"},
      {"an empty entry is the working directory", "{D}/empty:", "prog", "{D}/found", true,
       "found prog a\n", ""},
      {"a path with a slash is not looked up", "{D}/found", "{D}/found/prog", "/", true,
       "found {D}/found/prog a\n", ""},
      {"no lookup without searchPath", "{D}/found", "prog", "/", false, "",
       "start prog: No such file or directory"},
      {"without PATH, /bin and /usr/bin",
       std::nullopt,
       "sh",
       "/",
       true,
       "found sh a\n",
       "",
       {"-c", "echo \"found $0 $1\"", "sh", "a"}},
  };
  for (const Case& c : cases) {
    const auto expand = [&](const std::string& text) { return Fill(text, "D", d); };
    ScopedSearch search(c.path ? std::optional(expand(*c.path)) : std::nullopt, expand(c.cwd));
    const std::string program = expand(c.program);
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const ChildResult r = RunChild(program, argv, c.search);
    EXPECT_EQ(r.output, expand(c.out)) << c.name;
    EXPECT_EQ(r.status ? "" : r.status.error().text(), expand(c.error)) << c.name;
  }
}

// A program that calls RunChild without recording the start signals first still hands the child
// the dispositions it was started with: the record is taken before SIGCHLD is set to its default
// for the wait. A direct start from the same parent shows what the child must see.
TEST(RunChildTest, ChildStartsWithSIGCHLDAsTheProgramWasStartedWithoutAnEarlierRecord) {
  struct Parent {
    std::string name;
    testsupport::SubprocessOptions options;
    bool ignored;
  };
  const Parent parents[] = {{"SIGCHLD ignored", {.ignoredSignals = {SIGCHLD}}, true},
                            {"SIGCHLD at default", {.defaultSignals = {SIGCHLD}}, false}};
  for (const Parent& p : parents) {
    testsupport::SubprocessOptions options = p.options;
    options.env["IMAGE_LIST_SIGNALS"] = "1";
    const RunResult direct = RunProgram(IMAGE_BINARY, {IMAGE_BINARY}, options);
    const size_t at = direct.out.find(" ignored=");
    ASSERT_NE(at, std::string::npos) << p.name << ": " << direct.out << direct.err;
    const unsigned long long ignored = std::stoull(direct.out.substr(at + 9, 16), nullptr, 16);
    ASSERT_EQ((ignored >> (SIGCHLD - 1)) & 1, p.ignored ? 1u : 0u) << p.name;

    const RunResult run = RunProgram(RUN_CHILD_BINARY, {RUN_CHILD_BINARY, IMAGE_BINARY}, options);
    EXPECT_EQ(run.out, direct.out + "status: ok\n") << p.name;
    EXPECT_EQ(run.err, "") << p.name;
    EXPECT_EQ(run.status, 0) << p.name;
  }
}

}  // namespace
}  // namespace zov
