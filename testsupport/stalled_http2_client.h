#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace testsupport {

// A gRPC client that asks and never reads the answers: over a plain socket to 127.0.0.1 it
// speaks just enough HTTP/2 to start calls, each with one request message. By default it
// grants the server no window to answer in, so no answer can ever be sent; with a window it
// stands for a client whose process froze: the server may send, but nothing reads the socket.
// Closing it (destruction) ends its calls.
class StalledHttp2Client {
 public:
  // Connects, grants `window` bytes to each call and to the connection, and acknowledges the
  // server's settings. With `receiveBuffer`, the socket's receive buffer is set to about that
  // (a frozen process's kernel then takes little). Its segments are a real network's unless
  // `loopbackSegments`: then the server's kernel queues an answer in segments of up to 64 KB,
  // as for a local client, and holds the most memory for it. Throws std::runtime_error.
  explicit StalledHttp2Client(int port, std::uint32_t window = 0, int receiveBuffer = 0,
                              bool loopbackSegments = false);
  ~StalledHttp2Client();
  StalledHttp2Client(const StalledHttp2Client&) = delete;
  StalledHttp2Client& operator=(const StalledHttp2Client&) = delete;

  // Starts a call of `path` ("/package.Service/Method", shorter than 127 bytes) with
  // `message`, a serialized request, and returns its stream; with `timeout`, the call has that
  // deadline. Throws std::runtime_error.
  std::uint32_t Call(const std::string& path, const std::string& message,
                     std::optional<std::chrono::milliseconds> timeout = std::nullopt);

  // Cancels call `stream` as a gRPC client does: RST_STREAM with CANCEL.
  void Cancel(std::uint32_t stream);

  // Drops the connection with a TCP reset instead of closing it.
  void ResetConnection();

  // Whether the server reset the connection within `patience`; nothing is read, so a frozen
  // client stays frozen meanwhile. An orderly close is no reset.
  bool WaitForReset(std::chrono::milliseconds patience);

  // Grants call `stream` `bytes` more to answer in, and the connection as much: that call's
  // answer may then come while the others' stay stuck.
  void Grant(std::uint32_t stream, std::uint32_t bytes);

  // Reads what the server sent until it ended call `stream`: a header block that ends the
  // stream (the status), or a reset. Returns that call's frames read meanwhile, headers
  // included; nullopt when it did not end within `patience`. Of other calls, only the frame
  // that ended them is kept, for a later wait on them.
  std::optional<std::string> WaitForEnd(std::uint32_t stream, std::chrono::milliseconds patience);

  // Reads whatever the server sent within `patience`, as WaitForEnd does for other calls; the
  // bytes read. False when the server closed the connection.
  bool Drain(std::chrono::milliseconds patience, std::uint64_t* bytes = nullptr);

 private:
  void send(const std::string& bytes);
  // False when the server closed the connection.
  bool receive(std::string& bytes);
  // One frame within `patience`: nullopt when none came or the connection closed. A frame
  // that ends a call is kept in ended_.
  std::optional<std::string> nextFrame(std::chrono::milliseconds patience);

  int fd_ = -1;
  std::map<std::uint32_t, std::string> ended_;
  std::uint32_t nextStream_ = 1;
};

}  // namespace testsupport
