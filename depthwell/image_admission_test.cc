// The admission limit on a real gRPC server, called by real clients over loopback. The
// camera service is a stand-in whose GetImage waits until the test opens a gate.
#include "depthwell/image_admission.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "component/camera/v1/camera.grpc.pb.h"

namespace {

namespace camera = tamo::component::camera::v1;

// Waits until `done` holds; a failure guard only, never a timing assumption of the test.
template <class Condition>
bool eventually(Condition done) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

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

class ImageAdmissionTest : public ::testing::Test {
 protected:
  void start(int places, bool observe = false) {
    limit_ = std::make_unique<AdmissionLimit>(places);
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
      if (status.ok()) ++answered_;
    });
  }

  GatedCamera camera_;
  std::unique_ptr<AdmissionLimit> limit_;
  std::unique_ptr<grpc::Server> server_;
  SentObserver* observer_ = nullptr;
  int port_ = 0;
  std::vector<std::thread> clients_;
  std::atomic<int> answered_ = 0;
};

TEST_F(ImageAdmissionTest, ImageCallsBeyondTheLimitWaitAndAreAllAnswered) {
  start(2);
  for (int c = 0; c < 5; ++c) call("GetImage");
  ASSERT_TRUE(eventually([&] {
    return camera_.inside() > 2 || (camera_.inside() == 2 && limit_->waiting() == 3);
  })) << "inside "
      << camera_.inside() << ", waiting " << limit_->waiting();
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

}  // namespace
