/*
 * Tests CurlClient against a local nginx started for each fixture test, against raw servers that
 * send one fixed reply, and against ports that refuse connections or never answer them. The checks
 * cover bodies read in pieces, status codes, the redirect limit, gzip asked for only when allowed,
 * connection reuse, concurrent requests, close-on-exec and leaked descriptors, and the connect and
 * stall bounds, timed by the clock. readAll is the shared reader: it drains a Response and tells
 * the end of data apart from a real failure.
 */
#include "zsync/http/curl_client.h"

#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "testsupport/dropped_keep_alive_server.h"
#include "testsupport/free_port.h"
#include "testsupport/nginx.h"
#include "testsupport/random_bytes.h"
#include "testsupport/raw_http_server.h"
#include "testsupport/silent_name_server.h"
#include "testsupport/temp_dir.h"
#include "testsupport/unanswered_port.h"
#include "zsync/http/quote.h"

namespace zsync::http {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

// The outcome of draining a response; status stays a success when reading ended at the end of
// data.
struct Body {
  std::string bytes;
  base::Status status;  // a failure other than the end of data
};

// Calls Read with a buffer of `piece` bytes until a status other than success comes back. Each
// count is appended before the status is checked. Only a failure other than EndOfData is kept, so
// callers test body.status as the outcome of the whole read.
Body readAll(Response& response, size_t piece = 7000) {
  Body body;
  std::vector<uint8_t> buf(piece);
  for (;;) {
    base::IoCount got = response.Read(buf);
    body.bytes.append(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(got.count));
    if (!got.status) {
      if (!got.status.error().IsEndOfData()) body.status = got.status;
      return body;
    }
  }
}

class CurlClientTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string redirects =
        "location = /moved { return 302 /file.bin; }\n"
        "location = /hop/0 { return 302 /file.bin; }\n"
        "location = /slow.bin { limit_rate 40k; }\n";
    // Builds a redirect chain in which /hop/i goes to /hop/(i-1) and /hop/0 goes to /file.bin.
    // /hop/9 therefore takes 9 + 1 = 10 redirects, which is within curl's limit of 10, while
    // /hop/10 takes 11.
    for (int i = 1; i <= 10; ++i) {
      redirects += "location = /hop/" + std::to_string(i) + " { return 302 /hop/" +
                   std::to_string(i - 1) + "; }\n";
    }
    // 3 MiB from a fixed seed, three times the 1 MiB that a response buffers before it pauses the
    // transfer, so a full read goes through pauses and resumes.
    content_ = testsupport::RandomString(3 << 20, 12345);
    root_.WriteFile("file.bin", content_);
    root_.WriteFile("text.txt", std::string(20000, 'z'));
    // At nginx's 40k rate, 150000 bytes take about 3.7 s, which is longer than the 2 s stall bound
    // used in SlowTransferThatMovesIsNotCut.
    root_.WriteFile("slow.bin", content_.substr(0, 150000));
    auto started =
        testsupport::Nginx::Start(root_.path(), {.gzip = true, .extraConfig = redirects});
    ASSERT_TRUE(started.has_value()) << started.error();
    nginx_ = std::move(*started);
  }

  testsupport::TempDir root_;
  std::string content_;
  std::unique_ptr<testsupport::Nginx> nginx_;
  // Declared last, so it is destroyed before nginx_ stops and before root_ is removed.
  CurlClient client_;
};

TEST_F(CurlClientTest, GetsAWholeFileInPieces) {
  // Buffers of 1 KiB and of 4 MiB, smaller and larger than the 3 MiB body: Read hands out what is
  // buffered in parts, or returns less than was asked.
  for (size_t piece : {size_t{1} << 10, size_t{1} << 22}) {
    auto response = client_.Get({nginx_->Url("/file.bin"), {}});
    ASSERT_TRUE(response.has_value()) << response.error().text();
    EXPECT_EQ((*response)->Status(), 200);
    Body body = readAll(**response, piece);
    EXPECT_TRUE(body.status);
    EXPECT_TRUE(body.bytes == content_) << body.bytes.size();
    EXPECT_TRUE((*response)->Close());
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
  // Eleven redirects exceed CURLOPT_MAXREDIRS, so the final head never arrives and Get itself
  // fails, with the requested URL quoted at the start of the error.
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

  // The header name is lower case; hasHeader compares names with strcasecmp, so no gzip is asked
  // for here either.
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
    // Each body is read to its end before Close returns the handles to the idle list. The next Get
    // takes those same handles back, with the multi handle's connection cache.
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
  // Start has already driven the transfer to the body, so this Read returns exactly the 100 bytes
  // asked for out of the buffer.
  EXPECT_EQ((*first)->Read(buf).count, 100);
  EXPECT_TRUE((*first)->Close());
  // After Close, the buffer is cleared and the handle is no longer added, so Read drives nothing
  // and reports end of data, which counts as a failed status.
  EXPECT_FALSE((*first)->Read(buf).status);
  // Takes the handles that the early Close returned; curl closed the unfinished connection, so
  // this transfer starts on a new one.
  auto second = client_.Get({nginx_->Url("/file.bin"), {}});
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(readAll(**second).bytes == content_);
}

// 4 threads × 3 requests make 12. Each Get holds its own Handles, taken from the idle list or
// newly made under the client's mutex.
TEST_F(CurlClientTest, ConcurrentRequestsOnOneClient) {
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 3; ++i) {
        auto response = client_.Get({nginx_->Url("/file.bin"), {{"Accept-Encoding", "identity"}}});
        if (response && readAll(**response, 65536).bytes == content_) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 12);
}

// A refused port, two schemes outside the "http,https" protocol list, and a URL with no host. Each
// fails inside Get with the URL quoted as the error's start.
TEST(CurlClient, TransferFailuresAreErrors) {
  CurlClient client;
  testsupport::RefusingPort port;
  std::string refused = port.Url("/x");
  for (const std::string& url : {refused, std::string("ftp://127.0.0.1/x"),
                                 std::string("file:///etc/hostname"), std::string("http://")}) {
    auto response = client.Get({url, {}});
    ASSERT_FALSE(response.has_value()) << url;
    EXPECT_THAT(response.error().text(), StartsWith("GET \"" + url + "\": "));
  }
}

// Content-Length 1000 with only 100 or 0 bytes sent. The blank line still completes the head, so
// Get succeeds and the short body fails only at Read. Since the request names an Accept-Encoding,
// curl is not asked to decode, and the x-gzip body passes through untouched.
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
    // Looked up in lower case; the name matches the header sent as "Content-Encoding".
    EXPECT_EQ((*response)->Header("content-encoding"), "x-gzip");
    EXPECT_EQ((*response)->Header("X-Absent"), std::nullopt);
    Body body = readAll(**response);
    EXPECT_EQ(body.bytes, std::string(sent, 'a'));
    ASSERT_FALSE(body.status) << sent;
    EXPECT_THAT(body.status.error().text(), StartsWith("GET \"" + server.Url("/cut") + "\": "));
  }
}

// CURL_HTTP_VERSION_2TLS makes a TLS server that offers HTTP/2 serve the request over it, which
// the access log shows as HTTP/2.0.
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

// Lists the entries of /proc/self/fd, skipping "." and "..". The directory's own descriptor is
// removed because it is open only while this listing runs.
std::set<int> openDescriptors() {
  std::set<int> fds;
  DIR* dir = opendir("/proc/self/fd");
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') fds.insert(std::atoi(entry->d_name));
  }
  fds.erase(dirfd(dir));
  closedir(dir);
  return fds;
}

// A connection kept for reuse is closed on exec while its client lives, and nothing of a client
// stays open once it is gone, whatever libcurl opened for itself: clients with several requests
// in flight each.
TEST_F(CurlClientTest, ConnectionsAreClosedOnExecAndNothingOutlivesTheClients) {
  // Taken after SetUp, so nginx and the temporary directory are already part of the baseline.
  const std::set<int> before = openDescriptors();
  {
    std::vector<std::unique_ptr<CurlClient>> clients;
    std::vector<std::unique_ptr<Response>> inFlight;  // destroyed before the clients
    for (int i = 0; i < 4; ++i) {
      clients.push_back(std::make_unique<CurlClient>());
      for (int j = 0; j < 2; ++j) {
        auto response =
            clients.back()->Get({nginx_->Url("/file.bin"), {{"Accept-Encoding", "identity"}}});
        ASSERT_TRUE(response.has_value()) << response.error().text();
        inFlight.push_back(std::move(*response));
      }
    }
    // Counts only new descriptors bound to an IPv4 or IPv6 address; getsockname fails on
    // non-sockets, and curl's own socket pairs have another family.
    int sockets = 0;
    for (int fd : openDescriptors()) {
      sockaddr_storage address{};
      socklen_t length = sizeof address;
      if (before.count(fd) ||
          getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
          (address.ss_family != AF_INET && address.ss_family != AF_INET6)) {
        continue;
      }
      ++sockets;
      EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << "connection socket " << fd;
    }
    // 4 clients × 2 responses. While one response is in flight its handles are not idle, so the
    // second Get makes new handles with a connection of their own.
    EXPECT_EQ(sockets, 8);
    for (auto& response : inFlight) {
      EXPECT_TRUE(readAll(*response, 65536).bytes == content_);
      response->Close();  // the connection stays open for the next request
    }
  }
  // Responses went before their clients, so kept connections and everything curl opened for itself
  // must be closed by now.
  EXPECT_EQ(openDescriptors(), before);
}

// Clients made and used while another thread opens and closes pipes that it means to pass on
// to a child: the client never changes a descriptor it did not open.
TEST_F(CurlClientTest, OtherThreadsDescriptorsAreLeftAlone) {
  std::atomic<bool> stop{false};
  std::atomic<int> opened{0}, changed{0};
  // Pipes are made without O_CLOEXEC, so the flag is set on one of them only if something other
  // than this thread changes it.
  std::thread churn([&] {
    while (!stop) {
      int fds[2];
      if (pipe(fds) != 0) continue;
      ++opened;
      std::this_thread::yield();
      for (int fd : fds) {
        if (fcntl(fd, F_GETFD) & FD_CLOEXEC) ++changed;
        close(fd);
      }
    }
  });
  int failed = 0;
  for (int i = 0; i < 300; ++i) {
    // A new client on each pass repeats curl's per-client set-up 300 times while the pipes come
    // and go.
    CurlClient client;
    auto response = client.Get({nginx_->Url("/text.txt"), {{"Accept-Encoding", "identity"}}});
    if (!response || readAll(**response).bytes.size() != 20000) ++failed;
  }
  stop = true;
  churn.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(changed.load(), 0) << "of " << 2 * opened.load() << " descriptors";
}

// Bounds on connecting and on a stall, shortened here; a slow transfer that moves is not cut.
TEST_F(CurlClientTest, SlowTransferThatMovesIsNotCut) {
  // A stall bound of 2 s against a body of about 3.7 s: each step that receives bytes resets the
  // time counted as stalled, so the transfer is never cut.
  CurlClient client({.caFile = "",
                     .connectTimeout = std::chrono::seconds(1),
                     .stallTimeout = std::chrono::seconds(2)});
  auto start = std::chrono::steady_clock::now();
  auto response = client.Get({nginx_->Url("/slow.bin"), {{"Accept-Encoding", "identity"}}});
  ASSERT_TRUE(response.has_value()) << response.error().text();
  Body body = readAll(**response);
  EXPECT_TRUE(body.status) << body.status.error().text();
  EXPECT_TRUE(body.bytes == content_.substr(0, 150000)) << body.bytes.size();
  // Elapsed time of at least 2 s proves that the transfer outlasted the stall bound.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(CurlClient, StalledServerFailsTheRequest) {
  CurlClient client({.caFile = "",
                     .connectTimeout = std::chrono::seconds(1),
                     .stallTimeout = std::chrono::seconds(1)});
  // Nothing at all after the request.
  testsupport::RawHttpServer silent([](const std::string&) { return std::string(); }, true);
  // The connection is made, which ends the connecting state, and then nothing arrives. One-second
  // polls add up to the 1 s bound during Start, so Get fails.
  auto response = client.Get({silent.Url("/x"), {}});
  ASSERT_FALSE(response.has_value());
  EXPECT_THAT(response.error().text(), StartsWith("GET \"" + silent.Url("/x") + "\": "));
  EXPECT_THAT(response.error().text(), HasSubstr("no data received for 1 s"));

  // A head and part of the body, then nothing.
  testsupport::RawHttpServer halfway(
      [](const std::string&) {
        return "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(300, 'h');
      },
      true);
  auto cut = client.Get({halfway.Url("/y"), {{"Accept-Encoding", "identity"}}});
  ASSERT_TRUE(cut.has_value()) << cut.error().text();
  // Here the head completes first, so the stall shows on Read, after the 300 bytes that did
  // arrive.
  Body body = readAll(**cut);
  EXPECT_EQ(body.bytes, std::string(300, 'h'));
  ASSERT_FALSE(body.status);
  EXPECT_THAT(body.status.error().text(), HasSubstr("no data received for 1 s"));

  // Nothing after a redirect followed to the silent server: its connection counts as made.
  const std::string target = silent.Url("/z");
  testsupport::RawHttpServer redirecting([target](const std::string&) {
    return "HTTP/1.1 302 Found\r\nLocation: " + target + "\r\nContent-Length: 0\r\n\r\n";
  });
  auto redirected = client.Get({redirecting.Url("/moved"), {}});
  ASSERT_FALSE(redirected.has_value());
  // The error names the URL that was asked for, not the redirect target, because the response
  // keeps the request's URL.
  EXPECT_EQ(redirected.error().text(),
            "GET \"" + redirecting.Url("/moved") + "\": no data received for 1 s");
}

// A bound of any size is kept as given: no overflow makes it a stall at once.
TEST_F(CurlClientTest, HugeStallBoundIsNoStall) {
  // 10^10 s is about 1e19 ns, beyond the largest 64-bit count of about 9.22e18. The stall check
  // compares in double seconds and so keeps the bound as given.
  CurlClient client({.caFile = "",
                     .connectTimeout = std::chrono::seconds(10),
                     .stallTimeout = std::chrono::seconds(10000000000)});
  auto response = client.Get({nginx_->Url("/text.txt"), {{"Accept-Encoding", "identity"}}});
  ASSERT_TRUE(response.has_value()) << response.error().text();
  Body body = readAll(**response);
  EXPECT_TRUE(body.status) << body.status.error().text();
  EXPECT_EQ(body.bytes, std::string(20000, 'z'));
}

TEST(CurlClient, ConnectionThatCannotBeMadeFails) {
  // A listener whose queue is full drops further connection attempts unanswered.
  testsupport::UnansweredPort unanswered;

  // "Timeout was reached" is curl's text for an operation that timed out. The 20 s ceiling only
  // leaves room for a slow machine.
  CurlClient client({.caFile = "",
                     .connectTimeout = std::chrono::seconds(1),
                     .stallTimeout = std::chrono::seconds(30)});
  const std::string url = unanswered.Url("/x");
  auto start = std::chrono::steady_clock::now();
  auto response = client.Get({url, {}});
  ASSERT_FALSE(response.has_value());
  EXPECT_THAT(response.error().text(), StartsWith("GET \"" + url + "\": "));
  EXPECT_THAT(response.error().text(), HasSubstr("Timeout was reached"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// Connecting is bounded by the connect bound alone, also when it is the longer one and also for
// the connection of a redirect followed: the stall bound starts once a connection is made.
TEST(CurlClient, ConnectBoundAboveTheStallBoundHolds) {
  testsupport::UnansweredPort unanswered;
  const std::string target = unanswered.Url("/x");
  testsupport::RawHttpServer redirecting([target](const std::string&) {
    return "HTTP/1.1 302 Found\r\nLocation: " + target + "\r\nContent-Length: 0\r\n\r\n";
  });
  // The connect bound of 3 s is longer than the stall bound of 1 s. While connecting, each step
  // resets the stall count, so only the connect bound can end the attempt.
  CurlClient client({.caFile = "",
                     .connectTimeout = std::chrono::seconds(3),
                     .stallTimeout = std::chrono::seconds(1)});
  for (const std::string& url : {target, redirecting.Url("/moved")}) {
    auto start = std::chrono::steady_clock::now();
    auto response = client.Get({url, {}});
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(response.has_value()) << url;
    EXPECT_THAT(response.error().text(), StartsWith("GET \"" + url + "\": "));
    EXPECT_THAT(response.error().text(), HasSubstr("Timeout was reached"));
    EXPECT_THAT(response.error().text(), testing::Not(HasSubstr("no data received")));
    // 2.9 s rather than 1 s shows that the stall bound did not cut the attempt, both directly and
    // after the redirect.
    EXPECT_GE(took, std::chrono::milliseconds(2900)) << url;
    EXPECT_LT(took, std::chrono::seconds(20)) << url;
  }
  // The first URL goes straight to the unanswered port, so only the redirected request reaches
  // this server.
  EXPECT_EQ(redirecting.requests().size(), 1u);
}

// A request whose reused connection dies unanswered is retried by curl on a new connection, which
// is connecting, not stalled: it too is under the connect bound alone.
TEST(CurlClient, ConnectBoundHoldsForTheRetryOfADeadReusedConnection) {
  testsupport::DroppedKeepAliveServer server("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst");
  CurlClient client({.caFile = "",
                     .connectTimeout = std::chrono::seconds(3),
                     .stallTimeout = std::chrono::seconds(1)});
  auto first = client.Get({server.Url("/a"), {}});
  ASSERT_TRUE(first.has_value()) << first.error().text();
  EXPECT_EQ(readAll(**first).bytes, "first");
  (*first)->Close();  // the connection stays open for the next request

  const std::string url = server.Url("/b");
  auto start = std::chrono::steady_clock::now();
  auto second = client.Get({url, {}});
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(second.has_value());
  // Two requests were received: the first, and the second one sent on the kept connection that was
  // then dropped.
  EXPECT_EQ(server.requests().size(), 2u) << "the second request went on the kept connection";
  EXPECT_THAT(second.error().text(), StartsWith("GET \"" + url + "\": "));
  EXPECT_THAT(second.error().text(), HasSubstr("Timeout was reached"));
  EXPECT_THAT(second.error().text(), testing::Not(HasSubstr("no data received")));
  // About 3 s rather than 1 s: the new connection of the retry was timed by the connect bound, not
  // the stall bound.
  EXPECT_GE(took, std::chrono::milliseconds(2900));
  EXPECT_LT(took, std::chrono::seconds(20));
}

// A name look-up is the system resolver's: one still running when the connect bound passes is
// waited for until the resolver gives up, and the request then fails as the connect bound does.
// A look-up longer than the stall bound is connecting, not a stall, also for a redirect followed
// from a connection already made.
TEST(CurlClient, NameLookUpEndsAtTheResolversOwnLimit) {
  // A name under .invalid never resolves. The silent name server with "timeout:3 attempts:1" holds
  // the look-up for about 3 s, past the 2 s connect bound.
  const std::string target = "http://zsync-lookup.invalid/x";
  auto result = testsupport::RunWithSilentNameServer("timeout:3 attempts:1", [&] {
    testsupport::RawHttpServer redirecting([&](const std::string&) {
      return "HTTP/1.1 302 Found\r\nLocation: " + target + "\r\nContent-Length: 0\r\n\r\n";
    });
    CurlClient client({.caFile = "",
                       .connectTimeout = std::chrono::seconds(2),
                       .stallTimeout = std::chrono::seconds(1)});
    std::string lines;  // per request: milliseconds taken, a blank, the error
    for (const std::string& url : {target, redirecting.Url("/moved")}) {
      const auto start = std::chrono::steady_clock::now();
      auto response = client.Get({url, {}});
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - start);
      lines += std::to_string(took.count()) + " " +
               (response ? std::string("answered") : response.error().text()) + "\n";
    }
    return lines;
  });
  // Skipped where the silent name server cannot be set up.
  if (!result) GTEST_SKIP() << "no silent name server: " << result.error();
  std::istringstream lines(*result);
  for (const char* url : {"direct", "redirected"}) {
    long tookMs = 0;
    std::string error;
    // Each line gives milliseconds, then the rest of the line after the blank. A success appears
    // as "answered" and fails the StartsWith check below.
    lines >> tookMs;
    std::getline(lines >> std::ws, error);
    EXPECT_THAT(error, StartsWith("GET \"")) << url;
    EXPECT_THAT(error, HasSubstr("Timeout was reached")) << url;
    EXPECT_THAT(error, testing::Not(HasSubstr("no data received"))) << url;
    EXPECT_GE(tookMs, 2900) << url << ": " << error;
    EXPECT_LT(tookMs, 20000) << url << ": " << error;
  }
}

TEST(CurlClient, UrlsInErrorsAreQuoted) {
  CurlClient client;
  testsupport::RefusingPort port;
  const std::string url = port.Url("/a\nb");
  auto response = client.Get({url, {}});
  ASSERT_FALSE(response.has_value());
  // Quote escapes the newline, so the error stays on one line.
  EXPECT_EQ(response.error().text().find('\n'), std::string::npos) << response.error().text();
  EXPECT_THAT(response.error().text(), StartsWith("GET " + Quote(url) + ": "));
  auto parsed = ParseURL("http://h/a\r\n");
  ASSERT_FALSE(parsed);
  // ParseURL quotes too: the \r\n appear as escape sequences in the error.
  EXPECT_THAT(parsed.error().text(), StartsWith("parse \"http://h/a\\r\\n\": "));
}

TEST(Quote, EscapesWhatWouldBreakTheLine) {
  struct Case {
    std::string in, out;
  };
  // Quotes and backslashes are escaped, bytes below a space and 0x7f become \x escapes (or \n, \r,
  // \t), and bytes of 0x80 and above pass through unchanged.
  for (const Case& c : std::vector<Case>{{"", "\"\""},
                                         {"http://h/a", "\"http://h/a\""},
                                         {"http://h/a\n", "\"http://h/a\\n\""},
                                         {"a\rb\tc", "\"a\\rb\\tc\""},
                                         {std::string("x\0y", 3), "\"x\\x00y\""},
                                         {"\x1b[2J\x7f", "\"\\x1b[2J\\x7f\""},
                                         {"say \"hi\" \\ bye", "\"say \\\"hi\\\" \\\\ bye\""},
                                         {"caf\xc3\xa9", "\"caf\xc3\xa9\""}}) {
    EXPECT_EQ(Quote(c.in), c.out) << c.in;
  }
}

TEST(ParseURL, RefusesWhatCannotBeParsed) {
  EXPECT_TRUE(ParseURL("http://127.0.0.1:8080/a/b?c=d"));
  EXPECT_TRUE(ParseURL("https://example.invalid/x"));
  // An empty string, a URL without a scheme, a space in the host and an out-of-range port all
  // fail, because an absolute URL is required.
  for (const char* bad : {"", "no scheme", "http://a b/", "http://h:99999999/"}) {
    EXPECT_FALSE(ParseURL(bad)) << bad;
  }
}

}  // namespace
}  // namespace zsync::http
