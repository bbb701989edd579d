#include "testsupport/silent_name_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace testsupport {

namespace {

constexpr char kAddress[] = "127.53.0.1";

// Closes a descriptor when it goes.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

void writeAll(int fd, const std::string& text) {
  for (size_t sent = 0; sent < text.size();) {
    ssize_t n = write(fd, text.data() + sent, text.size() - sent);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// In the child: makes /etc/resolv.conf name the silent server, in a namespace of its own; gives
// why not, or "".
std::string enterNamespace(const std::string& resolvConf) {
  if (unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
  // Private, so that the bind mount below never reaches the machine's own namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("mount private: ") + std::strerror(errno);
  }
  if (mount(resolvConf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
    return std::string("bind resolv.conf: ") + std::strerror(errno);
  }
  return "";
}

}  // namespace

std::expected<std::string, std::string> RunWithSilentNameServer(
    std::string_view options, const std::function<std::string()>& body) {
  if (access("/var/run/nscd/socket", F_OK) == 0) {
    return std::unexpected("nscd runs: look-ups would go to the machine's name servers");
  }
  // Held until this function returns, which is after the child has been reaped, so body's queries
  // always reach a bound port that never answers.
  Fd server{socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(53);
  inet_pton(AF_INET, kAddress, &addr.sin_addr);
  if (server.fd < 0 || bind(server.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return std::unexpected(std::string("bind ") + kAddress + ":53: " + std::strerror(errno));
  }
  char path[] = "/tmp/silent-resolv.XXXXXX";
  Fd file{mkostemp(path, O_CLOEXEC)};
  if (file.fd < 0) return std::unexpected(std::string("mkstemp: ") + std::strerror(errno));
  // Reopened by path for writing. For example, options "timeout:3 attempts:1" gives the line
  // "options timeout:3 attempts:1".
  std::ofstream(path) << "nameserver " << kAddress << "\noptions " << options << "\n";
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    const int error = errno;
    unlink(path);
    return std::unexpected(std::string("pipe: ") + std::strerror(error));
  }
  const pid_t child = fork();
  // Saved at once and used only when fork returned -1.
  const int forkError = errno;
  if (child == 0) {
    close(pipeFds[0]);
    const std::string failed = enterNamespace(path);
    // The first byte tells a result from a set-up failure.
    std::string message(1, failed.empty() ? 'R' : 'S');
    message += failed.empty() ? body() : failed;
    writeAll(pipeFds[1], message);
    // _exit skips the exit handlers and destructors copied from the parent.
    _exit(0);
  }
  close(pipeFds[1]);
  std::string out;
  char buf[4096];
  // The read end reaches end of stream only once every write end is closed, which is why the
  // parent closed its copy first; reading to the end also waits for the child's whole message.
  for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(pipeFds[0]);
  int status = 0;
  if (child > 0) waitpid(child, &status, 0);
  unlink(path);
  if (child < 0) return std::unexpected(std::string("fork: ") + std::strerror(forkError));
  // For example, a body returning "ok" sends "Rok", and the call returns "ok"; a child that died
  // before writing leaves out empty.
  if (out.empty() || out[0] != 'R') {
    return std::unexpected(out.empty() ? "the child gave nothing" : out.substr(1));
  }
  return out.substr(1);
}

}  // namespace testsupport
