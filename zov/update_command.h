#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/error.h"
#include "zov/wrapper_options.h"

namespace zov {

class UpdateSource;

// The update command, with its collaborators given: where the control file comes from and how
// the update address is read from the image. Returns the exit status when the launcher is to
// end here, or nullopt when it goes on with the start of the target (automatic update); it may
// change `options.Target`.
using UrlFromImage = std::function<base::Result<std::string>(const std::string& filePath)>;
std::optional<int> RunUpdateCommand(WrapperOptions& options, UpdateSource& source,
                                    const UrlFromImage& urlFromImage);

}  // namespace zov
