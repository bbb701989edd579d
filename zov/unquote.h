#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zov {

// Reads a double-quoted string with backslash escapes (\a \b \f \n \r \t \v \\ \" \xHH, three
// octal digits, \uHHHH, \UHHHHHHHH). nullopt when `quoted` is not one well-formed such string.
std::optional<std::string> Unquote(std::string_view quoted);

}  // namespace zov
