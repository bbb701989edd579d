#pragma once

// Runs the real depthwell binary on the simulated camera for end-to-end tests, and talks to
// it over loopback with a real gRPC client.

#include <grpcpp/grpcpp.h>
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/subprocess.h"

namespace depthwell_test {

// What a finished run of depthwell left behind.
struct Finished {
  int exitStatus = -1;  // -1 when it did not exit by itself within the time-out
  std::string out;
  std::string err;
};

// A gRPC channel to 127.0.0.1:port that takes images of any size and ignores proxy settings.
std::shared_ptr<grpc::Channel> loopbackChannel(int port);

class DepthwellProcess {
 public:
  // Starts depthwell with `args` (everything after the port) on a free port with the
  // simulated cameras `devices` (RSSIM_DEVICES), and waits until it prints "listening on".
  // Fails the calling test (fatally) when it does not get there.
  explicit DepthwellProcess(std::vector<std::string> args, std::string devices = "d435");
  // Kills the server.
  ~DepthwellProcess();

  DepthwellProcess(const DepthwellProcess&) = delete;
  DepthwellProcess& operator=(const DepthwellProcess&) = delete;

  bool started() const { return started_; }
  int port() const { return port_; }
  pid_t pid() const;
  bool running() const;
  std::shared_ptr<grpc::Channel> channel() const { return loopbackChannel(port_); }

  // Sends one command to the simulated cameras (see the README's Testing section).
  void control(const std::string& command);

  std::string out() const;
  std::string err() const;
  // Waits until standard output holds at least `count` occurrences of `text`.
  bool waitForOut(const std::string& text, size_t count, std::chrono::milliseconds timeout);
  // The same on standard error.
  bool waitForErr(const std::string& text, size_t count, std::chrono::milliseconds timeout);
  static size_t countOf(const std::string& haystack, const std::string& needle);

  // Reports of a sanitizer on standard error, empty when there are none.
  std::string sanitizerReports() const;

  // Runs depthwell with `argv` (after the program name) to its end; kills it after `timeout`.
  static Finished run(const std::vector<std::string>& args, std::chrono::milliseconds timeout,
                      const std::string& devices = "d435");

 private:
  bool start(const std::vector<std::string>& args, const std::string& devices);
  void stop();

  int port_ = 0;
  bool started_ = false;
  std::string controlPath_;
  std::unique_ptr<testsupport::Subprocess> server_;
};

}  // namespace depthwell_test
