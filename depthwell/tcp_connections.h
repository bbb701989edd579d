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

// The server's TCP connections, by peer, and a way to close one. A seam, so that the tests of
// what uses it can play the kernel.
class TcpConnections {
 public:
  virtual ~TcpConnections() = default;
  // The connections to local port `port`; nullopt when the kernel cannot be asked.
  virtual std::optional<std::map<PeerAddress, TcpState>> sample() = 0;
  // Shuts the connection down, both ways; its owner (gRPC) sees it fail and closes it.
  virtual void shutDown(const PeerAddress& peer, const TcpState& state) = 0;
};

// The kernel's view of the connections to local port `port` (sock_diag), and shutdown(2) on
// this process's own descriptor of a connection.
class KernelTcpConnections final : public TcpConnections {
 public:
  explicit KernelTcpConnections(int port);
  ~KernelTcpConnections() override;
  KernelTcpConnections(const KernelTcpConnections&) = delete;
  KernelTcpConnections& operator=(const KernelTcpConnections&) = delete;

  std::optional<std::map<PeerAddress, TcpState>> sample() override;
  void shutDown(const PeerAddress& peer, const TcpState& state) override;

 private:
  bool dump(int family, std::map<PeerAddress, TcpState>& into);

  const std::uint16_t port_;
  int socket_ = -1;
};
