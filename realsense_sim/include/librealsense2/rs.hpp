/*
 * Declares the rs2 C++ handle classes, each wrapping a shared pointer to an implementation object,
 * so copying a handle shares the same object and an empty handle converts to false. Control runs
 * from context, which lists devices and takes hotplug callbacks, to pipeline, which starts from a
 * config naming a device serial and streams. Starting returns a pipeline_profile of the chosen
 * device and streams, after which the pipeline yields framesets; align runs a processing block on
 * a frameset. Extension checks share one pattern: is<T>() builds a T from the handle and reports
 * whether it is non-empty, and as<T>() returns that T.
 */
#pragma once

// Stand-in for the camera library's C++ wrapper, backed by simulated cameras (see
// realsense_sim/README.md). It offers the subset of the wrapper API that the camera
// server uses, with the same names and semantics, so the server builds unchanged
// against either. Every class is a cheap copyable handle; errors are thrown as rs2::error.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "librealsense2/rs.h"

namespace rs2 {

namespace sim {
// Opaque implementation types; handles hold only shared pointers to them, so this header needs no
// definitions.
struct ContextImpl;
struct DeviceImpl;
struct SensorImpl;
struct StreamProfileImpl;
struct FrameImpl;
struct PipelineImpl;
struct ConfigImpl;
struct BlockImpl;
}  // namespace sim

// Besides the message, keeps the name of the failing call and its arguments, both empty unless
// given; device::first, for example, passes "first".
class error : public std::runtime_error {
 public:
  explicit error(const std::string& message, std::string function = "", std::string args = "")
      : std::runtime_error(message), function_(std::move(function)), args_(std::move(args)) {}
  const std::string& get_failed_function() const { return function_; }
  const std::string& get_failed_args() const { return args_; }

 private:
  std::string function_;
  std::string args_;
};

// Holds the profile as shared const data, so every copy of a handle reads the same profile and
// none can change it.
class stream_profile {
 public:
  stream_profile() = default;
  explicit stream_profile(std::shared_ptr<const sim::StreamProfileImpl> impl)
      : impl_(std::move(impl)) {}

  rs2_stream stream_type() const;
  int stream_index() const;
  rs2_format format() const;
  int fps() const;
  int unique_id() const;

  explicit operator bool() const { return impl_ != nullptr; }
  // Cheap, since T is built from a copy of the shared pointer; whether the result is non-empty is
  // decided by T's converting constructor.
  template <class T>
  bool is() const {
    T extension(*this);
    return static_cast<bool>(extension);
  }
  template <class T>
  T as() const {
    return T(*this);
  }

  // Exposes the shared pointer so code beside the implementation can reach the data behind the
  // handle.
  const std::shared_ptr<const sim::StreamProfileImpl>& impl() const { return impl_; }

 protected:
  std::shared_ptr<const sim::StreamProfileImpl> impl_;
};

class video_stream_profile : public stream_profile {
 public:
  video_stream_profile() = default;
  explicit video_stream_profile(const stream_profile& profile);
  int width() const;
  int height() const;
  rs2_intrinsics get_intrinsics() const;
};

// Unlike the profile, sensor and device handles, the frame points to non-const data.
class frame {
 public:
  frame() = default;
  explicit frame(std::shared_ptr<sim::FrameImpl> impl) : impl_(std::move(impl)) {}

  explicit operator bool() const { return impl_ != nullptr; }
  const void* get_data() const;
  int get_data_size() const;
  stream_profile get_profile() const;
  unsigned long long get_frame_number() const;
  double get_timestamp() const;
  // Keeps the frame alive beyond every handle, as the library's extra reference does.
  void add_ref() const;

  template <class T>
  bool is() const {
    T extension(*this);
    return static_cast<bool>(extension);
  }
  template <class T>
  T as() const {
    return T(*this);
  }

  const std::shared_ptr<sim::FrameImpl>& impl() const { return impl_; }

 protected:
  std::shared_ptr<sim::FrameImpl> impl_;
};

class video_frame : public frame {
 public:
  video_frame() = default;
  video_frame(const frame& f);  // NOLINT: converting, as in the library
  int get_width() const;
  int get_height() const;
  int get_stride_in_bytes() const;
  int get_bits_per_pixel() const;
  // Integer division: 24 bits gives 3, 16 gives 2, and any count below 8 gives 0.
  int get_bytes_per_pixel() const { return get_bits_per_pixel() / 8; }
};

class depth_frame : public video_frame {
 public:
  depth_frame() = default;
  depth_frame(const frame& f);  // NOLINT: converting, as in the library
  float get_distance(int x, int y) const;
  float get_units() const;
};

// The converting constructor lets a frame returned by filter::process be viewed as a frameset, as
// align does.
class frameset : public frame {
 public:
  frameset() = default;
  frameset(const frame& f);  // NOLINT: converting, as in the library

  frame first_or_default(rs2_stream s, rs2_format f = RS2_FORMAT_ANY) const;
  frame first(rs2_stream s, rs2_format f = RS2_FORMAT_ANY) const;
  depth_frame get_depth_frame() const;
  video_frame get_color_frame() const;
  size_t size() const;
  frame operator[](size_t index) const;
};

class sensor {
 public:
  sensor() = default;
  explicit sensor(std::shared_ptr<const sim::SensorImpl> impl) : impl_(std::move(impl)) {}

  explicit operator bool() const { return impl_ != nullptr; }
  const char* get_info(rs2_camera_info info) const;
  bool supports(rs2_camera_info info) const;
  std::vector<stream_profile> get_stream_profiles() const;

  template <class T>
  bool is() const {
    T extension(*this);
    return static_cast<bool>(extension);
  }
  template <class T>
  T as() const {
    return T(*this);
  }

  const std::shared_ptr<const sim::SensorImpl>& impl() const { return impl_; }

 protected:
  std::shared_ptr<const sim::SensorImpl> impl_;
};

class depth_sensor : public sensor {
 public:
  depth_sensor() = default;
  depth_sensor(const sensor& s);  // NOLINT: converting, as in the library
  float get_depth_scale() const;
};

class device {
 public:
  device() = default;
  explicit device(std::shared_ptr<const sim::DeviceImpl> impl) : impl_(std::move(impl)) {}

  explicit operator bool() const { return impl_ != nullptr; }
  const char* get_info(rs2_camera_info info) const;
  bool supports(rs2_camera_info info) const;
  std::vector<sensor> query_sensors() const;

  // Walks the sensors in query_sensors() order and returns the first whose as<T>() is non-empty,
  // so first<depth_sensor>() skips a color sensor listed earlier. With no match it throws
  // rs2::error.
  template <class T>
  T first() const {
    for (auto&& s : query_sensors()) {
      if (auto t = s.as<T>()) return t;
    }
    throw error("Could not find requested sensor type!", "first");
  }
  template <class T>
  bool is() const {
    T extension(*this);
    return static_cast<bool>(extension);
  }
  template <class T>
  T as() const {
    return T(*this);
  }

  const std::shared_ptr<const sim::DeviceImpl>& impl() const { return impl_; }

 protected:
  std::shared_ptr<const sim::DeviceImpl> impl_;
};

// Shares the raw list, so it is freed by the shared_ptr's deleter once the last copy goes; a
// default-constructed list holds none.
class device_list {
 public:
  device_list() : list_(nullptr) {}
  explicit device_list(std::shared_ptr<rs2_device_list> list) : list_(std::move(list)) {}

  uint32_t size() const;
  device operator[](uint32_t index) const;
  bool contains(const device& dev) const;
  device front() const { return (*this)[0]; }
  device back() const { return (*this)[size() - 1]; }

  // Each dereference fetches a new device handle through operator[] instead of storing devices.
  class iterator {
   public:
    iterator(const device_list* list, uint32_t index) : list_(list), index_(index) {}
    device operator*() const { return (*list_)[index_]; }
    iterator& operator++() {
      ++index_;
      return *this;
    }
    // Only indexes are compared, so begin() and end() of the same list meet after size() steps.
    bool operator==(const iterator& other) const { return index_ == other.index_; }
    bool operator!=(const iterator& other) const { return index_ != other.index_; }

   private:
    const device_list* list_;
    uint32_t index_;
  };
  iterator begin() const { return iterator(this, 0); }
  iterator end() const { return iterator(this, size()); }

 private:
  std::shared_ptr<rs2_device_list> list_;
};

class event_information {
 public:
  event_information(device_list removed, device_list added)
      : removed_(std::move(removed)), added_(std::move(added)) {}
  // An empty device handle gives false without the list being consulted.
  bool was_removed(const device& dev) const { return dev && removed_.contains(dev); }
  bool was_added(const device& dev) const { return dev && added_.contains(dev); }
  device_list get_new_devices() const { return added_; }

 private:
  device_list removed_;
  device_list added_;
};

// Adapts any callable taking const event_information& to the callback interface; it must be
// created with new, because release() deletes it.
template <class T>
class devices_changed_callback : public rs2_devices_changed_callback {
 public:
  explicit devices_changed_callback(T callback) : callback_(std::move(callback)) {}

  void on_devices_changed(rs2_device_list* removed, rs2_device_list* added) override {
    // Both raw lists pass to shared pointers at once, so they are freed through
    // rs2_delete_device_list when the last device_list copy drops, even if callback_ throws.
    std::shared_ptr<rs2_device_list> old(removed, rs2_delete_device_list);
    std::shared_ptr<rs2_device_list> news(added, rs2_delete_device_list);
    event_information info{device_list(old), device_list(news)};
    callback_(info);
  }
  void release() override { delete this; }

 private:
  T callback_;
};

namespace sim {
// Hands the callback to the library, which owns it from then on and calls release() when done.
void set_devices_changed_callback(const std::shared_ptr<ContextImpl>& ctx,
                                  rs2_devices_changed_callback* callback);
}  // namespace sim

class context {
 public:
  context();
  device_list query_devices() const;

  template <class T>
  void set_devices_changed_callback(T callback) {
    // Heap-allocates the adapter and hands over the raw pointer; this context keeps no reference
    // to it.
    sim::set_devices_changed_callback(impl_, new devices_changed_callback<T>(std::move(callback)));
  }

 private:
  // Lets pipeline reach impl_ so it runs on the same context.
  friend class pipeline;
  std::shared_ptr<sim::ContextImpl> impl_;
};

class config {
 public:
  config();
  void enable_device(const std::string& serial);
  // An index of -1 means any index of that stream type, which the shorter overload passes;
  // get_stream below reads -1 the same way.
  void enable_stream(rs2_stream stream, int index, int width, int height,
                     rs2_format format = RS2_FORMAT_ANY, int framerate = 0);
  void enable_stream(rs2_stream stream, int width, int height, rs2_format format = RS2_FORMAT_ANY,
                     int framerate = 0) {
    enable_stream(stream, -1, width, height, format, framerate);
  }
  void disable_all_streams();

  const std::shared_ptr<sim::ConfigImpl>& impl() const { return impl_; }

 private:
  std::shared_ptr<sim::ConfigImpl> impl_;
};

class pipeline_profile {
 public:
  pipeline_profile() = default;
  pipeline_profile(device dev, std::vector<stream_profile> streams)
      : device_(std::move(dev)), streams_(std::move(streams)) {}

  // Scans streams_ in order and returns the first match. With depth 0, infrared 1 and infrared 2,
  // get_stream(RS2_STREAM_INFRARED) gives index 1 and get_stream(RS2_STREAM_INFRARED, 2) gives
  // index 2. Throws std::runtime_error, not rs2::error, when nothing matches.
  stream_profile get_stream(rs2_stream type, int index = -1) const {
    for (auto&& s : streams_) {
      if (s.stream_type() == type && (index == -1 || s.stream_index() == index)) return s;
    }
    throw std::runtime_error("Profile does not contain the requested stream");
  }
  std::vector<stream_profile> get_streams() const { return streams_; }
  device get_device() const { return device_; }
  // Presence depends only on the device; the stream list is not checked.
  explicit operator bool() const { return static_cast<bool>(device_); }

 private:
  device device_;
  std::vector<stream_profile> streams_;
};

class pipeline {
 public:
  // The default argument is evaluated on each call, so every pipeline built without one gets its
  // own fresh context.
  pipeline(context ctx = context());  // NOLINT: as in the library

  pipeline_profile start();
  pipeline_profile start(const config& cfg);
  void stop();
  // Timeouts are in milliseconds, 15000 by default.
  bool try_wait_for_frames(frameset* f, unsigned int timeout_ms = 15000) const;
  frameset wait_for_frames(unsigned int timeout_ms = 15000) const;
  pipeline_profile get_active_profile() const;

 private:
  std::shared_ptr<sim::PipelineImpl> impl_;
};

class filter {
 public:
  explicit filter(std::shared_ptr<sim::BlockImpl> block) : block_(std::move(block)) {}
  // Runs the block on one frame; throws when the block produced nothing.
  frame process(frame f) const;

 protected:
  std::shared_ptr<sim::BlockImpl> block_;
};

class align : public filter {
 public:
  explicit align(rs2_stream align_to);
  using filter::process;
  // The using-declaration keeps process(frame) callable on an align; without it, this overload
  // would hide the base one. The result is rewrapped as a frameset through the converting
  // constructor.
  frameset process(frameset frames) { return frameset(filter::process(frames)); }
};

}  // namespace rs2
