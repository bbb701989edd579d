#pragma once

// The objects behind the stand-in's handles.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "librealsense2/rs.hpp"

namespace rs2::sim {

struct StreamProfileImpl {
  rs2_stream stream = RS2_STREAM_ANY;
  int index = 0;
  rs2_format format = RS2_FORMAT_ANY;
  int fps = 0;
  int uid = 0;
  rs2_intrinsics intrinsics{};  // width and height are the profile's size
};

struct SensorImpl {
  std::string name;
  bool isDepth = false;
  float depthUnit = 0;  // metres per raw unit; depth sensors only
  // In preference order: the default profile of the sensor comes first.
  std::vector<std::shared_ptr<const StreamProfileImpl>> profiles;
};

struct DeviceImpl {
  std::map<rs2_camera_info, std::string> info;
  std::vector<std::shared_ptr<const SensorImpl>> sensors;
  // Cleared when the simulated camera is detached; its pipelines stop delivering.
  mutable std::atomic<bool> attached{true};

  float depthUnit() const {
    for (auto& s : sensors)
      if (s->isDepth) return s->depthUnit;
    return 0;
  }
};

struct FrameImpl {
  std::shared_ptr<const StreamProfileImpl> profile;  // empty for a frame set
  int width = 0;
  int height = 0;
  int bitsPerPixel = 0;
  int stride = 0;
  float depthUnit = 0;
  unsigned long long number = 0;
  double timestamp = 0;
  std::vector<uint8_t> data;
  bool composite = false;
  std::vector<frame> parts;  // frame sets only
};

extern std::atomic<int> runningPipelines;

// A processing block: returns its output for one input, or an empty frame when it produced nothing.
struct BlockImpl {
  virtual ~BlockImpl() = default;
  virtual frame run(const frame& input) = 0;
};

}  // namespace rs2::sim

struct rs2_device_list {
  std::vector<std::shared_ptr<const rs2::sim::DeviceImpl>> devices;
};
