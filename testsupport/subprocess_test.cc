/*
 * Runs real programs, mostly /bin/sh scripts, through RunProgram, Subprocess and RunLogged and
 * checks the output, the status and the effect of each SubprocessOptions field. CountOf has its
 * own test at the end.
 */
#include "testsupport/subprocess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "testsupport/temp_dir.h"

namespace testsupport {
namespace {

using namespace std::chrono_literals;

RunResult shell(const std::string& script, SubprocessOptions options = {},
                std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
  return RunProgram("/bin/sh", {"sh", "-c", script}, options, timeout);
}

TEST(RunProgram, OutputAndErrorApartAndTheExitStatus) {
  RunResult r = shell("echo out; echo err >&2; exit 3");
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");
  EXPECT_EQ(r.status, 3);
}

TEST(RunProgram, EndedBySignalIs128PlusItsNumber) {
  // The shell sends SIGTERM to itself, so the status is 128 plus that signal.
  EXPECT_EQ(shell("kill -TERM $$").status, 128 + SIGTERM);
}

TEST(RunProgram, MuchOutputDoesNotBlock) {
  // Both outputs are far larger than a pipe holds, so the test finishes only if the reader thread
  // drains both while the program writes.
  RunResult r = shell("head -c 1000000 /dev/zero; head -c 300000 /dev/zero >&2");
  EXPECT_EQ(r.out.size(), 1000000u);
  EXPECT_EQ(r.err.size(), 300000u);
  EXPECT_EQ(r.status, 0);
}

TEST(RunProgram, TimeoutKillsOnlyAProgramStillRunning) {
  // exec makes sleep the child itself. A separate sleep would keep the pipes open after the shell
  // was killed, and Kill's join would wait out the 30 seconds.
  EXPECT_EQ(shell("exec sleep 30", {}, 100ms).status, 128 + SIGKILL);
  RunResult inTime = shell("echo out; exit 3", {}, 30s);
  EXPECT_EQ(inTime.out, "out\n");
  EXPECT_EQ(inTime.status, 3);
}

TEST(RunProgram, MissingProgramEndsWith127) {
  // An absolute path is not looked up, so execve fails and strerror's text reaches err.
  RunResult r = RunProgram("/nonexistent/program", {"program"});
  EXPECT_EQ(r.status, 127);
  EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
  // The constructor itself throws where RunProgram turns the failure into status 127.
  EXPECT_THROW(Subprocess("/nonexistent/program", {"program"}), std::runtime_error);
}

TEST(RunProgram, EnvironmentChangesApplyToTheTestsOwn) {
  ASSERT_EQ(setenv("SUBPROCESS_TEST_GONE", "x", 1), 0);
  ASSERT_EQ(setenv("SUBPROCESS_TEST_KEPT", "k", 1), 0);
  ASSERT_EQ(setenv("SUBPROCESS_TEST_CHANGED", "old", 1), 0);
  // `${VAR-unset}` prints "unset" only when the variable is not set at all, which shows that the
  // removal worked.
  RunResult r = shell(
      "echo \"${SUBPROCESS_TEST_GONE-unset} $SUBPROCESS_TEST_KEPT "
      "$SUBPROCESS_TEST_CHANGED $SUBPROCESS_TEST_NEW\"",
      {.env = {{"SUBPROCESS_TEST_GONE", std::nullopt},
               {"SUBPROCESS_TEST_CHANGED", "new"},
               {"SUBPROCESS_TEST_NEW", "added"}}});
  EXPECT_EQ(r.out, "unset k new added\n");
  unsetenv("SUBPROCESS_TEST_GONE");
  unsetenv("SUBPROCESS_TEST_KEPT");
  unsetenv("SUBPROCESS_TEST_CHANGED");
}

TEST(RunProgram, WholeEnvironmentReplacesTheTestsOwn) {
  ASSERT_EQ(setenv("SUBPROCESS_TEST_KEPT", "k", 1), 0);
  // With wholeEnv set, the child gets only A, so the variable set in the test does not appear.
  RunResult r = RunProgram("/usr/bin/env", {"env"}, {.wholeEnv = true, .env = {{"A", "1"}}});
  EXPECT_EQ(r.out, "A=1\n");
  unsetenv("SUBPROCESS_TEST_KEPT");
}

TEST(RunProgram, WorkingDirectoryAndStandardInput) {
  TempDir dir;
  std::string input = dir.WriteFile("input", "from the file\n");
  // O_CLOEXEC does not stop it from reaching the child, because dup2 onto 0 clears the flag.
  int fd = open(input.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  RunResult r = shell("pwd; cat", {.cwd = dir.path(), .stdinFd = fd});
  close(fd);
  EXPECT_EQ(r.out, dir.path() + "\nfrom the file\n");
  // Without stdinFd the child reads /dev/null, so cat ends at once with no output.
  EXPECT_EQ(shell("cat").out, "");  // /dev/null by default
}

TEST(RunProgram, UserAndProcessLimit) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to change user";
  // uid 65534 also sets the group to kNoGroup, which id -g shows.
  RunResult r = shell("id -u; id -g", {.uid = 65534});
  EXPECT_EQ(r.out, "65534\n65534\n");
  // No process may be started by a user at its limit of none.
  r = shell("/bin/true && echo started", {.uid = 65534, .nproc = 0});
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.status, 0);
}

TEST(RunProgram, DefaultSignalsUndoAnIgnoredSignal) {
  struct sigaction ignore {
  }, saved{};
  ignore.sa_handler = SIG_IGN;
  // An ignored disposition is kept across fork and exec, so every child of the test now starts
  // with SIGINT ignored.
  ASSERT_EQ(sigaction(SIGINT, &ignore, &saved), 0);
  RunResult inherited = shell("kill -INT $$; echo survived");
  RunResult reset = shell("kill -INT $$; echo survived", {.defaultSignals = {SIGINT}});
  // Restored before the checks, so a failed expectation does not leave the test process ignoring
  // SIGINT.
  sigaction(SIGINT, &saved, nullptr);
  EXPECT_EQ(inherited.out, "survived\n");
  EXPECT_EQ(reset.out, "");
  EXPECT_EQ(reset.status, 128 + SIGINT);
}

TEST(Subprocess, WaitsForOutputWhileTheProgramRuns) {
  Subprocess p("/bin/sh", {"sh", "-c", "echo one; echo two >&2; echo one; exec sleep 30"});
  EXPECT_TRUE(p.WaitForOutCount("one", 2, 10s));
  EXPECT_TRUE(p.WaitForErrCount("two", 1, 10s));
  // Starting at 1 skips the first "one" at 0 and matches the second one at 4.
  EXPECT_TRUE(p.WaitForOut("one", 10s, 1));
  EXPECT_FALSE(p.WaitForOut("three", 50ms));
  // Fails because the output has not ended while sleep holds the pipes.
  EXPECT_FALSE(p.Wait(50ms));
  EXPECT_TRUE(p.Running());
  p.Kill();
  EXPECT_FALSE(p.Running());
  EXPECT_EQ(p.ExitCode(), -1);
  EXPECT_TRUE(WIFSIGNALED(p.WaitStatus()) && WTERMSIG(p.WaitStatus()) == SIGKILL);
  EXPECT_EQ(p.out(), "one\none\n");
  EXPECT_EQ(p.err(), "two\n");
}

TEST(Subprocess, WaitingForOutputEndsWithTheProgram) {
  Subprocess p("/bin/sh", {"sh", "-c", "echo done; exit 5"});
  const auto start = std::chrono::steady_clock::now();
  // The wait ends when the shell exits and its output closes, long before the 30 seconds run out.
  EXPECT_FALSE(p.WaitForOut("never", 30s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  EXPECT_TRUE(p.Wait(30s));
  EXPECT_EQ(p.ExitCode(), 5);
}

TEST(Subprocess, SignalIsSeenByTheProgram) {
  Subprocess p("/bin/sh", {"sh", "-c",
                           "trap 'echo term; exit 7' TERM; echo ready; "
                           "while :; do sleep 0.05; done"});
  // Waiting for "ready" makes sure the trap is set before SIGTERM arrives.
  ASSERT_TRUE(p.WaitForOut("ready", 10s));
  p.Signal(SIGTERM);
  EXPECT_TRUE(p.Wait(30s));
  EXPECT_EQ(p.ExitCode(), 7);
  EXPECT_EQ(p.out(), "ready\nterm\n");
}

TEST(RunLogged, BothOutputsAppendedToTheLog) {
  TempDir dir;
  // The log already holds a line, which shows that output is appended.
  std::string log = dir.WriteFile("log", "before\n");
  EXPECT_EQ(RunLogged({"sh", "-c", "echo a; echo b >&2; exit 4"}, log), 4);
  EXPECT_EQ(ReadFile(log), "before\na\nb\n");
  // A name not found in PATH is passed to execve unchanged, the start fails, and RunLogged returns
  // -1.
  EXPECT_EQ(RunLogged({"no-such-program-here"}, log), -1);
}

TEST(CountOf, CountsWithoutOverlaps) {
  // The second "aa" starts at 2, not 1, so there are 2 matches rather than 3.
  EXPECT_EQ(CountOf("aaaa", "aa"), 2u);
  EXPECT_EQ(CountOf("abc", "x"), 0u);
  EXPECT_EQ(CountOf("a\nb\na\n", "a\n"), 2u);
}

}  // namespace
}  // namespace testsupport
