/*
 * Starts the depthwell binary as a child process for end-to-end tests and cleans up after it. The
 * constructor calls start up to three times. Each start picks a free port and creates an empty
 * control file named after this process's id and that port. It then launches the binary with the
 * port first, followed by the caller's arguments. The environment names the simulated devices, the
 * control file and the sanitizer options. Before each start and at destruction, stop kills the
 * server and deletes the file.
 */
#include "depthwell/tests/depthwell_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "depthwell/tests/depthwell_argv.h"
#include "testsupport/free_port.h"
#include "testsupport/subprocess.h"

namespace depthwell_test {
namespace {

constexpr auto kStartTimeout = std::chrono::seconds(60);

// Keeps any options already set, colon-separated: an existing "verbosity=1" gives
// "verbosity=1:halt_on_error=1"; with none set, only `value` is returned.
std::string sanitizerOption(const char* name, const char* value) {
  const char* existing = std::getenv(name);
  return existing ? std::string(existing) + ":" + value : value;
}

}  // namespace

// The server is killed, never ended: keep sanitizer reports on standard error and make a
// report end the process, so that a request in flight fails too.
testsupport::SubprocessOptions depthwellOptions(const std::string& devices,
                                                const std::string& controlPath) {
  return {.env = {{"RSSIM_DEVICES", devices},
                  {"RSSIM_CONTROL", controlPath},
                  {"ASAN_OPTIONS", sanitizerOption("ASAN_OPTIONS", "abort_on_error=0")},
                  {"TSAN_OPTIONS", sanitizerOption("TSAN_OPTIONS", "halt_on_error=1")}}};
}

std::shared_ptr<grpc::Channel> loopbackChannel(int port) {
  grpc::ChannelArguments args;
  // -1 removes the client's receive-size limit, so full-resolution images are not refused.
  args.SetMaxReceiveMessageSize(-1);
  args.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
  return grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port),
                                   grpc::InsecureChannelCredentials(), args);
}

DepthwellProcess::DepthwellProcess(std::vector<std::string> args, std::string devices) {
  // Another test may take the port between our probe and the server's bind: try again.
  for (int attempt = 0; attempt < 3 && !started_; ++attempt) started_ = start(args, devices);
  if (!started_)
    ADD_FAILURE() << "depthwell did not start\nstdout:\n"
                  << (server_ ? server_->out() : "") << "\nstderr:\n"
                  << (server_ ? server_->err() : "");
}

bool DepthwellProcess::start(const std::vector<std::string>& args, const std::string& devices) {
  // Clears a server and control file left by a failed earlier attempt before the port and path
  // change.
  stop();
  port_ = testsupport::FreePort();
  controlPath_ = (std::filesystem::temp_directory_path() /
                  ("depthwell-control-" + std::to_string(getpid()) + "-" + std::to_string(port_)))
                     .string();
  // Removing and then creating an empty file means the server starts with no stale commands from
  // an earlier run that used the same path.
  std::filesystem::remove(controlPath_);
  {
    std::FILE* f = std::fopen(controlPath_.c_str(), "w");
    if (f) std::fclose(f);
  }
  std::vector<std::string> full = {std::to_string(port_)};
  full.insert(full.end(), args.begin(), args.end());
  try {
    server_ = std::make_unique<testsupport::Subprocess>(DEPTHWELL_BINARY, depthwellArgv(full),
                                                        depthwellOptions(devices, controlPath_));
  } catch (const std::runtime_error&) {
    return false;
  }
  // An attempt counts as started only when "listening on" appears within kStartTimeout.
  return server_->WaitForOut("listening on ", kStartTimeout);
}

void DepthwellProcess::stop() {
  server_.reset();  // killed
  // controlPath_ is empty only before the first start.
  if (!controlPath_.empty()) std::filesystem::remove(controlPath_);
}

DepthwellProcess::~DepthwellProcess() { stop(); }

void DepthwellProcess::control(const std::string& command) {
  // One append per line, so the poller never sees half a command as a whole one.
  int fd = open(controlPath_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  // An ASSERT here returns from control() on failure, so the command is not sent and the calling
  // test is marked failed.
  ASSERT_GE(fd, 0);
  std::string line = command + "\n";
  ASSERT_EQ(write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  close(fd);
}

std::string DepthwellProcess::sanitizerReports() const {
  const std::string e = server_ ? server_->err() : "";
  std::string reports;
  for (const char* marker : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                             "WARNING: ThreadSanitizer", "runtime error:"}) {
    auto at = e.find(marker);
    // Takes up to 2000 characters from the first occurrence of each marker; one report may match
    // two markers and then appears twice.
    if (at != std::string::npos) reports += e.substr(at, 2000) + "\n";
  }
  return reports;
}

}  // namespace depthwell_test
