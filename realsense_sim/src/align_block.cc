// The align block: reprojects each depth pixel into the colour view (pinhole model, a
// fixed baseline between the two imagers) and keeps the nearest surface per colour pixel.

#include <algorithm>
#include <atomic>
#include <cmath>

#include "realsense_sim/src/bus.h"
#include "realsense_sim/src/impl.h"

namespace rs2::sim {
namespace {

// For a depth of z metres, each depth pixel moves by kBaselineMetres / z in normalized x before
// the color focal length scales it.
constexpr float kBaselineMetres = 0.015f;

// Each aligned frame gets a fresh profile uid from this counter, so no two aligned profiles share
// one.
std::atomic<int> nextAlignedUid{1000000};

frame alignDepth(const video_frame& depth, const video_frame& color) {
  const rs2_intrinsics& d = depth.impl()->profile->intrinsics;
  const rs2_intrinsics& c = color.impl()->profile->intrinsics;
  // Copies the depth profile but takes the color intrinsics, keeping the depth distortion model.
  auto profile = std::make_shared<StreamProfileImpl>(*depth.impl()->profile);
  profile->intrinsics = c;
  profile->intrinsics.model = d.model;
  profile->uid = nextAlignedUid++;

  // The copy keeps the depth frame's number, timestamp and depth unit; only the size and buffer
  // change.
  auto out = std::make_shared<FrameImpl>(*depth.impl());
  out->profile = profile;
  out->width = c.width;
  out->height = c.height;
  out->stride = c.width * 2;
  // Zero marks a color pixel that no depth pixel reached.
  out->data.assign(size_t(out->stride) * size_t(out->height), 0);

  const auto* src = static_cast<const uint16_t*>(depth.get_data());
  auto* dst = reinterpret_cast<uint16_t*>(out->data.data());
  const float unit = depth.impl()->depthUnit;
  for (int v = 0; v < d.height; ++v) {
    // The depth row's edges map into color rows. With equal intrinsics, v = 10 gives top 9.5 and
    // bottom 10.5, which round to 10 and 11, so only row 10 is written. Rows past the bottom give
    // y0 > y1 and write nothing.
    float top = ((float(v) - 0.5f) - d.ppy) / d.fy * c.fy + c.ppy;
    float bottom = ((float(v) + 0.5f) - d.ppy) / d.fy * c.fy + c.ppy;
    int y0 = std::max(0, int(std::lround(top)));
    int y1 = std::min(c.height - 1, std::max(y0, int(std::lround(bottom)) - 1));
    for (int u = 0; u < d.width; ++u) {
      uint16_t raw = src[v * d.width + u];
      if (raw == 0) continue;
      // For example, raw 1000 at unit 0.001 is 1 m, giving a shift of 0.015; with a color fx of
      // 600 the span moves 9 pixels right. A zero raw value was skipped just above, which avoids
      // dividing by zero.
      float shift = kBaselineMetres / (float(raw) * unit);
      float left = (((float(u) - 0.5f) - d.ppx) / d.fx + shift) * c.fx + c.ppx;
      float right = (((float(u) + 0.5f) - d.ppx) / d.fx + shift) * c.fx + c.ppx;
      int x0 = std::max(0, int(std::lround(left)));
      int x1 = std::min(c.width - 1, std::max(x0, int(std::lround(right)) - 1));
      for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
          uint16_t& o = dst[y * c.width + x];
          // When spans overlap, the smallest raw value, which is the nearest surface, wins.
          if (o == 0 || raw < o) o = raw;
        }
      }
    }
  }
  return frame(out);
}

struct AlignBlock : BlockImpl {
  explicit AlignBlock(rs2_stream to) : alignTo(to) {}

  frame run(const frame& input) override {
    // An armed failure is consumed before the input is checked and yields an empty frame, which
    // filter::process turns into an rs2::error.
    if (Bus::get().takeAlignFailure()) return frame();
    frameset set(input);
    // A single frame, any target other than color, or a set lacking color or depth passes through
    // unchanged.
    if (!set || alignTo != RS2_STREAM_COLOR) return input;
    video_frame color = set.first_or_default(RS2_STREAM_COLOR);
    video_frame depth = set.first_or_default(RS2_STREAM_DEPTH);
    if (!color || !depth) return input;
    std::vector<frame> parts;
    for (size_t i = 0; i < set.size(); ++i) {
      frame part = set[i];
      // Part order is kept, and only the depth part is replaced.
      parts.push_back(
          part.get_profile().stream_type() == RS2_STREAM_DEPTH ? alignDepth(depth, color) : part);
    }
    // The new composite copies the set's metadata, such as its number, and takes the rebuilt
    // parts.
    auto out = std::make_shared<FrameImpl>(*set.impl());
    out->parts = std::move(parts);
    return frame(out);
  }

  rs2_stream alignTo;
};

}  // namespace
}  // namespace rs2::sim

namespace rs2 {

align::align(rs2_stream align_to) : filter(std::make_shared<sim::AlignBlock>(align_to)) {}

frame filter::process(frame f) const {
  // An empty result is the only failure signal that blocks give here.
  frame out = block_->run(f);
  if (!out)
    throw error("Error occured during execution of the processing block! See the log for more info",
                "process");
  return out;
}

}  // namespace rs2
