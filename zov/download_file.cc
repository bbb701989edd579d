#include "zov/download_file.h"

#include <algorithm>
#include <vector>

#include "base/read_at_least.h"

namespace zov {
namespace {

base::Error tooLong(int64_t length) {
  return base::Error::Corrupt("the server sent more than the " + std::to_string(length) +
                              " bytes that the control file announces");
}

}  // namespace

base::Status downloadFile(const std::string& url, base::WriteSeeker& file,
                          zsync::http::Client& client, int64_t length) {
  auto response = client.Get({url, {}});
  if (!response) return std::unexpected(response.error());
  zsync::http::Response& body = **response;

  std::vector<uint8_t> buffer(32 * 1024);
  int64_t copied = 0;
  base::Status result;
  for (;;) {
    // What arrives is written at once, so that the progress follows the transfer.
    base::IoCount got = base::ReadAtLeast(body, buffer, 1);
    // The decoded body counts, so a small compressed answer that unpacks without end is caught.
    const int64_t room = std::max<int64_t>(length - copied, 0);
    const int64_t keep = std::min(got.count, room);
    if (keep > 0) {
      base::IoCount put = file.Write(std::span(buffer.data(), keep));
      if (!put.status) {
        result = put.status;
        break;
      }
      if (put.count < keep) {
        result = std::unexpected(base::Error::IOError("short write"));
        break;
      }
      copied += keep;
    }
    if (got.count > keep) {
      result = std::unexpected(tooLong(length));
      break;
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
