#pragma once

#include <cstdint>

#include "zov/progress_display.h"

namespace zov {

// Body of the reporter thread: prints a progress line at once and then once a second until the
// fraction done reaches 1.0 (or is not a number); returns when it has printed that last line.
void reportProgress(const ProgressDisplay& bar, int64_t remoteFileSize);

}  // namespace zov
