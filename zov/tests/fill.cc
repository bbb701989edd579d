/*
 * Substitutes a value for each "{key}" marker in a string.
 */
#include "zov/tests/fill.h"

namespace zov::tests {

std::string Fill(std::string text, const std::string& key, const std::string& value) {
  const std::string marker = "{" + key + "}";
  for (size_t pos = text.find(marker); pos != std::string::npos;
       pos = text.find(marker, pos + value.size())) {
    text.replace(pos, marker.size(), value);
  }
  return text;
}

}  // namespace zov::tests
