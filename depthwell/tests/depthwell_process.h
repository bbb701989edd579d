#pragma once

// Runs the real depthwell binary on the simulated camera for end-to-end tests, and talks to
// it over loopback with a real gRPC client.

#include <grpcpp/grpcpp.h>

#include <memory>
#include <string>
#include <vector>

#include "testsupport/subprocess.h"

namespace depthwell_test {

// A gRPC channel to 127.0.0.1:port that takes images of any size and ignores proxy settings.
std::shared_ptr<grpc::Channel> loopbackChannel(int port);

// The environment the server runs in: the simulated cameras `devices` (RSSIM_DEVICES), read
// commands from `controlPath` (none when empty), and sanitizer reports kept on standard error.
testsupport::SubprocessOptions depthwellOptions(const std::string& devices,
                                                const std::string& controlPath);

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
  std::shared_ptr<grpc::Channel> channel() const { return loopbackChannel(port_); }
  // The running server, its output and its end; only once started().
  testsupport::Subprocess& process() { return *server_; }

  // Sends one command to the simulated cameras (see the README's Testing section).
  void control(const std::string& command);

  // Reports of a sanitizer on standard error, empty when there are none.
  std::string sanitizerReports() const;

 private:
  bool start(const std::vector<std::string>& args, const std::string& devices);
  void stop();

  int port_ = 0;
  bool started_ = false;
  std::string controlPath_;
  std::unique_ptr<testsupport::Subprocess> server_;
};

}  // namespace depthwell_test
