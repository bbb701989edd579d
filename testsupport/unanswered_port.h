#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// A port on 127.0.0.1 whose connection attempts go unanswered while the object lives: a listener
// that nobody accepts from, with its queue (listen(fd, 0)) filled by connections of its own, so
// that the kernel drops every further SYN. A client's connect neither succeeds nor fails until
// its own time-out.
class UnansweredPort {
 public:
  // Throws std::runtime_error when the queue cannot be filled.
  UnansweredPort();
  ~UnansweredPort();
  UnansweredPort(const UnansweredPort&) = delete;
  UnansweredPort& operator=(const UnansweredPort&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" followed by `path`.
  std::string Url(std::string_view path) const;

 private:
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> queued_;  // the connections that fill the queue, and the first one dropped
};

}  // namespace testsupport
