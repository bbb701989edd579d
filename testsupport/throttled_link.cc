#include "testsupport/throttled_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <list>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

// Small buffers on the server side, so that what the kernel holds does not hide how slowly
// the link passes bytes on. Not smaller: with 16 KB, the window of a link at 0.05 MB/s opened
// too little at a time to count as progress for the server's kernel, which ended the
// connection after the 20 s of TCP_USER_TIMEOUT that gRPC servers set.
constexpr int kServerSideBuffer = 64 * 1024;
constexpr std::size_t kChunk = 16 * 1024;
constexpr std::size_t kMaxToServer = 1 << 20;

std::runtime_error failure(const std::string& what) {
  return std::runtime_error("throttled link: " + what + ": " + std::strerror(errno));
}

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(std::uint16_t(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

struct Connection {
  int client = -1;
  int server = -1;
  std::string toServer;
  std::string toClient;
  bool closed = false;

  ~Connection() {
    if (client >= 0) close(client);
    if (server >= 0) close(server);
  }
};

// Moves what `from` has to `into`; false on the end of the connection or an error.
bool readInto(int from, std::string& into, std::size_t most) {
  char buffer[kChunk];
  const ssize_t n = recv(from, buffer, std::min(most, sizeof buffer), 0);
  if (n > 0) {
    into.append(buffer, std::size_t(n));
    return true;
  }
  return n < 0 && (errno == EAGAIN || errno == EINTR);
}

bool writeFrom(int to, std::string& from) {
  const ssize_t n = send(to, from.data(), from.size(), MSG_NOSIGNAL);
  if (n > 0) {
    from.erase(0, std::size_t(n));
    return true;
  }
  return n < 0 && (errno == EAGAIN || errno == EINTR);
}

}  // namespace

ThrottledLink::ThrottledLink(int serverPort, double bytesPerSecond)
    : serverPort_(serverPort), bytesPerSecond_(bytesPerSecond) {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listenFd_, 64) != 0 ||
      getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const auto error = failure("listen");
    if (listenFd_ >= 0) close(listenFd_);
    throw error;
  }
  port_ = ntohs(address.sin_port);
  wakeFd_ = eventfd(0, EFD_CLOEXEC);
  if (wakeFd_ < 0) {
    const auto error = failure("eventfd");
    close(listenFd_);
    throw error;
  }
  thread_ = std::thread([this] { run(); });
}

ThrottledLink::~ThrottledLink() {
  const std::uint64_t one = 1;
  if (write(wakeFd_, &one, sizeof one) < 0) {
  }
  thread_.join();
  close(wakeFd_);
  close(listenFd_);
}

void ThrottledLink::run() {
  std::list<Connection> connections;
  // A token bucket of 20 ms worth of bytes, so the rate holds over any stretch of time. It
  // passes bytes on once a chunk's worth has come together: byte by byte, as soon as there
  // are tokens, it would take a core per link.
  const double burst = std::max(bytesPerSecond_ / 50, 1024.0);
  const double quantum = std::min(burst, double(kChunk));
  double tokens = burst;
  auto refilled = Clock::now();
  for (;;) {
    const auto now = Clock::now();
    tokens = std::min(
        burst, tokens + bytesPerSecond_ * std::chrono::duration<double>(now - refilled).count());
    refilled = now;

    std::vector<pollfd> fds{{wakeFd_, POLLIN, 0}, {listenFd_, POLLIN, 0}};
    bool waitingForTokens = false;
    for (Connection& c : connections) {
      short clientEvents = 0, serverEvents = 0;
      if (c.toServer.size() < kMaxToServer) clientEvents |= POLLIN;
      if (!c.toClient.empty()) clientEvents |= POLLOUT;
      if (!c.toServer.empty()) serverEvents |= POLLOUT;
      if (c.toClient.empty()) {
        if (tokens >= quantum)
          serverEvents |= POLLIN;
        else
          waitingForTokens = true;
      }
      fds.push_back({c.client, clientEvents, 0});
      fds.push_back({c.server, serverEvents, 0});
    }
    const int timeoutMs =
        waitingForTokens ? int(std::ceil((quantum - tokens) * 1000 / bytesPerSecond_)) : 100;
    if (poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR) return;
    if (fds[0].revents != 0) return;
    if (fds[1].revents & POLLIN) {
      const int client = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (client >= 0) {
        Connection& c = connections.emplace_back();
        c.client = client;
        c.server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        setsockopt(c.server, SOL_SOCKET, SO_RCVBUF, &kServerSideBuffer, sizeof kServerSideBuffer);
        const sockaddr_in address = loopback(serverPort_);
        if (connect(c.server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
          c.closed = true;
        setNonBlocking(c.server);
      }
    }
    std::size_t index = 2;
    for (Connection& c : connections) {
      if (index >= fds.size()) break;
      const pollfd& client = fds[index++];
      const pollfd& server = fds[index++];
      if (client.revents & (POLLIN | POLLHUP | POLLERR))
        c.closed |= !readInto(c.client, c.toServer, kMaxToServer - c.toServer.size());
      if (server.revents & (POLLIN | POLLHUP | POLLERR)) {
        const std::size_t before = c.toClient.size();
        c.closed |= !readInto(c.server, c.toClient, std::size_t(std::max(tokens, 1.0)));
        const std::size_t got = c.toClient.size() - before;
        tokens -= double(got);
        passed_ += got;
      }
      if (!c.closed && (client.revents & POLLOUT)) c.closed |= !writeFrom(c.client, c.toClient);
      if (!c.closed && (server.revents & POLLOUT)) c.closed |= !writeFrom(c.server, c.toServer);
    }
    connections.remove_if([](const Connection& c) { return c.closed; });
  }
}

}  // namespace testsupport
