#include "depthwell/image_admission.h"

#include <grpc/grpc.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "component/camera/v1/camera.pb.h"

namespace {

constexpr char kGetImage[] = "/tamo.component.camera.v1.CameraService/GetImage";

// Read without serializing it here: an answer serialized by an interceptor would no longer
// pass the interceptors' hook after its send.
std::size_t answerSize(grpc::experimental::InterceptorBatchMethods* methods) {
  if (const void* message = methods->GetSendMessage())
    return static_cast<const tamo::component::camera::v1::GetImageResponse*>(message)
        ->ByteSizeLong();
  const grpc::ByteBuffer* serialized = methods->GetSerializedSendMessage();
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
      // Until the send ends, the handler's response and gRPC's serialized copy are both held.
      admission_.answerMade(context_, 2 * answerSize(methods));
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
    "the image was not read within its lease and its memory was needed for other calls";

}  // namespace

ImageAdmission::ImageAdmission(AdmissionLimit& limit, UnsentAnswers& answers)
    : limit_(limit), answers_(answers) {}

grpc::Status ImageAdmission::waitForTurn(grpc::ServerContextBase* context) {
  {
    std::lock_guard lock(mutex_);
    if (!calls_.contains(context)) return grpc::Status::OK;
  }
  // No deadline reads as the latest time point: then this is far beyond any wait.
  const auto timeLeft = std::chrono::duration_cast<AdmissionLimit::Duration>(
      context->deadline() - std::chrono::system_clock::now());
  const AdmissionLimit::Entered entered =
      limit_.enter(timeLeft, [context] { return context->IsCancelled(); });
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
  // A call admitted at once was never asked.
  if (context->IsCancelled()) {
    limit_.leave(entered.ticket);
    return grpc::Status(grpc::StatusCode::CANCELLED, "cancelled before encoding");
  }
  std::lock_guard lock(mutex_);
  calls_[context].ticket = entered.ticket;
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
  std::lock_guard lock(mutex_);
  const auto call = calls_.find(context);
  if (call == calls_.end() || !call->second.ticket || call->second.call) return;
  // Our own reference: the call can then be ended from another thread until callEnded.
  grpc_call* const c = context->c_call();
  grpc_call_ref(c);
  call->second.call = c;
  answers_.add(*call->second.ticket, bytes, [c] {
    grpc_call_cancel_with_status(c, GRPC_STATUS_RESOURCE_EXHAUSTED, kEndedUnread, nullptr);
  });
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
    answers_.remove(*call.ticket);
    limit_.leave(*call.ticket);
  }
  if (call.call) grpc_call_unref(call.call);
}

int imageAdmissionLimit() {
  const unsigned threads = std::thread::hardware_concurrency();
  return threads == 0 ? 16 : int(4 * threads);
}
