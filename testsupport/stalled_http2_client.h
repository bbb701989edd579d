#pragma once

#include <chrono>
#include <cstdint>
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
  // server's settings. Throws std::runtime_error on failure.
  explicit StalledHttp2Client(int port, std::uint32_t window = 0);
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

  // Reads what the server sent until it ended call `stream`: a header block that ends the
  // stream (the status), or a reset. Returns that call's frames read meanwhile, headers
  // included; nullopt when it did not end within `patience`. Frames of other calls are
  // dropped.
  std::optional<std::string> WaitForEnd(std::uint32_t stream, std::chrono::milliseconds patience);

 private:
  void send(const std::string& bytes);
  // False when the server closed the connection.
  bool receive(std::string& bytes);

  int fd_ = -1;
  std::uint32_t nextStream_ = 1;
};

}  // namespace testsupport
