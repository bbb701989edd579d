// Checks the compiled interface definitions through the generated code's reflection:
// every message, field, enumeration, extension, service and HTTP annotation.
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "common/v1/common.pb.h"
#include "component/camera/v1/camera.grpc.pb.h"
#include "google/api/annotations.pb.h"
#include "google/api/http.pb.h"
#include "robot/v1/robot.grpc.pb.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

// Each accessor reaches a file's descriptor through one of that file's generated messages.
const FileDescriptor* commonFile() { return tamo::common::v1::ResourceName::descriptor()->file(); }
const FileDescriptor* cameraFile() {
  return tamo::component::camera::v1::GetImageRequest::descriptor()->file();
}
const FileDescriptor* robotFile() {
  return tamo::robot::v1::ResourceNamesRequest::descriptor()->file();
}

// One field as the definition tables give it. An empty message is one row with number 0.
// label: "" (plain), "repeated", "optional", "map" (string keys) or "oneof NAME".
// type: a scalar name, a short name of the file's own package, or a full name.
struct FieldRow {
  // Empty for a row that continues the message named by the last non-empty row.
  const char* message;
  // 0 marks a row that declares a message but no field.
  int number;
  const char* name;
  // Short names get the file's package prefixed before comparing; scalar names and names
  // containing a dot are compared as written.
  const char* type;
  const char* label;
};

// Independent rendering of the default JSON name: lower camel case of the field name.
std::string lowerCamel(const std::string& name) {
  // Each underscore is dropped and uppercases the next character, so "pose_in_observer_frame"
  // gives "poseInObserverFrame" and "o_x" gives "oX". Characters with no upper case, such as
  // digits, pass through unchanged.
  std::string out;
  bool upper = false;
  for (char c : name) {
    if (c == '_') {
      upper = true;
    } else {
      out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      upper = false;
    }
  }
  return out;
}

// Message and enum fields report their full names; scalar fields report a lowercase type name such
// as "double" or "int32".
std::string typeOf(const FieldDescriptor* f) {
  if (f->message_type() != nullptr) return f->message_type()->full_name();
  if (f->enum_type() != nullptr) return f->enum_type()->full_name();
  return f->type_name();
}

// Only these nine names count as scalars. Any other type in a table, such as "sint32", is treated
// as a short message name and qualified with the package.
bool isScalarName(const std::string& t) {
  static const std::vector<std::string> scalars = {"string", "bytes",  "bool",   "int32", "int64",
                                                   "uint32", "uint64", "double", "float"};
  for (const auto& s : scalars)
    if (s == t) return true;
  return false;
}

// Order matters: a map field is also repeated, so the map test comes first. real_containing_oneof
// skips the synthetic oneof of a proto3 optional field, so such a field reaches the optional check
// instead of reporting a oneof.
std::string labelOf(const FieldDescriptor* f) {
  if (f->is_map()) return "map";
  if (f->is_repeated()) return "repeated";
  if (f->real_containing_oneof() != nullptr) return "oneof " + f->real_containing_oneof()->name();
  if (f->has_optional_keyword()) return "optional";
  return "";
}

// Compares a file's messages, in declaration order, with its table.
void expectMessages(const FileDescriptor* file, const std::vector<FieldRow>& rows) {
  // Ends in a dot so that a short type name can be appended directly.
  const std::string pkg = file->package() + ".";
  std::vector<std::string> order;
  std::map<std::string, std::vector<FieldRow>> byMessage;
  std::string current;
  // Groups rows by message. A non-empty message name opens a group and records its position in
  // order. Rows with number 0 put the message in order without adding a field, so an empty message
  // ends up expecting no fields.
  for (const auto& r : rows) {
    if (r.message[0] != '\0') {
      current = r.message;
      order.push_back(current);
    }
    if (r.number != 0) byMessage[current].push_back(r);
  }

  // message_type_count counts only top-level messages, so nested map entry types never appear in
  // the tables.
  ASSERT_EQ(file->message_type_count(), static_cast<int>(order.size())) << file->name();
  for (int i = 0; i < file->message_type_count(); ++i) {
    const Descriptor* m = file->message_type(i);
    SCOPED_TRACE(m->full_name());
    EXPECT_EQ(m->name(), order[i]) << "declaration order";
    const auto& want = byMessage[m->name()];
    // Fields are walked in declaration order, not by number, so table rows must follow that order
    // too: Geometry lists field 5 before field 4.
    ASSERT_EQ(m->field_count(), static_cast<int>(want.size()));
    for (int j = 0; j < m->field_count(); ++j) {
      const FieldDescriptor* f = m->field(j);
      const FieldRow& w = want[j];
      SCOPED_TRACE(w.name);
      EXPECT_EQ(f->name(), w.name) << "field declaration order";
      EXPECT_EQ(f->number(), w.number);
      EXPECT_EQ(labelOf(f), w.label);
      // A match here also shows that no field overrides its default JSON name.
      EXPECT_EQ(f->json_name(), lowerCamel(w.name));
      std::string wantType = w.type;
      // For example, "AnalogStatus" in the common file gets the common package prefixed, while
      // "google.protobuf.Struct" already has a dot and stays as written.
      if (!isScalarName(wantType) && wantType.find('.') == std::string::npos)
        wantType = pkg + wantType;
      if (f->is_map()) {
        // A map field's type is its generated entry message. The key must be a string, and the
        // table's type names the value.
        EXPECT_EQ(f->message_type()->map_key()->type(), FieldDescriptor::TYPE_STRING);
        EXPECT_EQ(typeOf(f->message_type()->map_value()), wantType);
      } else {
        EXPECT_EQ(typeOf(f), wantType);
      }
      // proto3 plain fields have no presence; the optional keyword and message fields have it.
      if (std::string(w.label).empty()) {
        // Checked only for plain fields; repeated, map and oneof fields are left to the other
        // checks.
        EXPECT_EQ(f->has_presence(), f->message_type() != nullptr);
      }
      if (std::string(w.label) == "optional") {
        ASSERT_NE(f->containing_oneof(), nullptr);
        // A proto3 optional field lives in a synthetic oneof named with a leading underscore, so
        // "session_id" sits in "_session_id".
        EXPECT_EQ(f->containing_oneof()->name(), "_" + std::string(w.name));
        EXPECT_TRUE(f->has_presence());
      }
    }
  }
}

// Checks each file's path, package, proto3 syntax and imports.
TEST(InterfaceFiles, HeadersAndImports) {
  struct Row {
    const FileDescriptor* file;
    const char* name;
    const char* package;
    std::vector<std::string> imports;
  };
  // Each row pairs a file with its expected path, package and import list.
  const std::vector<Row> rows = {
      {commonFile(),
       "common/v1/common.proto",
       "tamo.common.v1",
       {"google/protobuf/descriptor.proto", "google/protobuf/struct.proto"}},
      {cameraFile(),
       "component/camera/v1/camera.proto",
       "tamo.component.camera.v1",
       {"common/v1/common.proto", "google/api/annotations.proto", "google/api/httpbody.proto"}},
      {robotFile(),
       "robot/v1/robot.proto",
       "tamo.robot.v1",
       {"common/v1/common.proto", "google/api/annotations.proto", "google/protobuf/duration.proto",
        "google/protobuf/struct.proto", "google/protobuf/timestamp.proto"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.file->name(), r.name);
    EXPECT_EQ(r.file->package(), r.package);
    EXPECT_EQ(r.file->syntax(), FileDescriptor::SYNTAX_PROTO3);
    // Imports are compared index by index, so each list must match the declared import order
    // exactly.
    ASSERT_EQ(r.file->dependency_count(), static_cast<int>(r.imports.size()));
    for (int i = 0; i < r.file->dependency_count(); ++i)
      EXPECT_EQ(r.file->dependency(i)->name(), r.imports[i]);
  }
}

// Geometry's three oneof members and Transform's optional physical_object exercise the oneof and
// optional paths of labelOf.
TEST(InterfaceFiles, CommonMessages) {
  expectMessages(commonFile(),
                 {
                     {"ResourceName", 1, "namespace", "string", ""},
                     {"", 2, "type", "string", ""},
                     {"", 3, "subtype", "string", ""},
                     {"", 4, "name", "string", ""},
                     {"BoardStatus", 1, "analogs", "AnalogStatus", "map"},
                     {"", 2, "digital_interrupts", "DigitalInterruptStatus", "map"},
                     {"AnalogStatus", 1, "value", "int32", ""},
                     {"DigitalInterruptStatus", 1, "value", "int64", ""},
                     {"Pose", 1, "x", "double", ""},
                     {"", 2, "y", "double", ""},
                     {"", 3, "z", "double", ""},
                     {"", 4, "o_x", "double", ""},
                     {"", 5, "o_y", "double", ""},
                     {"", 6, "o_z", "double", ""},
                     {"", 7, "theta", "double", ""},
                     {"Orientation", 1, "o_x", "double", ""},
                     {"", 2, "o_y", "double", ""},
                     {"", 3, "o_z", "double", ""},
                     {"", 4, "theta", "double", ""},
                     {"PoseInFrame", 1, "reference_frame", "string", ""},
                     {"", 2, "pose", "Pose", ""},
                     {"Vector3", 1, "x", "double", ""},
                     {"", 2, "y", "double", ""},
                     {"", 3, "z", "double", ""},
                     {"Sphere", 1, "radius_mm", "double", ""},
                     {"Capsule", 1, "radius_mm", "double", ""},
                     {"", 2, "length_mm", "double", ""},
                     {"RectangularPrism", 1, "dims_mm", "Vector3", ""},
                     {"Geometry", 1, "center", "Pose", ""},
                     {"", 2, "sphere", "Sphere", "oneof geometry_type"},
                     {"", 3, "box", "RectangularPrism", "oneof geometry_type"},
                     {"", 5, "capsule", "Capsule", "oneof geometry_type"},
                     {"", 4, "label", "string", ""},
                     {"GeometriesInFrame", 1, "reference_frame", "string", ""},
                     {"", 2, "geometries", "Geometry", "repeated"},
                     {"PointCloudObject", 1, "point_cloud", "bytes", ""},
                     {"", 2, "geometries", "GeometriesInFrame", ""},
                     {"GeoPoint", 1, "latitude", "double", ""},
                     {"", 2, "longitude", "double", ""},
                     {"GeoObstacle", 1, "location", "GeoPoint", ""},
                     {"", 2, "geometries", "Geometry", "repeated"},
                     {"Transform", 1, "reference_frame", "string", ""},
                     {"", 2, "pose_in_observer_frame", "PoseInFrame", ""},
                     {"", 3, "physical_object", "Geometry", "optional"},
                     {"WorldState", 1, "obstacles", "GeometriesInFrame", "repeated"},
                     {"", 3, "transforms", "Transform", "repeated"},
                     {"ActuatorStatus", 1, "is_moving", "bool", ""},
                     {"DoCommandRequest", 1, "name", "string", ""},
                     {"", 2, "command", "google.protobuf.Struct", ""},
                     {"DoCommandResponse", 1, "result", "google.protobuf.Struct", ""},
                     {"GetKinematicsRequest", 1, "name", "string", ""},
                     {"GetKinematicsResponse", 1, "format", "KinematicsFileFormat", ""},
                     {"", 2, "kinematics_data", "bytes", ""},
                     {"GetGeometriesRequest", 1, "name", "string", ""},
                     {"GetGeometriesResponse", 1, "geometries", "Geometry", "repeated"},
                 });
}

TEST(InterfaceFiles, CommonMapEntriesEnumAndExtension) {
  // Each map field gets a nested entry message, named after the field in camel case plus "Entry",
  // with the key as field 1 and the value as field 2.
  const Descriptor* board = tamo::common::v1::BoardStatus::descriptor();
  // Two map fields give exactly two nested types, in field order.
  ASSERT_EQ(board->nested_type_count(), 2);
  EXPECT_EQ(board->nested_type(0)->name(), "AnalogsEntry");
  EXPECT_EQ(board->nested_type(1)->name(), "DigitalInterruptsEntry");
  for (int i = 0; i < 2; ++i) {
    const Descriptor* entry = board->nested_type(i);
    EXPECT_TRUE(entry->options().map_entry());
    EXPECT_EQ(entry->map_key()->number(), 1);
    EXPECT_EQ(entry->map_value()->number(), 2);
  }

  const FileDescriptor* file = commonFile();
  // The common file declares one enumeration, whose values are checked by name and number in
  // declaration order.
  ASSERT_EQ(file->enum_type_count(), 1);
  const auto* kin = file->enum_type(0);
  EXPECT_EQ(kin->full_name(), "tamo.common.v1.KinematicsFileFormat");
  ASSERT_EQ(kin->value_count(), 3);
  const std::vector<std::pair<std::string, int>> values = {
      {"KINEMATICS_FILE_FORMAT_UNSPECIFIED", 0},
      {"KINEMATICS_FILE_FORMAT_SVA", 1},
      {"KINEMATICS_FILE_FORMAT_URDF", 2}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(kin->value(i)->name(), values[i].first);
    EXPECT_EQ(kin->value(i)->number(), values[i].second);
  }

  // The single extension must extend google.protobuf.MethodOptions with a bool, using the default
  // JSON name and carrying proto3 optional presence.
  ASSERT_EQ(file->extension_count(), 1);
  const FieldDescriptor* ext = file->extension(0);
  EXPECT_EQ(ext->full_name(), "tamo.common.v1.safety_heartbeat_monitored");
  EXPECT_EQ(ext->number(), 84260);
  EXPECT_EQ(ext->type(), FieldDescriptor::TYPE_BOOL);
  EXPECT_EQ(ext->json_name(), "safetyHeartbeatMonitored");
  EXPECT_EQ(ext->containing_type()->full_name(), "google.protobuf.MethodOptions");
  EXPECT_EQ(ext->label(), FieldDescriptor::LABEL_OPTIONAL);
  // Looking the extension up by extended type and number in the generated pool must return this
  // very descriptor pointer.
  EXPECT_TRUE(ext->has_optional_keyword());
  // Registered with the method options, so a parser of MethodOptions knows it.
  EXPECT_EQ(google::protobuf::DescriptorPool::generated_pool()->FindExtensionByNumber(
                google::protobuf::MethodOptions::descriptor(), 84260),
            ext);
  // The common file must declare no service at all.
  EXPECT_EQ(file->service_count(), 0);
}

TEST(InterfaceFiles, CameraMessages) {
  expectMessages(cameraFile(), {
                                   {"GetImageRequest", 1, "name", "string", ""},
                                   {"", 2, "mime_type", "string", ""},
                                   {"GetImageResponse", 1, "mime_type", "string", ""},
                                   {"", 2, "image", "bytes", ""},
                                   {"RenderFrameRequest", 1, "name", "string", ""},
                                   {"", 2, "mime_type", "string", ""},
                                   {"GetPointCloudRequest", 1, "name", "string", ""},
                                   {"", 2, "mime_type", "string", ""},
                                   {"GetPointCloudResponse", 1, "mime_type", "string", ""},
                                   {"", 2, "point_cloud", "bytes", ""},
                                   {"GetPropertiesRequest", 1, "name", "string", ""},
                                   {"GetPropertiesResponse", 1, "supports_pcd", "bool", ""},
                                   {"", 2, "intrinsic_parameters", "IntrinsicParameters", ""},
                                   {"", 3, "distortion_parameters", "DistortionParameters", ""},
                                   {"Webcams", 1, "webcams", "Webcam", "repeated"},
                                   {"Webcam", 1, "label", "string", ""},
                                   {"", 2, "status", "string", ""},
                                   {"", 3, "properties", "Property", "repeated"},
                                   {"", 4, "name", "string", ""},
                                   {"", 5, "id", "string", ""},
                                   {"Property", 1, "width_px", "int32", ""},
                                   {"", 2, "height_px", "int32", ""},
                                   {"", 3, "frame_format", "string", ""},
                                   {"", 4, "frame_rate", "float", ""},
                                   {"IntrinsicParameters", 1, "width_px", "uint32", ""},
                                   {"", 2, "height_px", "uint32", ""},
                                   {"", 3, "focal_x_px", "double", ""},
                                   {"", 4, "focal_y_px", "double", ""},
                                   {"", 5, "center_x_px", "double", ""},
                                   {"", 6, "center_y_px", "double", ""},
                                   {"DistortionParameters", 1, "model", "string", ""},
                                   {"", 2, "parameters", "double", "repeated"},
                               });
  // The camera file has no enumerations or extensions of its own.
  EXPECT_EQ(cameraFile()->enum_type_count(), 0);
  EXPECT_EQ(cameraFile()->extension_count(), 0);
  // proto3 packs repeated scalar fields by default, so parameters must report packed.
  EXPECT_TRUE(tamo::component::camera::v1::DistortionParameters::descriptor()
                  ->FindFieldByName("parameters")
                  ->is_packed());
}

// Rows name common types in full because they live in another package. Empty messages appear as
// rows with number 0, and StopAllRequest's only field is number 99, which is checked like any
// other.
TEST(InterfaceFiles, RobotMessagesAndEnum) {
  expectMessages(
      robotFile(),
      {
          {"FrameSystemConfig", 1, "frame", "tamo.common.v1.Transform", ""},
          {"", 2, "kinematics", "google.protobuf.Struct", ""},
          {"FrameSystemConfigRequest", 1, "supplemental_transforms", "tamo.common.v1.Transform",
           "repeated"},
          {"FrameSystemConfigResponse", 1, "frame_system_configs", "FrameSystemConfig", "repeated"},
          {"TransformPoseRequest", 1, "source", "tamo.common.v1.PoseInFrame", ""},
          {"", 2, "destination", "string", ""},
          {"", 3, "supplemental_transforms", "tamo.common.v1.Transform", "repeated"},
          {"TransformPoseResponse", 1, "pose", "tamo.common.v1.PoseInFrame", ""},
          {"TransformPCDRequest", 1, "point_cloud_pcd", "bytes", ""},
          {"", 2, "source", "string", ""},
          {"", 3, "destination", "string", ""},
          {"TransformPCDResponse", 1, "point_cloud_pcd", "bytes", ""},
          {"ResourceNamesRequest", 0, "", "", ""},
          {"ResourceNamesResponse", 1, "resources", "tamo.common.v1.ResourceName", "repeated"},
          {"ResourceRPCSubtype", 1, "subtype", "tamo.common.v1.ResourceName", ""},
          {"", 2, "proto_service", "string", ""},
          {"ResourceRPCSubtypesRequest", 0, "", "", ""},
          {"ResourceRPCSubtypesResponse", 1, "resource_rpc_subtypes", "ResourceRPCSubtype",
           "repeated"},
          {"Operation", 1, "id", "string", ""},
          {"", 2, "method", "string", ""},
          {"", 3, "arguments", "google.protobuf.Struct", ""},
          {"", 4, "started", "google.protobuf.Timestamp", ""},
          {"", 5, "session_id", "string", "optional"},
          {"GetOperationsRequest", 0, "", "", ""},
          {"GetOperationsResponse", 1, "operations", "Operation", "repeated"},
          {"CancelOperationRequest", 1, "id", "string", ""},
          {"CancelOperationResponse", 0, "", "", ""},
          {"BlockForOperationRequest", 1, "id", "string", ""},
          {"BlockForOperationResponse", 0, "", "", ""},
          {"PeerConnectionInfo", 1, "type", "PeerConnectionType", ""},
          {"", 2, "remote_address", "string", "optional"},
          {"", 3, "local_address", "string", "optional"},
          {"Session", 1, "id", "string", ""},
          {"", 2, "peer_connection_info", "PeerConnectionInfo", "optional"},
          {"GetSessionsRequest", 0, "", "", ""},
          {"GetSessionsResponse", 1, "sessions", "Session", "repeated"},
          {"DiscoveryQuery", 1, "subtype", "string", ""},
          {"", 2, "model", "string", ""},
          {"Discovery", 1, "query", "DiscoveryQuery", ""},
          {"", 2, "results", "google.protobuf.Struct", ""},
          {"DiscoverComponentsRequest", 1, "queries", "DiscoveryQuery", "repeated"},
          {"DiscoverComponentsResponse", 1, "discovery", "Discovery", "repeated"},
          {"Status", 1, "name", "tamo.common.v1.ResourceName", ""},
          {"", 2, "status", "google.protobuf.Struct", ""},
          {"GetStatusRequest", 1, "resource_names", "tamo.common.v1.ResourceName", "repeated"},
          {"GetStatusResponse", 1, "status", "Status", "repeated"},
          {"StreamStatusRequest", 1, "resource_names", "tamo.common.v1.ResourceName", "repeated"},
          {"", 2, "every", "google.protobuf.Duration", ""},
          {"StreamStatusResponse", 1, "status", "Status", "repeated"},
          {"StopExtraParameters", 1, "name", "tamo.common.v1.ResourceName", ""},
          {"", 2, "params", "google.protobuf.Struct", ""},
          {"StopAllRequest", 99, "extra", "StopExtraParameters", "repeated"},
          {"StopAllResponse", 0, "", "", ""},
          {"StartSessionRequest", 1, "resume", "string", ""},
          {"StartSessionResponse", 1, "id", "string", ""},
          {"", 2, "heartbeat_window", "google.protobuf.Duration", ""},
          {"SendSessionHeartbeatRequest", 1, "id", "string", ""},
          {"SendSessionHeartbeatResponse", 0, "", "", ""},
      });

  const FileDescriptor* file = robotFile();
  ASSERT_EQ(file->enum_type_count(), 1);
  const auto* peer = file->enum_type(0);
  EXPECT_EQ(peer->full_name(), "tamo.robot.v1.PeerConnectionType");
  const std::vector<std::pair<std::string, int>> values = {{"PEER_CONNECTION_TYPE_UNSPECIFIED", 0},
                                                           {"PEER_CONNECTION_TYPE_GRPC", 1},
                                                           {"PEER_CONNECTION_TYPE_WEBRTC", 2}};
  // Same check as for the common enumeration: three values, matched by name and number in order.
  ASSERT_EQ(peer->value_count(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(peer->value(i)->name(), values[i].first);
    EXPECT_EQ(peer->value(i)->number(), values[i].second);
  }
  EXPECT_EQ(file->extension_count(), 0);
}

// One expected method: the full names of its request and response, whether the server streams, and
// the HTTP verb and path of its annotation.
struct MethodRow {
  const char* name;
  const char* input;
  const char* output;
  bool serverStreaming;
  // Only "get" is told apart; any other verb is checked as post.
  const char* verb;
  const char* path;
};

// Checks a service's methods in declaration order. Each method must be unary on the client side
// and carry exactly one HTTP rule with the expected verb and path. The rule must have no body, no
// response body and no extra bindings, and the method must lack the safety heartbeat extension.
void expectService(const google::protobuf::ServiceDescriptor* service,
                   const std::vector<MethodRow>& rows) {
  ASSERT_NE(service, nullptr);
  ASSERT_EQ(service->method_count(), static_cast<int>(rows.size()));
  for (int i = 0; i < service->method_count(); ++i) {
    const auto* m = service->method(i);
    const MethodRow& w = rows[i];
    SCOPED_TRACE(w.name);
    EXPECT_EQ(m->name(), w.name) << "declaration order";
    EXPECT_EQ(m->full_name(), service->full_name() + "." + w.name);
    EXPECT_EQ(m->input_type()->full_name(), w.input);
    EXPECT_EQ(m->output_type()->full_name(), w.output);
    EXPECT_FALSE(m->client_streaming());
    EXPECT_EQ(m->server_streaming(), w.serverStreaming);

    // ASSERT, because without the option GetExtension would hand back an empty rule and the checks
    // below would report mismatches that hide the real cause.
    ASSERT_TRUE(m->options().HasExtension(google::api::http));
    const google::api::HttpRule& rule = m->options().GetExtension(google::api::http);
    const std::string verb = w.verb;
    if (verb == "get") {
      EXPECT_EQ(rule.pattern_case(), google::api::HttpRule::kGet);
      EXPECT_EQ(rule.get(), w.path);
    } else {
      EXPECT_EQ(rule.pattern_case(), google::api::HttpRule::kPost);
      EXPECT_EQ(rule.post(), w.path);
    }
    EXPECT_EQ(rule.body(), "");
    EXPECT_EQ(rule.response_body(), "");
    EXPECT_EQ(rule.additional_bindings_size(), 0);
    // Neither service checked here may mark a method with the heartbeat extension.
    EXPECT_FALSE(m->options().HasExtension(tamo::common::v1::safety_heartbeat_monitored));
  }
}

TEST(InterfaceServices, CameraService) {
  ASSERT_EQ(cameraFile()->service_count(), 1);
  EXPECT_EQ(cameraFile()->service(0)->full_name(), "tamo.component.camera.v1.CameraService");
  // p and c prefix full names from the camera and common packages. The camera paths share base, in
  // which {name} is a path template variable.
  const std::string p = "tamo.component.camera.v1.";
  const std::string c = "tamo.common.v1.";
  const std::string base = "/tamo/api/v1/component/camera/{name}/";
  // Pairs of request and response names in method order, except RenderFrame, which has no camera
  // response type here.
  const std::vector<std::string> s = {
      p + "GetImageRequest",       p + "GetImageResponse",      p + "RenderFrameRequest",
      p + "GetPointCloudRequest",  p + "GetPointCloudResponse", p + "GetPropertiesRequest",
      p + "GetPropertiesResponse", c + "DoCommandRequest",      c + "DoCommandResponse",
      c + "GetGeometriesRequest",  c + "GetGeometriesResponse"};
  const std::vector<std::string> paths = {base + "image",       base + "render_frame",
                                          base + "point_cloud", base + "properties",
                                          base + "do_command",  base + "geometries"};
  // The c_str pointers stay valid because s and paths live unchanged until expectService returns.
  // RenderFrame returns google.api.HttpBody, and DoCommand is the camera's only post.
  expectService(
      cameraFile()->service(0),
      {
          {"GetImage", s[0].c_str(), s[1].c_str(), false, "get", paths[0].c_str()},
          {"RenderFrame", s[2].c_str(), "google.api.HttpBody", false, "get", paths[1].c_str()},
          {"GetPointCloud", s[3].c_str(), s[4].c_str(), false, "get", paths[2].c_str()},
          {"GetProperties", s[5].c_str(), s[6].c_str(), false, "get", paths[3].c_str()},
          {"DoCommand", s[7].c_str(), s[8].c_str(), false, "post", paths[4].c_str()},
          {"GetGeometries", s[9].c_str(), s[10].c_str(), false, "get", paths[5].c_str()},
      });
}

TEST(InterfaceServices, RobotService) {
  ASSERT_EQ(robotFile()->service_count(), 1);
  EXPECT_EQ(robotFile()->service(0)->full_name(), "tamo.robot.v1.RobotService");
  struct Row {
    const char* name;
    bool streaming;
    const char* verb;
    const char* path;
  };
  // Rows follow RobotService's declaration order, and StreamStatus is the only server-streaming
  // method.
  const std::vector<Row> rows = {
      {"GetOperations", false, "get", "/tamo/api/v1/operations/list"},
      {"GetSessions", false, "get", "/tamo/api/v1/sessions/list"},
      {"ResourceNames", false, "get", "/tamo/api/v1/resources/list"},
      {"ResourceRPCSubtypes", false, "get", "/tamo/api/v1/resource_rpc_subtypes/list"},
      {"CancelOperation", false, "post", "/tamo/api/v1/operations/cancel"},
      {"BlockForOperation", false, "post", "/tamo/api/v1/operations/block"},
      {"DiscoverComponents", false, "get", "/tamo/api/v1/discovery/components"},
      {"FrameSystemConfig", false, "get", "/tamo/api/v1/frame_system/config"},
      {"TransformPose", false, "get", "/tamo/api/v1/frame_system/transform_pose"},
      {"TransformPCD", false, "get", "/tamo/api/v1/frame_system/transform_pcd"},
      {"GetStatus", false, "get", "/tamo/api/v1/status"},
      {"StreamStatus", true, "get", "/tamo/api/v1/status/stream"},
      {"StopAll", false, "get", "/tamo/api/v1/stop_all"},
      {"StartSession", false, "post", "/tamo/api/v1/sessions"},
      {"SendSessionHeartbeat", false, "post", "/tamo/api/v1/sessions/{id}/heartbeat"},
  };
  // Every method's request and response are the method name plus Request/Response.
  std::vector<std::string> names;
  // All names are built before any c_str is taken, because taking pointers while names still grew
  // could leave them dangling once reallocation moved the strings.
  for (const auto& r : rows) {
    names.push_back(std::string("tamo.robot.v1.") + r.name + "Request");
    names.push_back(std::string("tamo.robot.v1.") + r.name + "Response");
  }
  std::vector<MethodRow> methods;
  // Method i takes entries 2i and 2i + 1 of names, its request and its response.
  for (size_t i = 0; i < rows.size(); ++i)
    methods.push_back({rows[i].name, names[2 * i].c_str(), names[2 * i + 1].c_str(),
                       rows[i].streaming, rows[i].verb, rows[i].path});
  expectService(robotFile()->service(0), methods);
}

// The generated base classes answer UNIMPLEMENTED with an empty message and leave the response
// alone.
TEST(InterfaceServices, GeneratedDefaultsAreUnimplemented) {
  tamo::robot::v1::RobotService::Service robot;
  tamo::robot::v1::GetStatusRequest statusReq;
  tamo::robot::v1::GetStatusResponse statusResp;
  // The base implementation is called directly with a null server context.
  grpc::Status s = robot.GetStatus(nullptr, &statusReq, &statusResp);
  EXPECT_EQ(s.error_code(), grpc::StatusCode::UNIMPLEMENTED);
  EXPECT_EQ(s.error_message(), "");
  // A byte size of 0 shows that the response stayed empty.
  EXPECT_EQ(statusResp.ByteSizeLong(), 0u);
  // Even with every argument null, the base method still returns UNIMPLEMENTED.
  s = robot.ResourceNames(nullptr, nullptr, nullptr);
  EXPECT_EQ(s.error_code(), grpc::StatusCode::UNIMPLEMENTED);

  tamo::component::camera::v1::CameraService::Service camera;
  tamo::component::camera::v1::GetImageRequest imageReq;
  tamo::component::camera::v1::GetImageResponse imageResp;
  s = camera.GetImage(nullptr, &imageReq, &imageResp);
  EXPECT_EQ(s.error_code(), grpc::StatusCode::UNIMPLEMENTED);
  EXPECT_EQ(s.error_message(), "");
}

}  // namespace
