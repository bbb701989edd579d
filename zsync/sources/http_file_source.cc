/*
 * Presents a remote file as a seekable reader built on HTTP range requests. Read serves bytes from
 * an in-memory cache that describes the range [cacheBegin, cacheEnd). A read that falls outside
 * that range drops the cache and calls Request for the read's length at Offset. Request opens the
 * response through doRangeRequest, which refuses a status other than 206 and refuses gzip
 * encodings. refill then pulls at most kMaxCache bytes at a time from the still-open body, so a
 * long range streams through one response, and once the range is complete it closes the body and
 * compares the byte total with the range length.
 */
#include "zsync/sources/http_file_source.h"

#include <algorithm>

#include "base/read_at_least.h"
#include "zsync/http/curl_client.h"
#include "zsync/http/quote.h"

namespace zsync::sources {

namespace {

// Builds the error for a body whose length differs from the requested range; both counts go into
// the text, which the tests match on.
base::Error rangeSizeMismatch(int64_t got, int64_t expected) {
  return base::Error::Corrupt("Range size mismatch. Got: " + std::to_string(got) + ", expected " +
                              std::to_string(expected));
}

// Reads until `buf` is full or the body ends; the end of data is not a failure.
struct Filled {
  size_t count = 0;
  bool ended = false;
  base::Status status;
};

// Turns an end-of-data failure into ended=true with an OK status, so callers can tell a body that
// ended from one that broke. count keeps the bytes read before either kind of failure.
Filled fill(http::Response& body, std::span<uint8_t> buf) {
  base::IoCount got = base::ReadUntilFull(body, buf);
  Filled f;
  f.count = static_cast<size_t>(got.count);
  if (!got.status) {
    if (got.status.error().IsEndOfData()) {
      f.ended = true;
    } else {
      f.status = std::move(got.status);
    }
  }
  return f;
}

}  // namespace

HttpFileSource::HttpFileSource(std::string url, int64_t size, std::unique_ptr<http::Client> client)
    : URL(std::move(url)), Size(size), client(std::move(client)) {}

HttpFileSource::~HttpFileSource() = default;

// Only moves Offset and leaves the cache alone; Read decides later whether the new position still
// lies inside the cached range. An unknown whence leaves Offset as it was.
base::Result<int64_t> HttpFileSource::Seek(int64_t offset, int whence) {
  switch (whence) {
    case base::kSeekStart:
      Offset = offset;
      break;
    case base::kSeekCurrent:
      Offset += offset;
      break;
    case base::kSeekEnd:
      Offset = Size + offset;
      break;
    default:
      return std::unexpected(
          base::Error::InvalidArgument("Unknown whence value: " + std::to_string(whence)));
  }
  return Offset;
}

// Unread data remains while cached bytes are left or while the body is still open, even if the
// cache itself is drained.
bool HttpFileSource::hasUnread() const { return readPoint_ < readerCache.size() || body_; }

void HttpFileSource::emptyCache() {
  readerCache.clear();
  readPoint_ = 0;
  if (body_) body_->Close();
  body_.reset();
}

base::IoCount HttpFileSource::Read(std::span<uint8_t> b) {
  if (b.empty()) return {};
  int64_t len = static_cast<int64_t>(b.size());
  // The whole read must fit inside the requested range. With a cache of [4096, 6144), a 2048-byte
  // read at 5000 would end at 7048, so the cache and its body are dropped and a new request is
  // made.
  if (hasUnread() && (Offset < cacheBegin || Offset + len > cacheEnd)) emptyCache();
  if (!hasUnread()) {
    if (auto e = Request(len); !e) return {0, e};
  }
  // The cache is drained but the body is still open, which means a long range is only partly held;
  // the next part of at most kMaxCache bytes is fetched.
  if (readPoint_ == readerCache.size() && body_) {
    if (auto e = refill(); !e) return {0, e};
  }
  // Copies only what the cache holds, so a read can come back short. Zero bytes copied means the
  // range is spent and its body is closed, and that is reported as end of data.
  size_t n = std::min(b.size(), readerCache.size() - readPoint_);
  std::copy_n(readerCache.data() + readPoint_, n, b.data());
  readPoint_ += n;
  Offset += static_cast<int64_t>(n);
  if (n == 0) return {0, base::Error::EndOfData()};
  return {static_cast<int64_t>(n), {}};
}

// Sets the range to [Offset, Offset+size) before sending the request so that refill knows the
// expected length; Offset itself does not move. For a range of up to kMaxCache bytes, the first
// refill also checks the length.
base::Status HttpFileSource::Request(int64_t size) {
  emptyCache();
  cacheBegin = Offset;
  cacheEnd = Offset + size;
  auto body = doRangeRequest(Offset, Offset + size);
  if (!body) return std::unexpected(body.error());
  body_ = std::move(*body);
  received_ = 0;
  return refill();
}

base::Status HttpFileSource::refill() {
  int64_t expected = cacheEnd - cacheBegin;
  // Sizing by expected minus received keeps the cache from reading past the range. For a 6 MiB
  // range, the first call sizes the cache to 4 MiB and the second to 2 MiB.
  readerCache.resize(static_cast<size_t>(std::clamp<int64_t>(expected - received_, 0, kMaxCache)));
  readPoint_ = 0;
  Filled f = fill(*body_, readerCache);
  // Shrinks the cache to the bytes actually read, so Read never serves bytes left from an earlier
  // fill.
  readerCache.resize(f.count);
  received_ += static_cast<int64_t>(f.count);
  bool complete = received_ >= expected;
  if (complete && !f.ended && f.status) {
    // The range is complete; the body must end here. Bytes beyond it are counted, up to a bound,
    // for the message; a body that goes on past the bound is too long all the same.
    std::vector<uint8_t> extra(64 << 10);
    // The drain reads at most 256 times 64 KiB, so at most 16 MiB beyond the range is counted; if
    // the body goes on past that, f.ended stays false.
    for (int i = 0; i < 256 && !f.ended && f.status; ++i) {
      Filled more = fill(*body_, extra);
      received_ += static_cast<int64_t>(more.count);
      f.ended = more.ended;
      f.status = more.status;
    }
  }
  // The range is not complete, the body has not ended and nothing failed, so the body stays open
  // for the next refill.
  if (!complete && !f.ended && f.status) return {};  // more of a long range to come
  body_->Close();
  body_.reset();
  if (!f.status) return f.status;
  // A body that ends early and a body that runs on past the range both fail here. For example,
  // 1000 bytes received against a 2048-byte range gives "Got: 1000, expected 2048".
  if (!f.ended || received_ != expected)
    return std::unexpected(rangeSizeMismatch(received_, expected));
  return {};
}

base::Result<std::unique_ptr<http::Response>> HttpFileSource::doRangeRequest(int64_t rangeStart,
                                                                             int64_t rangeEnd) {
  // The URL is checked before any client exists, so a malformed URL fails without a connection.
  // Quote keeps a URL containing a line break on one line of the message.
  if (base::Status parsed = http::ParseURL(URL); !parsed) {
    return std::unexpected(base::Error::InvalidArgument(
        "error creating range request for " + http::Quote(URL) + ": " + parsed.error().text()));
  }
  // HTTP ranges are inclusive, so the exclusive end loses one: [4096, 6144) becomes
  // bytes=4096-6143.
  std::string rangeSpecifier =
      "bytes=" + std::to_string(rangeStart) + "-" + std::to_string(rangeEnd - 1);
  if (!client) client = std::make_unique<http::CurlClient>();
  // Asking for the identity encoding keeps the body's bytes at the file's own offsets.
  auto response = client->Get({URL, {{"Range", rangeSpecifier}, {"Accept-Encoding", "identity"}}});
  if (!response) {
    return std::unexpected(base::Error::IOError("Error executing request for " + http::Quote(URL) +
                                                ": " + response.error().text()));
  }
  long status = (*response)->Status();
  if (status == 404) {
    (*response)->Close();
    return std::unexpected(base::Error::NotFound("URL not found"));
  }
  // Any status other than 206 is refused, including a 200 that ignored the Range header and a 416
  // for a range past the end.
  if (status != 206) {
    (*response)->Close();
    return std::unexpected(base::Error::IOError("ranged request not supported"));
  }
  std::optional<std::string> encoding = (*response)->Header("Content-Encoding");
  // The match is a case-sensitive substring test: "x-gzip" is refused, while "GZIP" passes.
  if (encoding && encoding->find("gzip") != std::string::npos) {
    (*response)->Close();
    return std::unexpected(base::Error::Corrupt("response from server was GZiped"));
  }
  return std::move(*response);
}

}  // namespace zsync::sources
