#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace testsupport {

// A thin link to a server on 127.0.0.1, as a robot on Wi-Fi has: a proxy on a port of its own
// that passes on what the server sends at `bytesPerSecond`, and what clients send at once. It
// reads from the server only as fast as it passes on, through small socket buffers, so the
// server sees a client that keeps reading, slowly. Each accepted connection gets its own
// connection to the server; closing one side closes the other. The link ends with the object.
class ThrottledLink {
 public:
  // Throws std::runtime_error when it cannot listen.
  ThrottledLink(int serverPort, double bytesPerSecond);
  ~ThrottledLink();
  ThrottledLink(const ThrottledLink&) = delete;
  ThrottledLink& operator=(const ThrottledLink&) = delete;

  int port() const { return port_; }
  // What the server sent that was passed on to clients so far.
  std::uint64_t passedBytes() const { return passed_.load(); }

 private:
  void run();

  const int serverPort_;
  const double bytesPerSecond_;
  int listenFd_ = -1;
  int wakeFd_ = -1;
  int port_ = 0;
  std::atomic<std::uint64_t> passed_ = 0;
  std::thread thread_;
};

}  // namespace testsupport
