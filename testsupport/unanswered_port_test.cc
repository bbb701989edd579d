/*
 * Checks that a port from UnansweredPort neither accepts nor refuses connections. Two non-blocking
 * connects each get EINPROGRESS, and poll then sees no writability within 500 ms. On loopback that
 * means the SYN was dropped because the listen queue stays full. It also checks the form of Url.
 */
#include "testsupport/unanswered_port.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace testsupport {
namespace {

// Neither connected nor refused after a while: the attempt was dropped, not answered.
TEST(UnansweredPort, ConnectionAttemptsStayPending) {
  UnansweredPort unanswered;
  ASSERT_GT(unanswered.port(), 0);
  EXPECT_EQ(unanswered.Url("/x"), "http://127.0.0.1:" + std::to_string(unanswered.port()) + "/x");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(unanswered.port()));
  // A second attempt shows that closing a pending attempt leaves the queue still full.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    const int connected = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    const int error = errno;
    EXPECT_NE(connected, 0) << "attempt " << attempt << " connected at once";
    EXPECT_EQ(error, EINPROGRESS) << "attempt " << attempt << ": " << strerror(error);
    pollfd p{fd, POLLOUT, 0};
    EXPECT_EQ(poll(&p, 1, 500), 0) << "attempt " << attempt << " was answered";
    close(fd);
  }
}

}  // namespace
}  // namespace testsupport
