// The robot service end to end, and every method the server does not serve.
#include <gtest/gtest.h>

#include <functional>

#include "depthwell/tests/client_calls.h"
#include "depthwell/tests/depthwell_process.h"

namespace depthwell_test {
namespace {

// Checks order, colour then depth, and all four name parts. An ASSERT failing here returns only
// from this helper.
void expectBothCameras(const robot::ResourceNamesResponse& r) {
  ASSERT_EQ(r.resources_size(), 2);
  const char* names[] = {"color", "depth"};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(r.resources(i).namespace_(), "kov");
    EXPECT_EQ(r.resources(i).type(), "component");
    EXPECT_EQ(r.resources(i).subtype(), "camera");
    EXPECT_EQ(r.resources(i).name(), names[i]);
  }
}

TEST(ResourceNames, ListsColorThenDepth) {
  DepthwellProcess server{{"320", "240", "640", "480"}};
  ASSERT_TRUE(server.started());
  ResourcesAnswer a = resourceNames(server.channel());
  ASSERT_TRUE(a.status.ok()) << a.status.error_message();
  expectBothCameras(a.response);

  // Fields the empty request does not declare are ignored.
  std::string bytes;
  // Hand-made bytes that carry data the empty request type has no field for; the call must still
  // succeed.
  ASSERT_TRUE(callRaw(server.channel(), "/tamo.robot.v1.RobotService/ResourceNames",
                      std::string("\x28\x07\x0A\x01x", 5), &bytes)
                  .ok());
  robot::ResourceNamesResponse parsed;
  ASSERT_TRUE(parsed.ParseFromString(bytes));
  expectBothCameras(parsed);
  EXPECT_EQ(server.sanitizerReports(), "");
}

TEST(ResourceNames, ListsBothWhileAStreamIsDisabled) {
  // Each flag starts its own server; both resources are listed either way.
  for (const char* flag : {"--disable-depth", "--disable-color"}) {
    SCOPED_TRACE(flag);
    DepthwellProcess server{{"320", "240", "640", "480", flag}};
    ASSERT_TRUE(server.started());
    ResourcesAnswer a = resourceNames(server.channel());
    ASSERT_TRUE(a.status.ok());
    expectBothCameras(a.response);
  }
}

class UnservedMethods : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.started()); }
  void TearDown() override { EXPECT_EQ(server_.sanitizerReports(), ""); }
  DepthwellProcess server_{{"320", "240", "640", "480"}};
};

TEST_F(UnservedMethods, AnswerUnimplementedWithEmptyMessage) {
  const std::vector<std::string> robotMethods = {
      "GetOperations",       "GetSessions",       "ResourceRPCSubtypes",
      "CancelOperation",     "BlockForOperation", "DiscoverComponents",
      "FrameSystemConfig",   "TransformPose",     "TransformPCD",
      "GetStatus",           "StopAll",           "StartSession",
      "SendSessionHeartbeat"};
  const std::vector<std::string> cameraMethods = {"RenderFrame", "GetPointCloud", "DoCommand",
                                                  "GetGeometries"};
  auto channel = server_.channel();
  // Preset so that an unchanged value proves callRaw wrote no response message.
  auto check = [&](const std::string& path) {
    std::string bytes = "unset";
    // An empty body is a valid empty request for every method.
    grpc::Status s = callRaw(channel, path, "", &bytes);
    EXPECT_EQ(s.error_code(), grpc::StatusCode::UNIMPLEMENTED) << path;
    EXPECT_EQ(s.error_message(), "") << path;
    EXPECT_EQ(bytes, "unset") << path << ": no response message";
  };
  for (const auto& m : robotMethods) check("/tamo.robot.v1.RobotService/" + m);
  for (const auto& m : cameraMethods) check("/tamo.component.camera.v1.CameraService/" + m);

  // Through the generated stubs as well, with real requests.
  auto robotStub = robot::RobotService::NewStub(channel);
  grpc::ClientContext context;
  setDeadline(context);
  robot::GetStatusResponse status;
  // The generated stub with a real request must get the same status as the raw call.
  grpc::Status s = robotStub->GetStatus(&context, robot::GetStatusRequest(), &status);
  EXPECT_EQ(s.error_code(), grpc::StatusCode::UNIMPLEMENTED);
}

TEST_F(UnservedMethods, StreamStatusEndsAtOnceWithoutMessages) {
  auto stub = robot::RobotService::NewStub(server_.channel());
  grpc::ClientContext context;
  setDeadline(context);
  robot::StreamStatusRequest request;
  // A valid, non-zero interval; the method is still unserved.
  request.mutable_every()->set_seconds(1);
  auto reader = stub->StreamStatus(&context, request);
  robot::StreamStatusResponse message;
  // The first Read already fails, so the stream closed without a message.
  EXPECT_FALSE(reader->Read(&message));
  // Finish after Read returns false gives the stream's final status.
  grpc::Status s = reader->Finish();
  EXPECT_EQ(s.error_code(), grpc::StatusCode::UNIMPLEMENTED);
  EXPECT_EQ(s.error_message(), "");
}

TEST_F(UnservedMethods, MalformedRequestsAnswerInternal) {
  struct Case {
    const char* what;
    const char* method;
    std::string body;
  };
  // Each body is malformed as its label says, across both services and three methods.
  const Case cases[] = {
      {"truncated length", "/tamo.component.camera.v1.CameraService/GetImage",
       std::string("\x0A\x05"
                   "co",
                   4)},
      {"name not UTF-8", "/tamo.component.camera.v1.CameraService/GetImage",
       std::string("\x0A\x02\xC3\x28", 4)},
      {"bad varint", "/tamo.component.camera.v1.CameraService/GetProperties",
       std::string("\x08\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 11)},
      {"name not UTF-8", "/tamo.component.camera.v1.CameraService/GetProperties",
       std::string("\x0A\x01\xFF", 3)},
      {"bad wire type", "/tamo.robot.v1.RobotService/ResourceNames", std::string("\x0F", 1)},
  };
  for (const Case& c : cases) {
    // No response is wanted, only the status.
    grpc::Status s = callRaw(server_.channel(), c.method, c.body, nullptr);
    // Every malformed body must give INTERNAL, whichever service it was sent to.
    EXPECT_EQ(s.error_code(), grpc::StatusCode::INTERNAL) << c.what << " " << c.method;
  }
  // The server goes on serving.
  EXPECT_TRUE(getImage(server_.channel(), "color", "image/png").status.ok());
}

}  // namespace
}  // namespace depthwell_test
