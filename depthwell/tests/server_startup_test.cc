// Start-up of the server: the listening line, and ports that cannot be bound.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "depthwell/tests/client_calls.h"
#include "depthwell/tests/depthwell_argv.h"
#include "depthwell/tests/depthwell_process.h"
#include "testsupport/subprocess.h"

namespace depthwell_test {
namespace {

using namespace std::chrono_literals;
using testsupport::RunResult;

// Runs depthwell with `args` on one simulated D435 to its end; kills it after a minute.
RunResult runToEnd(const std::vector<std::string>& args) {
  return testsupport::RunProgram(DEPTHWELL_BINARY, depthwellArgv(args),
                                 depthwellOptions("d435", ""), 60s);
}

TEST(ServerStartup, PrintsListeningAddressAndServesOnIt) {
  DepthwellProcess server{{"320", "240", "640", "480"}};
  ASSERT_TRUE(server.started());
  EXPECT_NE(
      server.process().out().find("listening on 0.0.0.0:" + std::to_string(server.port()) + "\n"),
      std::string::npos)
      << server.process().out();
  EXPECT_TRUE(resourceNames(server.channel()).status.ok());
}

// Holds a port on all interfaces, as another server would.
class PortHolder {
 public:
  PortHolder() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t len = sizeof addr;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd_, 1) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      port_ = ntohs(addr.sin_port);
  }
  ~PortHolder() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(ServerStartup, PortInUseEndsWithStatusOne) {
  PortHolder holder;
  ASSERT_NE(holder.port(), 0);
  const std::string port = std::to_string(holder.port());
  RunResult f = runToEnd({port, "320", "240", "640", "480"});
  EXPECT_EQ(f.status, 1) << f.out << f.err;
  EXPECT_NE(f.err.find("failed to listen on 0.0.0.0:" + port), std::string::npos) << f.err;
  EXPECT_EQ(f.out.find("listening on"), std::string::npos);
}

// A port held by another gRPC server (which, like every gRPC server by default, allows
// SO_REUSEPORT) is refused as well, not shared.
TEST(ServerStartup, PortHeldByAnotherGrpcServerEndsWithStatusOne) {
  int port = 0;
  robot::RobotService::Service unimplemented;
  grpc::ServerBuilder builder;
  builder.AddListeningPort("0.0.0.0:0", grpc::InsecureServerCredentials(), &port);
  builder.RegisterService(&unimplemented);
  std::unique_ptr<grpc::Server> other = builder.BuildAndStart();
  ASSERT_TRUE(other);
  ASSERT_NE(port, 0);
  RunResult f = runToEnd({std::to_string(port), "320", "240", "640", "480"});
  EXPECT_EQ(f.status, 1) << f.out << f.err;
  EXPECT_NE(f.err.find("failed to listen on 0.0.0.0:" + std::to_string(port)), std::string::npos)
      << f.err;
  EXPECT_EQ(f.out.find("listening on"), std::string::npos) << f.out;
  other->Shutdown();
}

TEST(ServerStartup, SecondServerOnTheSamePortEndsWithStatusOne) {
  DepthwellProcess first{{"320", "240", "640", "480"}};
  ASSERT_TRUE(first.started());
  const std::string port = std::to_string(first.port());
  RunResult f = runToEnd({port, "320", "240", "640", "480"});
  EXPECT_EQ(f.status, 1) << f.out << f.err;
  EXPECT_NE(f.err.find("failed to listen on 0.0.0.0:" + port), std::string::npos) << f.err;
  EXPECT_EQ(f.out.find("listening on"), std::string::npos) << f.out;
  EXPECT_TRUE(resourceNames(first.channel()).status.ok());
}

// gRPC would map each of these to some other port (or a service name to its port); only
// the plain decimal numbers 0 to 65535 are ports.
class PortText : public testing::TestWithParam<const char*> {};

TEST_P(PortText, OtherThanADecimalPortEndsWithStatusOne) {
  const std::string port = GetParam();
  RunResult f = runToEnd({port, "320", "240", "640", "480"});
  EXPECT_EQ(f.status, 1) << f.out << f.err;
  EXPECT_NE(f.err.find("failed to listen on 0.0.0.0:" + port + "\n"), std::string::npos) << f.err;
  EXPECT_EQ(f.out.find("listening on"), std::string::npos) << f.out;
}

INSTANTIATE_TEST_SUITE_P(NoPorts, PortText,
                         testing::Values("65536", "65537", "", "http", "-1", "+80", " 80", "80 ",
                                         "0x50", "08085", "4294967376", "99999999999999999999"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return "case" + std::to_string(info.index);
                         });

// "--help" is the usage request only as the sole argument; here it is the port text.
TEST(ServerStartup, PortTextThatIsNoPortEndsWithStatusOne) {
  RunResult f = runToEnd({"--help", "0"});
  EXPECT_EQ(f.status, 1) << f.out << f.err;
  EXPECT_NE(f.err.find("failed to listen on 0.0.0.0:--help"), std::string::npos) << f.err;
  EXPECT_EQ(f.out.find("usage:"), std::string::npos);
}

}  // namespace
}  // namespace depthwell_test
