/*
 * Checks that Nginx::Start moves on when another program already holds the port it picked, and
 * that it gives up after a bounded number of attempts. A listening RawHttpServer holds the port,
 * and each test's pickPort lambda counts its calls in handedOut_. A raw socket client then checks
 * that the nginx that did start serves the test file byte for byte.
 */
#include "testsupport/nginx.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "testsupport/free_port.h"
#include "testsupport/random_bytes.h"
#include "testsupport/raw_http_server.h"
#include "testsupport/temp_dir.h"

namespace testsupport {
namespace {

using ::testing::HasSubstr;

// The whole answer to a plain GET of `path` from 127.0.0.1:port; empty when nothing answered.
std::string get(int port, const std::string& path) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    // HTTP/1.0 makes the server close after its answer, so reading to end of stream below collects
    // the whole answer.
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      char buf[4096];
      for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) answer.append(buf, size_t(n));
    }
  }
  close(fd);
  return answer;
}

// Another test's server, listening on the port that Nginx is handed first.
class NginxPortTakenTest : public testing::Test {
 protected:
  NginxPortTakenTest() { root_.WriteFile("file.bin", content_); }

  TempDir root_;
  const std::string content_ = RandomString(1000, 7);
  // It listens for the whole test, so any nginx started on its port fails to bind.
  RawHttpServer decoy_{[](const std::string&) {
    return std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found");
  }};
  int handedOut_ = 0;
};

TEST_F(NginxPortTakenTest, StartsOnAnotherPort) {
  auto nginx =
      Nginx::Start(root_.path(),
                   {.pickPort = [this] { return handedOut_++ == 0 ? decoy_.port() : FreePort(); }});
  ASSERT_TRUE(nginx.has_value()) << nginx.error();
  EXPECT_NE((*nginx)->port(), decoy_.port());
  const std::string answer = get((*nginx)->port(), "/file.bin");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  // The file is 1000 pseudo-random bytes, so this shows it came back unaltered after the header
  // block.
  EXPECT_TRUE(answer.ends_with("\r\n\r\n" + content_)) << answer.substr(0, 300);
}

TEST_F(NginxPortTakenTest, GivesUpAfterAFewAttempts) {
  auto nginx = Nginx::Start(root_.path(), {.pickPort = [this] {
                              ++handedOut_;
                              return decoy_.port();
                            }});
  ASSERT_FALSE(nginx.has_value()) << "started at " << (*nginx)->Url("/");
  // Every attempt got the decoy's port, so this counts how many times Start tried before giving
  // up.
  EXPECT_EQ(handedOut_, 5);
  EXPECT_THAT(nginx.error(), HasSubstr("nginx did not get a port of its own in 5 attempts"));
  EXPECT_THAT(nginx.error(), HasSubstr("bind() to 127.0.0.1:" + std::to_string(decoy_.port()) +
                                       " failed (98: Address already in use)"));
}

}  // namespace
}  // namespace testsupport
