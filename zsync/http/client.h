#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/io.h"

namespace zsync::http {

// One GET request.
struct Request {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // name, value
};

// The head of a response, and its body as a stream. Read the body to its end before Close so
// the connection can be reused. Not for concurrent use.
class Response : public base::Reader {
 public:
  virtual long Status() const = 0;
  // The first value of header `name` (any case) of the final response, if it has one.
  virtual std::optional<std::string> Header(std::string_view name) const = 0;
  // Ends the body; after Close, Read gives nothing more.
  virtual base::Status Close() = 0;
};

// Sends GET requests. HTTP/1.1, and HTTP/2 where a TLS server offers it; certificates verified;
// proxies from the environment; at most 10 redirects; no overall time-out, but bounds on the
// connection set-up and on a stall (see CurlClient::Options). A request with
// neither a Range nor an Accept-Encoding header asks for gzip, and the body arrives decoded.
// Thread-safe: any number of requests may be in flight at once.
//
// Descriptors: a client never changes a descriptor that it did not open. The socket of each
// connection is close-on-exec from its creation. The descriptors that libcurl (7.88) opens for
// itself cannot be reached, and a program started while they are open inherits them: a socket
// pair for each request that was in flight at one time, kept until the client goes; another
// pair while a host name is looked up; and, once per process, a probe socket and the TLS
// library's configuration file for a moment. Once a client and every response it gave are
// destroyed, none of its descriptors is open. So a program that starts others must do so only
// while it has no client, as the launcher does: the clients of an update are destroyed before
// it starts a child or its target.
class Client {
 public:
  virtual ~Client() = default;
  // Sends the request and waits for the head of the final response. Any status is a success
  // here; failures are those of the transfer (no connection, TLS, too many redirects, ...).
  virtual base::Result<std::unique_ptr<Response>> Get(const Request& request) = 0;
};

// The process-wide client with the system trust store and the bounds of DefaultBounds();
// connections are reused across calls. It lives until the process ends, and so do its
// descriptors (see Client): a program that starts others makes clients of its own instead.
Client& DefaultClient();

// Checks that `url` parses as an absolute URL.
base::Status ParseURL(const std::string& url);

}  // namespace zsync::http
