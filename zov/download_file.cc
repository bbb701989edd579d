#include "zov/download_file.h"

#include <vector>

#include "base/read_at_least.h"

namespace zov {

base::Status downloadFile(const std::string& url, base::WriteSeeker& file,
                          zsync::http::Client& client) {
  auto response = client.Get({url, {}});
  if (!response) return std::unexpected(response.error());
  zsync::http::Response& body = **response;

  std::vector<uint8_t> buffer(32 * 1024);
  base::Status result;
  for (;;) {
    // What arrives is written at once, so that the progress follows the transfer.
    base::IoCount got = base::ReadAtLeast(body, buffer, 1);
    if (got.count > 0) {
      base::IoCount put = file.Write(std::span(buffer.data(), got.count));
      if (!put.status) {
        result = put.status;
        break;
      }
      if (put.count < got.count) {
        result = std::unexpected(base::Error::IOError("short write"));
        break;
      }
    }
    if (!got.status) {
      if (!got.status.error().IsEndOfData()) result = got.status;
      break;
    }
  }
  (void)body.Close();
  return result;
}

}  // namespace zov
