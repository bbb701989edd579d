/*
 * Runs a program as a child process and collects what it writes. The child's environment is this
 * process's own, with the given variables changed or removed. Its stdin reads /dev/null, and its
 * stdout and stderr go to pipes that pump drains into strings. reap records the exit code once,
 * and a death by signal is recorded as -1. wait, waitForOutput, running and kill all go through
 * pump and reap, and the destructor kills a child that is still running.
 */
#include "depthwell/tests/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <stdexcept>

extern char** environ;

ChildProcess::ChildProcess(
    const std::string& path, const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::optional<std::string>>>& env) {
  // A map, so the child's environment ends up sorted by name with one entry per name; an entry
  // without '=' is dropped.
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (auto& [name, value] : env) {
    // A variable given with no value is removed rather than set.
    if (value)
      vars[name] = *value;
    else
      vars.erase(name);
  }
  std::vector<std::string> envStrings;
  for (auto& [k, v] : vars) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  // These pointers point into envStrings, so envStrings must outlive the posix_spawn call.
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  // argv[0] is the path itself.
  std::vector<std::string> argStrings{path};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  int outPipe[2], errPipe[2];
  // Both ends are close-on-exec; only the dup2 copies, which drop that flag, stay open in the
  // child as fds 1 and 2.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  int rc = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write ends, so read returns 0 once the child and its descendants have
  // closed theirs.
  close(outPipe[1]);
  close(errPipe[1]);
  outFd_ = outPipe[0];
  errFd_ = errPipe[0];
  if (rc != 0) throw std::runtime_error("cannot start " + path + ": " + std::strerror(rc));
}

ChildProcess::~ChildProcess() {
  kill();
  if (outFd_ >= 0) close(outFd_);
  if (errFd_ >= 0) close(errFd_);
}

void ChildProcess::pump(std::chrono::milliseconds timeout) {
  pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  // On timeout or a poll error, nothing is read.
  if (poll(fds, 2, static_cast<int>(timeout.count())) <= 0) return;
  char buf[4096];
  for (int i = 0; i < 2; ++i) {
    // poll skips negative descriptors. POLLHUP counts too, so a closed pipe reaches the read below
    // and is seen as end of file.
    if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
    ssize_t n = read(fds[i].fd, buf, sizeof buf);
    if (n > 0) {
      (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      // End of file closes the pipe and marks it -1; the loops below stop once both are -1.
      close(fds[i].fd);
      (i == 0 ? outFd_ : errFd_) = -1;
    }
  }
}

void ChildProcess::reap(bool block) {
  // Once a status is known the pid has been reaped, so waitpid is not called again.
  if (status_ || pid_ < 0) return;
  int status = 0;
  if (waitpid(pid_, &status, block ? 0 : WNOHANG) == pid_)
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout,
                                 size_t from) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (out_.find(text, from) != std::string::npos) return true;
    auto now = std::chrono::steady_clock::now();
    // Returns false when the text cannot come any more: the deadline passed or both pipes ended.
    if (now >= deadline || (outFd_ < 0 && errFd_ < 0)) return false;
    // Polls in slices of at most 50 ms, so the deadline is checked at least that often.
    pump(std::min(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now),
                  std::chrono::milliseconds(50)));
  }
}

int ChildProcess::wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Output is drained to end of file first, so a child blocked on a full pipe can still finish.
  while ((outFd_ >= 0 || errFd_ >= 0) && std::chrono::steady_clock::now() < deadline)
    pump(std::chrono::milliseconds(50));
  while (!status_ && std::chrono::steady_clock::now() < deadline) {
    reap(false);
    if (!status_) usleep(10000);
  }
  // Returns -1 when the child has not exited by the deadline, as well as for a death by signal.
  return status_.value_or(-1);
}

bool ChildProcess::running() {
  reap(false);
  return !status_;
}

void ChildProcess::kill() {
  // Does nothing for a child that never started or has already exited.
  if (pid_ < 0 || status_) return;
  ::kill(pid_, SIGKILL);
  // A blocking wait here is enough, since SIGKILL cannot be caught.
  reap(true);
  // Whatever the process wrote before it was stopped.
  while (outFd_ >= 0 || errFd_ >= 0) pump(std::chrono::milliseconds(100));
  if (!status_) status_ = -1;
}
