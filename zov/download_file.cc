#include "zov/download_file.h"

#include <vector>

namespace zov {

zsync::Status downloadFile(const std::string& url, zsync::WriteSeeker& file,
                           zsync::http::Client& client) {
  auto response = client.Get({url, {}});
  if (!response) return std::unexpected(response.error());
  zsync::http::Response& body = **response;

  std::vector<uint8_t> buffer(32 * 1024);
  zsync::Status result;
  for (;;) {
    zsync::IoCount got = body.Read(buffer);
    if (got.count > 0) {
      zsync::IoCount put = file.Write(std::span(buffer.data(), got.count));
      if (!put.status) {
        result = put.status;
        break;
      }
      if (put.count < got.count) {
        result = std::unexpected(zsync::Error::IOError("short write"));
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
