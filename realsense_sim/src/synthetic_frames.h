#pragma once

// Deterministic synthetic frames: the pixels depend only on the frame number and position.

#include <memory>
#include <vector>

#include "realsense_sim/src/impl.h"

namespace rs2::sim {

frame makeColorFrame(const std::shared_ptr<const StreamProfileImpl>& profile,
                     unsigned long long number, double timestamp);
frame makeDepthFrame(const std::shared_ptr<const StreamProfileImpl>& profile, float depthUnit,
                     unsigned long long number, double timestamp);
frame makeFrameset(std::vector<frame> parts, unsigned long long number, double timestamp);

// The raw depth value the simulated scene has at a pixel, for a depth unit in metres.
uint16_t syntheticDepth(int x, int y, int width, unsigned long long number, float depthUnit);

}  // namespace rs2::sim
