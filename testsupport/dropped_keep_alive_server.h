#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testsupport {

// A server on 127.0.0.1 for one connection: it answers the first request on it with `reply`, byte
// for byte, and keeps the connection; when the next request comes on it, it closes it without an
// answer. Before it answers, it fills its listen queue (see FillListenQueue), so every later
// connection attempt goes unanswered: a client that retries that request on a new connection
// cannot make one.
class DroppedKeepAliveServer {
 public:
  explicit DroppedKeepAliveServer(std::string reply);
  ~DroppedKeepAliveServer();
  DroppedKeepAliveServer(const DroppedKeepAliveServer&) = delete;
  DroppedKeepAliveServer& operator=(const DroppedKeepAliveServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" followed by `path`.
  std::string Url(std::string_view path) const;
  // The request heads read so far: at most the two on the one connection.
  std::vector<std::string> requests() const;

 private:
  void serve();
  // The head of the next request on `fd`; empty when the peer closes or the server goes.
  std::string readHead(int fd);

  std::string reply_;
  int listenFd_ = -1;
  int stopPipe_[2] = {-1, -1};
  int port_ = 0;
  std::vector<int> queued_;  // fill the listen queue; made by the thread, closed after it ends
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace testsupport
