#pragma once

#include <optional>

#include "zov/wrapper_options.h"

namespace zov {

// The update command. Returns the exit status when the launcher is to end here, or nullopt when
// it goes on with the start of the target (automatic update); it may change `options.Target`.
std::optional<int> RunUpdateCommand(WrapperOptions& options);

}  // namespace zov
