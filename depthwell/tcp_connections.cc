#include "depthwell/tcp_connections.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// The text form of an address of `family` in `bytes`; an IPv4 address mapped into IPv6 as
// IPv4, as gRPC names such peers.
std::string addressText(int family, const void* bytes) {
  char text[INET6_ADDRSTRLEN] = {};
  if (family == AF_INET6) {
    const auto* v6 = static_cast<const in6_addr*>(bytes);
    if (IN6_IS_ADDR_V4MAPPED(v6)) return addressText(AF_INET, &v6->s6_addr[12]);
  }
  if (!inet_ntop(family, bytes, text, sizeof text)) return {};
  return text;
}

std::string percentDecoded(std::string_view text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const std::string hex(text.substr(i + 1, 2));
      char* end = nullptr;
      const long value = std::strtol(hex.c_str(), &end, 16);
      if (end == hex.c_str() + 2) {
        plain += char(value);
        i += 2;
        continue;
      }
    }
    plain += text[i];
  }
  return plain;
}

// TCP_INFO as far as holdsData: shorter records (an older kernel, qemu's emulation, which
// passes four bytes) say nothing of what a client took.
constexpr socklen_t kInfoNeeded = offsetof(tcp_info, tcpi_notsent_bytes) + sizeof(std::uint32_t);
constexpr std::uint8_t kListening = 10;

TcpState stateOf(const tcp_info& info, std::uint64_t inode) {
  return {info.tcpi_bytes_acked, info.tcpi_notsent_bytes > 0, inode};
}

// What TCP_INFO of `fd` says, when it says enough.
std::optional<tcp_info> tcpInfoOf(int fd) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 || length < kInfoNeeded)
    return std::nullopt;
  return info;
}

// The address and port of `address`; nullopt for a family other than IPv4 and IPv6.
std::optional<std::pair<std::string, std::uint16_t>> endOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    return std::pair{addressText(AF_INET, &v4.sin_addr), ntohs(v4.sin_port)};
  }
  if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    return std::pair{addressText(AF_INET6, &v6.sin6_addr), ntohs(v6.sin6_port)};
  }
  return std::nullopt;
}

std::optional<std::uint16_t> portOf(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + unsigned(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return std::uint16_t(value);
}

}  // namespace

std::optional<PeerAddress> peerAddressOf(std::string_view grpcPeer) {
  int family = 0;
  std::string rest;
  if (grpcPeer.starts_with("ipv4:")) {
    family = AF_INET;
    rest = percentDecoded(grpcPeer.substr(5));
  } else if (grpcPeer.starts_with("ipv6:")) {
    family = AF_INET6;
    rest = percentDecoded(grpcPeer.substr(5));
  } else {
    return std::nullopt;
  }
  const std::size_t colon = rest.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  const auto port = portOf(std::string_view(rest).substr(colon + 1));
  std::string host = rest.substr(0, colon);
  if (family == AF_INET6) {
    if (host.size() < 2 || host.front() != '[' || host.back() != ']') return std::nullopt;
    host = host.substr(1, host.size() - 2);
  }
  std::array<unsigned char, sizeof(in6_addr)> bytes{};
  if (!port || inet_pton(family, host.c_str(), bytes.data()) != 1) return std::nullopt;
  return addressText(family, bytes.data()) + ":" + std::to_string(*port);
}

KernelTcpConnections::KernelTcpConnections(int port, bool sockDiag) : port_(std::uint16_t(port)) {
  const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  descriptorsAnswer_ = probe >= 0 && tcpInfoOf(probe);
  if (probe >= 0) close(probe);
  if (sockDiag) socket_ = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  std::map<PeerAddress, TcpState> none;
  if (socket_ >= 0 && dump(AF_INET, none)) {
    source_ = Source::kSockDiag;
    return;
  }
  if (socket_ >= 0) close(socket_);
  socket_ = -1;
  if (descriptorsAnswer_) source_ = Source::kDescriptors;
}

KernelTcpConnections::~KernelTcpConnections() {
  if (socket_ >= 0) close(socket_);
}

std::optional<std::map<PeerAddress, TcpState>> KernelTcpConnections::sample() {
  std::map<PeerAddress, TcpState> connections;
  switch (source_) {
    case Source::kSockDiag:
      if (dump(AF_INET, connections) && dump(AF_INET6, connections)) return connections;
      // A dump that failed once (a filter that lets the socket be made but not used): the
      // descriptors see the same.
      connections.clear();
      if (descriptorsAnswer_ && scanDescriptors(connections)) return connections;
      return std::nullopt;
    case Source::kDescriptors:
      if (scanDescriptors(connections)) return connections;
      return std::nullopt;
    case Source::kNone:
      break;
  }
  return std::nullopt;
}

// Every TCP socket of this process on our port but the listening one. Nothing is duplicated:
// a descriptor that gRPC closes meanwhile, or whose number a new connection takes, is read
// for one sample as what it then is.
bool KernelTcpConnections::scanDescriptors(std::map<PeerAddress, TcpState>& into) const {
  DIR* fds = opendir("/proc/self/fd");
  if (!fds) return false;
  const int own = dirfd(fds);
  while (const dirent* entry = readdir(fds)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const int fd = std::atoi(entry->d_name);
    struct stat file {};
    if (fd == own || fstat(fd, &file) != 0 || !S_ISSOCK(file.st_mode)) continue;
    sockaddr_storage local{}, peer{};
    socklen_t localLength = sizeof local, peerLength = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0) continue;
    const auto localEnd = endOf(local);
    if (!localEnd || localEnd->second != port_) continue;
    const std::optional<tcp_info> info = tcpInfoOf(fd);
    if (!info || info->tcpi_state == kListening ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
      continue;
    const auto peerEnd = endOf(peer);
    if (!peerEnd) continue;
    into[peerEnd->first + ":" + std::to_string(peerEnd->second)] = stateOf(*info, file.st_ino);
  }
  closedir(fds);
  return true;
}

// One dump of the TCP sockets of `family`, those on our port kept.
bool KernelTcpConnections::dump(int family, std::map<PeerAddress, TcpState>& into) {
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  message.request.sdiag_family = std::uint8_t(family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  // Every state but listening: a connection that is closing may still hold an answer.
  message.request.idiag_states = 0xfff & ~(1u << 10);
  message.request.idiag_ext = 1 << (INET_DIAG_INFO - 1);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(socket_, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
             sizeof kernel) != ssize_t(sizeof message))
    return false;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const ssize_t length = recv(socket_, buffer.data(), buffer.size(), 0);
    if (length <= 0) return false;
    auto* header = reinterpret_cast<nlmsghdr*>(buffer.data());
    for (int left = int(length); NLMSG_OK(header, left); header = NLMSG_NEXT(header, left)) {
      if (header->nlmsg_type == NLMSG_DONE) return true;
      if (header->nlmsg_type == NLMSG_ERROR) return false;
      const auto* diag = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
      if (ntohs(diag->id.idiag_sport) != port_) continue;
      TcpState state;
      state.inode = diag->idiag_inode;
      int attributes = int(header->nlmsg_len - NLMSG_LENGTH(sizeof *diag));
      for (auto* attribute = reinterpret_cast<const rtattr*>(diag + 1);
           RTA_OK(attribute, attributes); attribute = RTA_NEXT(attribute, attributes)) {
        if (attribute->rta_type != INET_DIAG_INFO) continue;
        // The kernel's record may be shorter or longer than this build's.
        tcp_info info{};
        std::memcpy(&info, RTA_DATA(attribute),
                    std::min(sizeof info, size_t(RTA_PAYLOAD(attribute))));
        state = stateOf(info, state.inode);
      }
      into[addressText(diag->idiag_family, diag->id.idiag_dst) + ":" +
           std::to_string(ntohs(diag->id.idiag_dport))] = state;
    }
  }
}

// gRPC owns the descriptor; ours is a duplicate, checked to be that connection, so that a
// descriptor number reused meanwhile is never touched. A shut-down alone would leave what the
// kernel holds queued behind its FIN, for a client that takes nothing: once gRPC closed its
// descriptor, the socket would linger as an orphan with all of it for many seconds. With a
// linger of zero, that close resets the connection and drops it at once.
void KernelTcpConnections::reset(const PeerAddress&, const TcpState& state) {
  DIR* fds = opendir("/proc/self/fd");
  if (!fds) return;
  const int own = dirfd(fds);
  while (const dirent* entry = readdir(fds)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const int fd = std::atoi(entry->d_name);
    struct stat file {};
    if (fd == own || fstat(fd, &file) != 0 || file.st_ino != state.inode) continue;
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) continue;
    if (fstat(copy, &file) == 0 && S_ISSOCK(file.st_mode) && file.st_ino == state.inode) {
      const linger none{1, 0};
      setsockopt(copy, SOL_SOCKET, SO_LINGER, &none, sizeof none);
      shutdown(copy, SHUT_RDWR);
    }
    close(copy);
    break;
  }
  closedir(fds);
}
