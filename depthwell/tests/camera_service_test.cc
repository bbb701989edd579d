// CameraServiceImpl in-process, on frames the store could hold but the end-to-end runs
// cannot produce on demand: an empty store, and frames of another size than start-up's.
#include "depthwell/camera_service.h"

#include <gtest/gtest.h>

#include <librealsense2/rs.hpp>

#include "depthwell/tests/image_decoding.h"
#include "depthwell/tests/simulated_scene.h"

namespace depthwell_test {
namespace {

using tamo::component::camera::v1::GetImageRequest;
using tamo::component::camera::v1::GetImageResponse;

// Builds start-up properties with equal colour and depth sizes and a depth scale of 1.
RealSenseProperties startUpProperties(int32_t width, int32_t height) {
  RealSenseProperties p;
  p.color.width = p.depth.width = width;
  p.color.height = p.depth.height = height;
  p.depthScale = 1;
  return p;
}

grpc::Status getImage(CameraServiceImpl& service, const std::string& name, const std::string& mime,
                      GetImageResponse* response) {
  GetImageRequest request;
  request.set_name(name);
  request.set_mime_type(mime);
  // Calls the handler directly, with no gRPC server and a null ServerContext.
  return service.GetImage(nullptr, &request, response);
}

TEST(CameraServiceImpl, EmptyStoreAnswersUnavailable) {
  AtomicFrameSet store;
  CameraServiceImpl service(startUpProperties(640, 480), &store, false, false);
  for (const char* name : {"color", "depth"}) {
    // Each mime type, the empty one too, gets UNAVAILABLE when the store holds no frame.
    for (const char* mime : {"image/png", "image/vnd.tamo.rgba", "image/vnd.tamo.dep", ""}) {
      GetImageResponse response;
      grpc::Status s = getImage(service, name, mime, &response);
      EXPECT_EQ(s.error_code(), grpc::StatusCode::UNAVAILABLE) << name << " " << mime;
      // A failed call leaves the response with nothing serialized.
      EXPECT_EQ(response.ByteSizeLong(), 0u);
    }
  }
}

// After a restart the camera may deliver smaller frames than at start-up: each image is
// encoded with its own size, never read past.
TEST(CameraServiceImpl, EncodesFramesWithTheirOwnSize) {
  rs2::pipeline pipeline;
  rs2::config config;
  // Stream index -1 and frame rate 0 let librealsense pick any; only the 320x240 RGB8 size and
  // format are fixed.
  config.enable_stream(RS2_STREAM_COLOR, -1, 320, 240, RS2_FORMAT_RGB8, 0);
  pipeline.start(config);
  rs2::frameset set = pipeline.wait_for_frames();
  pipeline.stop();

  AtomicFrameSet store;
  store.colorFrame = set.get_color_frame();
  ASSERT_TRUE(store.colorFrame);
  // The depth frame is a bare 3x2 array of six values, not a librealsense frame, with its size set
  // beside it.
  store.depthFrame = std::shared_ptr<uint16_t[]>(new uint16_t[6]{1, 2, 3, 4, 5, 6});
  store.depthWidth = 3;
  store.depthHeight = 2;
  // Start-up claims 1280x720, larger than either frame, so any encoding sized by start-up would
  // read past both buffers.
  CameraServiceImpl service(startUpProperties(1280, 720), &store, false, false);

  GetImageResponse color;
  ASSERT_TRUE(getImage(service, "color", "image/vnd.tamo.rgba", &color).ok());
  auto rgb = decodeRgbaRaw(color.image());
  ASSERT_TRUE(rgb);
  // The raw colour image carries the frame's 320x240 size, not the start-up size.
  EXPECT_EQ(rgb->width, 320u);
  EXPECT_EQ(rgb->height, 240u);
  EXPECT_EQ(colorSceneMismatch(*rgb), "");

  // PNG and JPEG of the small colour frame only need to succeed.
  for (const char* mime : {"image/png", "image/jpeg"}) {
    GetImageResponse r;
    ASSERT_TRUE(getImage(service, "color", mime, &r).ok()) << mime;
  }

  GetImageResponse depth;
  ASSERT_TRUE(getImage(service, "depth", "image/vnd.tamo.dep", &depth).ok());
  auto mm = decodeDepthRaw(depth.image());
  ASSERT_TRUE(mm);
  EXPECT_EQ(mm->width, 3u);
  EXPECT_EQ(mm->height, 2u);
  // The raw depth values come back in the order they were stored.
  EXPECT_EQ(mm->mm, (std::vector<uint16_t>{1, 2, 3, 4, 5, 6}));
  GetImageResponse depthPng;
  ASSERT_TRUE(getImage(service, "depth", "image/png", &depthPng).ok());
  auto fromPng = decodeDepthPng(depthPng.image());
  ASSERT_TRUE(fromPng);
  // The depth PNG decodes to the same six values as the raw form.
  EXPECT_EQ(fromPng->mm, mm->mm);
}

}  // namespace
}  // namespace depthwell_test
