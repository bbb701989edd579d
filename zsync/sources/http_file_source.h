#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "zsync/http/client.h"

namespace zsync::sources {

// The remote file as a seekable byte source, read through HTTP range requests. Used by one
// thread only.
//
// A requested range is held in memory up to kMaxCache bytes; the rest of a longer range is read
// from the open response as the reader gets to it, so memory stays bounded for any range.
class HttpFileSource : public base::ReadSeeker {
 public:
  static constexpr int64_t kMaxCache = 4 << 20;

  // `client` sends the requests; without one, a client with default settings is made at the
  // first request.
  HttpFileSource(std::string url, int64_t size, std::unique_ptr<http::Client> client = nullptr);
  ~HttpFileSource() override;

  // Moves the read position; no bound is checked. Whence 0, 1 or 2.
  base::Result<int64_t> Seek(int64_t offset, int whence) override;

  // Serves bytes of the range last requested; a read outside it requests the read's length at
  // the read position.
  base::IoCount Read(std::span<uint8_t> b) override;

  // Fetches `size` bytes from the read position with one range request.
  base::Status Request(int64_t size);

  // Sends one range request for [rangeStart, rangeEnd) and checks its head.
  base::Result<std::unique_ptr<http::Response>> doRangeRequest(int64_t rangeStart,
                                                               int64_t rangeEnd);

  std::string URL;
  int64_t Offset = 0;
  int64_t Size = 0;

 private:
  bool hasUnread() const;
  void emptyCache();
  // Reads the next part of the open body into the empty cache; checks the length at its end.
  base::Status refill();

  int64_t cacheBegin = 0;
  int64_t cacheEnd = 0;
  std::vector<uint8_t> readerCache;
  size_t readPoint_ = 0;
  // Declared before the body: an open body hands its handles back to the client when it goes.
  std::unique_ptr<http::Client> client;
  std::unique_ptr<http::Response> body_;  // open while part of the range is still to be read
  int64_t received_ = 0;                  // body bytes read so far
};

}  // namespace zsync::sources
