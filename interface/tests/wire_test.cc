// Wire-format cases of the interface messages: what goes on the wire byte for byte,
// presence of optional fields, and what a receiver refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/v1/common.pb.h"
#include "component/camera/v1/camera.pb.h"
#include "robot/v1/robot.pb.h"

namespace {

namespace common = tamo::common::v1;
namespace camera = tamo::component::camera::v1;
namespace robot = tamo::robot::v1;

// Builds a byte string from integer values, each truncated to one char, so bytes above 0x7F such
// as 0x9A or 0xFF can be written as plain ints in the expected wire images.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

// Each protobuf tag byte is (field number << 3) | wire type, so fields 1 to 4 with wire type 2
// (length-delimited) give 0x0A, 0x12, 0x1A and 0x22, each followed by a one-byte length and then
// the content.
TEST(InterfaceWire, ResourceNameFieldsAreLengthDelimitedAndEmptyOnesOmitted) {
  common::ResourceName n;
  // The setter has a trailing underscore because protobuf renames fields that collide with C++
  // keywords.
  n.set_namespace_("k");
  n.set_type("t");
  n.set_subtype("s");
  n.set_name("n");
  EXPECT_EQ(n.SerializeAsString(), bytes({0x0A, 1, 'k', 0x12, 1, 't', 0x1A, 1, 's', 0x22, 1, 'n'}));

  // Clearing puts subtype back to the empty default, which proto3 does not emit, so only its three
  // bytes disappear.
  n.clear_subtype();
  EXPECT_EQ(n.SerializeAsString(), bytes({0x0A, 1, 'k', 0x12, 1, 't', 0x22, 1, 'n'}));
}

TEST(InterfaceWire, EmptyMessagesAreZeroBytes) {
  robot::ResourceNamesRequest req;
  EXPECT_EQ(req.SerializeAsString(), "");
  EXPECT_TRUE(req.ParseFromString(""));

  camera::GetImageRequest image;
  EXPECT_TRUE(image.ParseFromString(""));
  EXPECT_EQ(image.name(), "");
  EXPECT_EQ(image.mime_type(), "");
}

// Unknown fields are kept aside instead of failing the parse; 0x28 is (5 << 3) | 0, a varint field
// 5.
TEST(InterfaceWire, UndeclaredFieldsAreAccepted) {
  robot::ResourceNamesRequest req;
  // Field 5, varint 7: not declared by the empty request.
  EXPECT_TRUE(req.ParseFromString(bytes({0x28, 7})));
}

// The tag for field 99 with wire type 2 is 99 * 8 + 2 = 794; as a varint that is 0x9A (low seven
// bits 0x1A plus the continuation bit) and then 0x06 (794 >> 7). The trailing 0x00 is the zero
// length of the single empty element.
TEST(InterfaceWire, StopAllExtraIsField99) {
  robot::StopAllRequest req;
  req.add_extra();
  EXPECT_EQ(req.SerializeAsString(), bytes({0x9A, 0x06, 0x00}));
  robot::StopAllRequest back;
  ASSERT_TRUE(back.ParseFromString(bytes({0x9A, 0x06, 0x00})));
  EXPECT_EQ(back.extra_size(), 1);
}

TEST(InterfaceWire, DistortionParametersArePacked) {
  camera::DistortionParameters d;
  for (double v : {0.1, -0.2, 0.3, 0.0, 1e-3}) d.add_parameters(v);
  const std::string wire = d.SerializeAsString();
  // Packed repeated doubles are one tag, one length of 5 * 8 = 40, then five 8-byte values, so 1 +
  // 1 + 40 = 42 bytes.
  ASSERT_EQ(wire.size(), 42u);
  EXPECT_EQ(static_cast<unsigned char>(wire[0]), 0x12);  // field 2, length-delimited
  EXPECT_EQ(static_cast<unsigned char>(wire[1]), 40);
  double first;
  std::memcpy(&first, wire.data() + 2, sizeof first);  // little-endian on our targets
  EXPECT_EQ(first, 0.1);
}

TEST(InterfaceWire, EmptySubMessagesArePresent) {
  camera::GetPropertiesResponse r;
  r.mutable_intrinsic_parameters();
  r.mutable_distortion_parameters();
  // Calling mutable_ marks a sub-message present, so even an empty one is emitted as its tag plus
  // a zero length; supports_pcd stays false and is not emitted.
  EXPECT_EQ(r.SerializeAsString(), bytes({0x12, 0x00, 0x1A, 0x00}));

  camera::GetPropertiesResponse back;
  ASSERT_TRUE(back.ParseFromString(r.SerializeAsString()));
  EXPECT_TRUE(back.has_intrinsic_parameters());
  EXPECT_TRUE(back.has_distortion_parameters());
  EXPECT_FALSE(back.supports_pcd());
}

TEST(InterfaceWire, TransformPhysicalObjectPresence) {
  common::Transform with;
  with.mutable_physical_object();
  EXPECT_EQ(with.SerializeAsString(), bytes({0x1A, 0x00}));
  common::Transform back;
  ASSERT_TRUE(back.ParseFromString(with.SerializeAsString()));
  EXPECT_TRUE(back.has_physical_object());

  common::Transform without;
  // ParseFromString clears the message before parsing, so reusing back drops the physical_object
  // set by the earlier parse.
  ASSERT_TRUE(back.ParseFromString(without.SerializeAsString()));
  EXPECT_FALSE(back.has_physical_object());
}

TEST(InterfaceWire, OptionalStringsReportPresence) {
  robot::Session s;
  s.mutable_peer_connection_info()->set_remote_address("");
  // The outer 0x12 0x02 is Session field 2 holding two bytes; the inner 0x12 0x00 is field 2 of
  // the connection info, the remote_address that was set to empty.
  EXPECT_EQ(s.SerializeAsString(), bytes({0x12, 0x02, 0x12, 0x00}));

  robot::Session back;
  ASSERT_TRUE(back.ParseFromString(s.SerializeAsString()));
  ASSERT_TRUE(back.has_peer_connection_info());
  EXPECT_TRUE(back.peer_connection_info().has_remote_address());
  EXPECT_FALSE(back.peer_connection_info().has_local_address());

  robot::Session none;
  ASSERT_TRUE(back.ParseFromString(none.SerializeAsString()));
  EXPECT_FALSE(back.has_peer_connection_info());

  robot::Operation op;
  EXPECT_FALSE(op.has_session_id());
  op.set_session_id("");
  EXPECT_TRUE(op.has_session_id());
  // 0x2A is field 5 with wire type 2; an optional string that has been set is emitted even when it
  // is empty.
  EXPECT_EQ(op.SerializeAsString(), bytes({0x2A, 0x00}));
}

TEST(InterfaceWire, InvalidUtf8InStringFieldFailsToParse) {
  struct Case {
    const char* what;
    google::protobuf::Message* msg;
    std::string wire;
    bool parses;
  };
  common::ResourceName name;
  camera::GetImageRequest image;
  common::PointCloudObject cloud;
  common::GetKinematicsResponse kin;
  // A lone 0xFF, or 0xC3 followed by 0x28 (not a continuation byte), is invalid UTF-8, while 0xC3
  // 0xA9 is a valid two-byte sequence. The last two rows expect 0xFF to parse, so no UTF-8 check
  // applies to those fields.
  const Case cases[] = {
      {"ResourceName.name", &name, bytes({0x22, 1, 0xFF}), false},
      {"GetImageRequest.mime_type", &image, bytes({0x12, 2, 0xC3, 0x28}), false},
      {"GetImageRequest.name valid UTF-8", &image, bytes({0x0A, 2, 0xC3, 0xA9}), true},
      {"PointCloudObject.point_cloud", &cloud, bytes({0x0A, 1, 0xFF}), true},
      {"GetKinematicsResponse.kinematics_data", &kin, bytes({0x12, 2, 0xFF, 0xFE}), true},
  };
  // The image message serves two rows, which is sound because each ParseFromString clears it
  // first. The streamed label names the failing row.
  for (const auto& c : cases) {
    EXPECT_EQ(c.msg->ParseFromString(c.wire), c.parses) << c.what;
  }
}

}  // namespace
