#pragma once

#include <set>
#include <string>

namespace testsupport {

// The names in directory `dir`, without "." and "..".
std::set<std::string> DirEntries(const std::string& dir);

}  // namespace testsupport
