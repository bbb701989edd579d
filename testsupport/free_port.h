#pragma once

#include <string>
#include <string_view>

namespace testsupport {

// A TCP port on 127.0.0.1 on which nothing listened a moment ago; 0 when none could be had.
// Another test may take it before it is used: a server started on it must show that it got
// the port, and an address meant to refuse connections needs a RefusingPort instead.
int FreePort();

// A port on 127.0.0.1 that refuses connections while the object lives. It holds the port
// bound without listening and without SO_REUSEADDR or SO_REUSEPORT, so that no other socket,
// not even a gRPC server's (which sets SO_REUSEPORT), can take it meanwhile.
class RefusingPort {
 public:
  // Throws std::runtime_error when no port can be had.
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" followed by `path`.
  std::string Url(std::string_view path) const;

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace testsupport
