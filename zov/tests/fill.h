#pragma once

#include <string>

namespace zov::tests {

// Replaces every "{key}" in `text`.
std::string Fill(std::string text, const std::string& key, const std::string& value);

}  // namespace zov::tests
