#include "zsync/http/curl_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "testsupport/nginx.h"
#include "testsupport/raw_http_server.h"
#include "testsupport/temp_dir.h"

namespace zsync::http {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

struct Body {
  std::string bytes;
  MaybeError error;  // a failure other than the end of data
};

Body readAll(Response& response, size_t piece = 7000) {
  Body body;
  std::vector<uint8_t> buf(piece);
  for (;;) {
    IoCount got = response.Read(buf);
    body.bytes.append(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(got.count));
    if (got.error) {
      if (!got.error->IsEndOfData()) body.error = got.error;
      return body;
    }
  }
}

std::string pattern(size_t size) {
  std::string s(size, '\0');
  uint32_t x = 12345;
  for (auto& c : s) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

class CurlClientTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string redirects = "location = /moved { return 302 /file.bin; }\n"
                            "location = /hop/0 { return 302 /file.bin; }\n";
    for (int i = 1; i <= 10; ++i) {
      redirects += "location = /hop/" + std::to_string(i) + " { return 302 /hop/" +
                   std::to_string(i - 1) + "; }\n";
    }
    content_ = pattern(3 << 20);
    root_.WriteFile("file.bin", content_);
    root_.WriteFile("text.txt", std::string(20000, 'z'));
    auto started = testsupport::Nginx::Start(root_.path(), {.gzip = true, .extraConfig = redirects});
    ASSERT_TRUE(started.has_value()) << started.error();
    nginx_ = std::move(*started);
  }

  testsupport::TempDir root_;
  std::string content_;
  std::unique_ptr<testsupport::Nginx> nginx_;
  CurlClient client_;
};

TEST_F(CurlClientTest, GetsAWholeFileInPieces) {
  for (size_t piece : {size_t{1} << 10, size_t{1} << 22}) {
    auto response = client_.Get({nginx_->Url("/file.bin"), {}});
    ASSERT_TRUE(response.has_value()) << response.error().text();
    EXPECT_EQ((*response)->Status(), 200);
    Body body = readAll(**response, piece);
    EXPECT_FALSE(body.error);
    EXPECT_TRUE(body.bytes == content_) << body.bytes.size();
    EXPECT_FALSE((*response)->Close());
  }
}

TEST_F(CurlClientTest, ErrorStatusIsAResponseWithItsBody) {
  auto response = client_.Get({nginx_->Url("/missing"), {}});
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ((*response)->Status(), 404);
  EXPECT_THAT(readAll(**response).bytes, HasSubstr("404 Not Found"));
}

TEST_F(CurlClientTest, FollowsAtMostTenRedirects) {
  for (const char* path : {"/moved", "/hop/9"}) {
    auto response = client_.Get({nginx_->Url(path), {}});
    ASSERT_TRUE(response.has_value()) << path << ": " << response.error().text();
    EXPECT_EQ((*response)->Status(), 200);
    EXPECT_TRUE(readAll(**response).bytes == content_) << path;
  }
  auto tooMany = client_.Get({nginx_->Url("/hop/10"), {}});
  ASSERT_FALSE(tooMany.has_value());
  EXPECT_THAT(tooMany.error().text(), StartsWith("GET \"" + nginx_->Url("/hop/10") + "\": "));
  EXPECT_THAT(tooMany.error().text(), HasSubstr("redirect"));
}

TEST_F(CurlClientTest, AsksForGzipOnlyWithoutRangeOrAcceptEncoding) {
  auto plain = client_.Get({nginx_->Url("/text.txt"), {}});
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(readAll(**plain).bytes, std::string(20000, 'z'));  // decoded by the client
  (*plain)->Close();

  auto ranged = client_.Get(
      {nginx_->Url("/text.txt"), {{"Range", "bytes=10-19"}, {"Accept-Encoding", "identity"}}});
  ASSERT_TRUE(ranged.has_value());
  EXPECT_EQ((*ranged)->Status(), 206);
  EXPECT_EQ(readAll(**ranged).bytes, std::string(10, 'z'));
  (*ranged)->Close();

  auto rangeOnly = client_.Get({nginx_->Url("/text.txt"), {{"range", "bytes=0-4"}}});
  ASSERT_TRUE(rangeOnly.has_value());
  EXPECT_EQ((*rangeOnly)->Status(), 206);
  EXPECT_EQ(readAll(**rangeOnly).bytes, "zzzzz");
  (*rangeOnly)->Close();

  auto log = nginx_->AccessLog(3);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_THAT(log[0], StartsWith("GET /text.txt \"-\" \"gzip\" 200 HTTP/1.1 \"gzip\""));
  EXPECT_THAT(log[1],
              StartsWith("GET /text.txt \"bytes=10-19\" \"identity\" 206 HTTP/1.1 \"-\" 10 "));
  EXPECT_THAT(log[2], StartsWith("GET /text.txt \"bytes=0-4\" \"-\" 206 HTTP/1.1 \"-\" 5 "));
}

TEST_F(CurlClientTest, ReusesTheConnection) {
  for (int i = 0; i < 3; ++i) {
    auto response = client_.Get({nginx_->Url("/text.txt"), {{"Accept-Encoding", "identity"}}});
    ASSERT_TRUE(response.has_value());
    readAll(**response);
    (*response)->Close();
  }
  auto log = nginx_->AccessLog(3);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_THAT(log[2], testing::EndsWith(" 3"));  // third request on one connection
}

TEST_F(CurlClientTest, ClosingEarlyLeavesTheClientUsable) {
  auto first = client_.Get({nginx_->Url("/file.bin"), {}});
  ASSERT_TRUE(first.has_value());
  std::vector<uint8_t> buf(100);
  EXPECT_EQ((*first)->Read(buf).count, 100);
  EXPECT_FALSE((*first)->Close());
  EXPECT_TRUE((*first)->Read(buf).error.has_value());
  auto second = client_.Get({nginx_->Url("/file.bin"), {}});
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(readAll(**second).bytes == content_);
}

TEST_F(CurlClientTest, ConcurrentRequestsOnOneClient) {
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 3; ++i) {
        auto response =
            client_.Get({nginx_->Url("/file.bin"), {{"Accept-Encoding", "identity"}}});
        if (response && readAll(**response, 65536).bytes == content_) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 12);
}

TEST(CurlClient, TransferFailuresAreErrors) {
  CurlClient client;
  int port = testsupport::FreePort();
  std::string refused = "http://127.0.0.1:" + std::to_string(port) + "/x";
  for (const std::string& url : {refused, std::string("ftp://127.0.0.1/x"),
                                std::string("file:///etc/hostname"), std::string("http://")}) {
    auto response = client.Get({url, {}});
    ASSERT_FALSE(response.has_value()) << url;
    EXPECT_THAT(response.error().text(), StartsWith("GET \"" + url + "\": "));
  }
}

TEST(CurlClient, BodyCutShortIsAnError) {
  for (size_t sent : {size_t{100}, size_t{0}}) {
    testsupport::RawHttpServer server([sent](const std::string&) {
      return "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nContent-Encoding: x-gzip\r\n\r\n" +
             std::string(sent, 'a');
    });
    CurlClient client;
    auto response = client.Get({server.Url("/cut"), {{"Accept-Encoding", "identity"}}});
    ASSERT_TRUE(response.has_value()) << sent << ": " << response.error().text();
    EXPECT_EQ((*response)->Status(), 200);
    EXPECT_EQ((*response)->Header("content-encoding"), "x-gzip");
    EXPECT_EQ((*response)->Header("X-Absent"), std::nullopt);
    Body body = readAll(**response);
    EXPECT_EQ(body.bytes, std::string(sent, 'a'));
    ASSERT_TRUE(body.error.has_value()) << sent;
    EXPECT_THAT(body.error->text(), StartsWith("GET \"" + server.Url("/cut") + "\": "));
  }
}

TEST(CurlClient, Http2OverTlsWithTheTestCa) {
  testsupport::TempDir root;
  root.WriteFile("hello.txt", "hello over h2");
  auto nginx = testsupport::Nginx::Start(root.path(), {.tls = true});
  ASSERT_TRUE(nginx.has_value()) << nginx.error();

  CurlClient trusting({.caFile = (*nginx)->caFile()});
  auto response = trusting.Get({(*nginx)->Url("/hello.txt"), {}});
  ASSERT_TRUE(response.has_value()) << response.error().text();
  EXPECT_EQ((*response)->Status(), 200);
  EXPECT_EQ(readAll(**response).bytes, "hello over h2");
  auto log = (*nginx)->AccessLog(1);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_THAT(log[0], HasSubstr(" 200 HTTP/2.0 "));

  // The system trust store does not know the test CA: the certificate is checked.
  auto untrusted = DefaultClient().Get({(*nginx)->Url("/hello.txt"), {}});
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_THAT(untrusted.error().text(), HasSubstr("certificate"));
}

TEST(ParseURL, RefusesWhatCannotBeParsed) {
  EXPECT_FALSE(ParseURL("http://127.0.0.1:8080/a/b?c=d"));
  EXPECT_FALSE(ParseURL("https://example.invalid/x"));
  for (const char* bad : {"", "no scheme", "http://a b/", "http://h:99999999/"}) {
    EXPECT_TRUE(ParseURL(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace zsync::http
