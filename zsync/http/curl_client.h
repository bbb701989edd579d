#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zsync/http/bounds.h"
#include "zsync/http/client.h"

namespace zsync::http {

// The HTTP client on libcurl. Idle connections are kept for the next request; each request in
// flight has a connection cache of its own, so concurrent requests never share curl state.
// What reaches a program started while a client exists: see Client.
class CurlClient : public Client {
 public:
  struct Options {
    std::string caFile;  // trust only these certificates; empty for the system trust store
    // A transfer that still moves is never cut, but one that cannot make a connection (name
    // look-up and TLS included) within connectTimeout, or that receives nothing for
    // stallTimeout once connected, fails; every connection curl makes is under connectTimeout,
    // for a redirect followed or a retry after a kept connection died too. A name look-up is
    // not cut by the bound, though: one still running at connectTimeout is waited for until the
    // system resolver gives up (10 s with one name server and the default options), and the
    // request then fails as at connectTimeout. libcurl 7.88 cuts a look-up only by leaving its
    // resolver thread running with a descriptor that a program started meanwhile would inherit
    // (see Client). Unless set here, the bounds of DefaultBounds().
    std::chrono::seconds connectTimeout = DefaultBounds().connect;
    std::chrono::seconds stallTimeout = DefaultBounds().stall;
  };

  CurlClient();
  explicit CurlClient(Options options);
  ~CurlClient() override;
  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;

  base::Result<std::unique_ptr<Response>> Get(const Request& request) override;

  // A curl easy handle with its multi handle (which holds the connection cache).
  struct Handles;

 private:
  friend class CurlResponse;
  std::unique_ptr<Handles> takeHandles();
  void putHandles(std::unique_ptr<Handles> handles);

  Options options_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Handles>> idle_;  // guarded by mutex_
};

}  // namespace zsync::http
