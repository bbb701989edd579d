#include "depthwell/heap_trimmer.h"

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace {

// 0 when it cannot be read: then the trimmer never trims.
std::size_t residentBytesOfProcess() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  if (!(statm >> pages >> resident)) return 0;
  return resident * std::size_t(sysconf(_SC_PAGESIZE));
}

std::size_t besideAnswers(std::size_t resident, std::size_t unsentBytes) {
  return resident > unsentBytes ? resident - unsentBytes : 0;
}

}  // namespace

HeapTrimmer::HeapTrimmer(std::function<std::size_t()> residentBytes, std::function<void()> trim)
    : residentBytes_(std::move(residentBytes)), trim_(std::move(trim)) {
  needed_ = residentBytes_();
}

bool HeapTrimmer::tick(AdmissionLimit::Load load, std::size_t unsentBytes) {
  if (load.peak > 1) {
    quietTicks_ = 0;
    return false;
  }
  ++quietTicks_;
  const std::size_t resident = besideAnswers(residentBytes_(), unsentBytes);
  if (resident <= needed_ + kAllowance) {
    needed_ = resident;
    return false;
  }
  if (quietTicks_ < kQuietTicks || load.now != 0) return false;
  trim_();
  // What a trim cannot give back is no reason to trim again.
  needed_ = besideAnswers(residentBytes_(), unsentBytes);
  return true;
}

void startHeapTrimmer(AdmissionLimit& imageRequests, const UnsentAnswers& answers) {
  auto trimmer = std::make_shared<HeapTrimmer>(residentBytesOfProcess, [] { malloc_trim(0); });
  // Detached: like every start-up thread, it lives as long as the process.
  std::thread([trimmer, &imageRequests, &answers] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      const AdmissionLimit::Load load = imageRequests.takeLoad();
      trimmer->tick(load, answers.heldBytes());
    }
  }).detach();
}
