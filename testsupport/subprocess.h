#pragma once

// Starting the programs that tests run: the binaries under test, nginx, openssl, objcopy.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// Values of SubprocessOptions' descriptors.
inline constexpr int kCapture = -1;  // standard output or error read into the Subprocess
inline constexpr int kDiscard = -2;  // /dev/null

struct SubprocessOptions {
  // When set, `env` is the child's whole environment; otherwise it changes the test's own.
  bool wholeEnv = false;
  // A value sets the variable, no value removes it.
  std::map<std::string, std::optional<std::string>> env = {};
  std::string cwd = {};    // empty: the test's own
  int stdinFd = kDiscard;  // any negative value: /dev/null
  int stdoutFd = kCapture;
  int stderrFd = kCapture;
  unsigned uid = 0;                      // non-zero: run as this user (and group nogroup)
  long nproc = -1;                       // >= 0: limit of processes and threads of the user
  std::vector<int> defaultSignals = {};  // given their default action, as a shell does
  std::vector<int> ignoredSignals = {};  // ignored, as some service managers start programs
  std::vector<int> blockedSignals = {};  // added to the signal mask
};

// A running program. Its captured output is read by a thread of its own, so that a program
// that writes much never blocks on a full pipe; the program is killed when the object goes.
class Subprocess {
 public:
  // Starts `path` (looked up in PATH when it holds no '/') with `argv`, argument 0 included.
  // Throws std::runtime_error when it cannot be started.
  Subprocess(const std::string& path, const std::vector<std::string>& argv,
             const SubprocessOptions& options = {});
  ~Subprocess();
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;

  pid_t pid() const { return pid_; }
  std::string out() const;
  std::string err() const;

  // "Out" is standard output and "Err" standard error, as in out() and err(). Each wait is false
  // when the time is up or the captured output ended first.
  // Waits until standard output holds `text` at or after `from`.
  bool WaitForOut(const std::string& text, std::chrono::milliseconds timeout, size_t from = 0);
  // Waits until standard output (or error) holds at least `count` occurrences of `text`.
  bool WaitForOutCount(const std::string& text, size_t count, std::chrono::milliseconds timeout);
  bool WaitForErrCount(const std::string& text, size_t count, std::chrono::milliseconds timeout);
  // Waits until `done(out, err)` holds or the captured output ends; returns `done`'s last answer.
  bool WaitUntil(const std::function<bool(const std::string&, const std::string&)>& done,
                 std::chrono::milliseconds timeout);

  // Waits for the end of the program and of its captured output; false when the time was up
  // first (the program keeps running).
  bool Wait(std::chrono::milliseconds timeout);
  // Waits as long as it takes.
  void Wait();
  bool Running();
  // Sends `signal`; does not wait.
  void Signal(int signal);
  // Kills the program with SIGKILL and waits for it and for the rest of its output.
  void Kill();

  // The status waitpid gave, or -1 while the program runs.
  int WaitStatus() const { return status_.value_or(-1); }
  // The exit status, or -1 while it runs or when a signal ended it.
  int ExitCode() const;

 private:
  void readOutput(int outFd, int errFd);
  void reap(bool block);

  pid_t pid_ = -1;
  std::optional<int> status_;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_;
  std::string err_;
  bool outputEnded_ = false;
};

// How many times `needle` occurs in `haystack`, without overlaps.
size_t CountOf(const std::string& haystack, const std::string& needle);

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal number
};

// Runs a program to its end (see Subprocess); a program that cannot be started ends with 127.
// With a `timeout`, a program still running then is killed (and ends with 128 + SIGKILL).
RunResult RunProgram(const std::string& path, const std::vector<std::string>& argv,
                     const SubprocessOptions& options = {},
                     std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// Runs `args` (args[0] looked up in PATH) to its end with both outputs appended to `logFile`;
// returns the exit status, or -1 when it could not be run or a signal ended it.
int RunLogged(const std::vector<std::string>& args, const std::string& logFile);

}  // namespace testsupport
