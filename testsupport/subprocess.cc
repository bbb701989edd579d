/*
 * Starts a program with fork and execve, connecting its standard descriptors to pipes, /dev/null
 * or descriptors the caller gives, and collects captured output on a reader thread. The
 * constructor builds the argument and environment arrays before fork, so the child only has to use
 * them. A close-on-exec error pipe carries errno back from a failed execve, and end of file on it
 * means the exec went through. readOutput appends to out_ and err_ under mutex_ and notifies
 * changed_, which every wait uses; outputEnded_ marks that all captured pipes have closed. reap
 * records the waitpid status once in status_, and Kill, Wait and the destructor then join the
 * reader thread.
 */
#include "testsupport/subprocess.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace testsupport {
namespace {

// The group the child takes before setuid when options.uid is non-zero; the header calls it
// nogroup.
constexpr gid_t kNoGroup = 65534;

// Starts from the test's own environ unless wholeEnv is set, then applies options.env. A value
// sets the variable and nullopt erases it. Entries without '=' are dropped. The map keeps names
// unique, so the child sees each name once, sorted by name.
std::vector<std::string> environment(const SubprocessOptions& options) {
  std::map<std::string, std::string> vars;
  if (!options.wholeEnv) {
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      auto eq = entry.find('=');
      if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
  }
  for (const auto& [name, value] : options.env) {
    if (value)
      vars[name] = *value;
    else
      vars.erase(name);
  }
  std::vector<std::string> entries;
  for (const auto& [name, value] : vars) entries.push_back(name + "=" + value);
  return entries;
}

// The pointers point into `strings`, so those strings must outlive the result and must not be
// resized. The trailing nullptr ends the array as execve requires.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

// The executable that `path` names, looked up in the test's PATH when it holds no '/'.
std::string resolve(const std::string& path) {
  if (path.find('/') != std::string::npos) return path;
  const char* searchPath = std::getenv("PATH");
  // Falls back to a fixed search list when the test has no PATH.
  std::string dirs = searchPath ? searchPath : "/usr/bin:/bin";
  // Using `<=` also visits the empty element after a trailing ':'. Empty elements mean the current
  // directory: "/a::/b" tries "/a", "." and "/b" in that order.
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    std::string candidate = (dir.empty() ? "." : dir) + "/" + path;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  // With no executable candidate the name goes to execve unchanged, and execve then reports the
  // error.
  return path;
}

// Only async-signal-safe calls: the parent may have other threads.
[[noreturn]] void startChild(const std::string& path, char** argv, char** envp,
                             const SubprocessOptions& options, std::array<int, 3> stdio,
                             int errorFd) {
  // dup2 clears close-on-exec on 0, 1 and 2, so pipe ends opened with O_CLOEXEC survive the exec
  // only as the standard descriptors.
  for (int target = 0; target < 3; ++target) {
    if (dup2(stdio[target], target) < 0) _exit(126);
  }
  // Defaults are applied before ignores, so a signal in both lists ends up ignored. The blocked
  // mask set below is kept across execve.
  for (int signal : options.defaultSignals) ::signal(signal, SIG_DFL);
  for (int signal : options.ignoredSignals) ::signal(signal, SIG_IGN);
  if (!options.blockedSignals.empty()) {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int signal : options.blockedSignals) sigaddset(&blocked, signal);
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
  }
  // chdir runs before giving up root, so the directory is reached with the parent's rights.
  if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
  // setgroups and setgid must come before setuid, because once root is dropped they fail.
  if (options.uid != 0 &&
      (setgroups(0, nullptr) != 0 || setgid(kNoGroup) != 0 || setuid(options.uid) != 0))
    _exit(126);
  if (options.nproc >= 0) {
    rlimit limit{static_cast<rlim_t>(options.nproc), static_cast<rlim_t>(options.nproc)};
    if (setrlimit(RLIMIT_NPROC, &limit) != 0) _exit(126);
  }
  execve(path.c_str(), argv, envp);
  // Setup failures above exit 126 without writing to errorFd. The constructor then sees end of
  // file, and the failure shows only as exit status 126. This errno is only written when execve
  // itself returns.
  int error = errno;
  (void)!write(errorFd, &error, sizeof error);
  _exit(127);
}

}  // namespace

Subprocess::Subprocess(const std::string& path, const std::vector<std::string>& argv,
                       const SubprocessOptions& options) {
  const std::string executable = resolve(path);
  // Copied because pointers() needs mutable strings.
  std::vector<std::string> argStrings = argv;
  std::vector<std::string> envStrings = environment(options);
  std::vector<char*> args = pointers(argStrings);
  std::vector<char*> envp = pointers(envStrings);

  int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1}, errorPipe[2] = {-1, -1};
  auto closeAll = [&] {
    for (int fd :
         {devNull, outPipe[0], outPipe[1], errPipe[0], errPipe[1], errorPipe[0], errorPipe[1]})
      if (fd >= 0) close(fd);
  };
  // Capture pipes are made only for streams set to kCapture; the error pipe is always made.
  if (devNull < 0 || (options.stdoutFd == kCapture && pipe2(outPipe, O_CLOEXEC) != 0) ||
      (options.stderrFd == kCapture && pipe2(errPipe, O_CLOEXEC) != 0) ||
      pipe2(errorPipe, O_CLOEXEC) != 0) {
    // errno is saved first, because closeAll's close calls may change it.
    const int error = errno;
    closeAll();
    throw std::runtime_error("cannot start " + path + ": " + std::strerror(error));
  }
  auto pick = [&](int fd, int pipeEnd) {
    return fd == kCapture ? pipeEnd : fd == kDiscard ? devNull : fd;
  };
  // A negative stdinFd, kCapture included, becomes kDiscard, so stdin never gets the -1 pipe end.
  std::array<int, 3> stdio = {pick(options.stdinFd < 0 ? kDiscard : options.stdinFd, -1),
                              pick(options.stdoutFd, outPipe[1]),
                              pick(options.stderrFd, errPipe[1])};

  pid_ = fork();
  if (pid_ == 0) startChild(executable, args.data(), envp.data(), options, stdio, errorPipe[1]);
  // Saved before the closes below can overwrite errno; it is used only when fork returned -1.
  const int forkError = errno;
  // The parent's write ends must close, or readOutput would never see end of file and the read
  // below would block forever. Setting them to -1 keeps closeAll from closing them twice.
  for (int* fd : {&outPipe[1], &errPipe[1], &errorPipe[1], &devNull}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  int execError = 0;
  if (pid_ > 0) {
    ssize_t n;
    // Blocks until the exec closes the close-on-exec write end (n == 0) or the child writes its
    // errno.
    do n = read(errorPipe[0], &execError, sizeof execError);
    while (n < 0 && errno == EINTR);
    if (n <= 0) execError = 0;
  } else {
    execError = forkError;
  }
  if (execError != 0) {
    // Reaps the child that exited with 127 so that it does not stay a zombie.
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
    closeAll();
    throw std::runtime_error("cannot start " + path + ": " + std::strerror(execError));
  }
  close(errorPipe[0]);
  // With nothing captured there is no reader thread, and output counts as ended at once.
  if (outPipe[0] < 0 && errPipe[0] < 0) {
    outputEnded_ = true;
    return;
  }
  // The thread owns both read ends and closes them.
  reader_ =
      std::thread([this, outFd = outPipe[0], errFd = errPipe[0]] { readOutput(outFd, errFd); });
}

// Kills a program still running and waits for its remaining output.
Subprocess::~Subprocess() { Kill(); }

void Subprocess::readOutput(int outFd, int errFd) {
  std::array<pollfd, 2> fds = {pollfd{outFd, POLLIN, 0}, pollfd{errFd, POLLIN, 0}};
  // poll skips entries with a negative fd, so only the captured streams are counted.
  int open = (outFd >= 0) + (errFd >= 0);
  char buf[65536];
  while (open > 0) {
    // Waits without a timeout. EINTR retries, and any other error stops the reader; the
    // descriptors are then closed below.
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        std::lock_guard lock(mutex_);
        (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(n));
        changed_.notify_all();
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& p : fds)
    if (p.fd >= 0) close(p.fd);
  std::lock_guard lock(mutex_);
  // Set under the lock and notified, so waiters blocked on output wake up when the program's
  // output ends.
  outputEnded_ = true;
  changed_.notify_all();
}

std::string Subprocess::out() const {
  std::lock_guard lock(mutex_);
  return out_;
}

std::string Subprocess::err() const {
  std::lock_guard lock(mutex_);
  return err_;
}

// `done` runs with mutex_ held, so it must not call out() or err(), which lock the same mutex.
// Ending the output stops the wait, and `done` is asked once more for the result.
bool Subprocess::WaitUntil(const std::function<bool(const std::string&, const std::string&)>& done,
                           std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return outputEnded_ || done(out_, err_); });
  return done(out_, err_);
}

bool Subprocess::WaitForOut(const std::string& text, std::chrono::milliseconds timeout,
                            size_t from) {
  // A `from` past the end of the output never matches.
  return WaitUntil([&](const std::string& out,
                       const std::string&) { return out.find(text, from) != std::string::npos; },
                   timeout);
}

bool Subprocess::WaitForOutCount(const std::string& text, size_t count,
                                 std::chrono::milliseconds timeout) {
  return WaitUntil(
      [&](const std::string& out, const std::string&) { return CountOf(out, text) >= count; },
      timeout);
}

bool Subprocess::WaitForErrCount(const std::string& text, size_t count,
                                 std::chrono::milliseconds timeout) {
  return WaitUntil(
      [&](const std::string&, const std::string& err) { return CountOf(err, text) >= count; },
      timeout);
}

void Subprocess::reap(bool block) {
  // Once a status is stored, waitpid is never called again for this pid.
  if (status_ || pid_ < 0) return;
  int status = 0;
  pid_t done;
  do done = waitpid(pid_, &status, block ? 0 : WNOHANG);
  while (done < 0 && errno == EINTR);
  // WNOHANG returns 0 while the child runs, which leaves status_ empty.
  if (done == pid_) status_ = status;
}

bool Subprocess::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  {
    std::unique_lock lock(mutex_);
    // Output ends when every holder of the pipes has exited, so this can run out of time while the
    // program itself is gone. Both phases share one deadline.
    if (!changed_.wait_until(lock, deadline, [&] { return outputEnded_; })) return false;
  }
  for (reap(false); !status_ && std::chrono::steady_clock::now() < deadline; reap(false))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!status_) return false;
  // The reader is joined only when the program has both ended and been reaped.
  if (reader_.joinable()) reader_.join();
  return true;
}

void Subprocess::Wait() {
  reap(true);
  if (reader_.joinable()) reader_.join();
}

bool Subprocess::Running() {
  reap(false);
  return pid_ > 0 && !status_;
}

void Subprocess::Signal(int signal) {
  // Nothing is sent after reaping, because the system may give the freed pid to another process.
  if (pid_ > 0 && !status_) ::kill(pid_, signal);
}

void Subprocess::Kill() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    // Blocks until the killed child is reaped, so status_ is set before the reader is joined.
    reap(true);
  }
  // Whatever the program wrote before it was stopped.
  if (reader_.joinable()) reader_.join();
}

int Subprocess::ExitCode() const {
  // A status from a signal, or none yet, gives -1.
  return status_ && WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1;
}

size_t CountOf(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  // The search restarts after the whole match: "aaaa" with "aa" matches at 0 and then 2, so the
  // count is 2.
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size()))
    ++n;
  return n;
}

RunResult RunProgram(const std::string& path, const std::vector<std::string>& argv,
                     const SubprocessOptions& options,
                     std::optional<std::chrono::milliseconds> timeout) {
  RunResult result;
  try {
    Subprocess program(path, argv, options);
    // Kill stores the SIGKILL status, so WaitStatus below is set on both paths.
    if (!timeout)
      program.Wait();
    else if (!program.Wait(*timeout))
      program.Kill();
    result.out = program.out();
    result.err = program.err();
    const int status = program.WaitStatus();
    // A program killed by SIGKILL gets 128 + 9 = 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  } catch (const std::runtime_error& e) {
    result.err = e.what();
    result.status = 127;
  }
  return result;
}

int RunLogged(const std::vector<std::string>& args, const std::string& logFile) {
  // O_APPEND keeps what the log already holds; 0600 applies only to a file created here.
  int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (log < 0) return -1;
  int status = -1;
  try {
    // Both outputs go to the same descriptor, so their writes land in the log in the order they
    // were made.
    Subprocess program(args.at(0), args, {.stdoutFd = log, .stderrFd = log});
    program.Wait();
    status = program.ExitCode();
  } catch (const std::runtime_error&) {
  }
  // The child has its own copies after dup2, so closing this one here does not affect it.
  close(log);
  return status;
}

}  // namespace testsupport
