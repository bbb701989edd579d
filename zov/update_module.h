#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "zov/update_module_entry.h"
#include "zov/wrapper_options.h"

namespace zov {

// Loads the update module from the launcher's own directory and runs the update command in it;
// the result is the update command's. A module that cannot be loaded is reported, and ends the
// launcher with status 1 unless the update was automatic.
std::optional<int> LoadUpdateModule(WrapperOptions& options);

// Loads the module at `path` and finds its entry point. A module that does not exist is
// NotFound; one that exists but cannot be loaded, or lacks the entry point, is not.
base::Result<UpdateModuleEntry> OpenUpdateModule(const std::string& path);

}  // namespace zov
