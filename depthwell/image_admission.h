#pragma once

#include <grpcpp/server_builder.h>
#include <grpcpp/support/server_interceptor.h>

#include <chrono>

#include "depthwell/admission_limit.h"

// Bounds the memory of GetImage answers by how many are encoded or held at once, whatever
// the number of clients: each GetImage call holds a place in `limit` from before its handler
// runs until its answer has been sent (the image stays in memory until then, in the response
// and in gRPC's serialized copy), or until the place's lease runs out. Calls beyond the limit
// wait for a place; none is refused. Other methods pass freely. `limit` must outlive the
// server.
class ImageAdmission final : public grpc::experimental::ServerInterceptorFactoryInterface {
 public:
  explicit ImageAdmission(AdmissionLimit& limit) : limit_(limit) {}

  grpc::experimental::Interceptor* CreateServerInterceptor(
      grpc::experimental::ServerRpcInfo* info) override;

 private:
  AdmissionLimit& limit_;
};

// Puts GetImage calls of the server that `builder` builds under `limit` (the builder's only
// interceptor).
void limitImageRequests(grpc::ServerBuilder& builder, AdmissionLimit& limit);

// The places for the server: four per hardware thread. An answer holds its place while it waits
// for its client to read it, so places must outnumber the cores: with one per thread, 64
// clients on 8 cores lost a fifth of their throughput; four peak at about 260 MB for 256
// clients at 1280x720.
int imageAdmissionLimit();

// How long an answer counts against the limit at most. A raw colour image at 1280x720 (3.7 MB)
// crosses a robot's Wi-Fi at 20 to 50 Mbit/s in 0.6 to 1.5 s after an encoding of well under
// 0.1 s, so such a transfer stays counted to its end. A client that stops reading keeps a place
// from the others no longer than this; past it, memory grows by at most the limit's number of
// images per lease.
inline constexpr std::chrono::seconds kImageLease{2};
