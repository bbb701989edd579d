#pragma once

#include <string>

#include "zsync/error.h"

namespace zov {

// The zsync control file's URL from the update information in the image file's ELF section
// ".upd_info", which must read "zsync|http..."; NUL padding around the URL is dropped.
zsync::Result<std::string> GetURLFromImage(const std::string& filePath);

}  // namespace zov
