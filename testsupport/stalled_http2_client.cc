/*
 * Speaks just enough HTTP/2 over a blocking TCP socket. The constructor sends the preface and
 * settings, reads only the server's first frame and acknowledges it. Call writes a header block
 * and one gRPC message on the next odd stream. WaitForEnd and Drain read through nextFrame, which
 * keeps each call's ending frame in ended_ for later waits.
 */
#include "testsupport/stalled_http2_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

namespace testsupport {
namespace {

// kAck and kEndStream share the value 1 because they apply to different frame types.
constexpr std::uint8_t kData = 0, kHeaders = 1, kRstStream = 3, kSettings = 4, kWindowUpdate = 8;
constexpr std::uint8_t kEndStream = 1, kAck = 1, kEndHeaders = 4;
constexpr std::size_t kFrameHeader = 9;
constexpr std::uint32_t kDefaultWindow = 65535;
constexpr int kNetworkSegment = 1448;

std::string bigEndian32(std::uint32_t value) {
  return {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
}

// The 9-byte header is a 24-bit length, the type, the flags and the stream id. An empty SETTINGS
// ack, for example, is 00 00 00 04 01 00 00 00 00.
std::string frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
                  const std::string& payload) {
  const std::uint32_t length = std::uint32_t(payload.size());
  return std::string{char(length >> 16), char(length >> 8), char(length), char(type), char(flags)} +
         bigEndian32(stream) + payload;
}

std::uint32_t lengthOf(const std::string& header) {
  return (std::uint32_t(std::uint8_t(header[0])) << 16) |
         (std::uint32_t(std::uint8_t(header[1])) << 8) | std::uint8_t(header[2]);
}

std::uint32_t streamOf(const std::string& header) {
  return (std::uint32_t(std::uint8_t(header[5]) & 0x7f) << 24) |
         (std::uint32_t(std::uint8_t(header[6])) << 16) |
         (std::uint32_t(std::uint8_t(header[7])) << 8) | std::uint8_t(header[8]);
}

std::runtime_error failure(const std::string& what) {
  return std::runtime_error("stalled HTTP/2 client: " + what + ": " + std::strerror(errno));
}

}  // namespace

StalledHttp2Client::StalledHttp2Client(int port, std::uint32_t window, int receiveBuffer,
                                       bool loopbackSegments) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw failure("socket");
  // Before connecting, so that the window the kernel offers is that small from the start.
  if (receiveBuffer > 0)
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  // The segment size of a real network rather than of loopback: the server's socket then
  // keeps about as little as over Wi-Fi, and the rest of an answer stays in the server.
  const int segment = kNetworkSegment;
  // Set before connect, TCP_MAXSEG limits the segment size offered in the handshake, so the server
  // sends at most 1448 bytes per segment.
  if (!loopbackSegments) setsockopt(fd_, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(std::uint16_t(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    const auto error = failure("connect to port " + std::to_string(port));
    close(fd_);
    throw error;
  }
  window = std::min<std::uint32_t>(window, 0x7fffffff);
  // SETTINGS_INITIAL_WINDOW_SIZE: what each stream may carry to this client; the connection's
  // own window starts at the default and is raised to match.
  std::string start = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" +
                      frame(kSettings, 0, 0, std::string("\x00\x04", 2) + bigEndian32(window));
  // The connection's window starts at 65535, so only the excess is added: window 100000 sends an
  // update of 34465, and 0 sends none.
  if (window > kDefaultWindow)
    start += frame(kWindowUpdate, 0, 0, bigEndian32(window - kDefaultWindow));
  send(start);
  // The server's settings come first; they are acknowledged, and later nothing is read.
  std::string header(kFrameHeader, '\0');
  std::string payload;
  // The comma sizes payload from the header before reading it. Only a SETTINGS frame is accepted
  // first.
  if (!receive(header) || (payload.resize(lengthOf(header)), !receive(payload)) ||
      header[3] != char(kSettings)) {
    close(fd_);
    throw std::runtime_error("stalled HTTP/2 client: no settings from the server");
  }
  send(frame(kSettings, kAck, 0, ""));
}

StalledHttp2Client::~StalledHttp2Client() {
  if (fd_ >= 0) close(fd_);
}

std::uint32_t StalledHttp2Client::Call(const std::string& path, const std::string& message,
                                       std::optional<std::chrono::milliseconds> timeout) {
  std::vector<std::pair<std::string, std::string>> fields = {{":method", "POST"},
                                                             {":scheme", "http"},
                                                             {":path", path},
                                                             {":authority", "127.0.0.1"},
                                                             {"content-type", "application/grpc"},
                                                             {"te", "trailers"}};
  if (timeout) fields.emplace_back("grpc-timeout", std::to_string(timeout->count()) + "m");
  std::string headers;
  for (const auto& [name, value] : fields) {
    // A length of 127 or more needs HPACK's multi-byte integer form, which this one-byte encoding
    // never writes.
    if (value.size() >= 127) throw std::runtime_error("stalled HTTP/2 client: header too long");
    // A literal field, not indexed, with a new name and lengths below 127.
    headers += '\0';
    // Each length is one byte with the Huffman bit clear: ":method" becomes 07 and its seven
    // bytes.
    headers += char(name.size()) + name;
    headers += char(value.size()) + value;
  }
  const std::uint32_t stream = nextStream_;
  // Client streams take odd ids: 1, 3, 5 and on.
  nextStream_ += 2;
  // A gRPC message: not compressed, its length, the bytes.
  const std::string body = '\0' + bigEndian32(std::uint32_t(message.size())) + message;
  send(frame(kHeaders, kEndHeaders, stream, headers) + frame(kData, kEndStream, stream, body));
  return stream;
}

std::optional<std::string> StalledHttp2Client::WaitForEnd(std::uint32_t stream,
                                                          std::chrono::milliseconds patience) {
  // An end read earlier is returned alone, without the frames that preceded it; entries are never
  // removed.
  if (const auto end = ended_.find(stream); end != ended_.end()) return end->second;
  std::string call;
  const auto giveUp = std::chrono::steady_clock::now() + patience;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        giveUp - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    const std::optional<std::string> frame = nextFrame(left);
    if (!frame) return std::nullopt;
    if (streamOf(*frame) != stream) continue;
    call += *frame;
    // nextFrame has just recorded this frame if it ends the call, so the check follows the append.
    if (ended_.contains(stream)) return call;
  }
}

bool StalledHttp2Client::Drain(std::chrono::milliseconds patience, std::uint64_t* bytes) {
  const auto giveUp = std::chrono::steady_clock::now() + patience;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        giveUp - std::chrono::steady_clock::now());
    pollfd readable{fd_, POLLIN, 0};
    // A timeout or a poll error gives true; a readable socket whose frame cannot be read means the
    // server closed.
    if (poll(&readable, 1, int(std::max<std::int64_t>(left.count(), 0))) != 1) return true;
    // poll already found data; receive then blocks until the whole frame is in.
    const std::optional<std::string> frame = nextFrame(std::chrono::milliseconds(0));
    if (!frame) return false;
    // Adds to *bytes, 9-byte headers included, so the caller starts it at 0.
    if (bytes) *bytes += frame->size();
  }
}

std::optional<std::string> StalledHttp2Client::nextFrame(std::chrono::milliseconds patience) {
  pollfd readable{fd_, POLLIN, 0};
  if (fd_ < 0 || poll(&readable, 1, int(patience.count())) != 1) return std::nullopt;
  std::string header(kFrameHeader, '\0');
  if (!receive(header)) return std::nullopt;
  std::string payload(lengthOf(header), '\0');
  if (!receive(payload)) return std::nullopt;
  const std::uint8_t type = std::uint8_t(header[3]), flags = std::uint8_t(header[4]);
  // try_emplace keeps only the first ending frame of each stream.
  if (type == kRstStream || (type == kHeaders && (flags & kEndStream) != 0))
    ended_.try_emplace(streamOf(header), header + payload);
  return header + payload;
}

void StalledHttp2Client::Grant(std::uint32_t stream, std::uint32_t bytes) {
  // The server may send only within both the stream's window and the connection's, so both grow by
  // the same amount.
  send(frame(kWindowUpdate, 0, stream, bigEndian32(bytes)) +
       frame(kWindowUpdate, 0, 0, bigEndian32(bytes)));
}

void StalledHttp2Client::Cancel(std::uint32_t stream) {
  constexpr std::uint32_t kCancel = 8;
  send(frame(kRstStream, 0, stream, bigEndian32(kCancel)));
}

void StalledHttp2Client::ResetConnection() {
  // No lingering: close sends a reset, whatever is unread.
  const linger now{1, 0};
  // Linger on with a zero timeout makes close discard unsent data and send a reset instead of a
  // FIN.
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  close(fd_);
  fd_ = -1;
}

bool StalledHttp2Client::WaitForReset(std::chrono::milliseconds patience) {
  // No events asked for: poll still tells of an error, which a reset is, and of a hang-up.
  pollfd broken{fd_, 0, 0};
  if (fd_ < 0 || poll(&broken, 1, int(patience.count())) != 1) return false;
  int error = 0;
  socklen_t length = sizeof error;
  // A hang-up without a pending error leaves error 0, so the result is false.
  getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length);
  return error == ECONNRESET;
}

void StalledHttp2Client::send(const std::string& bytes) {
  // A short send counts as failure; MSG_NOSIGNAL gives an error instead of SIGPIPE.
  if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) != ssize_t(bytes.size()))
    throw failure("send");
}

bool StalledHttp2Client::receive(std::string& bytes) {
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = recv(fd_, bytes.data() + got, bytes.size() - got, 0);
    if (n <= 0) return false;
    got += std::size_t(n);
  }
  return true;
}

}  // namespace testsupport
