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
// names is one of the kernel's connections, and what the client takes shows as progress.
TEST(KernelTcpConnections, SeeTheClientOfAGrpcCallAndWhatItTook) {
#if USER_MODE_EMULATION
  GTEST_SKIP() << "qemu's user-mode emulation passes no sock_diag request on to the kernel, so "
                  "what a client took cannot be read";
#endif
  const int port = testsupport::FreePort();
  ASSERT_NE(port, 0);
  PeerRecorder service;
  grpc::ServerBuilder builder;
  builder.AddListeningPort("0.0.0.0:" + std::to_string(port), grpc::InsecureServerCredentials());
  builder.RegisterService(&service);
  const auto server = builder.BuildAndStart();
  ASSERT_TRUE(server);

  KernelTcpConnections connections(port);
  const auto before = connections.sample();
  ASSERT_TRUE(before) << "the kernel could not be asked";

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

  // Shut down, the connection ends: gRPC closes it, and the kernel drops it.
  connections.shutDown(*peer, state);
  bool gone = false;
  for (int i = 0; i < 3000 && !gone; ++i) {
    const auto now = connections.sample();
    gone = now && (!now->contains(*peer) || now->at(*peer).inode != state.inode);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "the connection is still there after its shutdown";
  server->Shutdown(std::chrono::system_clock::now());
}

}  // namespace
