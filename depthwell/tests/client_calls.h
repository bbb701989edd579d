/*
 * Wraps each unary call the tests make in one function that builds a fresh stub and context on the
 * given channel, sets the deadline and returns the grpc::Status together with the response, so a
 * failed call still hands the test a status to assert on. callRaw does the same for a method path
 * given as a string with already serialized request bytes. It goes through the generic stub and
 * waits on a promise that the completion callback fulfils.
 */
#pragma once

// One-line client calls against a running server, with a deadline so a hung server fails
// the test instead of blocking it.

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "component/camera/v1/camera.grpc.pb.h"
#include "robot/v1/robot.grpc.pb.h"

namespace depthwell_test {

namespace camera = tamo::component::camera::v1;
namespace robot = tamo::robot::v1;

// The deadline is measured from the moment of the call, so a server that never answers ends the
// call with DEADLINE_EXCEEDED after 30 seconds.
inline void setDeadline(grpc::ClientContext& context) {
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
}

// Status and response travel together; the response is only worth reading when status.ok().
struct ImageAnswer {
  grpc::Status status;
  camera::GetImageResponse response;
};

inline ImageAnswer getImage(const std::shared_ptr<grpc::Channel>& channel, const std::string& name,
                            const std::string& mimeType) {
  auto stub = camera::CameraService::NewStub(channel);
  grpc::ClientContext context;
  setDeadline(context);
  camera::GetImageRequest request;
  request.set_name(name);
  request.set_mime_type(mimeType);
  ImageAnswer answer;
  answer.status = stub->GetImage(&context, request, &answer.response);
  return answer;
}

struct PropertiesAnswer {
  grpc::Status status;
  camera::GetPropertiesResponse response;
};

inline PropertiesAnswer getProperties(const std::shared_ptr<grpc::Channel>& channel,
                                      const std::string& name) {
  auto stub = camera::CameraService::NewStub(channel);
  grpc::ClientContext context;
  setDeadline(context);
  camera::GetPropertiesRequest request;
  request.set_name(name);
  PropertiesAnswer answer;
  answer.status = stub->GetProperties(&context, request, &answer.response);
  return answer;
}

struct ResourcesAnswer {
  grpc::Status status;
  robot::ResourceNamesResponse response;
};

inline ResourcesAnswer resourceNames(const std::shared_ptr<grpc::Channel>& channel) {
  auto stub = robot::RobotService::NewStub(channel);
  grpc::ClientContext context;
  setDeadline(context);
  ResourcesAnswer answer;
  answer.status = stub->ResourceNames(&context, robot::ResourceNamesRequest(), &answer.response);
  return answer;
}

// Sends raw request bytes to a method by its path; the server's answer comes back as bytes.
inline grpc::Status callRaw(const std::shared_ptr<grpc::Channel>& channel,
                            const std::string& method, const std::string& requestBytes,
                            std::string* responseBytes) {
  grpc::GenericStub stub(channel);
  grpc::ClientContext context;
  setDeadline(context);
  grpc::Slice slice(requestBytes);
  grpc::ByteBuffer request(&slice, 1);
  grpc::ByteBuffer response;
  std::promise<grpc::Status> done;
  stub.UnaryCall(&context, method, grpc::StubOptions(), &request, &response,
                 [&done](grpc::Status s) { done.set_value(std::move(s)); });
  // Blocks until the callback has run; `done` lives on this stack frame, so the wait must finish
  // before the function returns.
  grpc::Status status = done.get_future().get();
  // Bytes are gathered only on success, and a null responseBytes discards them; the slices from
  // Dump are joined in order after clearing whatever the caller left in the string.
  if (status.ok() && responseBytes != nullptr) {
    std::vector<grpc::Slice> slices;
    (void)response.Dump(&slices);
    responseBytes->clear();
    for (const auto& s : slices)
      responseBytes->append(reinterpret_cast<const char*>(s.begin()), s.size());
  }
  return status;
}

}  // namespace depthwell_test
