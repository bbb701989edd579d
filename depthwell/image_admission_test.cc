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
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "component/camera/v1/camera.grpc.pb.h"
#include "depthwell/tests/admission_test_support.h"
#include "depthwell/unsent_answers.h"
#include "testsupport/free_port.h"
#include "testsupport/stalled_http2_client.h"
#include "testsupport/throttled_link.h"

namespace {

namespace camera = tamo::component::camera::v1;
using namespace std::chrono_literals;

constexpr std::size_t kImageBytes = std::size_t{4} << 20;
// What an answer holds at most once made: the serialized image only.
constexpr std::size_t kAnswer = kImageBytes + 1024;

constexpr char kNoKernelView[] =
    "neither sock_diag nor TCP_INFO answers here (qemu's user-mode emulation), so what a client "
    "took cannot be read";

class GatedCamera final : public camera::CameraService::Service {
 public:
  grpc::Status GetImage(grpc::ServerContext* context, const camera::GetImageRequest*,
                        camera::GetImageResponse* response) override {
    if (admission_) {
      grpc::Status turn = admission_->waitForTurn(context, kImageBytes);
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
    response->set_image(std::string(kImageBytes, 'x'));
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

// Records a value at a hook of every call, after the admission saw it: how many places are
// held, or what answers hold, when an answer has just been made.
class HookObserver final : public grpc::experimental::ServerInterceptorFactoryInterface {
 public:
  HookObserver(grpc::experimental::InterceptionHookPoints hook, std::function<std::size_t()> probe)
      : hook_(hook), probe_(std::move(probe)) {}
  grpc::experimental::Interceptor* CreateServerInterceptor(
      grpc::experimental::ServerRpcInfo*) override {
    return new Observe(*this);
  }
  std::vector<std::size_t> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  class Observe final : public grpc::experimental::Interceptor {
   public:
    explicit Observe(HookObserver& owner) : owner_(owner) {}
    void Intercept(grpc::experimental::InterceptorBatchMethods* methods) override {
      if (methods->QueryInterceptionHookPoint(owner_.hook_)) {
        std::lock_guard lock(owner_.mutex_);
        owner_.seen_.push_back(owner_.probe_());
      }
      methods->Proceed();
    }

   private:
    HookObserver& owner_;
  };

  const grpc::experimental::InterceptionHookPoints hook_;
  const std::function<std::size_t()> probe_;
  std::mutex mutex_;
  std::vector<std::size_t> seen_;
};

// A client that asks for an image and never reads it (by default it grants no window; with
// one, its process froze); closing it ends the call.
std::unique_ptr<testsupport::StalledHttp2Client> stalledImageCall(int port,
                                                                  std::uint32_t window = 0) {
  auto client = std::make_unique<testsupport::StalledHttp2Client>(port, window);
  camera::GetImageRequest request;
  request.set_name("color");
  client->Call("/tamo.component.camera.v1.CameraService/GetImage", request.SerializeAsString());
  return client;
}

class ImageAdmissionTest : public ::testing::Test {
 protected:
  enum class Observe { kNothing, kPlacesWhenMade, kHeldWhenMade };

  // `sockDiag` false: as where the kernel refuses netlink sockets.
  void start(int places, Observe observe = Observe::kNothing,
             std::size_t budget = kUnsentAnswerBudget, bool sockDiag = true) {
    port_ = testsupport::FreePort();
    ASSERT_NE(port_, 0);
    connections_ = std::make_unique<KernelTcpConnections>(port_, sockDiag);
    answers_ = std::make_unique<UnsentAnswers>(budget, clock_, connections_.get());
    limit_ = std::make_unique<AdmissionLimit>(places, kLease, clock_, answers_.get());
    admission_ = std::make_unique<ImageAdmission>(*limit_, *answers_);
    camera_.setAdmission(admission_.get());
    grpc::ServerBuilder builder;
    builder.AddListeningPort("0.0.0.0:" + std::to_string(port_), grpc::InsecureServerCredentials());
    builder.RegisterService(&camera_);
    if (observe != Observe::kNothing) {
      std::vector<std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface>> creators;
      creators.push_back(admission_->newCallWatcher());
      auto observer = std::make_unique<HookObserver>(
          grpc::experimental::InterceptionHookPoints::PRE_SEND_MESSAGE, [this, observe] {
            return observe == Observe::kPlacesWhenMade ? std::size_t(limit_->admitted())
                                                       : answers_->heldBytes();
          });
      observer_ = observer.get();
      creators.push_back(std::move(observer));
      builder.experimental().SetInterceptorCreators(std::move(creators));
    } else {
      admission_->admit(builder);
    }
    server_ = builder.BuildAndStart();
    ASSERT_TRUE(server_) << "port " << port_ << " was taken meanwhile";
  }

  // Time passes for the admission: by `step` on its clock, with the progress of every client
  // read before and after; then whoever waits is let in if it now may.
  void pass(std::chrono::nanoseconds step) {
    answers_->watch();
    std::this_thread::sleep_for(300ms);
    clock_.advance(step);
    answers_->watch();
    limit_->expireLeases();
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

  // A client of its own (a connection of its own) that calls `method` once in a thread, with
  // `deadline`; through `link` when given, with the small windows of a thin link.
  void call(const char* method, std::chrono::seconds deadline = 120s,
            const testsupport::ThrottledLink* link = nullptr) {
    clients_.emplace_back([this, method, deadline, link] {
      grpc::ChannelArguments args;
      args.SetMaxReceiveMessageSize(-1);
      args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
      if (link) {
        args.SetInt(GRPC_ARG_HTTP2_BDP_PROBE, 0);
        args.SetInt(GRPC_ARG_HTTP2_STREAM_LOOKAHEAD_BYTES, 64 * 1024);
      }
      auto stub = camera::CameraService::NewStub(
          grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(link ? link->port() : port_),
                                    grpc::InsecureChannelCredentials(), args));
      grpc::ClientContext context;
      context.set_deadline(std::chrono::system_clock::now() + deadline);
      // gRPC 1.51 may fail a good connect: a contended lock between connect() and its errno
      // check can overwrite errno (ENOENT). Waiting for ready retries it instead of failing.
      context.set_wait_for_ready(true);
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
  std::unique_ptr<KernelTcpConnections> connections_;
  HookObserver* observer_ = nullptr;
  int port_ = 0;
  std::vector<std::thread> clients_;
  std::vector<std::unique_ptr<testsupport::StalledHttp2Client>> stalled_;
  std::atomic<int> answered_ = 0;
  std::mutex failuresMutex_;
  std::string failures_;

  bool kernelCanBeAsked() const {
    return connections_->source() != KernelTcpConnections::Source::kNone;
  }

  // Whether the answers hold `answers` images, and no reservation.
  bool holds(std::size_t answers) const {
    const std::size_t held = answers_->heldBytes();
    return held >= answers * kImageBytes && held <= answers * kAnswer;
  }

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

// The answer stays in memory until it has been sent: the place is not given back when the
// answer is made, but when its call ends.
TEST_F(ImageAdmissionTest, APlaceIsHeldUntilTheAnswerIsSent) {
  start(1, Observe::kPlacesWhenMade);
  camera_.open();
  call("GetImage");
  for (auto& c : clients_) c.join();
  clients_.clear();
  EXPECT_EQ(answered_, 1);
  ASSERT_TRUE(eventually([&] { return !observer_->seen().empty(); }));
  EXPECT_EQ(observer_->seen(), std::vector<std::size_t>{1});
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

// A client on a thin link keeps taking its answer, slowly: when room is wanted, only calls
// whose clients took nothing are ended, with a status that says why, and the reader gets its
// image however long it takes.
TEST_F(ImageAdmissionTest, AReaderOnAThinLinkIsNotEndedWhileStalledCallsAre) {
  start(4, Observe::kNothing, 2 * kAnswer + kImageBytes);
  if (!kernelCanBeAsked()) GTEST_SKIP() << kNoKernelView;
  camera_.open();
  // 4 MB at 1 MB/s: the reader takes about four seconds, past any lease.
  testsupport::ThrottledLink link(port_, 1 << 20);
  call("GetImage", 120s, &link);
  ASSERT_TRUE(eventually([&] { return holds(1); }));
  stalled_.push_back(stalledImageCall(port_));
  ASSERT_TRUE(eventually([&] { return holds(2); }));

  // No room for a third answer until a stalled one is ended and its call is over.
  call("GetImage");
  ASSERT_TRUE(eventually([&] { return limit_->waiting() == 1; }));
  pass(UnsentAnswers::kStallTime);
  for (auto& c : clients_) c.join();
  clients_.clear();
  EXPECT_EQ(answered_, 2) << failures();
  const std::optional<std::string> ended = stalled_[0]->WaitForEnd(1, 30s);
  ASSERT_TRUE(ended) << "the stalled call was kept";
  EXPECT_NE(ended->find("its memory was needed for other calls"), std::string::npos);
  EXPECT_TRUE(eventually([&] { return answers_->heldBytes() == 0; }))
      << "held: " << answers_->heldBytes();
}

// How long others take to read their answers is no part of what a waiter needs before its
// deadline: a call with a short deadline behind slow readers is answered.
TEST_F(ImageAdmissionTest, AShortDeadlineBesideSlowReadersIsAdmitted) {
  start(1);
  camera_.open();
  testsupport::ThrottledLink link(port_, 8 << 20);
  // Readers whose calls last 1.5 s each, on the admission's clock.
  for (int reader = 1; reader <= 3; ++reader) {
    call("GetImage", 120s, &link);
    ASSERT_TRUE(eventually([&] { return holds(1); }));
    clock_.advance(1500ms);
    ASSERT_TRUE(eventually([&] { return answered_ == reader; })) << failures();
  }
  for (auto& c : clients_) c.join();
  clients_.clear();
  // One more holds the only place; behind it, a call with 3 s left when its turn comes.
  stalled_.push_back(stalledImageCall(port_));
  ASSERT_TRUE(eventually([&] { return holds(1); }));
  call("GetImage", 5s);
  ASSERT_TRUE(eventually([&] { return limit_->waiting() == 1; }));
  clock_.advance(kLease);
  limit_->expireLeases();
  for (auto& c : clients_) c.join();
  clients_.clear();
  EXPECT_EQ(answered_, 4) << failures();
}

// A client whose process froze leaves its answer in the server's buffers and the kernel's;
// ending its call frees nothing until the call is over. The answer counts until then, and a
// new answer waits for room rather than pass the budget. Its connection is reset, which drops
// what the kernel holds for it at once; the same where the kernel refuses netlink sockets.
class FrozenClients : public ImageAdmissionTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FrozenClients, AreEndedAndResetAndTheirAnswersCountUntilFreed) {
  const std::size_t budget = 2 * kAnswer + kImageBytes;
  start(4, Observe::kHeldWhenMade, budget, GetParam());
  if (!kernelCanBeAsked()) GTEST_SKIP() << kNoKernelView;
  camera_.open();
  for (std::size_t c = 1; c <= 2; ++c) {
    stalled_.push_back(stalledImageCall(port_, 0x7fffffff));
    ASSERT_TRUE(eventually([&] { return holds(c); }));
  }
  call("GetImage");
  ASSERT_TRUE(eventually([&] { return limit_->waiting() == 1; }));
  // The frozen clients' kernels take bytes until their buffers are full; then nothing moves.
  ASSERT_TRUE(eventually([&] {
    const auto before = connections_->sample();
    std::this_thread::sleep_for(200ms);
    const auto after = connections_->sample();
    if (!before || !after) return false;
    for (const auto& [peer, state] : *after)
      if (state.holdsData && before->at(peer).bytesAcked != state.bytesAcked) return false;
    return true;
  }));
  pass(UnsentAnswers::kStallTime);
  for (auto& c : clients_) c.join();
  clients_.clear();
  EXPECT_EQ(answered_, 1) << failures();
  const std::vector<std::size_t> held = observer_->seen();
  ASSERT_EQ(held.size(), 3u);
  for (std::size_t bytes : held) EXPECT_LE(bytes, budget) << "an answer passed the budget";
  // The first frozen client's connection was reset, which is what freed its answer.
  EXPECT_TRUE(stalled_[0]->WaitForReset(60s)) << "its connection was not reset";
  EXPECT_TRUE(eventually([&] { return holds(1); })) << "held: " << answers_->heldBytes();
}

INSTANTIATE_TEST_SUITE_P(Kernel, FrozenClients, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "sock_diag" : "netlink_refused");
});

// The streams of one connection share what it takes: a stream that reads keeps no unread
// stream of the same connection alive, once the unread answer is older than it takes at two
// thirds of the floor. The reading stream gets its answer, and the connection is not reset.
TEST_F(ImageAdmissionTest, UnreadStreamsBesideAMovingStreamAreEndedWhenRoomIsWanted) {
  start(4, Observe::kNothing, 2 * kAnswer + kImageBytes);
  if (!kernelCanBeAsked()) GTEST_SKIP() << kNoKernelView;
  camera_.open();
  // One connection whose calls get no window to answer in but what it grants one of them.
  testsupport::StalledHttp2Client shared(port_);
  camera::GetImageRequest request;
  const std::string path = "/tamo.component.camera.v1.CameraService/GetImage";
  const std::uint32_t unread = shared.Call(path, request.SerializeAsString());
  ASSERT_TRUE(eventually([&] { return holds(1); }));
  answers_->watch();
  // The unread answer takes 96 s at 128 KB per 3 s; with the stall time, 99 s. The kernel is
  // read at 88 s and 97 s, so that what the connection takes next is its pace of late.
  clock_.advance(88s);
  answers_->watch();
  clock_.advance(9s);
  answers_->watch();
  const std::uint32_t reading = shared.Call(path, request.SerializeAsString());
  ASSERT_TRUE(eventually([&] { return holds(2); }));
  // The reading stream takes its answer in pieces, at most 1.6 MB/s, all along.
  std::atomic<std::uint64_t> got = 0;
  std::optional<std::string> end;
  // Stopped and joined also when an assertion returns early.
  std::jthread reader([&](std::stop_token stopping) {
    std::uint64_t bytes = 0;
    while (!stopping.stop_requested() && !(end = shared.WaitForEnd(reading, 0ms))) {
      shared.Grant(reading, 32 * 1024);
      shared.Drain(20ms, &bytes);
      got = bytes;
    }
  });
  ASSERT_TRUE(eventually([&] { return got >= (std::uint64_t{1} << 20); }));
  clock_.advance(1s);
  answers_->watch();
  call("GetImage");
  ASSERT_TRUE(eventually([&] { return limit_->waiting() == 1; }));
  EXPECT_EQ(answered_, 0) << "the unread answer was ended before the floor allows";

  pass(UnsentAnswers::kStallTime);
  EXPECT_TRUE(eventually([&] { return answered_ == 1; }))
      << "the moving stream kept the unread one alive\n"
      << failures();
  reader.join();
  ASSERT_TRUE(end) << "the reading stream got no end";
  EXPECT_EQ(end->find("its memory was needed"), std::string::npos) << "the reader was ended";
  EXPECT_GT(got, kImageBytes) << "the reader did not get its whole answer";
  const std::optional<std::string> ended = shared.WaitForEnd(unread, 30s);
  ASSERT_TRUE(ended) << "the unread call was kept";
  EXPECT_NE(ended->find("its memory was needed for other calls"), std::string::npos);
}

// However a call with a made answer ends, its answer stops counting and its place is free;
// a count that stayed would shut out later calls for good.
enum class Ending { kRead, kCancelled, kDeadline, kClosed, kReset, kServerEnded };

struct EndingCase {
  const char* name;
  Ending ending;
};

class AnswersOfEndedCalls : public ImageAdmissionTest,
                            public ::testing::WithParamInterface<EndingCase> {};

TEST_P(AnswersOfEndedCalls, NoLongerCount) {
  start(4);
  camera_.open();
  const Ending ending = GetParam().ending;
  std::unique_ptr<testsupport::StalledHttp2Client> client;
  std::uint32_t stream = 0;
  if (ending == Ending::kRead) {
    call("GetImage");
    for (auto& c : clients_) c.join();
    clients_.clear();
    ASSERT_EQ(answered_, 1) << failures();
  } else {
    // An answer made and never sent: the client grants no window.
    client = std::make_unique<testsupport::StalledHttp2Client>(port_);
    camera::GetImageRequest request;
    stream = client->Call(
        "/tamo.component.camera.v1.CameraService/GetImage", request.SerializeAsString(),
        ending == Ending::kDeadline ? std::optional<std::chrono::milliseconds>(1000ms)
                                    : std::nullopt);
    ASSERT_TRUE(eventually([&] { return holds(1); }));
  }
  switch (ending) {
    case Ending::kRead:
    case Ending::kDeadline:
      break;
    case Ending::kCancelled:
      client->Cancel(stream);
      break;
    case Ending::kClosed:
      client.reset();
      break;
    case Ending::kReset:
      client->ResetConnection();
      break;
    case Ending::kServerEnded:
      server_->Shutdown(std::chrono::system_clock::now() + 1s);
      server_.reset();
      break;
  }
  EXPECT_TRUE(eventually([&] { return answers_->heldBytes() == 0; }))
      << "held: " << answers_->heldBytes();
  EXPECT_TRUE(eventually([&] { return limit_->admitted() == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Ways, AnswersOfEndedCalls,
                         ::testing::Values(EndingCase{"read", Ending::kRead},
                                           EndingCase{"cancelled", Ending::kCancelled},
                                           EndingCase{"deadline", Ending::kDeadline},
                                           EndingCase{"closed", Ending::kClosed},
                                           EndingCase{"reset", Ending::kReset},
                                           EndingCase{"server_ended", Ending::kServerEnded}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
