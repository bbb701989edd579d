#pragma once

#include "base/error.h"

namespace zsync {

// The project's error type and results, under short names for the library's code.
using Error = base::Error;
template <class T>
using Result = base::Result<T>;
using Status = base::Status;

}  // namespace zsync
