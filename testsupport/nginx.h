#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "testsupport/free_port.h"
#include "testsupport/subprocess.h"
#include "testsupport/temp_dir.h"

namespace testsupport {

struct NginxOptions {
  bool tls = false;              // HTTPS with HTTP/2, certificate from a CA made for this server
  bool gzip = false;             // gzip every response whose client accepts it
  std::string extraConfig = {};  // more directives inside the server block (locations, ...)
  std::function<int()> pickPort = FreePort;  // the port of each attempt to start
};

// An nginx of its own on 127.0.0.1 and a free port, serving a directory; stopped when the
// object goes. When another program takes the port first, Start tries again on another one.
// Each request is logged as: method URI "Range" "Accept-Encoding" status protocol
// "Content-Encoding sent" body-bytes requests-on-this-connection.
class Nginx {
 public:
  static std::expected<std::unique_ptr<Nginx>, std::string> Start(const std::string& root,
                                                                  NginxOptions options = {});
  ~Nginx();

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" (or https) followed by `path`.
  std::string Url(std::string_view path) const;
  // The test CA's certificate (TLS only).
  const std::string& caFile() const { return caFile_; }
  // The access log lines, waiting up to a few seconds until there are at least `atLeast`.
  std::vector<std::string> AccessLog(size_t atLeast = 0) const;

 private:
  Nginx() = default;
  std::expected<void, std::string> launch(const std::string& root, const NginxOptions& options);

  TempDir prefix_;
  bool tls_ = false;
  int port_ = 0;
  std::unique_ptr<Subprocess> server_;
  std::string caFile_;
};

}  // namespace testsupport
