/*
 * Serves a listening socket on a port the kernel chooses, on one thread that handles connections
 * strictly one after another. A pipe written by the destructor wakes every poll in that thread so
 * that serve returns. Request heads are stored under mutex_ before the handler runs, so requests()
 * on the test's thread sees them.
 */
#include "testsupport/raw_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace testsupport {

RawHttpServer::RawHttpServer(Handler handler, bool holdOpen)
    : handler_(std::move(handler)), holdOpen_(holdOpen) {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname reads back below.
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listenFd_, 16) != 0 || pipe2(stopPipe_, O_CLOEXEC) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  socklen_t len = sizeof addr;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, since serve() needs listenFd_ and the pipe ready.
  thread_ = std::thread([this] { serve(); });
}

RawHttpServer::~RawHttpServer() {
  char b = 0;
  (void)!write(stopPipe_[1], &b, 1);
  // The descriptors are closed only after the join, so serve() never polls a closed descriptor.
  thread_.join();
  close(listenFd_);
  close(stopPipe_[0]);
  close(stopPipe_[1]);
}

std::string RawHttpServer::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<std::string> RawHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void RawHttpServer::serve() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      pollfd c[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
      // Each wait for more of the head lasts at most 5 seconds. On a timeout, a stop or a close,
      // the partial head is still recorded and handed to the handler.
      if (poll(c, 2, 5000) <= 0 || c[1].revents) break;
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(head);
    }
    std::string reply = handler_(head);
    for (size_t sent = 0; sent < reply.size();) {
      ssize_t n = send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    while (holdOpen_) {
      pollfd c[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
      if (poll(c, 2, -1) < 0) continue;
      if (c[1].revents || read(fd, buf, sizeof buf) <= 0) break;
    }
    close(fd);
  }
}

}  // namespace testsupport
