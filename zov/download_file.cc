#include "zov/download_file.h"

#include <vector>

namespace zov {

zsync::MaybeError downloadFile(const std::string& url, zsync::WriteSeeker& file,
                               zsync::http::Client& client) {
  auto response = client.Get({url, {}});
  if (!response) return response.error();
  zsync::http::Response& body = **response;

  std::vector<uint8_t> buffer(32 * 1024);
  zsync::MaybeError result;
  for (;;) {
    zsync::IoCount got = body.Read(buffer);
    if (got.count > 0) {
      zsync::IoCount put = file.Write(std::span(buffer.data(), got.count));
      if (put.error) {
        result = put.error;
        break;
      }
      if (put.count < got.count) {
        result = zsync::Error("short write");
        break;
      }
    }
    if (got.error) {
      if (!got.error->IsEndOfData()) result = got.error;
      break;
    }
  }
  (void)body.Close();
  return result;
}

}  // namespace zov
