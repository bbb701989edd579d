#include "depthwell/server.h"

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <thread>

#include "depthwell/camera_service.h"
#include "depthwell/robot_service.h"

void runServer(const std::string& port, const RealSenseProperties& cameraProperties,
               AtomicFrameSet* frameSet, bool disableColor, bool disableDepth) {
  // Owned here and alive until the process ends: nothing ever ends the wait below.
  RobotServiceImpl robotService;
  CameraServiceImpl cameraService(cameraProperties, frameSet, disableColor, disableDepth);

  const std::string address = "0.0.0.0:" + port;
  grpc::ServerBuilder builder;
  builder.AddListeningPort(address, grpc::InsecureServerCredentials());
  builder.RegisterService(&robotService);
  builder.RegisterService(&cameraService);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server) {
    std::cerr << "failed to listen on " << address << std::endl;
    std::cout.flush();
    std::_Exit(1);
  }
  std::cout << "listening on " << address << std::endl;
  server->Wait();
  // Wait returns only after a shutdown, which nothing requests.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}
