/*
 * Keeps one process-wide bus that holds the attached devices, the failure counters that tests arm,
 * the queued attach and detach events and the registered devices-changed callbacks, all guarded by
 * one mutex and one condition variable. Control lines come from command(), either called directly
 * or read by the notification thread from the file named in RSSIM_CONTROL. Attach, replace and
 * detach only queue an event, and the device list changes when the notification thread takes that
 * event and runs deliver(). Each callback is then called outside the lock, and waitForEvents() and
 * removeCallbacks() wait on the condition variable for this work to finish.
 */
#include "realsense_sim/src/bus.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "realsense_sim/src/models.h"

namespace rs2::sim {
namespace {

// The notification thread wakes at least this often to reread the control file and recheck the
// event queue, even when nothing notifies it.
constexpr auto kPollInterval = std::chrono::milliseconds(20);

// An unset variable gives the fallback, while a variable that is set but empty gives an empty
// string.
std::string envOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

// A missing, non-numeric or negative count throws std::invalid_argument quoting the whole line.
int parseCount(std::istringstream& in, const std::string& line) {
  int n = 0;
  if (!(in >> n) || n < 0) throw std::invalid_argument("bad count in \"" + line + "\"");
  return n;
}

}  // namespace

// Unregisters every callback this context added, waits out any delivery to it and then releases
// them.
ContextImpl::~ContextImpl() { Bus::get().removeCallbacks(this); }

Bus& Bus::get() {
  // Leaked on purpose: the notification thread and frame-loop threads may outlive main.
  static Bus* bus = new Bus();
  return *bus;
}

// The thread is started here only when a control file is named; otherwise the first attach,
// replace, detach or callback registration starts it.
Bus::Bus() {
  std::lock_guard lock(mutex_);
  resetLocked();
  controlPath_ = envOr("RSSIM_CONTROL", "");
  if (!controlPath_.empty()) ensureThreadLocked();
}

// Old devices are marked detached first, so handles that still hold them see the change. Callbacks
// stay registered, but queued events and all counters are dropped.
void Bus::resetLocked() {
  for (auto& d : devices_) d->attached = false;
  devices_.clear();
  stalled_ = false;
  waitErrors_ = omitDepth_ = alignFailures_ = 0;
  events_.clear();
  setDevicesLocked(envOr("RSSIM_DEVICES", "d435"));
}

// Takes a comma-separated list that skips empty entries and "none", so "d435,,d415" gives two
// devices and "none" or "" gives none. If any model fails, the previous list is put back untouched
// and the error is rethrown. Old devices are marked detached only after the whole list has been
// built.
void Bus::setDevicesLocked(const std::string& list) {
  std::vector<std::shared_ptr<const DeviceImpl>> previous;
  previous.swap(devices_);
  std::istringstream in(list);
  std::string model;
  try {
    while (std::getline(in, model, ',')) {
      if (model.empty() || model == "none") continue;
      devices_.push_back(newDeviceLocked(model));
    }
  } catch (...) {
    devices_.swap(previous);
    throw;
  }
  for (auto& d : previous) d->attached = false;
}

// Tries ordinal 0, 1, … until the serial is unused among the current devices, so "d435,d435" gives
// ordinals 0 and 1. Any throw from makeDevice propagates.
std::shared_ptr<DeviceImpl> Bus::newDeviceLocked(const std::string& model) {
  for (int ordinal = 0;; ++ordinal) {
    auto dev = makeDevice(model, ordinal);
    bool taken = false;
    for (auto& d : devices_)
      taken = taken || d->info.at(RS2_CAMERA_INFO_SERIAL_NUMBER) ==
                           dev->info.at(RS2_CAMERA_INFO_SERIAL_NUMBER);
    if (!taken) return dev;
  }
}

// Returns a copy of the list, so callers iterate without holding the lock.
std::vector<std::shared_ptr<const DeviceImpl>> Bus::devices() {
  std::lock_guard lock(mutex_);
  return devices_;
}

// A blank line or one starting with '#' is ignored. The verb is parsed before the lock is taken.
void Bus::command(const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  if (!(in >> verb) || verb[0] == '#') return;
  std::string arg;
  std::lock_guard lock(mutex_);
  if (verb == "devices") {
    in >> arg;
    // With no argument, arg stays empty and every device is removed.
    setDevicesLocked(arg);
  } else if (verb == "stall") {
    stalled_ = true;
  } else if (verb == "resume") {
    stalled_ = false;
  } else if (verb == "wait-error") {
    // Counts overwrite the previous value; they do not add to it.
    waitErrors_ = parseCount(in, line);
  } else if (verb == "omit-depth") {
    omitDepth_ = parseCount(in, line);
  } else if (verb == "align-fail") {
    alignFailures_ = parseCount(in, line);
  } else if (verb == "attach" || verb == "replace") {
    if (!(in >> arg)) arg = "d435";
    makeDevice(arg, 0);  // reject an unknown model now, not on the notification thread
    // Only queued here; devices_ changes later on the notification thread.
    events_.push_back(verb + " " + arg);
    ensureThreadLocked();
  } else if (verb == "detach") {
    events_.push_back(verb);
    ensureThreadLocked();
  } else if (verb == "reset") {
    resetLocked();
  } else {
    // Thrown before notify_all, so an unknown verb wakes no one.
    throw std::invalid_argument("unknown camera simulation command \"" + line + "\"");
  }
  changed_.notify_all();
}

// Returns true once the queue is empty and no event is being delivered, and false on timeout.
// Events stay queued while no callback is registered, so they time out until a callback is added.
bool Bus::waitForEvents(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return events_.empty() && !delivering_; });
}

void Bus::addCallback(ContextImpl* owner, rs2_devices_changed_callback* callback) {
  std::lock_guard lock(mutex_);
  callbacks_.push_back({owner, callback});
  ensureThreadLocked();
  // Wakes the notification thread so that events queued before any listener existed are delivered
  // now.
  changed_.notify_all();
}

void Bus::removeCallbacks(ContextImpl* owner) {
  std::vector<rs2_devices_changed_callback*> released;
  {
    std::unique_lock lock(mutex_);
    for (auto it = callbacks_.begin(); it != callbacks_.end();) {
      if (it->owner == owner) {
        released.push_back(it->callback);
        it = callbacks_.erase(it);
      } else {
        ++it;
      }
    }
    // Skipped on the notification thread, where a callback that destroys its own context would
    // otherwise wait for itself forever.
    if (std::this_thread::get_id() != notifier_)
      changed_.wait(lock, [&] { return deliveringTo_ != owner; });
  }
  // Released after unlocking, so any code that runs on release never runs under mutex_.
  for (auto* cb : released) cb->release();
}

bool Bus::stalled() {
  std::lock_guard lock(mutex_);
  return stalled_;
}

bool Bus::takeWaitError() {
  std::lock_guard lock(mutex_);
  // Consumes one armed failure per call; a count of 2 gives true, true and then false.
  return waitErrors_ > 0 && waitErrors_-- > 0;
}

bool Bus::takeOmitDepth() {
  std::lock_guard lock(mutex_);
  return omitDepth_ > 0 && omitDepth_-- > 0;
}

bool Bus::takeAlignFailure() {
  std::lock_guard lock(mutex_);
  return alignFailures_ > 0 && alignFailures_-- > 0;
}

// At most one detached thread per process; it runs until the process ends.
void Bus::ensureThreadLocked() {
  if (threadStarted_) return;
  threadStarted_ = true;
  std::thread([this] { notificationThread(); }).detach();
}

void Bus::notificationThread() {
  {
    std::lock_guard lock(mutex_);
    // Recorded so removeCallbacks can tell when it is called from inside a delivery.
    notifier_ = std::this_thread::get_id();
  }
  for (;;) {
    // Called without the lock because command() takes it.
    pollControlFile();
    std::string event;
    {
      std::unique_lock lock(mutex_);
      // Events wait until someone listens, so a test can write them before the
      // program under test has registered its callback.
      if (events_.empty() || callbacks_.empty()) {
        changed_.wait_for(lock, kPollInterval);
        continue;
      }
      event = events_.front();
      events_.pop_front();
      // Set before the lock is dropped, so waitForEvents cannot see an empty queue between the pop
      // and the delivery.
      delivering_ = true;
    }
    deliver(event);
    {
      std::lock_guard lock(mutex_);
      delivering_ = false;
    }
    changed_.notify_all();
  }
}

// The file is reopened on each poll and read from the saved offset, so each appended line runs
// once. A last line without a newline waits in controlPartial_. Only the notification thread
// touches these two fields.
void Bus::pollControlFile() {
  if (controlPath_.empty()) return;
  std::ifstream file(controlPath_, std::ios::binary);
  if (!file) return;
  file.seekg(controlOffset_);
  std::string chunk((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  controlOffset_ += static_cast<long long>(chunk.size());
  controlPartial_ += chunk;
  for (size_t nl; (nl = controlPartial_.find('\n')) != std::string::npos;) {
    std::string line = controlPartial_.substr(0, nl);
    controlPartial_.erase(0, nl + 1);
    try {
      command(line);
    } catch (const std::exception& e) {
      // A bad line is reported and skipped so polling keeps going.
      std::cerr << "rssim: " << e.what() << std::endl;
    }
  }
}

void Bus::deliver(const std::string& event) {
  std::istringstream in(event);
  std::string verb, model;
  in >> verb >> model;
  auto removed = std::make_unique<rs2_device_list>();
  auto added = std::make_unique<rs2_device_list>();
  std::vector<Registration> targets;
  {
    std::lock_guard lock(mutex_);
    // A replace empties the list and then adds the new model, so each callback sees all old
    // devices removed and one device added.
    if (verb == "detach" || verb == "replace") {
      for (auto& d : devices_) d->attached = false;
      removed->devices.swap(devices_);
    }
    if (verb == "attach" || verb == "replace") {
      auto dev = newDeviceLocked(model);
      devices_.push_back(dev);
      added->devices.push_back(dev);
    }
    // A snapshot: a callback registered during this delivery misses this event.
    targets = callbacks_;
  }
  for (auto& target : targets) {
    {
      std::lock_guard lock(mutex_);
      bool still = false;
      for (auto& r : callbacks_) still = still || r.callback == target.callback;
      // Skips a callback whose registration was removed while earlier callbacks ran.
      if (!still) continue;
      deliveringTo_ = target.owner;
    }
    try {
      // Each callback gets its own copies of both lists.
      target.callback->on_devices_changed(new rs2_device_list(*removed),
                                          new rs2_device_list(*added));
    } catch (const std::exception& e) {
      std::cerr << "rssim: devices-changed callback failed: " << e.what() << std::endl;
    } catch (...) {
      std::cerr << "rssim: devices-changed callback failed" << std::endl;
    }
    {
      std::lock_guard lock(mutex_);
      deliveringTo_ = nullptr;
    }
    // Wakes removeCallbacks, which may be waiting for this owner's delivery to end.
    changed_.notify_all();
  }
}

}  // namespace rs2::sim
