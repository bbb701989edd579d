#pragma once

#include <string>
#include <string_view>

namespace zsync::http {

// `text` between double quotes, with `"` and `\` escaped and control characters written as
// escapes (\n, \r, \t, or \xHH), so that a value from outside (a URL read from a file) stays on
// one line of a message.
std::string Quote(std::string_view text);

}  // namespace zsync::http
