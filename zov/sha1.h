#pragma once

#include <string>

#include "zsync/error.h"

namespace zov {

// The SHA-1 of a file's whole content as 40 lower-case hexadecimal digits.
zsync::Result<std::string> GetSHA1(const std::string& filePath);

}  // namespace zov
