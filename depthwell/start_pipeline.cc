/*
 * Opens the first listed RealSense device, prints its information and reads the depth scale before
 * anything streams. It then enables the requested colour and depth streams on that device by
 * serial, starts a pipeline on the same context, and reads the intrinsics of the active streams.
 * When both streams run, the reported depth size is replaced by the colour size. Every failure
 * surfaces as an exception.
 */
#include "depthwell/start_pipeline.h"

#include <iostream>
#include <stdexcept>

namespace {

StreamProperties streamProperties(const rs2::pipeline& pipeline, rs2_stream stream,
                                  const char* model) {
  rs2::video_stream_profile profile =
      pipeline.get_active_profile().get_stream(stream).as<rs2::video_stream_profile>();
  // Intrinsics come from the active profile, so they describe the stream as it actually started,
  // not as requested.
  rs2_intrinsics in = profile.get_intrinsics();
  StreamProperties p;
  p.width = in.width;
  p.height = in.height;
  p.fx = in.fx;
  p.fy = in.fy;
  p.ppx = in.ppx;
  p.ppy = in.ppy;
  p.distortionModel = model;  // fixed per stream; the library's model is not used
  for (int i = 0; i < 5; ++i) p.distortionCoeffs[i] = in.coeffs[i];
  return p;
}

// The label goes out before the value is queried, so a failing query leaves it on the console.
void printInfo(const rs2::device& device, const char* label, rs2_camera_info info) {
  std::cout << label;
  std::cout << device.get_info(info) << "\n";
}

void printSummary(const DeviceProperties& props, const RealSenseProperties& rs) {
  // Depth is only aligned to colour when colour runs, so the note is dropped otherwise.
  const char* suffix = props.disableColor ? "" : " (aligned to color)";
  std::cout << std::boolalpha;
  std::cout << "pipeline started with:\n";
  std::cout << "color_enabled:  " << !props.disableColor << "\n";
  if (!props.disableColor) {
    std::cout << "color_width:    " << rs.color.width << "\n";
    std::cout << "color_height:   " << rs.color.height << "\n";
  }
  std::cout << "depth_enabled:  " << !props.disableDepth << std::endl;
  if (!props.disableDepth) {
    std::cout << "depth_width:    " << rs.depth.width << suffix << "\n";
    std::cout << "depth_height:   " << rs.depth.height << suffix << std::endl;
  }
}

}  // namespace

float getDepthScale(rs2::device device) {
  for (rs2::sensor& sensor : device.query_sensors()) {
    if (sensor.is<rs2::depth_sensor>()) {
      float metres = sensor.as<rs2::depth_sensor>().get_depth_scale();
      // The sensor reports metres per unit; for example, 0.001 m becomes 1.0 mm per unit.
      return metres * 1000.0f;
    }
  }
  throw std::runtime_error("Device does not have a depth sensor");
}

std::tuple<rs2::pipeline, RealSenseProperties> startPipeline(DeviceProperties& props) {
  rs2::context context;
  rs2::device_list devices = context.query_devices();
  if (devices.size() == 0)
    throw std::runtime_error("no device connected; please connect an Intel RealSense device");
  rs2::device device = devices[0];
  // The serial is read once so the config at `enable_device` pins the pipeline to this same
  // device.
  std::string serial = device.get_info(RS2_CAMERA_INFO_SERIAL_NUMBER);

  std::cout << "found device:\n";
  printInfo(device, "name:      ", RS2_CAMERA_INFO_NAME);
  std::cout << "serial:    " << serial << "\n";
  printInfo(device, "firmware:  ", RS2_CAMERA_INFO_FIRMWARE_VERSION);
  printInfo(device, "port:      ", RS2_CAMERA_INFO_PHYSICAL_PORT);
  printInfo(device, "usb type:  ", RS2_CAMERA_INFO_USB_TYPE_DESCRIPTOR);

  RealSenseProperties rs;
  // Queried before the start, so a device without a depth sensor ends start-up before any stream
  // runs.
  rs.depthScale = props.disableDepth ? 0.0f : getDepthScale(device);

  rs2::config config;
  config.enable_device(serial);
  // Stream index -1 and frame rate 0 let the library choose any index and rate that match.
  if (!props.disableColor)
    config.enable_stream(RS2_STREAM_COLOR, -1, props.colorWidth, props.colorHeight, RS2_FORMAT_RGB8,
                         0);
  if (!props.disableDepth)
    config.enable_stream(RS2_STREAM_DEPTH, -1, props.depthWidth, props.depthHeight, RS2_FORMAT_Z16,
                         0);

  // Built on the context that listed the device.
  rs2::pipeline pipeline(context);
  pipeline.start(config);

  if (!props.disableColor) rs.color = streamProperties(pipeline, RS2_STREAM_COLOR, "brown_conrady");
  if (!props.disableDepth) {
    rs.depth = streamProperties(pipeline, RS2_STREAM_DEPTH, "no_distortion");
    if (!props.disableColor) {
      // Only the size follows colour; fx, fy, ppx, ppy and the coefficients stay those of the
      // depth stream.
      rs.depth.width = rs.color.width;
      rs.depth.height = rs.color.height;
    }
  }

  printSummary(props, rs);
  return {pipeline, std::move(rs)};
}
