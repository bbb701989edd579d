#include "depthwell/tests/depthwell_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace depthwell_test {
namespace {

constexpr auto kStartTimeout = std::chrono::seconds(60);

std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const auto& x : extra)
      if (entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0) replaced = true;
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Spawns depthwell with its standard output and error on two pipes.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
            int& outFd, int& errFd) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);

  std::vector<std::string> argv = {DEPTHWELL_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = environmentWith(extraEnv);
  auto argvPtrs = pointers(argv);
  auto envPtrs = pointers(env);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, DEPTHWELL_BINARY, &actions, nullptr, argvPtrs.data(), envPtrs.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(out[0]);
    close(err[0]);
    return -1;
  }
  outFd = out[0];
  errFd = err[0];
  return pid;
}

// Reads both pipes until both are closed, appending to the two texts.
template <class Append>
void pump(int outFd, int errFd, Append append) {
  std::array<pollfd, 2> fds = {pollfd{outFd, POLLIN, 0}, pollfd{errFd, POLLIN, 0}};
  int open = 2;
  char buf[65536];
  while (open > 0) {
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        append(i == 0, std::string(buf, size_t(n)));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

std::string sanitizerEnv(const char* name, const char* value) {
  const char* existing = std::getenv(name);
  std::string v = existing ? std::string(existing) + ":" + value : value;
  return std::string(name) + "=" + v;
}

// The server is killed, never ended: keep sanitizer reports on standard error and make a
// report end the process, so that a request in flight fails too.
std::vector<std::string> serverEnv(const std::string& devices, const std::string& controlPath) {
  return {"RSSIM_DEVICES=" + devices, "RSSIM_CONTROL=" + controlPath,
          sanitizerEnv("ASAN_OPTIONS", "abort_on_error=0"),
          sanitizerEnv("TSAN_OPTIONS", "halt_on_error=1")};
}

}  // namespace

std::shared_ptr<grpc::Channel> loopbackChannel(int port) {
  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(-1);
  args.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
  return grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port),
                                   grpc::InsecureChannelCredentials(), args);
}

int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

DepthwellProcess::DepthwellProcess(std::vector<std::string> args, std::string devices) {
  // Another test may take the port between our probe and the server's bind: try again.
  for (int attempt = 0; attempt < 3 && !started_; ++attempt) started_ = start(args, devices);
  if (!started_)
    ADD_FAILURE() << "depthwell did not start\nstdout:\n" << out() << "\nstderr:\n" << err();
}

bool DepthwellProcess::start(const std::vector<std::string>& args, const std::string& devices) {
  stop();
  out_.clear();
  err_.clear();
  exited_ = false;
  port_ = freePort();
  controlPath_ = (std::filesystem::temp_directory_path() /
                  ("depthwell-control-" + std::to_string(getpid()) + "-" + std::to_string(port_)))
                     .string();
  std::filesystem::remove(controlPath_);
  {
    std::FILE* f = std::fopen(controlPath_.c_str(), "w");
    if (f) std::fclose(f);
  }
  std::vector<std::string> full = {std::to_string(port_)};
  full.insert(full.end(), args.begin(), args.end());
  int outFd = -1, errFd = -1;
  pid_ = spawn(full, serverEnv(devices, controlPath_), outFd, errFd);
  if (pid_ < 0) return false;
  reader_ = std::thread([this, outFd, errFd] { readOutput(outFd, errFd); });

  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, kStartTimeout,
                    [&] { return exited_ || out_.find("listening on ") != std::string::npos; });
  return !exited_ && out_.find("listening on ") != std::string::npos;
}

void DepthwellProcess::readOutput(int outFd, int errFd) {
  pump(outFd, errFd, [this](bool isOut, std::string chunk) {
    std::lock_guard lock(mutex_);
    (isOut ? out_ : err_) += chunk;
    changed_.notify_all();
  });
  std::lock_guard lock(mutex_);
  exited_ = true;
  changed_.notify_all();
}

void DepthwellProcess::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  if (reader_.joinable()) reader_.join();
  if (!controlPath_.empty()) std::filesystem::remove(controlPath_);
}

DepthwellProcess::~DepthwellProcess() { stop(); }

void DepthwellProcess::control(const std::string& command) {
  // One append per line, so the poller never sees half a command as a whole one.
  int fd = open(controlPath_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::string line = command + "\n";
  ASSERT_EQ(write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  close(fd);
}

std::string DepthwellProcess::out() const {
  std::lock_guard lock(mutex_);
  return out_;
}

std::string DepthwellProcess::err() const {
  std::lock_guard lock(mutex_);
  return err_;
}

size_t DepthwellProcess::countOf(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size()))
    ++n;
  return n;
}

bool DepthwellProcess::waitForOut(const std::string& text, size_t count,
                                  std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return countOf(out_, text) >= count; });
}

bool DepthwellProcess::waitForErr(const std::string& text, size_t count,
                                  std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return countOf(err_, text) >= count; });
}

std::string DepthwellProcess::sanitizerReports() const {
  std::string e = err();
  std::string reports;
  for (const char* marker : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                             "WARNING: ThreadSanitizer", "runtime error:"}) {
    auto at = e.find(marker);
    if (at != std::string::npos) reports += e.substr(at, 2000) + "\n";
  }
  return reports;
}

Finished DepthwellProcess::run(const std::vector<std::string>& args,
                               std::chrono::milliseconds timeout, const std::string& devices) {
  Finished result;
  int outFd = -1, errFd = -1;
  pid_t pid = spawn(args, serverEnv(devices, ""), outFd, errFd);
  if (pid < 0) return result;
  std::thread reader([&] {
    pump(outFd, errFd,
         [&](bool isOut, std::string chunk) { (isOut ? result.out : result.err) += chunk; });
  });
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  pid_t done = 0;
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  } else if (WIFEXITED(status)) {
    result.exitStatus = WEXITSTATUS(status);
  }
  reader.join();
  return result;
}

}  // namespace depthwell_test
