#pragma once

#include <functional>
#include <string>

#include "base/error.h"
#include "zov/update_source.h"

namespace zov {

// Replaces the image file at `filePath` with the new version that the control file at `url`
// describes: true when it was replaced, false when no update was needed. The image is only
// read until one rename puts the verified new file, already carrying the image's owner and
// mode and flushed to disk, in its place.
// Seams for tests: called with the temporary file's name right after its creation and right
// after its rename over the image.
struct UpdateHooks {
  std::function<void(const std::string&tmpName)> created, renamed;
};
base::Result<bool> doUpdate(const std::string& filePath, const std::string& url, bool useZSync,
                            UpdateSource& source, const UpdateHooks& hooks = {});

}  // namespace zov
