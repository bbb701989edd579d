#pragma once

// The simulated USB bus: the attached cameras, the faults that tests switch on, the
// devices-changed callbacks and the notification thread that delivers their events.
// One per process, created on first use and never destroyed (threads may outlive main).

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "realsense_sim/src/impl.h"

namespace rs2::sim {

struct ContextImpl {
  ~ContextImpl();
};

class Bus {
 public:
  static Bus& get();

  std::vector<std::shared_ptr<const DeviceImpl>> devices();

  // Runs one control command (see realsense_sim/README.md); throws std::invalid_argument.
  void command(const std::string& line);
  bool waitForEvents(std::chrono::milliseconds timeout);

  void addCallback(ContextImpl* owner, rs2_devices_changed_callback* callback);
  void removeCallbacks(ContextImpl* owner);

  // Faults, consumed by pipelines and the align block. Each returns true when the
  // fault applies to this call.
  bool stalled();
  bool takeWaitError();
  bool takeOmitDepth();
  bool takeAlignFailure();

 private:
  Bus();
  void resetLocked();
  void setDevicesLocked(const std::string& list);
  std::shared_ptr<DeviceImpl> newDeviceLocked(const std::string& model);
  void ensureThreadLocked();
  void notificationThread();
  void pollControlFile();
  void deliver(const std::string& event);

  struct Registration {
    ContextImpl* owner;
    rs2_devices_changed_callback* callback;
  };

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<const DeviceImpl>> devices_;
  bool stalled_ = false;
  int waitErrors_ = 0;
  int omitDepth_ = 0;
  int alignFailures_ = 0;

  std::vector<Registration> callbacks_;
  std::deque<std::string> events_;
  bool delivering_ = false;
  ContextImpl* deliveringTo_ = nullptr;
  std::thread::id notifier_;
  bool threadStarted_ = false;

  std::string controlPath_;
  long long controlOffset_ = 0;
  std::string controlPartial_;
};

}  // namespace rs2::sim
