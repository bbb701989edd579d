#pragma once

#include <optional>

#include "zov/wrapper_options.h"

namespace zov {

class UpdateSource;

// The update command, with where the control file comes from given. Returns the exit status
// when the launcher is to end here, or nullopt when it goes on with the start of the target
// (automatic update); it may change `options.UpdateURL` and `options.Target`.
std::optional<int> RunUpdateCommand(WrapperOptions& options, UpdateSource& source);

}  // namespace zov
