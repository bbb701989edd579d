#include "depthwell/image_admission.h"

#include <grpc/grpc.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "component/camera/v1/camera.pb.h"

namespace {

constexpr char kGetImage[] = "/tamo.component.camera.v1.CameraService/GetImage";

// Serializes the answer now, and frees the response's copy of the image: gRPC would keep the
// response until the call ends, beside its serialized copy, doubling what a slow client holds.
// Returns what the answer holds from here on.
std::size_t serializeOnce(grpc::experimental::InterceptorBatchMethods* methods) {
  auto* response =
      static_cast<const tamo::component::camera::v1::GetImageResponse*>(methods->GetSendMessage());
  const grpc::ByteBuffer* serialized = methods->GetSerializedSendMessage();
  // The handler's own response object, not a copy; no one reads it after the send.
  if (response)
    std::string().swap(
        *const_cast<tamo::component::camera::v1::GetImageResponse*>(response)->mutable_image());
  return serialized ? serialized->Length() : 0;
}

// gRPC creates it on the request thread before the handler and destroys it with the call,
// after the answer was sent or the call failed.
class ImageCall final : public grpc::experimental::Interceptor {
 public:
  ImageCall(ImageAdmission& admission, grpc::ServerContextBase* context)
      : admission_(admission), context_(context) {
    admission_.callStarted(context_);
  }
  ~ImageCall() override { admission_.callEnded(context_); }

  void Intercept(grpc::experimental::InterceptorBatchMethods* methods) override {
    if (methods->QueryInterceptionHookPoint(
            grpc::experimental::InterceptionHookPoints::PRE_SEND_MESSAGE)) {
      admission_.answerMade(context_, serializeOnce(methods));
    }
    methods->Proceed();
  }

 private:
  ImageAdmission& admission_;
  grpc::ServerContextBase* const context_;
};

class ImageCalls final : public grpc::experimental::ServerInterceptorFactoryInterface {
 public:
  explicit ImageCalls(ImageAdmission& admission) : admission_(admission) {}
  grpc::experimental::Interceptor* CreateServerInterceptor(
      grpc::experimental::ServerRpcInfo* info) override {
    if (std::strcmp(info->method(), kGetImage) != 0) return nullptr;
    return new ImageCall(admission_, info->server_context());
  }

 private:
  ImageAdmission& admission_;
};

constexpr char kEndedUnread[] =
    "the client took none of the image for a while and its memory was needed for other calls";

}  // namespace

ImageAdmission::ImageAdmission(AdmissionLimit& limit, UnsentAnswers& answers)
    : limit_(limit), answers_(answers) {}

grpc::Status ImageAdmission::waitForTurn(grpc::ServerContextBase* context,
                                         std::size_t answerBytes) {
  {
    std::lock_guard lock(mutex_);
    if (!calls_.contains(context)) return grpc::Status::OK;
  }
  // No deadline reads as the latest time point: then this is far beyond any wait.
  const auto timeLeft = std::chrono::duration_cast<AdmissionLimit::Duration>(
      context->deadline() - std::chrono::system_clock::now());
  const LeaseClock::TimePoint deadline = deadlineAfter(limit_.clock().now(), timeLeft);
  const std::optional<PeerAddress> peer = peerAddressOf(context->peer());
  // The encoder's buffer and the response while it encodes; its serialized copy only, once
  // the answer is made.
  const AdmissionLimit::Entered entered =
      limit_.enter({timeLeft, [context] { return context->IsCancelled(); }, 2 * answerBytes,
                    peer ? answers_.recentSendTime(*peer) : AdmissionLimit::Duration::zero()});
  switch (entered.entry) {
    case AdmissionLimit::Entry::kAdmitted:
      break;
    case AdmissionLimit::Entry::kPastDeadline:
      return grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED,
                          "deadline passed while waiting for a turn to encode");
    case AdmissionLimit::Entry::kTooLate:
      return grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED,
                          "too little time left before the deadline to send an image");
    case AdmissionLimit::Entry::kGone:
      return grpc::Status(grpc::StatusCode::CANCELLED,
                          "cancelled while waiting for a turn to encode");
  }
  {
    std::lock_guard lock(mutex_);
    Call& call = calls_[context];
    call.ticket = entered.ticket;
    call.deadline = deadline;
    call.peer = peer;
  }
  // A waiter asks less often the longer it waits; a call let in at once was never asked.
  if (context->IsCancelled())
    return grpc::Status(grpc::StatusCode::CANCELLED, "cancelled before encoding");
  return grpc::Status::OK;
}

void ImageAdmission::admit(grpc::ServerBuilder& builder) {
  std::vector<std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface>> creators;
  creators.push_back(newCallWatcher());
  builder.experimental().SetInterceptorCreators(std::move(creators));
}

std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface>
ImageAdmission::newCallWatcher() {
  return std::make_unique<ImageCalls>(*this);
}

void ImageAdmission::callStarted(grpc::ServerContextBase* context) {
  std::lock_guard lock(mutex_);
  calls_.try_emplace(context);
}

void ImageAdmission::answerMade(grpc::ServerContextBase* context, std::size_t bytes) {
  bool freed = false;
  {
    std::lock_guard lock(mutex_);
    const auto call = calls_.find(context);
    if (call == calls_.end() || !call->second.ticket || call->second.call) return;
    // Our own reference: the call can then be ended from another thread until callEnded.
    grpc_call* const c = context->c_call();
    grpc_call_ref(c);
    call->second.call = c;
    limit_.answered(*call->second.ticket);
    freed = answers_.made(
        call->second.ticket->serial, bytes, call->second.peer,
        [c] {
          grpc_call_cancel_with_status(c, GRPC_STATUS_RESOURCE_EXHAUSTED, kEndedUnread, nullptr);
        },
        call->second.deadline);
  }
  if (freed) limit_.roomFreed();
}

void ImageAdmission::callEnded(grpc::ServerContextBase* context) {
  Call call;
  {
    std::lock_guard lock(mutex_);
    const auto it = calls_.find(context);
    if (it == calls_.end()) return;
    call = it->second;
    calls_.erase(it);
  }
  if (call.ticket) {
    const bool freed = answers_.remove(call.ticket->serial);
    limit_.leave(*call.ticket);
    if (freed) limit_.roomFreed();
  }
  if (call.call) grpc_call_unref(call.call);
}

int imageAdmissionLimit() {
  const unsigned threads = std::thread::hardware_concurrency();
  return threads == 0 ? 16 : int(4 * threads);
}
