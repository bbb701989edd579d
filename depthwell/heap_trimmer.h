#pragma once

#include <cstddef>
#include <functional>

#include "depthwell/admission_limit.h"
#include "depthwell/unsent_answers.h"

// A burst of GetImage requests leaves free heap memory behind that glibc keeps: the resident
// memory would stay at the burst's peak. The trimmer gives it back once the burst is over,
// and leaves steady traffic alone: a trim also discards the pages that the next request of a
// steady client would use again, which it then pays for in page faults, at any polling rate.
//
// A period in which at most one image request ran at a time is quiet: a client polling at
// any rate is no burst, and a call past its lease no longer counts as running. In a quiet
// period the trimmer takes the resident memory as what the traffic needs, unless it lies more
// than kAllowance above that of the previous quiet period (one request of the largest image
// needs less). If it does, the memory grew in a burst, and once the server has been quiet for
// kQuietTicks periods and no image request runs, it trims. Answers not yet sent (unread ones
// past their lease) hold memory that no trim gives back and that is freed when their calls
// end: it is never taken as what the traffic needs.
class HeapTrimmer {
 public:
  static constexpr int kQuietTicks = 6;
  static constexpr std::size_t kAllowance = std::size_t{32} << 20;

  // `residentBytes` reads the process's resident memory; `trim` gives free heap memory back.
  HeapTrimmer(std::function<std::size_t()> residentBytes, std::function<void()> trim);

  // Called once per period with the image requests' load during it and what unsent answers
  // hold at its end. Returns true when it trimmed.
  bool tick(AdmissionLimit::Load load, std::size_t unsentBytes = 0);

 private:
  std::function<std::size_t()> residentBytes_;
  std::function<void()> trim_;
  std::size_t needed_;
  int quietTicks_ = 0;
};

// Starts a thread that ticks a trimmer every 500 ms for the rest of the process, with the load
// of `imageRequests`, what `answers` hold (both must live as long) and malloc_trim. Call once,
// before serving.
void startHeapTrimmer(AdmissionLimit& imageRequests, const UnsentAnswers& answers);
