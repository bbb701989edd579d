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

// Fills the queue of the listener on 127.0.0.1:`port`, which must listen with a backlog of 0 and
// accept nothing more, with connections of its own until one attempt stays pending: from then on
// the kernel drops every further SYN. Returns those connections, which keep the queue full while
// they are open (the caller closes them). Throws std::runtime_error when the queue cannot be
// filled.
std::vector<int> FillListenQueue(int port);

}  // namespace testsupport
