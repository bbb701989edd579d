// Pipelines of the simulated cameras. Frames are made on demand inside the wait, paced
// by the stream's frame rate: a wait returns the newest frame set that is due.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>

#include "realsense_sim/src/bus.h"
#include "realsense_sim/src/impl.h"
#include "realsense_sim/src/synthetic_frames.h"

namespace rs2::sim {

// Wildcards are -1 for the index, 0 for a size or rate, and RS2_FORMAT_ANY; see resolve.
struct StreamRequest {
  int index;
  int width;
  int height;
  rs2_format format;
  int fps;
};

struct ConfigImpl {
  std::string serial;
  std::map<rs2_stream, StreamRequest>
      requests;  // a later request for a stream replaces the earlier
};

// Counts pipelines between start() and stop() across the process; a pipeline destroyed while
// started takes itself off in its destructor.
std::atomic<int> runningPipelines{0};

// Guarded by `mutex`. `last` is the number of the newest frame set handed out, 0 before the first;
// frame n is due at startTime + n·period.
struct PipelineImpl {
  using Clock = std::chrono::steady_clock;

  ~PipelineImpl() {
    if (started) --runningPipelines;
  }

  std::shared_ptr<ContextImpl> context;
  std::mutex mutex;
  std::condition_variable stopped;
  bool started = false;
  std::shared_ptr<const DeviceImpl> device;
  std::vector<stream_profile> streams;
  Clock::time_point startTime;
  Clock::duration period{};
  unsigned long long last = 0;

  // Every part shares the set's number and one wall-clock timestamp in milliseconds since the
  // epoch. The depth part is left out of a set when the bus's takeOmitDepth returns true; the
  // colour part never is.
  frameset produce(unsigned long long number) {
    double timestamp = std::chrono::duration<double, std::milli>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    std::vector<frame> parts;
    for (auto& s : streams) {
      if (s.stream_type() == RS2_STREAM_COLOR) {
        parts.push_back(makeColorFrame(s.impl(), number, timestamp));
      } else if (s.stream_type() == RS2_STREAM_DEPTH && !Bus::get().takeOmitDepth()) {
        parts.push_back(makeDepthFrame(s.impl(), device->depthUnit(), number, timestamp));
      }
    }
    return frameset(makeFrameset(std::move(parts), number, timestamp));
  }
};

namespace {

// Sensors are scanned in device order, then each sensor's preference order, and the first profile
// matching every non-wildcard field wins; returns null when none matches.
std::shared_ptr<const StreamProfileImpl> resolve(const DeviceImpl& dev, rs2_stream stream,
                                                 const StreamRequest& r) {
  for (auto& sensor : dev.sensors) {
    for (auto& p : sensor->profiles) {
      if (p->stream == stream && (r.index == -1 || r.index == p->index) &&
          (r.width == 0 || r.width == p->intrinsics.width) &&
          (r.height == 0 || r.height == p->intrinsics.height) &&
          (r.format == RS2_FORMAT_ANY || r.format == p->format) && (r.fps == 0 || r.fps == p->fps))
        return p;
    }
  }
  return nullptr;
}

}  // namespace
}  // namespace rs2::sim

namespace rs2 {

config::config() : impl_(std::make_shared<sim::ConfigImpl>()) {}

void config::enable_device(const std::string& serial) { impl_->serial = serial; }

void config::enable_stream(rs2_stream stream, int index, int width, int height, rs2_format format,
                           int framerate) {
  impl_->requests[stream] = {index, width, height, format, framerate};
}

void config::disable_all_streams() { impl_->requests.clear(); }

pipeline::pipeline(context ctx) : impl_(std::make_shared<sim::PipelineImpl>()) {
  impl_->context = ctx.impl_;
}

pipeline_profile pipeline::start() { return start(config()); }

pipeline_profile pipeline::start(const config& cfg) {
  const char* fn = "rs2_pipeline_start_with_config";
  std::lock_guard lock(impl_->mutex);
  if (impl_->started) throw error("start() cannot be called before stop()", fn);

  std::shared_ptr<const sim::DeviceImpl> dev;
  // Without a serial the first device the bus lists is taken; with one, the device whose serial
  // equals it.
  for (auto& d : sim::Bus::get().devices()) {
    if (cfg.impl()->serial.empty() ||
        d->info.at(RS2_CAMERA_INFO_SERIAL_NUMBER) == cfg.impl()->serial) {
      dev = d;
      break;
    }
  }
  if (!dev) throw error("No device connected", fn);

  auto requests = cfg.impl()->requests;
  // With nothing requested, one fully wildcarded request per sensor resolves to that sensor's
  // first profile, its default.
  if (requests.empty()) {
    for (auto& s : dev->sensors)
      requests[s->profiles.front()->stream] = {-1, 0, 0, RS2_FORMAT_ANY, 0};
  }
  std::vector<stream_profile> streams;
  // The slowest stream paces the sets: depth at 90 fps and colour at 30 fps give one set every
  // 1/30 s.
  int fps = 1000;
  for (auto& [stream, request] : requests) {
    auto p = sim::resolve(*dev, stream, request);
    if (!p) throw error("Couldn't resolve requests", fn);
    streams.emplace_back(p);
    fps = std::min(fps, p->fps);
  }

  impl_->device = dev;
  impl_->streams = streams;
  impl_->startTime = sim::PipelineImpl::Clock::now();
  impl_->period = std::chrono::duration_cast<sim::PipelineImpl::Clock::duration>(
      std::chrono::duration<double>(1.0 / fps));
  impl_->last = 0;
  impl_->started = true;
  ++sim::runningPipelines;
  return pipeline_profile(device(dev), streams);
}

void pipeline::stop() {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->started) throw error("stop() cannot be called before start()", "rs2_pipeline_stop");
  impl_->started = false;
  --sim::runningPipelines;
  impl_->stopped.notify_all();
}

bool pipeline::try_wait_for_frames(frameset* f, unsigned int timeout_ms) const {
  using Clock = sim::PipelineImpl::Clock;
  const char* fn = "rs2_pipeline_try_wait_for_frames";
  std::unique_lock lock(impl_->mutex);
  if (!impl_->started) throw error("try_wait_for_frames cannot be called before start()", fn);
  // Checked on each call, before any waiting.
  if (sim::Bus::get().takeWaitError()) throw error("Frame wait failed: USB transfer error", fn);
  // With a timeout of 0, the call returns a set that is already due, or false, without sleeping.
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    auto now = Clock::now();
    auto wake = deadline;
    // While the camera is detached or the bus is stalled, no frame is due and the loop only sleeps
    // toward the deadline.
    if (impl_->device->attached && !sim::Bus::get().stalled()) {
      Clock::time_point due = impl_->startTime + impl_->period * static_cast<long>(impl_->last + 1);
      if (now >= due) {
        // Jumps to the newest due frame instead of catching up. With a 1/30 s period, last at 2
        // and 170 ms elapsed, n is 5, so set 5 is delivered and 3 and 4 are skipped. The max keeps
        // numbers rising even when n equals last.
        unsigned long long n = (now - impl_->startTime) / impl_->period;
        impl_->last = std::max(n, impl_->last + 1);
        *f = impl_->produce(impl_->last);
        return true;
      }
      wake = std::min(due, deadline);
    }
    if (now >= deadline) return false;
    // Short slices so that a stall ending or a stop is noticed soon.
    impl_->stopped.wait_until(lock, std::min(wake, now + std::chrono::milliseconds(10)));
    // stop() notifies `stopped`, and the wait releases the mutex meanwhile so that stop can take
    // it.
    if (!impl_->started) return false;
  }
}

frameset pipeline::wait_for_frames(unsigned int timeout_ms) const {
  frameset f;
  if (!try_wait_for_frames(&f, timeout_ms))
    throw error("Frame didn't arrive within " + std::to_string(timeout_ms),
                "rs2_pipeline_wait_for_frames");
  return f;
}

pipeline_profile pipeline::get_active_profile() const {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->started)
    throw error("get_active_profile() can only be called between a start() and a following stop()",
                "rs2_pipeline_get_active_profile");
  return pipeline_profile(device(impl_->device), impl_->streams);
}

}  // namespace rs2
