// The admission limit on a real gRPC server, called by real clients over loopback. The
// camera service is a stand-in whose GetImage waits until the test opens a gate.
#include "depthwell/image_admission.h"

#include <arpa/inet.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "component/camera/v1/camera.grpc.pb.h"
#include "depthwell/admission_test_support.h"

namespace {

namespace camera = tamo::component::camera::v1;

class GatedCamera final : public camera::CameraService::Service {
 public:
  grpc::Status GetImage(grpc::ServerContext*, const camera::GetImageRequest*,
                        camera::GetImageResponse* response) override {
    std::unique_lock lock(mutex_);
    ++inside_;
    most_ = std::max(most_, inside_);
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    --inside_;
    response->set_mime_type("image/vnd.tamo.rgba");
    response->set_image(std::string(4 << 20, 'x'));
    return grpc::Status::OK;
  }
  grpc::Status GetProperties(grpc::ServerContext*, const camera::GetPropertiesRequest*,
                             camera::GetPropertiesResponse*) override {
    return grpc::Status::OK;
  }

  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  int inside() const {
    std::lock_guard lock(mutex_);
    return inside_;
  }
  int most() const {
    std::lock_guard lock(mutex_);
    return most_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int inside_ = 0;
  int most_ = 0;
};

// Records how many places are held when an answer has just been sent.
class SentObserver final : public grpc::experimental::ServerInterceptorFactoryInterface {
 public:
  explicit SentObserver(AdmissionLimit& limit) : limit_(limit) {}
  grpc::experimental::Interceptor* CreateServerInterceptor(
      grpc::experimental::ServerRpcInfo*) override {
    return new Observe(*this);
  }
  std::vector<int> heldWhenSent() {
    std::lock_guard lock(mutex_);
    return held_;
  }

 private:
  class Observe final : public grpc::experimental::Interceptor {
   public:
    explicit Observe(SentObserver& owner) : owner_(owner) {}
    void Intercept(grpc::experimental::InterceptorBatchMethods* methods) override {
      if (methods->QueryInterceptionHookPoint(
              grpc::experimental::InterceptionHookPoints::POST_SEND_MESSAGE)) {
        std::lock_guard lock(owner_.mutex_);
        owner_.held_.push_back(owner_.limit_.admitted());
      }
      methods->Proceed();
    }

   private:
    SentObserver& owner_;
  };

  AdmissionLimit& limit_;
  std::mutex mutex_;
  std::vector<int> held_;
};

// A client that asks for an image and never reads it: over a plain socket, it speaks just
// enough HTTP/2 to make one GetImage call while granting the server no window to answer in,
// so the answer can never be sent. Closing the socket ends the call.
class StalledClient {
 public:
  explicit StalledClient(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ADD_FAILURE() << "cannot connect to port " << port;
      return;
    }
    std::string out = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
    out += frame(kSettings, 0, 0, std::string("\x00\x04\x00\x00\x00\x00", 6));  // window 0
    std::string headers;
    for (const auto& [name, value] : {std::pair<std::string, std::string>{":method", "POST"},
                                      {":scheme", "http"},
                                      {":path", "/tamo.component.camera.v1.CameraService/GetImage"},
                                      {":authority", "127.0.0.1"},
                                      {"content-type", "application/grpc"},
                                      {"te", "trailers"}}) {
      // A literal field, not indexed, with a new name; every text here is shorter than 127.
      headers += '\0';
      headers += char(name.size()) + name;
      headers += char(value.size()) + value;
    }
    out += frame(kHeaders, kEndHeaders, 1, headers);
    camera::GetImageRequest request;
    request.set_name("color");
    const std::string message = request.SerializeAsString();
    std::string body(5, '\0');
    body[4] = char(message.size());
    out += frame(kData, kEndStream, 1, body + message);
    send(out);
    // The server's settings come first; they are acknowledged, and then nothing is read.
    std::string header(9, '\0');
    if (!receive(header)) return;
    std::string payload(
        (std::uint8_t(header[0]) << 16) | (std::uint8_t(header[1]) << 8) | std::uint8_t(header[2]),
        '\0');
    if (!receive(payload)) return;
    send(frame(kSettings, kAck, 0, ""));
  }
  ~StalledClient() {
    if (fd_ >= 0) close(fd_);
  }
  StalledClient(const StalledClient&) = delete;
  StalledClient& operator=(const StalledClient&) = delete;

 private:
  static constexpr std::uint8_t kData = 0, kHeaders = 1, kSettings = 4;
  static constexpr std::uint8_t kEndStream = 1, kAck = 1, kEndHeaders = 4;

  static std::string frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
                           const std::string& payload) {
    const std::uint32_t length = std::uint32_t(payload.size());
    const char header[9] = {char(length >> 16), char(length >> 8), char(length),
                            char(type),         char(flags),       char(stream >> 24),
                            char(stream >> 16), char(stream >> 8), char(stream)};
    return std::string(header, 9) + payload;
  }
  void send(const std::string& bytes) {
    if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) != ssize_t(bytes.size()))
      ADD_FAILURE() << "cannot send to the server";
  }
  bool receive(std::string& bytes) {
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = recv(fd_, bytes.data() + got, bytes.size() - got, 0);
      if (n <= 0) {
        ADD_FAILURE() << "the server closed the connection";
        return false;
      }
      got += std::size_t(n);
    }
    return true;
  }

  int fd_ = -1;
};

class ImageAdmissionTest : public ::testing::Test {
 protected:
  void start(int places, bool observe = false) {
    limit_ = std::make_unique<AdmissionLimit>(places, kLease, clock_);
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
    builder.RegisterService(&camera_);
    if (observe) {
      std::vector<std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface>> creators;
      creators.push_back(std::make_unique<ImageAdmission>(*limit_));
      auto observer = std::make_unique<SentObserver>(*limit_);
      observer_ = observer.get();
      creators.push_back(std::move(observer));
      builder.experimental().SetInterceptorCreators(std::move(creators));
    } else {
      limitImageRequests(builder, *limit_);
    }
    server_ = builder.BuildAndStart();
    ASSERT_TRUE(server_);
  }

  void TearDown() override {
    stalled_.clear();
    camera_.open();
    for (auto& c : clients_) c.join();
    if (server_) server_->Shutdown();
  }

  // A client of its own (a connection of its own) that calls `method` once in a thread.
  void call(const char* method) {
    clients_.emplace_back([this, method] {
      grpc::ChannelArguments args;
      args.SetMaxReceiveMessageSize(-1);
      args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
      auto stub = camera::CameraService::NewStub(grpc::CreateCustomChannel(
          "127.0.0.1:" + std::to_string(port_), grpc::InsecureChannelCredentials(), args));
      grpc::ClientContext context;
      context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(120));
      grpc::Status status;
      if (std::string(method) == "GetImage") {
        camera::GetImageRequest request;
        camera::GetImageResponse response;
        status = stub->GetImage(&context, request, &response);
      } else {
        camera::GetPropertiesRequest request;
        camera::GetPropertiesResponse response;
        status = stub->GetProperties(&context, request, &response);
      }
      if (status.ok()) {
        ++answered_;
        return;
      }
      std::lock_guard lock(failuresMutex_);
      failures_ += std::string(method) + " failed: " + std::to_string(status.error_code()) + " " +
                   status.error_message() + "\n";
    });
  }

  static constexpr auto kLease = std::chrono::seconds(2);

  GatedCamera camera_;
  HandLeaseClock clock_;
  std::unique_ptr<AdmissionLimit> limit_;
  std::unique_ptr<grpc::Server> server_;
  SentObserver* observer_ = nullptr;
  int port_ = 0;
  std::vector<std::thread> clients_;
  std::vector<std::unique_ptr<StalledClient>> stalled_;
  std::atomic<int> answered_ = 0;
  std::mutex failuresMutex_;
  std::string failures_;

  std::string failures() {
    std::lock_guard lock(failuresMutex_);
    return failures_;
  }
};

TEST_F(ImageAdmissionTest, ImageCallsBeyondTheLimitWaitAndAreAllAnswered) {
  start(2);
  for (int c = 0; c < 5; ++c) call("GetImage");
  ASSERT_TRUE(eventually([&] {
    return camera_.inside() > 2 || (camera_.inside() == 2 && limit_->waiting() == 3);
  })) << "inside "
      << camera_.inside() << ", waiting " << limit_->waiting() << "\n"
      << failures();
  EXPECT_EQ(camera_.inside(), 2);
  EXPECT_EQ(limit_->admitted(), 2);
  camera_.open();
  for (auto& c : clients_) c.join();
  clients_.clear();
  EXPECT_EQ(answered_, 5);
  EXPECT_EQ(camera_.most(), 2);
}

// The answer stays in memory until it has been sent: the place is held until then.
TEST_F(ImageAdmissionTest, APlaceIsHeldUntilTheAnswerIsSent) {
  start(1, true);
  camera_.open();
  call("GetImage");
  for (auto& c : clients_) c.join();
  clients_.clear();
  EXPECT_EQ(answered_, 1);
  // The server sees its send completed only after the client may already have the answer.
  ASSERT_TRUE(eventually([&] { return !observer_->heldWhenSent().empty(); }));
  EXPECT_EQ(observer_->heldWhenSent(), std::vector<int>{1});
  EXPECT_TRUE(eventually([&] { return limit_->admitted() == 0; }));
}

TEST_F(ImageAdmissionTest, OtherCallsPassFreely) {
  start(1);
  call("GetImage");
  ASSERT_TRUE(eventually([&] { return camera_.inside() == 1; }));
  call("GetImage");
  ASSERT_TRUE(eventually([&] { return limit_->waiting() == 1; }));
  call("GetProperties");
  EXPECT_TRUE(eventually([&] { return answered_ == 1; })) << "GetProperties waited";
  EXPECT_EQ(camera_.inside(), 1);
  camera_.open();
  for (auto& c : clients_) c.join();
  clients_.clear();
  EXPECT_EQ(answered_, 3);
}

// Clients that ask for images and stop reading hold every place; a client behind them gets in
// once their leases run out, not before.
TEST_F(ImageAdmissionTest, ClientsThatStopReadingDoNotStarveTheOthers) {
  constexpr int kPlaces = 2;
  start(kPlaces);
  camera_.open();
  for (int c = 0; c < kPlaces; ++c) stalled_.push_back(std::make_unique<StalledClient>(port_));
  ASSERT_TRUE(eventually([&] { return limit_->admitted() == kPlaces; }));
  call("GetImage");
  ASSERT_TRUE(eventually([&] { return limit_->waiting() == 1; }));
  clock_.advance(kLease - std::chrono::nanoseconds(1));
  limit_->expireLeases();
  EXPECT_EQ(limit_->waiting(), 1) << "let in before the stalled clients' leases ran out";
  EXPECT_EQ(answered_, 0);
  clock_.advance(std::chrono::nanoseconds(1));
  limit_->expireLeases();
  EXPECT_TRUE(eventually([&] { return answered_ == 1; })) << "starved by stalled clients";
  EXPECT_EQ(limit_->waiting(), 0);
}

}  // namespace
