#pragma once

#include <string>

#include "base/error.h"

namespace zov {

// The SHA-1 of a file's whole content as 40 lower-case hexadecimal digits.
base::Result<std::string> GetSHA1(const std::string& filePath);

// The same for the content of the open file `fd`, read from its start whatever its position;
// `name` only words the errors.
base::Result<std::string> GetSHA1(int fd, const std::string& name);

}  // namespace zov
