#pragma once

#include <librealsense2/rs.hpp>
#include <tuple>

#include "depthwell/device_properties.h"
#include "depthwell/realsense_properties.h"

// Opens the first camera listed, prints its information, starts a pipeline with the
// requested streams, prints the summary and returns the started pipeline with the
// properties of the running streams. Reads only the sizes and disable flags of `props`.
// Reports every failure by throwing (std::runtime_error or rs2::error).
std::tuple<rs2::pipeline, RealSenseProperties> startPipeline(DeviceProperties& props);

// Millimetres per raw depth unit of the device's first depth sensor; throws
// std::runtime_error("Device does not have a depth sensor") without one.
float getDepthScale(rs2::device device);
