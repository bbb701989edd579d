#pragma once

// Runs a program under test with its own arguments and environment and captures its
// standard output and standard error separately.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class ChildProcess {
 public:
  // `env` entries override the inherited environment; an empty optional unsets the variable.
  ChildProcess(const std::string& path, const std::vector<std::string>& args,
               const std::vector<std::pair<std::string, std::optional<std::string>>>& env = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Reads output until standard output contains `text` (counting from `from`), the
  // process ends, or the time is up. Returns whether the text appeared.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout, size_t from = 0);
  // Waits for the process to end; the exit status, or -1 when it was still running
  // (or ended by a signal).
  int wait(std::chrono::milliseconds timeout);
  bool running();
  void kill();

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  void pump(std::chrono::milliseconds timeout);
  void reap(bool block);

  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  std::optional<int> status_;
  std::string out_;
  std::string err_;
};
