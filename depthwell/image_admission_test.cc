// The admission of image calls on a real gRPC server, called by real clients over loopback.
// The camera service is a stand-in whose GetImage waits for its turn as the real one does,
// and then until the test opens a gate.
#include "depthwell/image_admission.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "component/camera/v1/camera.grpc.pb.h"
#include "depthwell/tests/admission_test_support.h"
#include "depthwell/unsent_answers.h"
#include "testsupport/stalled_http2_client.h"

namespace {

namespace camera = tamo::component::camera::v1;

class GatedCamera final : public camera::CameraService::Service {
 public:
  grpc::Status GetImage(grpc::ServerContext* context, const camera::GetImageRequest*,
                        camera::GetImageResponse* response) override {
    if (admission_) {
      grpc::Status turn = admission_->waitForTurn(context);
      if (!turn.ok()) return turn;
    }
    std::unique_lock lock(mutex_);
    ++encoded_;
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

  void setAdmission(ImageAdmission* admission) { admission_ = admission; }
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
  // Calls that got past their turn, to where the real service encodes.
  int encoded() const {
    std::lock_guard lock(mutex_);
    return encoded_;
  }

 private:
  ImageAdmission* admission_ = nullptr;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int inside_ = 0;
  int most_ = 0;
  int encoded_ = 0;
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

// A client that asks for an image and never reads it; closing it ends the call.
std::unique_ptr<testsupport::StalledHttp2Client> stalledImageCall(int port) {
  auto client = std::make_unique<testsupport::StalledHttp2Client>(port);
  camera::GetImageRequest request;
  request.set_name("color");
  client->Call("/tamo.component.camera.v1.CameraService/GetImage", request.SerializeAsString());
  return client;
}

class ImageAdmissionTest : public ::testing::Test {
 protected:
  void start(int places, bool observe = false, std::size_t budget = kUnsentAnswerBudget) {
    limit_ = std::make_unique<AdmissionLimit>(places, kLease, clock_);
    answers_ = std::make_unique<UnsentAnswers>(budget, clock_);
    admission_ = std::make_unique<ImageAdmission>(*limit_, *answers_);
    camera_.setAdmission(admission_.get());
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
    builder.RegisterService(&camera_);
    if (observe) {
      std::vector<std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface>> creators;
      creators.push_back(admission_->newCallWatcher());
      auto observer = std::make_unique<SentObserver>(*limit_);
      observer_ = observer.get();
      creators.push_back(std::move(observer));
      builder.experimental().SetInterceptorCreators(std::move(creators));
    } else {
      admission_->admit(builder);
    }
    server_ = builder.BuildAndStart();
    ASSERT_TRUE(server_);
  }

  void TearDown() override {
    stalled_.clear();
    camera_.open();
    for (auto& c : clients_) c.join();
    if (!server_) return;
    // Time moves on until the server is down, so that no call waits for a turn forever.
    std::atomic<bool> down = false;
    std::thread timePasses([&] {
      while (!down) {
        clock_.advance(kLease);
        limit_->expireLeases();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(10));
    down = true;
    timePasses.join();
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
  std::unique_ptr<UnsentAnswers> answers_;
  std::unique_ptr<ImageAdmission> admission_;
  std::unique_ptr<grpc::Server> server_;
  SentObserver* observer_ = nullptr;
  int port_ = 0;
  std::vector<std::thread> clients_;
  std::vector<std::unique_ptr<testsupport::StalledHttp2Client>> stalled_;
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
  for (int c = 0; c < kPlaces; ++c) stalled_.push_back(stalledImageCall(port_));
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

// A call that gives up while it waits for its turn leaves the queue then: it takes no place
// when one frees, and is not encoded.
struct GivingUp {
  const char* name;
  bool byDeadline;  // else the client cancels it
};

class CallsThatGiveUp : public ImageAdmissionTest,
                        public ::testing::WithParamInterface<GivingUp> {};

TEST_P(CallsThatGiveUp, LeaveTheQueueWithoutAPlaceAndAreNotEncoded) {
  start(1);
  camera_.open();
  stalled_.push_back(stalledImageCall(port_));
  ASSERT_TRUE(eventually([&] { return camera_.encoded() == 1; }));

  grpc::ClientContext context;
  context.set_deadline(
      std::chrono::system_clock::now() +
      (GetParam().byDeadline ? std::chrono::milliseconds(300) : std::chrono::milliseconds(120000)));
  std::atomic<bool> returned = false;
  grpc::Status status;
  std::thread caller([&] {
    auto stub = camera::CameraService::NewStub(grpc::CreateChannel(
        "127.0.0.1:" + std::to_string(port_), grpc::InsecureChannelCredentials()));
    camera::GetImageRequest request;
    camera::GetImageResponse response;
    status = stub->GetImage(&context, request, &response);
    returned = true;
  });
  ASSERT_TRUE(eventually([&] { return limit_->waiting() == 1; }));
  if (GetParam().byDeadline) {
    ASSERT_TRUE(eventually([&] { return returned.load(); }));
    clock_.advance(std::chrono::seconds(1));  // past its deadline, within the holder's lease
  } else {
    context.TryCancel();
  }
  const bool left = eventually([&] {
    limit_->expireLeases();
    return limit_->waiting() == 0;
  });
  caller.join();
  ASSERT_TRUE(left) << "still waiting after the client gave up";
  EXPECT_EQ(limit_->admitted(), 1);
  clock_.advance(kLease);
  limit_->expireLeases();
  EXPECT_EQ(limit_->admitted(), 0) << "the place went to a call nobody waits for";
  EXPECT_EQ(camera_.encoded(), 1);
  EXPECT_EQ(status.error_code(), GetParam().byDeadline ? grpc::StatusCode::DEADLINE_EXCEEDED
                                                       : grpc::StatusCode::CANCELLED);
}

INSTANTIATE_TEST_SUITE_P(Ways, CallsThatGiveUp,
                         ::testing::Values(GivingUp{"deadline", true}, GivingUp{"cancel", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Answers that are never read stay in memory until the server ends their calls: once they are
// past their lease and a new answer needs their room, the oldest are ended, with a status that
// says why, and only as many as needed.
TEST_F(ImageAdmissionTest, UnreadAnswersPastTheirLeaseAreEndedWhenOthersNeedTheMemory) {
  // The stand-in's answers are 4 MB and a few bytes, held twice until sent: two fit, a third
  // does not.
  constexpr std::size_t kHeld = std::size_t{8} << 20;
  const auto about = [](std::size_t held, std::size_t answers) {
    return held >= answers * kHeld && held <= answers * (kHeld + 1024);
  };
  start(4, false, 2 * kHeld + kHeld / 2);
  camera_.open();
  // One after the other, so that the first is the older answer.
  for (std::size_t c = 1; c <= 2; ++c) {
    stalled_.push_back(stalledImageCall(port_));
    ASSERT_TRUE(eventually([&] { return answers_->heldBytes() >= c * kHeld; }));
  }
  ASSERT_TRUE(about(answers_->heldBytes(), 2)) << answers_->heldBytes();

  // Within their lease, unread answers are never cut off, even beyond the budget.
  call("GetImage");
  for (auto& c : clients_) c.join();
  clients_.clear();
  ASSERT_EQ(answered_, 1) << failures();
  EXPECT_TRUE(eventually([&] { return about(answers_->heldBytes(), 2); }));
  EXPECT_FALSE(stalled_[0]->WaitForEnd(1, std::chrono::milliseconds(100)));

  clock_.advance(kLease);
  limit_->expireLeases();
  call("GetImage");
  for (auto& c : clients_) c.join();
  clients_.clear();
  EXPECT_EQ(answered_, 2) << failures();
  const std::optional<std::string> ended = stalled_[0]->WaitForEnd(1, std::chrono::seconds(30));
  ASSERT_TRUE(ended) << "the oldest unread answer was kept";
  EXPECT_NE(ended->find("its memory was needed for other calls"), std::string::npos);
  EXPECT_TRUE(eventually([&] { return about(answers_->heldBytes(), 1); }))
      << "held: " << answers_->heldBytes();
  EXPECT_FALSE(stalled_[1]->WaitForEnd(1, std::chrono::milliseconds(100)));
}

}  // namespace
