#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testsupport {

// A tiny HTTP server on 127.0.0.1 for fault cases nginx will not produce: for each connection it
// reads one request head, writes whatever the handler returns, byte for byte, and closes. With
// `holdOpen` it then keeps the connection open without sending more, until the client closes
// it or the server goes (a stalled server; connections are served one after the other).
class RawHttpServer {
 public:
  using Handler = std::function<std::string(const std::string& requestHead)>;

  explicit RawHttpServer(Handler handler, bool holdOpen = false);
  ~RawHttpServer();
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  int port() const { return port_; }
  std::string Url(std::string_view path) const;
  std::vector<std::string> requests() const;

 private:
  void serve();

  Handler handler_;
  bool holdOpen_;
  int listenFd_ = -1;
  int stopPipe_[2] = {-1, -1};
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace testsupport
