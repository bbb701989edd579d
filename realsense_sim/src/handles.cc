// The wrapper handles: thin views of the objects in impl.h.

#include "realsense_sim/src/bus.h"
#include "realsense_sim/src/impl.h"

namespace rs2 {
namespace {

// Each accessor checks its handle first, so an empty handle throws an rs2::error naming the
// matching C function instead of dereferencing null.
void require(bool ok, const char* function) {
  if (!ok) throw error("null pointer passed for argument", function);
}

}  // namespace

// stream profiles

rs2_stream stream_profile::stream_type() const {
  // Profile getters read the shared StreamProfileImpl directly.
  require(impl_ != nullptr, "rs2_get_stream_profile_data");
  return impl_->stream;
}
int stream_profile::stream_index() const {
  require(impl_ != nullptr, "rs2_get_stream_profile_data");
  return impl_->index;
}
rs2_format stream_profile::format() const {
  require(impl_ != nullptr, "rs2_get_stream_profile_data");
  return impl_->format;
}
int stream_profile::fps() const {
  require(impl_ != nullptr, "rs2_get_stream_profile_data");
  return impl_->fps;
}
int stream_profile::unique_id() const {
  require(impl_ != nullptr, "rs2_get_stream_profile_data");
  return impl_->uid;
}

// Every stream of the simulated cameras is a video stream.
video_stream_profile::video_stream_profile(const stream_profile& profile)
    : stream_profile(profile) {}
// Sizes come from the intrinsics, so an aligned depth profile reports the color size.
int video_stream_profile::width() const {
  require(impl_ != nullptr, "rs2_get_video_stream_resolution");
  return impl_->intrinsics.width;
}
int video_stream_profile::height() const {
  require(impl_ != nullptr, "rs2_get_video_stream_resolution");
  return impl_->intrinsics.height;
}
rs2_intrinsics video_stream_profile::get_intrinsics() const {
  require(impl_ != nullptr, "rs2_get_video_stream_intrinsics");
  return impl_->intrinsics;
}

// frames

const void* frame::get_data() const {
  // The buffer belongs to the shared FrameImpl and lives as long as any handle to it.
  require(impl_ != nullptr, "rs2_get_frame_data");
  return impl_->data.data();
}
int frame::get_data_size() const {
  require(impl_ != nullptr, "rs2_get_frame_data_size");
  return static_cast<int>(impl_->data.size());
}
stream_profile frame::get_profile() const {
  require(impl_ != nullptr, "rs2_get_frame_stream_profile");
  return stream_profile(impl_->profile);
}
unsigned long long frame::get_frame_number() const {
  require(impl_ != nullptr, "rs2_get_frame_number");
  return impl_->number;
}
double frame::get_timestamp() const {
  require(impl_ != nullptr, "rs2_get_frame_timestamp");
  return impl_->timestamp;
}
void frame::add_ref() const {
  require(impl_ != nullptr, "rs2_frame_add_ref");
  // The library's extra reference is dropped by a release call the wrapper does not offer.
  new std::shared_ptr<sim::FrameImpl>(impl_);
}

video_frame::video_frame(const frame& f) : frame(f) {
  // A frameset or a frame without pixels becomes an empty handle that tests false, instead of
  // throwing.
  if (impl_ && (impl_->composite || impl_->bitsPerPixel == 0)) impl_.reset();
}
int video_frame::get_width() const {
  require(impl_ != nullptr, "rs2_get_frame_width");
  return impl_->width;
}
int video_frame::get_height() const {
  require(impl_ != nullptr, "rs2_get_frame_height");
  return impl_->height;
}
int video_frame::get_stride_in_bytes() const {
  require(impl_ != nullptr, "rs2_get_frame_stride_in_bytes");
  return impl_->stride;
}
int video_frame::get_bits_per_pixel() const {
  require(impl_ != nullptr, "rs2_get_frame_bits_per_pixel");
  return impl_->bitsPerPixel;
}

depth_frame::depth_frame(const frame& f) : video_frame(f) {
  // Only a Z16 frame converts; any other format leaves the handle empty.
  if (impl_ && impl_->profile->format != RS2_FORMAT_Z16) impl_.reset();
}
float depth_frame::get_units() const {
  require(impl_ != nullptr, "rs2_get_depth_frame_units");
  return impl_->depthUnit;
}
float depth_frame::get_distance(int x, int y) const {
  require(impl_ != nullptr, "rs2_depth_frame_get_distance");
  if (x < 0 || y < 0 || x >= impl_->width || y >= impl_->height)
    throw error("out of range value for argument \"x\" or \"y\"", "rs2_depth_frame_get_distance");
  // Rows are found by stride in bytes; raw 1000 at unit 0.001 reads as 1.0 metres.
  const auto* p = reinterpret_cast<const uint16_t*>(impl_->data.data() + y * impl_->stride);
  return float(p[x]) * impl_->depthUnit;
}

frameset::frameset(const frame& f) : frame(f) {
  // A non-composite frame leaves the handle empty.
  if (impl_ && !impl_->composite) impl_.reset();
}
frame frameset::first_or_default(rs2_stream s, rs2_format f) const {
  require(impl_ != nullptr, "rs2_extract_frame");
  for (auto& part : impl_->parts) {
    auto* p = part.impl()->profile.get();
    // Returns the first part in stored order; RS2_FORMAT_ANY matches any format.
    if (p->stream == s && (f == RS2_FORMAT_ANY || p->format == f)) return part;
  }
  return frame();
}
frame frameset::first(rs2_stream s, rs2_format f) const {
  frame result = first_or_default(s, f);
  if (!result) throw error("Frame of requested stream type was not found!", "first");
  return result;
}
depth_frame frameset::get_depth_frame() const {
  return depth_frame(first_or_default(RS2_STREAM_DEPTH, RS2_FORMAT_Z16));
}
video_frame frameset::get_color_frame() const {
  frame f = first_or_default(RS2_STREAM_COLOR);
  // When there is no color part, an RGB8 infrared part is used instead.
  if (!f) f = first_or_default(RS2_STREAM_INFRARED, RS2_FORMAT_RGB8);
  return video_frame(f);
}
size_t frameset::size() const {
  require(impl_ != nullptr, "rs2_embedded_frames_count");
  return impl_->parts.size();
}
frame frameset::operator[](size_t index) const {
  require(impl_ != nullptr, "rs2_extract_frame");
  if (index >= impl_->parts.size())
    throw error("Requested index is out of range!", "rs2_extract_frame");
  return impl_->parts[index];
}

// sensors and devices

const char* sensor::get_info(rs2_camera_info info) const {
  require(impl_ != nullptr, "rs2_get_sensor_info");
  // Only the name is supported; any other key throws with its number.
  if (info != RS2_CAMERA_INFO_NAME)
    throw error("object doesn't support option #" + std::to_string(info), "rs2_get_sensor_info");
  return impl_->name.c_str();
}
bool sensor::supports(rs2_camera_info info) const {
  // Reports false on an empty handle instead of throwing.
  return impl_ != nullptr && info == RS2_CAMERA_INFO_NAME;
}
std::vector<stream_profile> sensor::get_stream_profiles() const {
  require(impl_ != nullptr, "rs2_get_stream_profiles");
  std::vector<stream_profile> result;
  for (auto& p : impl_->profiles) result.emplace_back(p);
  return result;
}

depth_sensor::depth_sensor(const sensor& s) : sensor(s) {
  // A sensor without depth leaves the handle empty.
  if (impl_ && !impl_->isDepth) impl_.reset();
}
float depth_sensor::get_depth_scale() const {
  require(impl_ != nullptr, "rs2_get_depth_scale");
  return impl_->depthUnit;
}

const char* device::get_info(rs2_camera_info info) const {
  require(impl_ != nullptr, "rs2_get_device_info");
  auto it = impl_->info.find(info);
  if (it == impl_->info.end())
    throw error("object doesn't support option #" + std::to_string(info), "rs2_get_device_info");
  return it->second.c_str();
}
bool device::supports(rs2_camera_info info) const {
  return impl_ != nullptr && impl_->info.count(info) != 0;
}
std::vector<sensor> device::query_sensors() const {
  require(impl_ != nullptr, "rs2_query_sensors");
  std::vector<sensor> result;
  for (auto& s : impl_->sensors) result.emplace_back(s);
  return result;
}

uint32_t device_list::size() const {
  // A null list counts as empty, so indexing it throws out of range.
  return list_ ? static_cast<uint32_t>(list_->devices.size()) : 0;
}
device device_list::operator[](uint32_t index) const {
  if (index >= size())
    throw error("out of range value for argument \"index\"", "rs2_create_device");
  return device(list_->devices[index]);
}
bool device_list::contains(const device& dev) const {
  if (!list_ || !dev) return false;
  // Matches by object identity, so a device rebuilt with the same serial after a replace is not in
  // an older list.
  for (auto& d : list_->devices)
    if (d == dev.impl()) return true;
  return false;
}

// contexts

context::context() : impl_(std::make_shared<sim::ContextImpl>()) { sim::Bus::get(); }

// A snapshot taken at the call; later events do not change a list already returned.
device_list context::query_devices() const {
  auto list = std::make_shared<rs2_device_list>();
  list->devices = sim::Bus::get().devices();
  return device_list(list);
}

namespace sim {
void set_devices_changed_callback(const std::shared_ptr<ContextImpl>& ctx,
                                  rs2_devices_changed_callback* callback) {
  // The context pointer is the owner, so the context's destructor finds and removes this
  // registration.
  Bus::get().addCallback(ctx.get(), callback);
}
}  // namespace sim

}  // namespace rs2

void rs2_delete_device_list(rs2_device_list* list) { delete list; }

const char* rs2_stream_to_string(rs2_stream stream) {
  static const char* const kNames[] = {"Any",     "Depth", "Color", "Infrared",
                                       "Fisheye", "Gyro",  "Accel"};
  // Out-of-range values give "UNKNOWN" instead of reading past the table.
  return stream >= 0 && stream < RS2_STREAM_COUNT ? kNames[stream] : "UNKNOWN";
}

const char* rs2_format_to_string(rs2_format format) {
  static const char* const kNames[] = {"Any",  "Z16",   "Disparity16", "XYZ32F", "YUYV", "RGB8",
                                       "BGR8", "RGBA8", "BGRA8",       "Y8",     "Y16"};
  // Indexed by the enum value; anything outside the range gives "UNKNOWN".
  return format >= 0 && format < RS2_FORMAT_COUNT ? kNames[format] : "UNKNOWN";
}
