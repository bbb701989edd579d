/*
 * Tests NewZSync end to end against an nginx server that serves control files from a temporary
 * directory. The tests check that header values are kept, that the file URL is resolved, and that
 * bodies with error statuses are read. They also check that reader, transfer, close and value
 * errors are returned, and that HTTPS with HTTP/2 works through a CurlClient. A hand-written
 * client shows that a failing Close fails the whole call.
 */
#include "zsync/zsync.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testsupport/free_port.h"
#include "testsupport/nginx.h"
#include "testsupport/temp_dir.h"
#include "zsync/http/curl_client.h"

namespace zsync {
namespace {

using testing::HasSubstr;

// A control file for a 3000-byte file in 2048-byte blocks with two block records.
std::string controlFile(const std::string& urlLine, const std::string& extra = "") {
  // Hash-Lengths 2,2,4 makes each record 6 bytes, so the 12-byte tail holds two records, matching
  // the two 2048-byte blocks needed for 3000 bytes.
  return "zsync: 0.6.2\nFilename: app.bin\nBlocksize: 2048\nLength: 3000\nHash-Lengths: 2,2,4\n" +
         urlLine + extra + "SHA-1: 00112233445566778899aabbccddeeff00112233\n\n" +
         std::string("\x01\x02wxyz\x03\x04WXYZ", 12);
}

class NewZSyncTest : public testing::Test {
 protected:
  // The server serves root_, so files written into it before or after start are reachable.
  void start(const std::string& extraConfig = "") {
    auto started = testsupport::Nginx::Start(root_.path(), {.extraConfig = extraConfig});
    ASSERT_TRUE(started.has_value()) << started.error();
    nginx_ = std::move(*started);
  }

  testsupport::TempDir root_;
  std::unique_ptr<testsupport::Nginx> nginx_;
};

TEST_F(NewZSyncTest, KeepsTheValuesOfTheControlFile) {
  root_.WriteFile("dir/app.zsync", controlFile("URL: app.bin\n"));
  start();
  // A well-formed control file must print nothing to stdout.
  testing::internal::CaptureStdout();
  auto zs = NewZSync(nginx_->Url("/dir/app.zsync"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(zs.has_value()) << zs.error().text();
  EXPECT_EQ(zs->BlockSize, 2048);
  EXPECT_EQ(zs->RemoteFileSize, 3000);
  EXPECT_EQ(zs->RemoteFileSHA1, "00112233445566778899aabbccddeeff00112233");
  EXPECT_EQ(zs->RemoteFileUrl, nginx_->Url("/dir/app.bin"));
  ASSERT_NE(zs->ChecksumsIndex, nullptr);
  // BlockCount 2 comes from the two 6-byte records of controlFile.
  EXPECT_EQ(zs->ChecksumsIndex->BlockCount, 2);
}

TEST_F(NewZSyncTest, ResolvesTheFileUrl) {
  struct Case {
    std::string urlLine;  // the control file's URL header line
    std::string request;  // path asked for
    std::string want;     // expected RemoteFileUrl; a leading "@" stands for the server's URL
  };
  // Only lowercase http or ftp prefixes count as absolute, so a plain name beginning with http is
  // kept as is. Everything else is appended after the last slash of the request URL: an empty URL
  // gives the directory, a leading slash gives a double slash, and a slash inside a query moves
  // the base.
  const Case cases[] = {
      {"URL: app.bin\n", "/dir/app.zsync", "@/dir/app.bin"},
      {"URL: http://other.example/x.bin\n", "/dir/app.zsync", "http://other.example/x.bin"},
      {"URL: https://other.example/x.bin\n", "/dir/app.zsync", "https://other.example/x.bin"},
      {"URL: ftp://mirror.example/x.bin\n", "/dir/app.zsync", "ftp://mirror.example/x.bin"},
      {"URL: HTTP://other.example/x.bin\n", "/dir/app.zsync", "@/dir/HTTP://other.example/x.bin"},
      {"URL: httpfile.bin\n", "/dir/app.zsync", "httpfile.bin"},
      {"URL: ../up/x.bin\n", "/dir/app.zsync", "@/dir/../up/x.bin"},
      {"URL: /abs/x.bin\n", "/dir/app.zsync", "@/dir//abs/x.bin"},
      {"URL:\n", "/dir/app.zsync", "@/dir/"},
      {"", "/dir/app.zsync", "@/dir/"},
      {"URL: app.bin\n", "/dir/app.zsync?v=a/b", "@/dir/app.zsync?v=a/app.bin"},
      {"URL: app.bin\n", "/old/app.zsync", "@/old/app.bin"},  // redirected to /dir/
  };
  // The redirect case expects a base taken from the requested /old/ path, not from where the
  // redirect led.
  start("location = /old/app.zsync { return 302 /dir/app.zsync; }\n");
  for (const auto& c : cases) {
    // Rewriting the same file in each case changes what the running server returns next.
    root_.WriteFile("dir/app.zsync", controlFile(c.urlLine));
    auto zs = NewZSync(nginx_->Url(c.request));
    ASSERT_TRUE(zs.has_value()) << c.urlLine << zs.error().text();
    std::string want = c.want.starts_with("@") ? nginx_->Url(c.want.substr(1)) : c.want;
    EXPECT_EQ(zs->RemoteFileUrl, want) << c.urlLine << " " << c.request;
  }
}

TEST_F(NewZSyncTest, ErrorStatusBodyIsReadAsTheControlFile) {
  root_.WriteFile("errors/control.zsync", controlFile("URL: app.bin\n"));
  // error_page answers with status 500 and the body of a valid control file, and NewZSync reads it
  // anyway.
  start("location = /err.zsync { error_page 500 /errors/control.zsync; return 500; }\n");
  auto zs = NewZSync(nginx_->Url("/err.zsync"));
  ASSERT_TRUE(zs.has_value()) << zs.error().text();
  EXPECT_EQ(zs->BlockSize, 2048);
  EXPECT_EQ(zs->ChecksumsIndex->BlockCount, 2);
  // The access log entry confirms that the server really sent 500.
  EXPECT_THAT(nginx_->AccessLog(1).at(0), HasSubstr(" 500 "));

  // nginx's own 404 page has no empty line: the reader runs into the end of the body.
  testing::internal::CaptureStdout();
  auto missing = NewZSync(nginx_->Url("/missing.zsync"));
  std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "EOF");
  // The reader prints each unknown header line to stdout, carriage return included.
  EXPECT_THAT(printed, HasSubstr("Unknown zsync control key: <html>\r\n"));
}

TEST_F(NewZSyncTest, ReaderAndTransferFailuresAreReturned) {
  // One extra byte after the records leaves a length that is not a multiple of the 6-byte record.
  root_.WriteFile("partial.zsync", controlFile("URL: a\n") + "x");
  start();
  auto partial = NewZSync(nginx_->Url("/partial.zsync"));
  ASSERT_FALSE(partial.has_value());
  EXPECT_EQ(partial.error().text(), "Reader length was not a multiple of the checksums");

  // A port that refuses connections becomes a transfer error prefixed with the GET and the URL.
  testsupport::RefusingPort port;
  std::string refused = port.Url("/a.zsync");
  auto noServer = NewZSync(refused);
  ASSERT_FALSE(noServer.has_value());
  EXPECT_THAT(noServer.error().text(), testing::StartsWith("GET \"" + refused + "\": "));
}

TEST_F(NewZSyncTest, RefusesBlockSizeZeroAndNegativeLength) {
  struct Case {
    std::string name;
    std::string text;
    std::string error;
  };
  // A missing Blocksize reads as 0. 9223372036854775808 is one above INT64_MAX, the first value
  // the upper bound rejects.
  const Case cases[] = {
      {"noblocksize.zsync", "Length: 10\nHash-Lengths: 2,2,4\n\n",
       "Invalid Blocksize in zsync control file: 0"},
      {"zero.zsync", "Blocksize: 0\nLength: 10\nHash-Lengths: 2,2,4\n\n",
       "Invalid Blocksize in zsync control file: 0"},
      {"huge.zsync", "Blocksize: 9223372036854775808\nHash-Lengths: 2,2,4\n\n",
       "Invalid Blocksize in zsync control file: 9223372036854775808"},
      {"negative.zsync", "Blocksize: 2048\nLength: -1\nHash-Lengths: 2,2,4\n\n",
       "Invalid Length in zsync control file: -1"},
  };
  for (const auto& c : cases) root_.WriteFile(c.name, c.text);
  start();
  for (const auto& c : cases) {
    auto zs = NewZSync(nginx_->Url("/" + c.name));
    ASSERT_FALSE(zs.has_value()) << c.name;
    EXPECT_EQ(zs.error().text(), c.error);
  }
}

TEST_F(NewZSyncTest, OverHttpsWithHttp2) {
  root_.WriteFile("dir/app.zsync", controlFile("URL: app.bin\n"));
  auto started = testsupport::Nginx::Start(root_.path(), {.tls = true});
  ASSERT_TRUE(started.has_value()) << started.error();
  // The client is given the server's CA file so certificate verification succeeds.
  http::CurlClient client({.caFile = (*started)->caFile()});
  auto zs = NewZSync((*started)->Url("/dir/app.zsync"), client);
  ASSERT_TRUE(zs.has_value()) << zs.error().text();
  EXPECT_EQ(zs->RemoteFileUrl, (*started)->Url("/dir/app.bin"));
  // The log line shows that the request went over HTTP/2.
  EXPECT_THAT((*started)->AccessLog(1).at(0), HasSubstr("HTTP/2.0"));
}

// A client whose responses hold a fixed body and fail to close.
class FailingCloseClient : public http::Client {
 public:
  // Serves the body in as many reads as the buffer sizes require, reports EndOfData at its end,
  // and fails every Close.
  class FailingResponse : public http::Response {
   public:
    explicit FailingResponse(std::string body) : body_(std::move(body)) {}
    long Status() const override { return 200; }
    std::optional<std::string> Header(std::string_view) const override { return std::nullopt; }
    base::IoCount Read(std::span<uint8_t> buffer) override {
      size_t n = std::min(buffer.size(), body_.size() - pos_);
      if (n == 0) return {0, base::Error::EndOfData()};
      std::copy_n(body_.data() + pos_, n, buffer.data());
      pos_ += n;
      return {static_cast<int64_t>(n), {}};
    }
    base::Status Close() override { return std::unexpected(base::Error::IOError("close failed")); }

   private:
    std::string body_;
    size_t pos_ = 0;
  };
  base::Result<std::unique_ptr<http::Response>> Get(const http::Request&) override {
    return std::make_unique<FailingResponse>(controlFile("URL: app.bin\n"));
  }
};

TEST(NewZSync, FailingCloseFailsAlthoughTheFileWasRead) {
  FailingCloseClient client;
  // No server is contacted: the client answers every Get itself, so the URL only supplies the base
  // for resolving.
  auto zs = NewZSync("http://127.0.0.1/app.zsync", client);
  ASSERT_FALSE(zs.has_value());
  EXPECT_EQ(zs.error().text(), "close failed");
}

}  // namespace
}  // namespace zsync
