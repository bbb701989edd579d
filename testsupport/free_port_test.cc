/*
 * Checks that a RefusingPort holds its port. Decoy sockets of several kinds try to bind it, and
 * each must fail with EADDRINUSE. A final connection to the port must be refused. A decoy that
 * binds anyway is made to listen and kept open, so the connection check shows whether it took the
 * port.
 */
#include "testsupport/free_port.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace testsupport {
namespace {

// A server of another test that wants the port: how it binds.
struct Decoy {
  const char* name;
  int family;
  bool reuse;          // SO_REUSEADDR and SO_REUSEPORT, as a gRPC server sets them
  bool allInterfaces;  // 0.0.0.0 or [::] (dual-stack) instead of 127.0.0.1
};

TEST(RefusingPort, NoOtherSocketCanTakeThePort) {
  const Decoy decoys[] = {
      {"plain", AF_INET, false, false},
      {"reusing", AF_INET, true, false},
      {"reusing on all interfaces", AF_INET, true, true},
      {"IPv6 reusing on all interfaces", AF_INET6, true, true},
  };
  RefusingPort refusing;
  ASSERT_GT(refusing.port(), 0);
  EXPECT_EQ(refusing.Url("/x"), "http://127.0.0.1:" + std::to_string(refusing.port()) + "/x");
  std::vector<int> listening;  // decoys that got the port, kept until the connection below
  for (const Decoy& d : decoys) {
    int fd = socket(d.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 && d.family == AF_INET6) continue;  // no IPv6 here
    ASSERT_GE(fd, 0) << d.name;
    const int on = 1;
    // Both options are set before bind, the only point where they take effect.
    if (d.reuse) {
      ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on), 0);
      ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on), 0);
    }
    sockaddr_storage addr{};
    if (d.family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(&addr);
      in->sin_family = AF_INET;
      in->sin_addr.s_addr = htonl(d.allInterfaces ? INADDR_ANY : INADDR_LOOPBACK);
      in->sin_port = htons(static_cast<uint16_t>(refusing.port()));
    } else {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
      in6->sin6_family = AF_INET6;
      in6->sin6_addr = in6addr_any;
      in6->sin6_port = htons(static_cast<uint16_t>(refusing.port()));
    }
    const int bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // Saved at once, before the streaming of failure messages can change errno.
    const int error = errno;
    EXPECT_NE(bound, 0) << d.name << " took the port";
    if (bound != 0) {
      EXPECT_EQ(error, EADDRINUSE) << d.name << ": " << strerror(error);
      close(fd);
    } else if (listen(fd, 4) == 0) {
      listening.push_back(fd);
    }
  }

  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(refusing.port()));
  // A refusal shows that nothing listens there, including any decoy kept in `listening`.
  const int connected = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  const int error = errno;
  close(fd);
  EXPECT_NE(connected, 0) << "a decoy took the connection";
  if (connected != 0) {
    EXPECT_EQ(error, ECONNREFUSED) << strerror(error);
  }
  for (int l : listening) close(l);
}

}  // namespace
}  // namespace testsupport
