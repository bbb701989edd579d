#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zsync::control {

// Lower-cases UTF-8 text by the Unicode simple case mapping; bytes that are not valid UTF-8 are
// kept as they are.
std::string ToLowerUnicode(std::string_view text);

// Removes Unicode white space at both ends.
std::string_view TrimUnicodeSpace(std::string_view text);

// Decimal conversions: digits only (with an optional sign for the signed form), within range.
base::Result<uint64_t> ParseUint64(std::string_view text);
base::Result<int64_t> ParseInt64(std::string_view text);

}  // namespace zsync::control
