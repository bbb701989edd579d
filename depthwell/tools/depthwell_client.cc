// A small command-line client of depthwell:
//   depthwell_client [--address HOST:PORT] resources
//   depthwell_client [--address HOST:PORT] image NAME MIME_TYPE OUTPUT_FILE
//   depthwell_client [--address HOST:PORT] properties NAME
#include <grpcpp/grpcpp.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "component/camera/v1/camera.grpc.pb.h"
#include "robot/v1/robot.grpc.pb.h"

namespace {

namespace camera = tamo::component::camera::v1;
namespace robot = tamo::robot::v1;

constexpr const char* kUsage =
    "usage: depthwell_client [--address HOST:PORT] resources\n"
    "       depthwell_client [--address HOST:PORT] image NAME MIME_TYPE OUTPUT_FILE\n"
    "       depthwell_client [--address HOST:PORT] properties NAME\n"
    "The address defaults to 127.0.0.1:8085.\n";

// Prints the numeric gRPC status code and its message to stderr. It returns 1, so every failed
// call exits the process the same way.
int fail(const grpc::Status& status) {
  std::cerr << "error: status " << status.error_code() << ": " << status.error_message() << "\n";
  return 1;
}

int resources(const std::shared_ptr<grpc::Channel>& channel) {
  grpc::ClientContext context;
  robot::ResourceNamesResponse response;
  // The request is empty, and a new stub is built on the shared channel for this one call. Each
  // resource prints as namespace:type:subtype/name.
  grpc::Status status =
      robot::RobotService::NewStub(channel)->ResourceNames(&context, {}, &response);
  if (!status.ok()) return fail(status);
  for (const auto& r : response.resources())
    std::cout << r.namespace_() << ":" << r.type() << ":" << r.subtype() << "/" << r.name() << "\n";
  return 0;
}

int image(const std::shared_ptr<grpc::Channel>& channel, const std::string& name,
          const std::string& mimeType, const std::string& path) {
  grpc::ClientContext context;
  camera::GetImageRequest request;
  request.set_name(name);
  request.set_mime_type(mimeType);
  camera::GetImageResponse response;
  grpc::Status status =
      camera::CameraService::NewStub(channel)->GetImage(&context, request, &response);
  if (!status.ok()) return fail(status);
  // The file is opened only after the call succeeded, so a failed call leaves an existing output
  // file untouched; trunc overwrites any earlier contents.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(response.image().data(), static_cast<std::streamsize>(response.image().size()));
  out.close();
  // This is checked after close, so a failed open, write or final flush gives the same error; the
  // file may then be empty or partial.
  if (!out) {
    std::cerr << "error: cannot write " << path << "\n";
    return 1;
  }
  std::cout << "wrote " << response.image().size() << " bytes of \"" << response.mime_type()
            << "\" to " << path << "\n";
  return 0;
}

int properties(const std::shared_ptr<grpc::Channel>& channel, const std::string& name) {
  grpc::ClientContext context;
  camera::GetPropertiesRequest request;
  request.set_name(name);
  camera::GetPropertiesResponse response;
  grpc::Status status =
      camera::CameraService::NewStub(channel)->GetProperties(&context, request, &response);
  if (!status.ok()) return fail(status);
  // DebugString prints the whole response in protobuf text format, so any field of the response
  // shows without changes here.
  std::cout << response.DebugString();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string address = "127.0.0.1:8085";
  if (args.size() >= 2 && args[0] == "--address") {
    address = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  grpc::ChannelArguments channelArgs;
  // -1 removes the receive limit entirely.
  channelArgs.SetMaxReceiveMessageSize(-1);  // raw images pass gRPC's 4 MB default
  // The connection is plaintext, without TLS. The channel connects lazily, so an unreachable
  // address shows up only as a failed call's status.
  auto channel =
      grpc::CreateCustomChannel(address, grpc::InsecureChannelCredentials(), channelArgs);

  if (args.size() == 1 && args[0] == "resources") return resources(channel);
  if (args.size() == 4 && args[0] == "image") return image(channel, args[1], args[2], args[3]);
  if (args.size() == 2 && args[0] == "properties") return properties(channel, args[1]);
  // Exit code 2 marks wrong arguments, apart from 1 for failed calls or writes.
  std::cerr << kUsage;
  return 2;
}
