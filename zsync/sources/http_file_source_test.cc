/*
 * Tests HttpFileSource against three kinds of server. A local web server serves a 10 MiB random
 * file, plus variants that force a Content-Encoding header or turn ranges off. A raw socket server
 * sends hand-written 206 answers of chosen lengths. An in-process client returns a body that stops
 * giving bytes. The fixture's source helper builds a source over the full content size, and
 * readRange drives Read in fixed pieces, collecting the bytes and the first failure. Assertions
 * check the data returned together with the server's access log or the raw requests received.
 */
#include "zsync/sources/http_file_source.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testsupport/free_port.h"
#include "testsupport/nginx.h"
#include "testsupport/random_bytes.h"
#include "testsupport/raw_http_server.h"
#include "testsupport/temp_dir.h"

namespace zsync::sources {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

// Reads `size` bytes from the source in pieces of `piece`; stops at the first failure.
struct Copied {
  std::string bytes;
  base::Status status;
};

// Stops at the first failure and keeps the bytes that failing read returned, so a test can see how
// far the data got before the error.
Copied readRange(HttpFileSource& source, int64_t size, size_t piece) {
  Copied out;
  std::vector<uint8_t> buf(piece);
  while (static_cast<int64_t>(out.bytes.size()) < size) {
    // Asks for at most the bytes still missing, so the last piece is never larger than the
    // remainder; a size of 1000 read in pieces of 1000 takes one read.
    size_t want = std::min<size_t>(piece, static_cast<size_t>(size) - out.bytes.size());
    base::IoCount got = source.Read(std::span(buf).first(want));
    out.bytes.append(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(got.count));
    if (!got.status) {
      out.status = got.status;
      break;
    }
  }
  return out;
}

class HttpFileSourceTest : public testing::Test {
 protected:
  void SetUp() override {
    // The content is seeded and 10 MiB long, more than twice kMaxCache, so the long-range test
    // needs three refills.
    content_ = testsupport::RandomString(10 << 20, 99);
    root_.WriteFile("file.bin", content_);
    // Each variant directory holds the first 100000 bytes and gets its own server rule: a forced
    // Content-Encoding value, or max_ranges 0, under which a ranged request is answered with 200.
    root_.WriteFile("gz/file.bin", content_.substr(0, 100000));
    root_.WriteFile("xgz/file.bin", content_.substr(0, 100000));
    root_.WriteFile("capsgz/file.bin", content_.substr(0, 100000));
    root_.WriteFile("noranges/file.bin", content_.substr(0, 100000));
    auto started = testsupport::Nginx::Start(
        root_.path(), {.gzip = true,
                       .extraConfig = "location /gz/ { add_header Content-Encoding gzip; }\n"
                                      "location /xgz/ { add_header Content-Encoding x-gzip; }\n"
                                      "location /capsgz/ { add_header Content-Encoding GZIP; }\n"
                                      "location /noranges/ { max_ranges 0; }\n"});
    ASSERT_TRUE(started.has_value()) << started.error();
    nginx_ = std::move(*started);
  }

  HttpFileSource source(const std::string& path) {
    return HttpFileSource(nginx_->Url(path), static_cast<int64_t>(content_.size()));
  }

  testsupport::TempDir root_;
  std::string content_;
  std::unique_ptr<testsupport::Nginx> nginx_;
};

TEST_F(HttpFileSourceTest, RequestSendsOneExactRangeRequest) {
  HttpFileSource s = source("/file.bin");
  ASSERT_EQ(s.Seek(4096, base::kSeekStart).value(), 4096);
  EXPECT_TRUE(s.Request(2048));
  EXPECT_EQ(s.Offset, 4096) << "Request does not move the read position";
  Copied got = readRange(s, 2048, 2048);
  EXPECT_TRUE(got.status);
  EXPECT_TRUE(got.bytes == content_.substr(4096, 2048));
  EXPECT_EQ(s.Offset, 6144);
  // The single log line shows the exact inclusive range, the identity encoding and a 206 answer
  // carrying 2048 bytes.
  auto log = nginx_->AccessLog(1);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_THAT(log[0], StartsWith("GET /file.bin \"bytes=4096-6143\" \"identity\" 206 HTTP/1.1 "
                                 "\"-\" 2048 "));
}

TEST_F(HttpFileSourceTest, ReadsServeTheCachedRangeThenRequestAgain) {
  HttpFileSource s = source("/file.bin");
  // A 64 KiB range: the first two 32 KiB reads come from the cache with no new request, and the
  // third starts at cacheEnd, so it requests 32768 bytes at 65536.
  ASSERT_TRUE(s.Request(65536));
  Copied first = readRange(s, 32768, 32768);
  EXPECT_TRUE(first.bytes == content_.substr(0, 32768));
  EXPECT_EQ(s.Offset, 32768);
  Copied second = readRange(s, 32768, 32768);
  EXPECT_TRUE(second.bytes == content_.substr(32768, 32768));
  EXPECT_EQ(nginx_->AccessLog(1).size(), 1u);
  Copied third = readRange(s, 32768, 32768);
  EXPECT_TRUE(third.bytes == content_.substr(65536, 32768));
  auto log = nginx_->AccessLog(2);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_THAT(log[1], HasSubstr("\"bytes=65536-98303\""));
  EXPECT_THAT(log[1], testing::EndsWith(" 2")) << "the connection is reused";
}

TEST_F(HttpFileSourceTest, ReadOutsideTheCachedRangeDiscardsIt) {
  HttpFileSource s = source("/file.bin");
  ASSERT_TRUE(s.Request(8192));
  // After reading 100 bytes the body is still open; 50000 lies outside [0, 8192), so Read drops
  // the cache and requests 1000 bytes at that position.
  readRange(s, 100, 100);
  ASSERT_EQ(s.Seek(50000, base::kSeekStart).value(), 50000);
  Copied got = readRange(s, 1000, 1000);
  EXPECT_TRUE(got.bytes == content_.substr(50000, 1000));
  auto log = nginx_->AccessLog(2);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_THAT(log[1], HasSubstr("\"bytes=50000-50999\""));
}

TEST_F(HttpFileSourceTest, LongRangeIsStreamedWithOneRequest) {
  HttpFileSource s = source("/file.bin");
  // Starting at 5 keeps the refills from lining up with the file's start; about 10 MiB arrives in
  // refills of 4 MiB, 4 MiB and just under 2 MiB through one response.
  const int64_t size = static_cast<int64_t>(content_.size()) - 5;
  ASSERT_EQ(s.Seek(5, base::kSeekStart).value(), 5);
  ASSERT_TRUE(s.Request(size));
  Copied got = readRange(s, size, 65536);
  EXPECT_TRUE(got.status);
  EXPECT_TRUE(got.bytes == content_.substr(5)) << got.bytes.size();
  EXPECT_EQ(nginx_->AccessLog(1).size(), 1u);
}

TEST_F(HttpFileSourceTest, StatusAndEncodingFailures) {
  struct Case {
    std::string path;
    int64_t offset;
    std::string error;  // empty for success
  };
  // An offset of 20 MiB lies past the 10 MiB file, so the server answers 416; the capsgz case
  // succeeds because the gzip check is case-sensitive.
  const Case cases[] = {
      {"/missing.bin", 0, "URL not found"},
      {"/noranges/file.bin", 0, "ranged request not supported"},  // answered 200
      {"/file.bin", 20 << 20, "ranged request not supported"},    // 416
      {"/gz/file.bin", 0, "response from server was GZiped"},
      {"/xgz/file.bin", 0, "response from server was GZiped"},
      {"/capsgz/file.bin", 0, ""},
  };
  for (const auto& c : cases) {
    HttpFileSource s = source(c.path);
    // The result is ignored because a seek from the start always returns a value.
    s.Seek(c.offset, base::kSeekStart);
    base::Status e = s.Request(1000);
    EXPECT_EQ(e ? "" : e.error().text(), c.error) << c.path;
  }
  // One request per case, six in all: each case reaches the server, since every failure here is
  // decided from the response head.
  auto log = nginx_->AccessLog(6);
  ASSERT_EQ(log.size(), 6u);
  EXPECT_THAT(log[1], HasSubstr(" 200 "));
  EXPECT_THAT(log[2], HasSubstr(" 416 "));
}

TEST(HttpFileSource, SeekFromEachOrigin) {
  // Seek sends no request, so this URL is never contacted.
  HttpFileSource s("http://127.0.0.1:1/x", 10000);
  EXPECT_EQ(s.Seek(-10, base::kSeekEnd).value(), 9990);
  EXPECT_EQ(s.Seek(100, base::kSeekCurrent).value(), 10090);
  EXPECT_EQ(s.Seek(-20000, base::kSeekCurrent).value(), -9910);  // no bounds
  // Whence 3 is rejected, and Offset keeps its earlier value, as the last check shows.
  auto bad = s.Seek(5, 3);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(), "Unknown whence value: 3");
  EXPECT_EQ(s.Offset, -9910);
}

TEST(HttpFileSource, RequestFailuresCarryTheUrl) {
  testsupport::RefusingPort port;
  std::string refused = port.Url("/x");
  HttpFileSource noServer(refused, 100);
  // The request cannot be sent here, so the client's Get fails and its error is wrapped with the
  // quoted URL.
  base::Status e = noServer.Request(10);
  ASSERT_FALSE(e);
  EXPECT_THAT(e.error().text(), StartsWith("Error executing request for \"" + refused + "\": "));

  // The space in the host fails ParseURL, before any client is made.
  HttpFileSource badUrl("http://a b/x", 100);
  e = badUrl.Request(10);
  ASSERT_FALSE(e);
  EXPECT_THAT(e.error().text(), StartsWith("error creating range request for \"http://a b/x\": "));

  // A URL from the control file stays on one line of the message.
  HttpFileSource lineBreak("http://a\nb/x", 100);
  e = lineBreak.Request(10);
  ASSERT_FALSE(e);
  EXPECT_THAT(e.error().text(),
              StartsWith("error creating range request for \"http://a\\nb/x\": "));
}

TEST(HttpFileSource, BodyOfTheWrongLength) {
  struct Case {
    size_t declared, sent;
    int64_t size;
    testing::Matcher<std::string> error;
  };
  // 1000 and 3000 are a short and a long body; the 20 MiB overflow is more than the 16 MiB drain
  // bound, so the count may stop early and only the shape of the message is checked.
  const Case cases[] = {
      {1000, 1000, 2048, "Range size mismatch. Got: 1000, expected 2048"},
      {3000, 3000, 2048, "Range size mismatch. Got: 3000, expected 2048"},
      // Far too long (a server that sends the whole file): the count may stop, the check not.
      {2048 + (20 << 20), 2048 + (20 << 20), 2048,
       testing::MatchesRegex("Range size mismatch\\. Got: [0-9]+, expected 2048")},
      {2048, 2048, 2048, ""},
  };
  for (const auto& c : cases) {
    // Each case gets its own server, which answers every request with the declared Content-Length
    // followed by `sent` bytes of 'b'.
    testsupport::RawHttpServer server([&](const std::string&) {
      return "HTTP/1.1 206 Partial Content\r\nContent-Length: " + std::to_string(c.declared) +
             "\r\n\r\n" + std::string(c.sent, 'b');
    });
    HttpFileSource s(server.Url("/f"), 100000);
    s.Seek(4096, base::kSeekStart);
    base::Status e = s.Request(c.size);
    EXPECT_THAT(e ? "" : e.error().text(), c.error) << c.sent;
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // After the seek to 4096, the inclusive range end is 4095 plus the requested size.
    EXPECT_THAT(requests[0],
                HasSubstr("\r\nRange: bytes=4096-" + std::to_string(4095 + c.size) + "\r\n"));
    EXPECT_THAT(requests[0], HasSubstr("\r\nAccept-Encoding: identity\r\n"));
  }
}

// Declares 2048 bytes but sends only 500. The read failure is not end of data, so refill returns
// the read's own status, which names the GET and the URL, instead of a size mismatch.
TEST(HttpFileSource, ConnectionClosedMidBody) {
  testsupport::RawHttpServer server([](const std::string&) {
    return "HTTP/1.1 206 Partial Content\r\nContent-Length: 2048\r\n\r\n" + std::string(500, 'c');
  });
  HttpFileSource s(server.Url("/f"), 100000);
  base::Status e = s.Request(2048);
  ASSERT_FALSE(e);
  EXPECT_THAT(e.error().text(), StartsWith("GET \"" + server.Url("/f") + "\": "));
}

TEST(HttpFileSource, LongRangeCutShortFailsOnRead) {
  // 6 MiB is requested and 5 MiB sent. The first refill gets 4 MiB. The second refill asks for 2
  // MiB, but the body ends after 1 MiB, so that refill fails. Read returns the error without
  // serving that 1 MiB, which leaves readRange with 4 MiB, and the error reports 5242880 against
  // 6291456.
  const size_t size = 6 << 20, sent = 5 << 20;
  testsupport::RawHttpServer server([&](const std::string&) {
    return "HTTP/1.1 206 Partial Content\r\nContent-Length: " + std::to_string(sent) + "\r\n\r\n" +
           std::string(sent, 'd');
  });
  HttpFileSource s(server.Url("/f"), 100 << 20);
  ASSERT_TRUE(s.Request(size));
  Copied got = readRange(s, size, 65536);
  // The failure shows as soon as the body ends short, before the bytes held are all read.
  EXPECT_GE(got.bytes.size(), size_t{HttpFileSource::kMaxCache});
  EXPECT_LE(got.bytes.size(), sent);
  EXPECT_EQ(got.bytes, std::string(got.bytes.size(), 'd'));
  ASSERT_FALSE(got.status);
  EXPECT_EQ(got.status.error().text(), "Range size mismatch. Got: 5242880, expected 6291456");
}

// A body that gives its bytes in one read and then reads of nothing without an error, as a
// broken stream might; past a bound its reads fail, so that a caller that would ask for ever
// shows it instead of hanging the test.
class NothingMoreResponse : public http::Response {
 public:
  // Reads past this bound fail, so a caller that keeps asking after getting nothing ends with an
  // error instead of hanging.
  static constexpr int kMaxReads = 1000;
  explicit NothingMoreResponse(std::string body) : body_(std::move(body)) {}
  long Status() const override { return 206; }
  std::optional<std::string> Header(std::string_view) const override { return std::nullopt; }
  base::Status Close() override { return {}; }
  // Once the body is used up, every read returns zero bytes with an OK status and never ends.
  base::IoCount Read(std::span<uint8_t> buffer) override {
    if (++reads_ > kMaxReads) return {0, base::Error::IOError("asked again after nothing")};
    size_t n = std::min(buffer.size(), body_.size() - pos_);
    std::copy_n(body_.data() + pos_, n, buffer.data());
    pos_ += n;
    return {static_cast<int64_t>(n), {}};
  }

 private:
  std::string body_;
  size_t pos_ = 0;
  int reads_ = 0;
};

class NothingMoreClient : public http::Client {
 public:
  explicit NothingMoreClient(std::string body) : body_(std::move(body)) {}
  // Every Get returns a fresh response over the same body.
  base::Result<std::unique_ptr<http::Response>> Get(const http::Request&) override {
    return std::make_unique<NothingMoreResponse>(body_);
  }

 private:
  std::string body_;
};

// A body that stops giving bytes without ending or failing is taken as ended: the range is short,
// and the request ends instead of asking the body again for ever.
TEST(HttpFileSource, BodyThatGivesNothingMoreEndsTheRange) {
  // The expected error is the size mismatch at 700, not the response's own failure after 1000
  // reads, so the fill stopped as soon as reads gave nothing.
  HttpFileSource s("http://h/f", 100000,
                   std::make_unique<NothingMoreClient>(std::string(700, 'n')));
  base::Status e = s.Request(2048);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text(), "Range size mismatch. Got: 700, expected 2048");
}

}  // namespace
}  // namespace zsync::sources
