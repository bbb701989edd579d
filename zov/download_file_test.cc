// downloadFile against a stand-in HTTP client: pieces, status, and every way the copy can end.
#include "zov/download_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "testsupport/random_bytes.h"
#include "zsync/tests/memory_io.h"

namespace zov {
namespace {

using testsupport::RandomString;
using zsync::tests::MemoryWriter;

// A response body of `body` bytes handed out in reads of up to 50000 bytes; optionally ends
// with a read error instead of the end of data. `delivered` counts the bytes handed out.
class FakeResponse : public zsync::http::Response {
 public:
  // `closed` and `delivered` point into the FakeClient, so the counts outlive the response that
  // downloadFile closes and destroys.
  FakeResponse(std::string body, bool fail, int* closed, int64_t* delivered)
      : body_(std::move(body)), fail_(fail), closed_(closed), delivered_(delivered) {}
  // A 404 shows that the body is copied whatever the status.
  long Status() const override { return 404; }
  std::optional<std::string> Header(std::string_view) const override { return std::nullopt; }
  base::Status Close() override {
    ++*closed_;
    return {};
  }
  // Once the body is used up, returns 0 bytes with EndOfData, or with an IOError when `fail_` is
  // set.
  base::IoCount Read(std::span<uint8_t> buffer) override {
    if (pos_ == body_.size()) {
      return {0, fail_ ? base::Error::IOError("connection reset") : base::Error::EndOfData()};
    }
    // The 50000 cap is above the 32 KiB buffer, so the buffer bounds each read. For example, a
    // 100003-byte body gives reads of 32768, 32768, 32768 and 1699.
    size_t n = std::min({buffer.size(), body_.size() - pos_, size_t{50000}});
    std::copy_n(body_.data() + pos_, n, buffer.data());
    pos_ += n;
    *delivered_ += static_cast<int64_t>(n);
    return {static_cast<int64_t>(n), {}};
  }

 private:
  std::string body_;
  size_t pos_ = 0;
  bool fail_;
  int* closed_;
  int64_t* delivered_;
};

class FakeClient : public zsync::http::Client {
 public:
  std::string body;
  bool failBody = false;
  bool failRequest = false;
  int closed = 0;
  int64_t delivered = 0;
  std::vector<std::pair<std::string, std::string>> headersSeen;
  // The headers are recorded so that a test can check none are sent. When `failRequest` is set, no
  // response exists, so `closed` stays 0.
  base::Result<std::unique_ptr<zsync::http::Response>> Get(
      const zsync::http::Request& request) override {
    headersSeen = request.headers;
    if (failRequest) return std::unexpected(base::Error::IOError("GET failed"));
    return std::make_unique<FakeResponse>(body, failBody, &closed, &delivered);
  }
};

TEST(DownloadFile, CopiesTheWholeBodyInPiecesOfAtMost32KiB) {
  FakeClient client;
  client.body = std::string(100000, 'b') + "end";
  MemoryWriter file;
  EXPECT_TRUE(downloadFile("http://h/f", file, client, client.body.size()));
  EXPECT_EQ(std::string(file.data.begin(), file.data.end()), client.body);  // whatever the status
  EXPECT_TRUE(client.headersSeen.empty());
  for (int64_t p : file.writes) EXPECT_LE(p, 32 * 1024);
  EXPECT_EQ(client.closed, 1);
}

// Each case ends the copy a different way. Only a failed GET leaves nothing to close. With
// `maxPerWrite` at 10 the writer takes fewer bytes than asked, which downloadFile reports as
// "short write".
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
    base::Status e = downloadFile("http://h/f", file, client, 70000);
    ASSERT_FALSE(e) << c.error;
    EXPECT_EQ(e.error().text(), c.error);
    EXPECT_EQ(client.closed, c.closed) << c.error;
  }
}

// The body may reach the announced length but not pass it; what passes it is never written, and
// the copy stops within one read of the length however long the body goes on.
TEST(DownloadFile, BodyLongerThanTheAnnouncedLengthIsAnError) {
  struct Case {
    std::string name;
    int64_t length, bodySize;
    bool ok;
  } cases[] = {
      {"exactly the length", 100000, 100000, true},
      {"shorter: left to the digest check", 100000, 99999, true},
      {"one byte more, inside a read", 100000, 100001, false},
      {"one byte more, after a read that ends at the length", 2 * 32768, 2 * 32768 + 1, false},
      {"far more", 100000, 4 << 20, false},
      {"nothing announced, nothing sent", 0, 0, true},
      {"nothing announced, one byte sent", 0, 1, false},
      {"negative length, one byte sent", -1, 1, false},
  };
  for (const Case& c : cases) {
    FakeClient client;
    client.body = RandomString(c.bodySize, 5);
    MemoryWriter file;
    base::Status e = downloadFile("http://h/f", file, client, c.length);
    // The bytes that must be written. For example, length -1 with a 1-byte body gives min(1, 0) =
    // 0.
    const int64_t kept = std::min(c.bodySize, std::max<int64_t>(c.length, 0));
    EXPECT_EQ(static_cast<int64_t>(file.data.size()), kept) << c.name;
    EXPECT_TRUE(std::string(file.data.begin(), file.data.end()) == client.body.substr(0, kept))
        << c.name;
    for (int64_t p : file.writes) EXPECT_LE(p, 32 * 1024) << c.name;
    // The copy stops at the first read that passes the length, so at most one 32 KiB read goes
    // beyond it. With a 4 MiB body and a length of 100000, at most 132768 bytes are handed out.
    EXPECT_LE(client.delivered, std::max<int64_t>(c.length, 0) + 32 * 1024) << c.name;
    EXPECT_EQ(client.closed, 1) << c.name;
    EXPECT_EQ(e.has_value(), c.ok) << c.name << ": " << (e ? "" : e.error().text());
    if (!c.ok && !e) {
      EXPECT_EQ(e.error().text(), "the server sent more than the " + std::to_string(c.length) +
                                      " bytes that the control file announces")
          << c.name;
      EXPECT_TRUE(e.error().IsCorrupt()) << c.name;
    }
  }
}

}  // namespace
}  // namespace zov
