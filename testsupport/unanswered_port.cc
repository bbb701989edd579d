#include "testsupport/unanswered_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace testsupport {

namespace {

// Connections made before the queue must be full: the kernel keeps at most backlog + 1.
constexpr int kMaxQueued = 16;
// On loopback a connection that the listener takes completes at once; one still pending after
// this long was dropped.
constexpr int kPendingMs = 200;

}  // namespace

std::vector<int> FillListenQueue(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  std::vector<int> queued;
  // Connects until one attempt stays pending: from then on the queue is full.
  for (int i = 0; i < kMaxQueued; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) break;
    queued.push_back(fd);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
      break;
    }
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, kPendingMs) == 0) return queued;
  }
  for (int fd : queued) close(fd);
  throw std::runtime_error("cannot fill the listen queue of a port on 127.0.0.1");
}

UnansweredPort::UnansweredPort() {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener_, 0) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (listener_ >= 0) close(listener_);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
  try {
    queued_ = FillListenQueue(port_);
  } catch (...) {
    close(listener_);
    throw;
  }
}

UnansweredPort::~UnansweredPort() {
  for (int fd : queued_) close(fd);
  close(listener_);
}

std::string UnansweredPort::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace testsupport
