#include <chrono>
#include <cstdlib>
#include <iostream>
#include <librealsense2/rs.hpp>
#include <optional>
#include <thread>
#include <tuple>

#include "depthwell/admission_limit.h"
#include "depthwell/allocator_tuning.h"
#include "depthwell/atomic_frame_set.h"
#include "depthwell/command_line.h"
#include "depthwell/debug.h"
#include "depthwell/device_properties.h"
#include "depthwell/device_reconnect.h"
#include "depthwell/frame_loop_start.h"
#include "depthwell/heap_trimmer.h"
#include "depthwell/image_admission.h"
#include "depthwell/realsense_properties.h"
#include "depthwell/server.h"
#include "depthwell/start_pipeline.h"
#include "depthwell/tcp_connections.h"
#include "depthwell/unsent_answers.h"
#include "fastpng/fpng.h"

int main(int argc, char** argv) {
  keepImageBuffersInHeap();
  fpng::fpng_init();
  std::cout << "Depthwell" << std::endl;

  CommandLine commandLine;
  if (auto status = parseCommandLine(argc, argv, commandLine)) return *status;
  DEBUG = commandLine.debug;

  DeviceProperties props;
  props.colorWidth = commandLine.colorWidth;
  props.colorHeight = commandLine.colorHeight;
  props.disableColor = commandLine.disableColor;
  props.depthWidth = commandLine.depthWidth;
  props.depthHeight = commandLine.depthHeight;
  props.disableDepth = commandLine.disableDepth;

  // Creating the context can fail as well as the start; both end start-up the same way.
  std::optional<rs2::pipeline> pipeline;
  RealSenseProperties realsenseProps;
  try {
    pipeline.emplace();
    std::tie(*pipeline, realsenseProps) = startPipeline(props);
  } catch (const std::exception& e) {
    std::cout << "caught exception: \"" << e.what() << "\"" << std::endl;
    return 1;
  }

  // Neither joined nor detached: main never returns.
  StartedFrameLoop loop = startFrameLoop(*pipeline, latestFrames, props, realsenseProps.depthScale);

  // Restarts the pipeline when a camera is attached; the context is kept for the rest of
  // the process, and the library owns the handler from now on.
  std::optional<rs2::context> reconnectContext;
  try {
    reconnectContext.emplace();
    registerDeviceReconnect(*reconnectContext, props, *pipeline, latestFrames);
  } catch (const std::exception& e) {
    std::cout << "caught exception: \"" << e.what() << "\"" << std::endl;
    // The frame loop runs on: no static destructors under its feet.
    std::_Exit(1);
  }

  // Lives as long as the process: runServer never returns, and an exit elsewhere runs no
  // destructor of main's locals under the trimmer's feet.
  KernelTcpConnections connections(std::atoi(commandLine.port.c_str()));
  if (connections.source() == KernelTcpConnections::Source::kNone) std::cerr << kNoProgressNote;
  UnsentAnswers unsentAnswers(kUnsentAnswerBudget, steadyLeaseClock(), &connections);
  AdmissionLimit imageRequests(imageAdmissionLimit(), kImageLease, steadyLeaseClock(),
                               &unsentAnswers);
  ImageAdmission admission(imageRequests, unsentAnswers);
  startHeapTrimmer(imageRequests, unsentAnswers);
  startAnswerWatch(unsentAnswers);
  runServer(commandLine.port, realsenseProps, &latestFrames, props.disableColor, props.disableDepth,
            admission);
}
