#include "depthwell/camera_service.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <utility>

#include "depthwell/debug.h"
#include "depthwell/image_response.h"

namespace {

using tamo::component::camera::v1::GetImageRequest;
using tamo::component::camera::v1::GetImageResponse;
using tamo::component::camera::v1::GetPropertiesRequest;
using tamo::component::camera::v1::GetPropertiesResponse;
using Clock = std::chrono::system_clock;

// The newest frames as one request sees them: its own references, taken under the store's
// mutex and dropped when the request ends.
struct FrameRefs {
  rs2::frame color;
  std::shared_ptr<uint16_t[]> depth;
  int32_t depthWidth = 0;
  int32_t depthHeight = 0;
};

FrameRefs takeNewest(AtomicFrameSet& store) {
  std::lock_guard lock(store.frameMutex);
  return {store.colorFrame, store.depthFrame, store.depthWidth, store.depthHeight};
}

// The colour image is encoded with the size of the frame itself: after a pipeline restart it
// may differ from the start-up size, and the encoders must never read past the pixels.
grpc::Status colorImage(const rs2::frame& frame, const std::string& mimeType,
                        GetImageResponse* response) {
  if (!frame || !frame.is<rs2::video_frame>())
    return grpc::Status(grpc::StatusCode::UNAVAILABLE, "no color frame available");
  auto video = frame.as<rs2::video_frame>();
  const int32_t width = video.get_width();
  const int32_t height = video.get_height();
  const auto* pixels = static_cast<const uint8_t*>(frame.get_data());
  if (width <= 0 || height <= 0 || video.get_stride_in_bytes() != width * 3 ||
      static_cast<int64_t>(frame.get_data_size()) < int64_t{width} * height * 3)
    return grpc::Status(grpc::StatusCode::UNAVAILABLE, "color frame is not packed RGB");

  if (mimeType == "image/png" || mimeType == "image/png+lazy")
    return encodeColorPNGToResponse(response, pixels, width, height);
  if (mimeType == "image/vnd.tamo.rgba")
    return encodeColorRAWToResponse(response, pixels, static_cast<uint32_t>(width),
                                    static_cast<uint32_t>(height));
  return encodeJPEGToResponse(response, pixels, width, height);
}

grpc::Status depthImage(const FrameRefs& refs, const std::string& mimeType,
                        GetImageResponse* response) {
  if (!refs.depth || refs.depthWidth <= 0 || refs.depthHeight <= 0)
    return grpc::Status(grpc::StatusCode::UNAVAILABLE, "no depth image available");
  const auto* samples = reinterpret_cast<const uint8_t*>(refs.depth.get());
  const auto width = static_cast<uint32_t>(refs.depthWidth);
  const auto height = static_cast<uint32_t>(refs.depthHeight);
  if (mimeType == "image/vnd.tamo.dep")
    return encodeDepthRAWToResponse(response, samples, width, height);
  return encodeDepthPNGToResponse(response, samples, width, height);
}

// What the answer will hold at most (a JPEG well below), from the start-up size: the room
// taken before the frames are; the answer made counts as it is.
std::size_t answerBytesBound(const StreamProperties& stream, bool color,
                             const std::string& mimeType) {
  const std::size_t pixels = std::size_t(std::max(stream.width, 0)) * std::max(stream.height, 0);
  if (!color) return 64 + pixels * 2;
  if (mimeType == "image/vnd.tamo.rgba") return 64 + pixels * 4;
  if (mimeType == "image/png" || mimeType == "image/png+lazy") return 64 + pixels * 3;
  return 64 + pixels;
}

void fillStream(const StreamProperties& stream, bool supportsPcd, GetPropertiesResponse* response) {
  response->set_supports_pcd(supportsPcd);
  auto* intrinsics = response->mutable_intrinsic_parameters();
  intrinsics->set_width_px(static_cast<uint32_t>(stream.width));
  intrinsics->set_height_px(static_cast<uint32_t>(stream.height));
  intrinsics->set_focal_x_px(stream.fx);
  intrinsics->set_focal_y_px(stream.fy);
  intrinsics->set_center_x_px(stream.ppx);
  intrinsics->set_center_y_px(stream.ppy);
  auto* distortion = response->mutable_distortion_parameters();
  distortion->set_model(stream.distortionModel);
  for (double c : stream.distortionCoeffs) distortion->add_parameters(c);
}

}  // namespace

CameraServiceImpl::CameraServiceImpl(RealSenseProperties cameraProperties, AtomicFrameSet* frameSet,
                                     bool disableColor, bool disableDepth,
                                     ImageAdmission* admission)
    : cameraProperties(std::move(cameraProperties)),
      frameSet(frameSet),
      disableColor(disableColor),
      disableDepth(disableDepth),
      admission_(admission) {}

grpc::Status CameraServiceImpl::GetImage(grpc::ServerContext* context,
                                         const GetImageRequest* request,
                                         GetImageResponse* response) {
  const std::string name = request->name();
  const std::string mimeType = request->mime_type();

  // Name first, then the disable flag, then the MIME type.
  const bool color = name == "color";
  const bool depth = name == "depth";
  if (color && disableColor)
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "color disabled");
  if (depth && disableDepth)
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "depth disabled");
  // A call that gave up while it waited is not encoded; the frames are taken after the wait,
  // so that the answer is the newest at its turn.
  if ((color || depth) && admission_ && context) {
    const StreamProperties& stream = color ? cameraProperties.color : cameraProperties.depth;
    grpc::Status turn = admission_->waitForTurn(context, answerBytesBound(stream, color, mimeType));
    if (!turn.ok()) return turn;
  }

  const auto start = Clock::now();
  const FrameRefs refs = takeNewest(*frameSet);
  grpc::Status status = grpc::Status::OK;
  if (color) {
    status = colorImage(refs.color, mimeType, response);
  } else if (depth) {
    status = depthImage(refs, mimeType, response);
  }

  if (DEBUG) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count() /
        1000000;
    // One write, so that lines of concurrent requests do not interleave.
    std::cout << "[GetImage]  total:           " + std::to_string(ms) + "ms\n";
  }
  return status;
}

// Answers the properties captured at start-up; the disable flags are not consulted.
grpc::Status CameraServiceImpl::GetProperties(grpc::ServerContext*,
                                              const GetPropertiesRequest* request,
                                              GetPropertiesResponse* response) {
  response->mutable_intrinsic_parameters();
  response->mutable_distortion_parameters();
  if (request->name() == "color") {
    fillStream(cameraProperties.color, false, response);
  } else if (request->name() == "depth") {
    fillStream(cameraProperties.depth, true, response);
  }
  return grpc::Status::OK;
}
