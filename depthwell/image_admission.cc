#include "depthwell/image_admission.h"

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr char kGetImage[] = "/tamo.component.camera.v1.CameraService/GetImage";

// gRPC creates it on the request thread before the handler and destroys it with the call,
// after the answer was sent: the place is held that long, or for its lease.
class HoldPlace final : public grpc::experimental::Interceptor {
 public:
  explicit HoldPlace(AdmissionLimit& limit) : admitted_(limit) {}
  void Intercept(grpc::experimental::InterceptorBatchMethods* methods) override {
    methods->Proceed();
  }

 private:
  Admitted admitted_;
};

}  // namespace

grpc::experimental::Interceptor* ImageAdmission::CreateServerInterceptor(
    grpc::experimental::ServerRpcInfo* info) {
  if (std::strcmp(info->method(), kGetImage) != 0) return nullptr;
  return new HoldPlace(limit_);
}

void limitImageRequests(grpc::ServerBuilder& builder, AdmissionLimit& limit) {
  std::vector<std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface>> creators;
  creators.push_back(std::make_unique<ImageAdmission>(limit));
  builder.experimental().SetInterceptorCreators(std::move(creators));
}

int imageAdmissionLimit() {
  const unsigned threads = std::thread::hardware_concurrency();
  return threads == 0 ? 16 : int(4 * threads);
}
