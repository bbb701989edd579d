/*
 * The constructor binds a listener to a kernel-chosen loopback port and starts serve on a thread.
 * serve accepts one connection, reads a head, fills the queue, replies and waits for the next
 * head. A never-read byte in a pipe is the stop signal, so every later poll sees it. The
 * destructor joins the thread before closing the queue's sockets, and request heads reach the test
 * thread under mutex_.
 */
#include "testsupport/dropped_keep_alive_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "testsupport/unanswered_port.h"

namespace testsupport {

DroppedKeepAliveServer::DroppedKeepAliveServer(std::string reply) : reply_(std::move(reply)) {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // A backlog of 0, so that a few connections of the server's own fill the queue.
  if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listenFd_, 0) != 0 ||
      getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      pipe2(stopPipe_, O_CLOEXEC) != 0) {
    if (listenFd_ >= 0) close(listenFd_);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

DroppedKeepAliveServer::~DroppedKeepAliveServer() {
  char b = 0;
  (void)!write(stopPipe_[1], &b, 1);
  thread_.join();
  for (int fd : queued_) close(fd);
  close(listenFd_);
  close(stopPipe_[0]);
  close(stopPipe_[1]);
}

std::string DroppedKeepAliveServer::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<std::string> DroppedKeepAliveServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::string DroppedKeepAliveServer::readHead(int fd) {
  std::string head;
  char buf[4096];
  // A head ends at the first blank line; bytes read past it in the same chunk stay in the recorded
  // head.
  while (head.find("\r\n\r\n") == std::string::npos) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0) continue;
    if (p[1].revents) return {};
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return {};
    head.append(buf, static_cast<size_t>(n));
  }
  std::lock_guard lock(mutex_);
  requests_.push_back(head);
  return head;
}

void DroppedKeepAliveServer::serve() {
  pollfd p[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
  while (poll(p, 2, -1) < 0) {
  }
  if (p[1].revents) return;
  const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  if (!readHead(fd).empty()) {
    try {
      queued_ = FillListenQueue(port_);
    } catch (const std::runtime_error&) {
      close(fd);  // the client sees its first request fail
      return;
    }
    for (size_t sent = 0; sent < reply_.size();) {
      // Partial sends are continued, and MSG_NOSIGNAL turns a closed peer into an error instead of
      // SIGPIPE.
      ssize_t n = send(fd, reply_.data() + sent, reply_.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    // Returns at the second head, at the peer's close or at the stop byte; the connection is then
    // closed unanswered.
    readHead(fd);
  }
  close(fd);
}

}  // namespace testsupport
