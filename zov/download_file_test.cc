// downloadFile against a stand-in HTTP client: pieces, status, and every way the copy can end.
#include "zov/download_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "zsync/tests/memory_io.h"

namespace zov {
namespace {

using zsync::tests::MemoryWriter;

// A response body of `body` bytes handed out in reads of up to `chunk` bytes; optionally ends
// with a read error instead of the end of data.
class FakeResponse : public zsync::http::Response {
 public:
  FakeResponse(std::string body, bool fail, int* closed)
      : body_(std::move(body)), fail_(fail), closed_(closed) {}
  long Status() const override { return 404; }
  std::optional<std::string> Header(std::string_view) const override { return std::nullopt; }
  base::Status Close() override {
    ++*closed_;
    return {};
  }
  base::IoCount Read(std::span<uint8_t> buffer) override {
    if (pos_ == body_.size()) {
      return {0, fail_ ? base::Error::IOError("connection reset") : base::Error::EndOfData()};
    }
    size_t n = std::min({buffer.size(), body_.size() - pos_, size_t{50000}});
    std::copy_n(body_.data() + pos_, n, buffer.data());
    pos_ += n;
    return {static_cast<int64_t>(n), {}};
  }

 private:
  std::string body_;
  size_t pos_ = 0;
  bool fail_;
  int* closed_;
};

class FakeClient : public zsync::http::Client {
 public:
  std::string body;
  bool failBody = false;
  bool failRequest = false;
  int closed = 0;
  std::vector<std::pair<std::string, std::string>> headersSeen;
  base::Result<std::unique_ptr<zsync::http::Response>> Get(
      const zsync::http::Request& request) override {
    headersSeen = request.headers;
    if (failRequest) return std::unexpected(base::Error::IOError("GET failed"));
    return std::make_unique<FakeResponse>(body, failBody, &closed);
  }
};

TEST(DownloadFile, CopiesTheWholeBodyInPiecesOfAtMost32KiB) {
  FakeClient client;
  client.body = std::string(100000, 'b') + "end";
  MemoryWriter file;
  EXPECT_TRUE(downloadFile("http://h/f", file, client));
  EXPECT_EQ(std::string(file.data.begin(), file.data.end()), client.body);  // whatever the status
  EXPECT_TRUE(client.headersSeen.empty());
  for (int64_t p : file.writes) EXPECT_LE(p, 32 * 1024);
  EXPECT_EQ(client.closed, 1);
}

TEST(DownloadFile, Failures) {
  struct Case {
    bool failRequest, failBody;
    std::optional<int64_t> failAfter, maxPerWrite;
    std::string error;
    int closed;
  } cases[] = {
      {true, false, {}, {}, "GET failed", 0},
      {false, true, {}, {}, "connection reset", 1},
      {false, false, 0, {}, "disk full", 1},
      {false, false, {}, 10, "short write", 1},
  };
  for (const Case& c : cases) {
    FakeClient client;
    client.body = std::string(70000, 'b');
    client.failRequest = c.failRequest;
    client.failBody = c.failBody;
    MemoryWriter file;
    file.failAfter = c.failAfter;
    file.maxPerWrite = c.maxPerWrite;
    base::Status e = downloadFile("http://h/f", file, client);
    ASSERT_FALSE(e) << c.error;
    EXPECT_EQ(e.error().text(), c.error);
    EXPECT_EQ(client.closed, c.closed) << c.error;
  }
}

}  // namespace
}  // namespace zov
