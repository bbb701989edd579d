// GetProperties end to end.
#include <gtest/gtest.h>

#include "depthwell/tests/client_calls.h"
#include "depthwell/tests/depthwell_process.h"

namespace depthwell_test {
namespace {

// The simulated D435 at colour 640x360 (a third of its 1920x1080 optics) and depth 640x480
// (cropped from its 1280x720 optics, scale 2/3).
class GetPropertiesTest : public ::testing::Test {
 protected:
  // ASSERT in SetUp stops the test before any call when the server did not come up.
  void SetUp() override { ASSERT_TRUE(server_.started()); }
  // Runs after every test, so each one also fails on a sanitizer report from the server.
  void TearDown() override { EXPECT_EQ(server_.sanitizerReports(), ""); }
  DepthwellProcess server_{{"640", "360", "640", "480"}};
};

// One row per stream name. Coefficients are float so the exact comparison below checks float
// values widened to double.
struct Expected {
  const char* name;
  bool supportsPcd;
  uint32_t width, height;
  double fx, fy, ppx, ppy;
  const char* model;
  float coeffs[5];
};

TEST_F(GetPropertiesTest, AnswersStartUpPropertiesPerStream) {
  // Worked values: colour fx = 1385.4 / 3 = 461.8 and ppx = 321.07. Depth fx ≈ 429.267, ppx ≈
  // 320.413 and ppy ≈ 240.753: the centre keeps the 480-row depth frame's 240, though the reported
  // size is 640x360.
  const Expected cases[] = {
      {"color",
       false,
       640,
       360,
       1385.4 / 3,
       1385.4 / 3,
       320 + 3.21 / 3,
       180 - 1.74 / 3,
       "brown_conrady",
       {0.1445f, -0.4725f, 0.00071f, -0.00029f, 0.4153f}},
      // Aligned to colour: the colour size, with the depth stream's own optics.
      {"depth",
       true,
       640,
       360,
       643.9 * 2 / 3,
       643.9 * 2 / 3,
       320 + 0.62 * 2 / 3,
       240 + 1.13 * 2 / 3,
       "no_distortion",
       {-0.0012f, 0.0034f, 0.0002f, -0.0001f, 0.0f}},
  };
  auto channel = server_.channel();
  for (const Expected& e : cases) {
    // Tags each failure with the stream name.
    SCOPED_TRACE(e.name);
    PropertiesAnswer a = getProperties(channel, e.name);
    // An ASSERT here ends the whole test, not only this stream.
    ASSERT_TRUE(a.status.ok()) << a.status.error_message();
    const auto& r = a.response;
    EXPECT_EQ(r.supports_pcd(), e.supportsPcd);
    ASSERT_TRUE(r.has_intrinsic_parameters());
    EXPECT_EQ(r.intrinsic_parameters().width_px(), e.width);
    EXPECT_EQ(r.intrinsic_parameters().height_px(), e.height);
    // 1e-3 px absorbs the rounding of the thirds.
    EXPECT_NEAR(r.intrinsic_parameters().focal_x_px(), e.fx, 1e-3);
    EXPECT_NEAR(r.intrinsic_parameters().focal_y_px(), e.fy, 1e-3);
    EXPECT_NEAR(r.intrinsic_parameters().center_x_px(), e.ppx, 1e-3);
    EXPECT_NEAR(r.intrinsic_parameters().center_y_px(), e.ppy, 1e-3);
    ASSERT_TRUE(r.has_distortion_parameters());
    EXPECT_EQ(r.distortion_parameters().model(), e.model);
    ASSERT_EQ(r.distortion_parameters().parameters_size(), 5);
    // Compared exactly, so the test passes only if the server sends each float coefficient widened
    // to double.
    for (int i = 0; i < 5; ++i)
      EXPECT_EQ(r.distortion_parameters().parameters(i), double(e.coeffs[i])) << i;
  }
}

TEST_F(GetPropertiesTest, OtherNamesGetTwoEmptySubMessages) {
  auto channel = server_.channel();
  // Case, a trailing space and the empty name all count as other names.
  for (const char* name : {"other", "", "Color", "depth "}) {
    std::string bytes;
    tamo::component::camera::v1::GetPropertiesRequest request;
    request.set_name(name);
    // callRaw gives the answer's bytes, so present-but-empty sub-messages are told apart from
    // absent ones, which a parsed message would blur.
    grpc::Status s = callRaw(channel, "/tamo.component.camera.v1.CameraService/GetProperties",
                             request.SerializeAsString(), &bytes);
    ASSERT_TRUE(s.ok()) << name;
    // supports_pcd false (absent), fields 2 and 3 present with length 0.
    EXPECT_EQ(bytes, std::string("\x12\x00\x1A\x00", 4)) << name;
  }
}

// A disabled stream is answered with what start-up captured for it: nothing.
TEST(GetPropertiesDisabled, DisabledDepthAnswersEmptyValues) {
  // Depth sizes are 0 because the stream is disabled.
  DepthwellProcess server{{"640", "480", "0", "0", "--disable-depth"}};
  ASSERT_TRUE(server.started());
  PropertiesAnswer a = getProperties(server.channel(), "depth");
  ASSERT_TRUE(a.status.ok());
  // supports_pcd follows the name "depth", not whether the stream runs.
  EXPECT_TRUE(a.response.supports_pcd());
  EXPECT_EQ(a.response.intrinsic_parameters().width_px(), 0u);
  EXPECT_EQ(a.response.distortion_parameters().model(), "");
  // Five coefficients are still present while the model is empty.
  EXPECT_EQ(a.response.distortion_parameters().parameters_size(), 5);
  PropertiesAnswer color = getProperties(server.channel(), "color");
  // Colour is unaffected by disabling depth.
  EXPECT_EQ(color.response.intrinsic_parameters().width_px(), 640u);
  // With no fixture, the sanitizer check is done here by hand.
  EXPECT_EQ(server.sanitizerReports(), "");
}

}  // namespace
}  // namespace depthwell_test
