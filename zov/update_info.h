#pragma once

#include <string>

#include "base/error.h"

namespace zov {

// The zsync control file's URL from the update information in the image file's ELF section
// ".upd_info", which must read "zsync|http..."; NUL padding around the URL is dropped.
base::Result<std::string> GetURLFromImage(const std::string& filePath);

}  // namespace zov
