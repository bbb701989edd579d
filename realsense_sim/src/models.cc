/*
 * Builds the simulated cameras from a fixed table of models. Each table entry gives a model's
 * serial prefix, information strings, stream sizes and native optics. makeDevice turns the entry
 * whose key matches the spec into a DeviceImpl, and makeSensor expands each size list into stream
 * profiles, taking their intrinsics from intrinsicsFor. Profile uids come from one process-wide
 * counter, so no two profiles made in the process share a uid.
 */
#include "realsense_sim/src/models.h"

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace rs2::sim {
namespace {

struct Size {
  int width;
  int height;
};

// The optics of one sensor at its native size; other sizes are scaled or cropped from it.
struct Optics {
  Size native;
  float focal;
  float offsetX;  // principal point offset from the centre at native size
  float offsetY;
  rs2_distortion model;
  float coeffs[5];
};

struct Model {
  const char* key;
  const char* name;
  const char* productId;
  const char* serialPrefix;
  bool hasDepth;
  std::vector<Size> colorSizes;  // default first
  std::vector<Size> depthSizes;  // default first
  Optics color;
  Optics depth;
};

// The colour sizes of every model; the first, 1280x720, becomes the default colour profile.
const std::vector<Size> kColorSizes = {{1280, 720}, {1920, 1080}, {960, 540},
                                       {848, 480},  {640, 480},   {640, 360},
                                       {424, 240},  {320, 240},   {320, 180}};

const Model kModels[] = {
    {"d435",
     "Intel RealSense D435",
     "0B07",
     "84311207",
     true,
     kColorSizes,
     {{848, 480}, {1280, 720}, {640, 480}, {640, 360}, {480, 270}, {424, 240}, {256, 144}},
     {{1920, 1080},
      1385.4f,
      3.21f,
      -1.74f,
      RS2_DISTORTION_INVERSE_BROWN_CONRADY,
      {0.1445f, -0.4725f, 0.00071f, -0.00029f, 0.4153f}},
     {{1280, 720},
      643.9f,
      0.62f,
      1.13f,
      RS2_DISTORTION_BROWN_CONRADY,
      {-0.0012f, 0.0034f, 0.0002f, -0.0001f, 0.0f}}},
    {"d415",
     "Intel RealSense D415",
     "0AD3",
     "82771207",
     true,
     kColorSizes,
     {{1280, 720}, {848, 480}, {640, 480}, {640, 360}, {480, 270}, {424, 240}, {256, 144}},
     {{1920, 1080},
      1377.9f,
      -2.05f,
      0.88f,
      RS2_DISTORTION_INVERSE_BROWN_CONRADY,
      {0.1390f, -0.4611f, -0.00104f, 0.00035f, 0.4027f}},
     {{1280, 720},
      1004.8f,
      -1.37f,
      0.49f,
      RS2_DISTORTION_BROWN_CONRADY,
      {0.0008f, -0.0021f, 0.0001f, 0.0003f, 0.0f}}},
    {"rgb",
     "Intel RealSense RGB Camera",
     "0B3A",
     "90211207",
     false,
     kColorSizes,
     {},
     {{1920, 1080},
      1391.2f,
      1.02f,
      2.47f,
      RS2_DISTORTION_INVERSE_BROWN_CONRADY,
      {0.1502f, -0.4888f, 0.00012f, 0.00061f, 0.4311f}},
     {}},
};

// One factor scales the focal length and the principal-point offset, and the principal point is
// centred in the requested size. For 1920x1080 optics, 1280x720 has the same aspect, so s =
// 1280/1920 ≈ 0.667. 640x480 is narrower (640·1080 < 480·1920), so s = 480/1080 ≈ 0.444 and fx ≈
// 615.7.
rs2_intrinsics intrinsicsFor(const Optics& o, Size size) {
  // Wider-than-native sizes are scaled by width, narrower ones are cropped from the full height.
  bool wide = size.width * o.native.height >= size.height * o.native.width;
  float s = wide ? float(size.width) / float(o.native.width)
                 : float(size.height) / float(o.native.height);
  rs2_intrinsics in{};
  in.width = size.width;
  in.height = size.height;
  in.fx = in.fy = o.focal * s;
  in.ppx = float(size.width) / 2 + o.offsetX * s;
  in.ppy = float(size.height) / 2 + o.offsetY * s;
  in.model = o.model;
  for (int i = 0; i < 5; ++i) in.coeffs[i] = o.coeffs[i];
  return in;
}

std::atomic<int> nextUid{1};

// Profiles are ordered by frame rate (30, 15, 6, 60, 90), then by size order, so the first size at
// 30 fps comes first and is the default. 60 fps exists only for sizes of at most 848x480 pixels by
// count, and 90 fps only for such depth sizes. The shared colour list thus gives 9·3 + 6 = 33
// profiles.
std::shared_ptr<SensorImpl> makeSensor(const char* name, rs2_stream stream, rs2_format format,
                                       const std::vector<Size>& sizes, const Optics& optics) {
  auto sensor = std::make_shared<SensorImpl>();
  sensor->name = name;
  for (int fps : {30, 15, 6, 60, 90}) {
    for (Size size : sizes) {
      bool fast = size.width * size.height <= 848 * 480;
      if (fps == 90 && (stream != RS2_STREAM_DEPTH || !fast)) continue;
      if (fps == 60 && !fast) continue;
      auto p = std::make_shared<StreamProfileImpl>();
      p->stream = stream;
      p->index = 0;
      p->format = format;
      p->fps = fps;
      p->uid = nextUid++;
      p->intrinsics = intrinsicsFor(optics, size);
      sensor->profiles.push_back(p);
    }
  }
  return sensor;
}

}  // namespace

// The unit is parsed before the model is looked up, so a bad unit is reported even for an unknown
// key. Without ':' the unit is 0.001 m, and a model without depth ignores it.
std::shared_ptr<DeviceImpl> makeDevice(const std::string& spec, int ordinal) {
  std::string key = spec;
  float unit = 0.001f;
  if (auto colon = spec.find(':'); colon != std::string::npos) {
    key = spec.substr(0, colon);
    try {
      unit = std::stof(spec.substr(colon + 1));
    } catch (const std::exception&) {
      throw std::invalid_argument("bad depth unit in camera model \"" + spec + "\"");
    }
    // Rejects zero, negatives and NaN, because every comparison with NaN is false.
    if (!(unit > 0)) throw std::invalid_argument("bad depth unit in camera model \"" + spec + "\"");
  }
  for (const Model& m : kModels) {
    if (key != m.key) continue;
    auto dev = std::make_shared<DeviceImpl>();
    char serial[32];
    // The ordinal is printed one-based and zero-padded to four digits after the prefix: ordinal 0
    // ends the serial in 0001, ordinal 11 in 0012.
    std::snprintf(serial, sizeof serial, "%s%04d", m.serialPrefix, ordinal + 1);
    dev->info[RS2_CAMERA_INFO_NAME] = m.name;
    dev->info[RS2_CAMERA_INFO_SERIAL_NUMBER] = serial;
    dev->info[RS2_CAMERA_INFO_FIRMWARE_VERSION] = "5.13.0.50";
    dev->info[RS2_CAMERA_INFO_RECOMMENDED_FIRMWARE_VERSION] = "5.13.0.50";
    dev->info[RS2_CAMERA_INFO_PRODUCT_ID] = m.productId;
    dev->info[RS2_CAMERA_INFO_PRODUCT_LINE] = "D400";
    dev->info[RS2_CAMERA_INFO_USB_TYPE_DESCRIPTOR] = "3.2";
    dev->info[RS2_CAMERA_INFO_PHYSICAL_PORT] =
        "/sys/devices/pci0000:00/0000:00:14.0/usb2/2-" + std::to_string(ordinal + 1) + "/2-" +
        std::to_string(ordinal + 1) + ":1.0/video4linux/video" + std::to_string(ordinal * 6);
    // Only the depth sensor carries the unit; DeviceImpl::depthUnit reads it from there and gives
    // 0 for a model without one.
    if (m.hasDepth) {
      auto depth =
          makeSensor("Stereo Module", RS2_STREAM_DEPTH, RS2_FORMAT_Z16, m.depthSizes, m.depth);
      depth->isDepth = true;
      depth->depthUnit = unit;
      dev->sensors.push_back(depth);
    }
    dev->sensors.push_back(
        makeSensor("RGB Camera", RS2_STREAM_COLOR, RS2_FORMAT_RGB8, m.colorSizes, m.color));
    return dev;
  }
  throw std::invalid_argument("unknown camera model \"" + key + "\"");
}

}  // namespace rs2::sim
