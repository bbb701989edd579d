#include "zov/tests/control_file.h"

#include <cstdint>
#include <vector>

#include "zsync/testing/control_maker.h"

namespace zov::testing {

// Adapts the zsync test maker to string content. It copies the text into bytes and fixes the file
// name to "image" with an empty mtime.
std::string MakeControlFile(const std::string& content, const std::string& url,
                            const std::string& sha1, int blockSize) {
  return zsync::testing::MakeControlFile(
      std::vector<uint8_t>(content.begin(), content.end()),
      {.blockSize = blockSize, .url = url, .filename = "image", .mtime = "", .sha1 = sha1});
}

}  // namespace zov::testing
