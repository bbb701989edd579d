#include "depthwell/server.h"

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <thread>

#include "depthwell/camera_service.h"
#include "depthwell/image_admission.h"
#include "depthwell/robot_service.h"

namespace {

// gRPC reads more than a port number in the port text ("http" is 80, "" is 443, 65537 wraps
// to 1), so only the plain decimal form of 0 to 65535 is handed to it.
bool isPortNumber(const std::string& text) {
  if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0')) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + unsigned(c - '0');
  }
  return value <= 65535;
}

[[noreturn]] void failToListen(const std::string& address) {
  std::cerr << "failed to listen on " << address << std::endl;
  std::cout.flush();
  std::_Exit(1);
}

}  // namespace

void runServer(const std::string& port, const RealSenseProperties& cameraProperties,
               AtomicFrameSet* frameSet, bool disableColor, bool disableDepth,
               ImageAdmission& admission) {
  // Owned here and alive until the process ends: nothing ever ends the wait below.
  RobotServiceImpl robotService;
  CameraServiceImpl cameraService(cameraProperties, frameSet, disableColor, disableDepth,
                                  &admission);

  const std::string address = "0.0.0.0:" + port;
  if (!isPortNumber(port)) failToListen(address);
  grpc::ServerBuilder builder;
  // gRPC shares a port with any other process that also asks for SO_REUSEPORT (another
  // gRPC server); the kernel would then split the clients between the two.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  builder.AddListeningPort(address, grpc::InsecureServerCredentials());
  builder.RegisterService(&robotService);
  builder.RegisterService(&cameraService);
  admission.admit(builder);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server) failToListen(address);
  std::cout << "listening on " << address << std::endl;
  server->Wait();
  // Wait returns only after a shutdown, which nothing requests.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}
