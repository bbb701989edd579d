/*
 * Checks what startPipeline reports for a simulated camera, and what getDepthScale returns. The
 * simulator's own profiles give the expected intrinsics. Every test resets the simulator before
 * and after it runs, so a device list set by one test never reaches the next. Each pipeline is
 * stopped before the test ends.
 */
#include "depthwell/start_pipeline.h"

#include <gtest/gtest.h>

#include <tuple>

#include "realsense_sim/control.h"

namespace {

class StartPipeline : public testing::Test {
 protected:
  // Each test starts from the simulator's default device set.
  void SetUp() override { rs_sim::command("reset"); }
  void TearDown() override { rs_sim::command("reset"); }
};

// Looks up the intrinsics of the first profile of `stream` with this size on the first device, to
// set against what startPipeline reported; it throws when no sensor offers that profile.
rs2_intrinsics profileIntrinsics(rs2_stream stream, int width, int height) {
  rs2::context ctx;
  for (auto& sensor : ctx.query_devices()[0].query_sensors())
    for (auto& p : sensor.get_stream_profiles()) {
      // Every profile is cast to a video profile; the match needs its width and height.
      auto v = p.as<rs2::video_stream_profile>();
      if (p.stream_type() == stream && v.width() == width && v.height() == height)
        return v.get_intrinsics();
    }
  throw std::runtime_error("no such profile");
}

TEST_F(StartPipeline, AlignedDepthKeepsItsOwnIntrinsicsWithTheColourSize) {
  DeviceProperties props;
  props.colorWidth = 1280;
  props.colorHeight = 720;
  props.depthWidth = 848;
  props.depthHeight = 480;
  // Colour and depth are asked for at different sizes, so the depth stream's reported size shows
  // whether alignment to colour took place.
  auto [pipeline, rs] = startPipeline(props);
  pipeline.stop();

  rs2_intrinsics color = profileIntrinsics(RS2_STREAM_COLOR, 1280, 720);
  rs2_intrinsics depth = profileIntrinsics(RS2_STREAM_DEPTH, 848, 480);
  EXPECT_EQ(rs.color.width, 1280);
  EXPECT_EQ(rs.color.height, 720);
  EXPECT_EQ(rs.color.fx, color.fx);
  EXPECT_EQ(rs.color.fy, color.fy);
  EXPECT_EQ(rs.color.ppx, color.ppx);
  EXPECT_EQ(rs.color.ppy, color.ppy);
  EXPECT_EQ(rs.color.distortionModel, "brown_conrady");  // the camera reports inverse Brown-Conrady
  for (int i = 0; i < 5; ++i) EXPECT_EQ(rs.color.distortionCoeffs[i], double(color.coeffs[i]));

  // Depth reports the colour frame's size but keeps the focal lengths, principal point and
  // coefficients of its own 848x480 profile.
  EXPECT_EQ(rs.depth.width, 1280);
  EXPECT_EQ(rs.depth.height, 720);
  EXPECT_EQ(rs.depth.fx, depth.fx);
  EXPECT_EQ(rs.depth.fy, depth.fy);
  EXPECT_EQ(rs.depth.ppx, depth.ppx);
  EXPECT_EQ(rs.depth.ppy, depth.ppy);
  EXPECT_EQ(rs.depth.distortionModel, "no_distortion");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(rs.depth.distortionCoeffs[i], double(depth.coeffs[i]));
  // The default simulated D435 gives a depth scale of exactly 1.
  EXPECT_EQ(rs.depthScale, 1.0f);
}

TEST_F(StartPipeline, DisabledStreamsStayEmpty) {
  {
    DeviceProperties props;
    props.disableDepth = true;
    auto [pipeline, rs] = startPipeline(props);
    // With depth off, depthScale, the distortion model and the width keep their zero or empty
    // defaults, and the running pipeline has no depth stream.
    EXPECT_EQ(rs.depthScale, 0.0f);
    EXPECT_EQ(rs.depth.distortionModel, "");
    EXPECT_EQ(rs.depth.width, 0);
    EXPECT_THROW(pipeline.get_active_profile().get_stream(RS2_STREAM_DEPTH), std::runtime_error);
    pipeline.stop();
  }
  {
    DeviceProperties props;
    props.disableColor = true;
    auto [pipeline, rs] = startPipeline(props);
    EXPECT_EQ(rs.color.distortionModel, "");
    EXPECT_EQ(rs.color.fx, 0.0f);
    EXPECT_EQ(rs.depth.width, 848);  // its own size, nothing to align to
    EXPECT_EQ(rs.depth.height, 480);
    EXPECT_THROW(pipeline.get_active_profile().get_stream(RS2_STREAM_COLOR), std::runtime_error);
    pipeline.stop();
  }
}

TEST_F(StartPipeline, StreamsFromTheFirstOfTwoCameras) {
  // Two cameras are listed, and the serial asserted below is the one the pipeline's device must
  // report.
  rs_sim::command("devices d415,d435");
  DeviceProperties props;
  auto [pipeline, rs] = startPipeline(props);
  EXPECT_STREQ(pipeline.get_active_profile().get_device().get_info(RS2_CAMERA_INFO_SERIAL_NUMBER),
               "827712070001");
  pipeline.stop();
}

struct ScaleCase {
  const char* model;
  float depthScale;
};

void PrintTo(const ScaleCase& c, std::ostream* os) { *os << c.model; }

class DepthScale : public StartPipeline, public testing::WithParamInterface<ScaleCase> {};

// The scale under test is the simulated device's depth unit times 1000, computed in float. The
// unit 0.0001 therefore comes out as 0.099999994, not 0.1.
TEST_P(DepthScale, IsTheDepthUnitTimesThousandInSinglePrecision) {
  rs_sim::command(std::string("devices ") + GetParam().model);
  rs2::context ctx;
  EXPECT_EQ(getDepthScale(ctx.query_devices()[0]), GetParam().depthScale);
}

INSTANTIATE_TEST_SUITE_P(Units, DepthScale,
                         testing::Values(ScaleCase{"d435", 1.0f}, ScaleCase{"d435:0.00025", 0.25f},
                                         ScaleCase{"d435:0.0001", 0.099999994f}));

TEST_F(StartPipeline, DepthScaleNeedsADepthSensor) {
  // The simulated device has no depth sensor, so getDepthScale must throw a runtime_error with
  // exactly this message.
  rs_sim::command("devices rgb");
  rs2::context ctx;
  try {
    getDepthScale(ctx.query_devices()[0]);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Device does not have a depth sensor");
  }
}

}  // namespace
