/*
 * Runs nginx under a private prefix directory. Start makes a CA and a server certificate with
 * openssl when TLS is asked for, then tries launch up to five times, each with a port from
 * options.pickPort. launch writes the configuration, spawns nginx in the foreground, and counts it
 * as started only when the pid file holds the child's pid. The destructor sends SIGTERM and kills
 * the process after 5 s.
 */
#include "testsupport/nginx.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "testsupport/subprocess.h"

namespace testsupport {

namespace {

using namespace std::chrono_literals;

constexpr int kAttempts = 5;

// Takes the first executable of two fixed paths, otherwise the bare name.
std::string nginxBinary() {
  for (const char* p : {"/usr/sbin/nginx", "/usr/local/sbin/nginx"}) {
    if (access(p, X_OK) == 0) return p;
  }
  return "nginx";
}

// A CA and a server certificate for 127.0.0.1 signed by it, made with openssl.
std::expected<void, std::string> makeCertificates(const std::string& dir) {
  std::string log = dir + "/openssl.log";
  std::string ext = dir + "/server.ext";
  std::FILE* f = std::fopen(ext.c_str(), "w");
  if (!f) return std::unexpected("cannot write " + ext);
  std::fputs(
      "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
      "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n",
      f);
  std::fclose(f);
  const std::vector<std::vector<std::string>> steps = {
      {"openssl",
       "req",
       "-x509",
       "-newkey",
       "ec",
       "-pkeyopt",
       "ec_paramgen_curve:prime256v1",
       "-nodes",
       "-keyout",
       dir + "/ca.key",
       "-out",
       dir + "/ca.crt",
       "-days",
       "2",
       "-subj",
       "/CN=zsync test CA",
       "-addext",
       "basicConstraints=critical,CA:TRUE",
       "-addext",
       "keyUsage=critical,keyCertSign,cRLSign"},
      {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-keyout", dir + "/server.key", "-out", dir + "/server.csr", "-subj", "/CN=127.0.0.1"},
      {"openssl", "x509", "-req", "-in", dir + "/server.csr", "-CA", dir + "/ca.crt", "-CAkey",
       dir + "/ca.key", "-CAcreateserial", "-out", dir + "/server.crt", "-days", "2", "-extfile",
       ext},
  };
  for (const auto& step : steps) {
    if (RunLogged(step, log) != 0) return std::unexpected("openssl failed: " + ReadFile(log));
  }
  return {};
}

}  // namespace

std::expected<std::unique_ptr<Nginx>, std::string> Nginx::Start(const std::string& root,
                                                                NginxOptions options) {
  std::unique_ptr<Nginx> nginx(new Nginx());
  nginx->tls_ = options.tls;
  std::string dir = nginx->prefix_.path();
  std::filesystem::create_directories(dir + "/tmp");
  // Certificates are made once, before the attempts, and every attempt serves the same ones.
  if (options.tls) {
    if (auto made = makeCertificates(dir); !made) return std::unexpected(made.error());
    nginx->caFile_ = dir + "/ca.crt";
  }
  std::string lastError;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {  // the free port may be taken meanwhile
    auto launched = nginx->launch(root, options);
    if (launched) return nginx;
    lastError = launched.error();
  }
  return std::unexpected("nginx did not get a port of its own in " + std::to_string(kAttempts) +
                         " attempts; the last one: " + lastError);
}

std::expected<void, std::string> Nginx::launch(const std::string& root,
                                               const NginxOptions& options) {
  const std::string& dir = prefix_.path();
  port_ = options.pickPort();
  const std::string pidFile = dir + "/nginx.pid";
  const std::string errorLog = dir + "/error.log";
  std::filesystem::remove(pidFile);  // a killed nginx leaves its own behind
  // Removed too, so that an error message holds only this attempt's log.
  std::filesystem::remove(errorLog);
  std::ostringstream conf;
  conf << "worker_processes 1;\n";
  if (geteuid() == 0) conf << "user root;\n";  // workers must read the test's private dirs
  // The access format logs the method, URI, Range, Accept-Encoding, status, protocol, response
  // encoding, body bytes and the request count on the connection, in that order.
  conf << "pid " << pidFile << ";\n"
       << "error_log " << errorLog << " warn;\n"
       << "events { worker_connections 128; }\n"
       << "http {\n"
       << "  log_format t '$request_method $request_uri \"$http_range\" "
          "\"$http_accept_encoding\" $status $server_protocol \"$sent_http_content_encoding\" "
          "$body_bytes_sent $connection_requests';\n"
       << "  access_log " << dir << "/access.log t;\n";
  // Temporary paths under the prefix keep nginx out of its default directories.
  for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
    conf << "  " << temp << "_temp_path " << dir << "/tmp/" << temp << ";\n";
  }
  // The high keepalive_requests keeps nginx from closing a kept-alive connection after a count of
  // requests.
  conf << "  default_type application/octet-stream;\n"
       << "  keepalive_requests 100000;\n"
       << "  server {\n"
       << "    listen 127.0.0.1:" << port_ << (options.tls ? " ssl http2" : "") << ";\n"
       << "    server_name localhost;\n"
       << "    root " << root << ";\n";
  if (options.tls) {
    conf << "    ssl_certificate " << dir << "/server.crt;\n"
         << "    ssl_certificate_key " << dir << "/server.key;\n";
  }
  // gzip_types * and gzip_min_length 0 make every response eligible for compression, however
  // small.
  if (options.gzip) conf << "    gzip on;\n    gzip_types *;\n    gzip_min_length 0;\n";
  // extraConfig lands inside the server block, after root and any TLS lines.
  conf << options.extraConfig << "\n  }\n}\n";
  std::string confPath = prefix_.WriteFile("nginx.conf", conf.str());

  std::string binary = nginxBinary();
  std::string stderrLog = dir + "/stderr.log";
  int log = open(stderrLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (log < 0) return std::unexpected("cannot open " + stderrLog + ": " + strerror(errno));
  try {
    // "daemon off;" keeps the master in the foreground, so the child's pid is the one nginx writes
    // to its pid file.
    server_ = std::make_unique<Subprocess>(
        binary, std::vector<std::string>{binary, "-p", dir, "-c", confPath, "-g", "daemon off;"},
        SubprocessOptions{.stdoutFd = log, .stderrFd = log});
  } catch (const std::runtime_error& e) {
    close(log);
    return std::unexpected(std::string(e.what()));
  }
  // The parent's copy of the log descriptor is closed on both paths.
  close(log);
  // nginx writes its pid file only once it listens on the port, and then no other socket can
  // listen there. A connection alone proves nothing: it may reach the server of another test
  // that took the port first, while our nginx fails to bind.
  const std::string pid = std::to_string(server_->pid()) + "\n";
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(5ms)) {
    // An exit returns both logs as the error, and Start then tries again with a new port.
    if (!server_->Running()) {
      server_.reset();
      return std::unexpected("nginx exited: " + ReadFile(stderrLog) + ReadFile(errorLog));
    }
    if (ReadFile(pidFile) == pid) return {};
  }
  server_.reset();  // killed
  return std::unexpected("nginx did not start listening");
}

// Without server_ there is no process to stop.
Nginx::~Nginx() {
  if (!server_) return;
  server_->Signal(SIGTERM);
  if (!server_->Wait(5s)) server_->Kill();
}

std::string Nginx::Url(std::string_view path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
         std::string(path);
}

// Rereads the whole log every 10 ms, up to 300 times, until it has at least `atLeast` lines. It
// then returns the last reading even if shorter, and an atLeast of 0 returns after one read.
std::vector<std::string> Nginx::AccessLog(size_t atLeast) const {
  std::vector<std::string> lines;
  for (int i = 0; i < 300; ++i) {
    lines.clear();
    std::istringstream in(ReadFile(prefix_.path() + "/access.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (lines.size() >= atLeast) break;
    std::this_thread::sleep_for(10ms);
  }
  return lines;
}

}  // namespace testsupport
