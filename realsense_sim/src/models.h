#pragma once

// Simulated camera models: their sensors, stream profiles, intrinsics and information.

#include <memory>
#include <string>

#include "realsense_sim/src/impl.h"

namespace rs2::sim {

// Builds one simulated camera from a model text: "d435", "d415" or "rgb" (a camera
// without depth sensor), optionally followed by ":" and a depth unit in metres
// ("d435:0.00025"). `ordinal` makes the serial number of the n-th camera of a model
// distinct. Throws std::invalid_argument for an unknown model.
std::shared_ptr<DeviceImpl> makeDevice(const std::string& model, int ordinal);

}  // namespace rs2::sim
