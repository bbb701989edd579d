#include "testsupport/free_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

namespace testsupport {

namespace {

// A socket bound to 127.0.0.1 and a port the kernel picks, and that port; -1 and 0 on failure.
std::pair<int, int> bindLoopback() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {-1, 0};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    return {-1, 0};
  }
  return {fd, ntohs(addr.sin_port)};
}

}  // namespace

int FreePort() {
  auto [fd, port] = bindLoopback();
  // On failure the port is 0 and there is no socket to close.
  if (fd >= 0) close(fd);
  return port;
}

RefusingPort::RefusingPort() {
  std::tie(fd_, port_) = bindLoopback();
  if (fd_ < 0) throw std::runtime_error("cannot bind a port on 127.0.0.1");
}

RefusingPort::~RefusingPort() { close(fd_); }

std::string RefusingPort::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace testsupport
