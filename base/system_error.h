#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// The failure of system call `op` on `path` with `err` (an errno value), worded
// "op path: reason"; a missing path (ENOENT) is NotFound, anything else an I/O error.
Error SystemError(std::string_view op, const std::string& path, int err);

}  // namespace base
