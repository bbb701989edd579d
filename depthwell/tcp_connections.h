#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// A client's end of a connection, as "ADDRESS:PORT" with the address in its usual text form
// (an IPv4 address mapped into IPv6 as IPv4): the same for gRPC's peer text and the kernel's.
using PeerAddress = std::string;

// The peer of gRPC's peer text ("ipv4:127.0.0.1:5000", "ipv6:[::1]:5000", the brackets also
// percent-encoded); nullopt for anything else (a Unix socket, say).
std::optional<PeerAddress> peerAddressOf(std::string_view grpcPeer);

// What the kernel tells of one connection.
struct TcpState {
  // What the client has taken of what the server sent: grows while it reads.
  std::uint64_t bytesAcked = 0;
  // Whether bytes the server wrote wait in the kernel to be sent: the client's window is
  // full. (Bytes in flight are no sign: every connection has some now and then.)
  bool holdsData = false;
  std::uint64_t inode = 0;
};

// What the server says once at start-up where KernelTcpConnections has no source: what that
// costs its clients.
inline constexpr char kNoProgressNote[] =
    "[GetImage]  what clients take of their images cannot be read here (no sock_diag, no "
    "TCP_INFO): when memory for images runs short, an image not sent within 3 s is ended, "
    "however fast its client reads\n";

// The server's TCP connections, by peer, and a way to reset one. A seam, so that the tests of
// what uses it can play the kernel.
class TcpConnections {
 public:
  virtual ~TcpConnections() = default;
  // The connections to local port `port`; nullopt when the kernel cannot be asked.
  virtual std::optional<std::map<PeerAddress, TcpState>> sample() = 0;
  // Resets the connection: the kernel drops what it still holds for it at once, rather than
  // keep it for a client that takes nothing; its owner (gRPC) sees it fail and closes it.
  virtual void reset(const PeerAddress& peer, const TcpState& state) = 0;
};

// The kernel's view of the connections to local port `port`, and resets of this process's own
// descriptors of them.
class KernelTcpConnections final : public TcpConnections {
 public:
  // Where the view comes from: sock_diag answers for every connection in one request; where
  // the kernel refuses netlink sockets (a service manager that allows only IP and Unix
  // sockets, a seccomp filter), TCP_INFO of this process's own descriptors does as well;
  // neither is there under qemu's user-mode emulation.
  enum class Source { kSockDiag, kDescriptors, kNone };

  // `sockDiag` false: as if the kernel refused netlink sockets.
  explicit KernelTcpConnections(int port, bool sockDiag = true);
  ~KernelTcpConnections() override;
  KernelTcpConnections(const KernelTcpConnections&) = delete;
  KernelTcpConnections& operator=(const KernelTcpConnections&) = delete;

  Source source() const { return source_; }
  std::optional<std::map<PeerAddress, TcpState>> sample() override;
  void reset(const PeerAddress& peer, const TcpState& state) override;

 private:
  bool dump(int family, std::map<PeerAddress, TcpState>& into);
  bool scanDescriptors(std::map<PeerAddress, TcpState>& into) const;

  const std::uint16_t port_;
  int socket_ = -1;
  Source source_ = Source::kNone;
  // Whether TCP_INFO says enough, so that the descriptors can stand in for a failed dump.
  bool descriptorsAnswer_ = false;
};
