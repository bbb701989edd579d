/*
 * Declares the C-level vocabulary that the C++ wrapper in rs.hpp builds on: the stream, format,
 * distortion, camera-info and extension enums, the intrinsics struct, name lookups for streams and
 * formats, and the opaque device list with its callback interface. Enum values are implicit and
 * count up from zero, and each enum ends in a COUNT entry equal to the number of real values
 * before it.
 */
#pragma once

// Stand-in for the camera library's plain types and enums (simulated cameras, see
// realsense_sim/README.md). Only what the camera server and its tests use is here.

#include <cstdint>

#define RS2_API_MAJOR_VERSION 2
#define RS2_API_MINOR_VERSION 50
#define RS2_API_PATCH_VERSION 0

enum rs2_stream {
  RS2_STREAM_ANY,
  RS2_STREAM_DEPTH,
  RS2_STREAM_COLOR,
  RS2_STREAM_INFRARED,
  RS2_STREAM_FISHEYE,
  RS2_STREAM_GYRO,
  RS2_STREAM_ACCEL,
  RS2_STREAM_COUNT
};

enum rs2_format {
  RS2_FORMAT_ANY,
  RS2_FORMAT_Z16,
  RS2_FORMAT_DISPARITY16,
  RS2_FORMAT_XYZ32F,
  RS2_FORMAT_YUYV,
  RS2_FORMAT_RGB8,
  RS2_FORMAT_BGR8,
  RS2_FORMAT_RGBA8,
  RS2_FORMAT_BGRA8,
  RS2_FORMAT_Y8,
  RS2_FORMAT_Y16,
  RS2_FORMAT_COUNT
};

enum rs2_distortion {
  RS2_DISTORTION_NONE,
  RS2_DISTORTION_MODIFIED_BROWN_CONRADY,
  RS2_DISTORTION_INVERSE_BROWN_CONRADY,
  RS2_DISTORTION_FTHETA,
  RS2_DISTORTION_BROWN_CONRADY,
  RS2_DISTORTION_KANNALA_BRANDT4,
  RS2_DISTORTION_COUNT
};

enum rs2_camera_info {
  RS2_CAMERA_INFO_NAME,
  RS2_CAMERA_INFO_SERIAL_NUMBER,
  RS2_CAMERA_INFO_FIRMWARE_VERSION,
  RS2_CAMERA_INFO_RECOMMENDED_FIRMWARE_VERSION,
  RS2_CAMERA_INFO_PHYSICAL_PORT,
  RS2_CAMERA_INFO_DEBUG_OP_CODE,
  RS2_CAMERA_INFO_ADVANCED_MODE,
  RS2_CAMERA_INFO_PRODUCT_ID,
  RS2_CAMERA_INFO_CAMERA_LOCKED,
  RS2_CAMERA_INFO_USB_TYPE_DESCRIPTOR,
  RS2_CAMERA_INFO_PRODUCT_LINE,
  RS2_CAMERA_INFO_ASIC_SERIAL_NUMBER,
  RS2_CAMERA_INFO_FIRMWARE_UPDATE_ID,
  RS2_CAMERA_INFO_IP_ADDRESS,
  RS2_CAMERA_INFO_COUNT
};

enum rs2_extension {
  RS2_EXTENSION_UNKNOWN,
  RS2_EXTENSION_DEBUG,
  RS2_EXTENSION_INFO,
  RS2_EXTENSION_MOTION,
  RS2_EXTENSION_OPTIONS,
  RS2_EXTENSION_VIDEO,
  RS2_EXTENSION_ROI,
  RS2_EXTENSION_DEPTH_SENSOR,
  RS2_EXTENSION_VIDEO_FRAME,
  RS2_EXTENSION_MOTION_FRAME,
  RS2_EXTENSION_COMPOSITE_FRAME,
  RS2_EXTENSION_POINTS,
  RS2_EXTENSION_DEPTH_FRAME,
  RS2_EXTENSION_COUNT
};

// Width and height are in pixels; ppx and ppy give the principal point and fx and fy the focal
// lengths, also in pixels; model tells how the five coeffs are to be read.
struct rs2_intrinsics {
  int width;
  int height;
  float ppx;
  float ppy;
  float fx;
  float fy;
  rs2_distortion model;
  float coeffs[5];
};

const char* rs2_stream_to_string(rs2_stream stream);
const char* rs2_format_to_string(rs2_format format);

// A list of devices handed to a devices-changed callback; the receiver owns it.
struct rs2_device_list;
// Frees a list received through on_devices_changed; the wrapper installs it as the deleter of a
// shared_ptr.
void rs2_delete_device_list(rs2_device_list* list);

// The callback interface behind rs2::devices_changed_callback.
struct rs2_devices_changed_callback {
  virtual void on_devices_changed(rs2_device_list* removed, rs2_device_list* added) = 0;
  // Lets the owner dispose of the callback through the object itself instead of calling delete on
  // the base pointer.
  virtual void release() = 0;
  virtual ~rs2_devices_changed_callback() {}
};
