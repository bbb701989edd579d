#pragma once

#include <optional>

#include "zov/wrapper_options.h"

namespace zov {

// Loads the update module from the launcher's own directory and runs the update command in it;
// the result is the update command's. A module that cannot be loaded is reported, and ends the
// launcher with status 1 unless the update was automatic.
std::optional<int> LoadUpdateModule(WrapperOptions& options);

}  // namespace zov
