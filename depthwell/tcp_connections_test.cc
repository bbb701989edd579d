#include "depthwell/tcp_connections.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "component/camera/v1/camera.grpc.pb.h"
#include "testsupport/free_port.h"
#include "testsupport/stalled_http2_client.h"

namespace {

namespace camera = tamo::component::camera::v1;

struct PeerCase {
  const char* name;
  const char* grpcPeer;
  std::optional<PeerAddress> address;
};

class PeerTexts : public ::testing::TestWithParam<PeerCase> {};

TEST_P(PeerTexts, NameTheClientAsTheKernelDoes) {
  EXPECT_EQ(peerAddressOf(GetParam().grpcPeer), GetParam().address);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PeerTexts,
    ::testing::Values(PeerCase{"ipv4", "ipv4:127.0.0.1:5000", "127.0.0.1:5000"},
                      PeerCase{"ipv6", "ipv6:[::1]:5000", "::1:5000"},
                      PeerCase{"ipv6_percent_encoded", "ipv6:%5B::1%5D:5000", "::1:5000"},
                      PeerCase{"ipv6_long_form", "ipv6:[0:0:0:0:0:0:0:1]:5000", "::1:5000"},
                      PeerCase{"ipv4_mapped", "ipv6:[::ffff:10.0.0.7]:80", "10.0.0.7:80"},
                      PeerCase{"unix_socket", "unix:/tmp/socket", std::nullopt},
                      PeerCase{"no_port", "ipv4:127.0.0.1", std::nullopt},
                      PeerCase{"port_too_large", "ipv4:127.0.0.1:65536", std::nullopt},
                      PeerCase{"not_an_address", "ipv4:robot:5000", std::nullopt},
                      PeerCase{"ipv6_without_brackets", "ipv6:::1:5000", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Answers GetImage with a large image, and remembers who asked.
class PeerRecorder final : public camera::CameraService::Service {
 public:
  grpc::Status GetImage(grpc::ServerContext* context, const camera::GetImageRequest*,
                        camera::GetImageResponse* response) override {
    {
      std::lock_guard lock(mutex_);
      peer_ = context->peer();
    }
    response->set_image(std::string(8 << 20, 'x'));
    return grpc::Status::OK;
  }
  std::string peer() {
    std::lock_guard lock(mutex_);
    return peer_;
  }

 private:
  std::mutex mutex_;
  std::string peer_;
};

// A real gRPC server on the wildcard address, as the camera server listens: the client a call
// names is one of the kernel's connections, and what the client takes shows as progress; the
// same where the kernel refuses netlink sockets and this process's descriptors are read.
class KernelView : public ::testing::TestWithParam<bool> {};

TEST_P(KernelView, SeesTheClientOfAGrpcCallAndWhatItTookAndResetsIt) {
  const int port = testsupport::FreePort();
  ASSERT_NE(port, 0);
  KernelTcpConnections connections(port, GetParam());
  if (connections.source() == KernelTcpConnections::Source::kNone)
    GTEST_SKIP() << "neither sock_diag nor TCP_INFO answers here (qemu's user-mode emulation)";
  if (GetParam())
    EXPECT_EQ(connections.source(), KernelTcpConnections::Source::kSockDiag);
  else
    EXPECT_EQ(connections.source(), KernelTcpConnections::Source::kDescriptors);
  PeerRecorder service;
  grpc::ServerBuilder builder;
  builder.AddListeningPort("0.0.0.0:" + std::to_string(port), grpc::InsecureServerCredentials());
  builder.RegisterService(&service);
  const auto server = builder.BuildAndStart();
  ASSERT_TRUE(server);

  const auto before = connections.sample();
  ASSERT_TRUE(before) << "the kernel could not be asked";
  EXPECT_TRUE(before->empty()) << "the listening socket counted as a connection";

  // Never reads, but grants a window: the answer waits in the kernel.
  testsupport::StalledHttp2Client client(port, 0x7fffffff);
  camera::GetImageRequest request;
  client.Call("/tamo.component.camera.v1.CameraService/GetImage", request.SerializeAsString());
  std::optional<PeerAddress> peer;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::optional<std::map<PeerAddress, TcpState>> seen;
  while (std::chrono::steady_clock::now() < giveUp) {
    peer = peerAddressOf(service.peer());
    seen = connections.sample();
    if (peer && seen && seen->contains(*peer) && seen->at(*peer).holdsData) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(peer) << "peer text: " << service.peer();
  ASSERT_TRUE(seen && seen->contains(*peer)) << *peer << " is not among the connections";
  const TcpState state = seen->at(*peer);
  EXPECT_TRUE(state.holdsData);
  EXPECT_GT(state.bytesAcked, 0u) << "the settings frames were taken";
  EXPECT_NE(state.inode, 0u);

  // Reset, the connection is dropped with what the kernel held for it: the frozen client sees
  // the reset, and the kernel keeps no orphan of it with those bytes.
  connections.reset(*peer, state);
  EXPECT_TRUE(client.WaitForReset(std::chrono::seconds(60))) << "no reset reached the client";
  const auto after = connections.sample();
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->contains(*peer)) << "the kernel still holds the connection";
  server->Shutdown(std::chrono::system_clock::now());
}

INSTANTIATE_TEST_SUITE_P(Sources, KernelView, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "sock_diag" : "descriptors_without_netlink");
});

}  // namespace
