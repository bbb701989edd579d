#pragma once

// What the client scenarios' clients share: how their calls ended, their thin links, and a
// client that polls and times the waits between its answers.

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "bench/server/compare_support.h"
#include "testsupport/throttled_link.h"

namespace bench_server {

inline constexpr double kMegabyte = 1e6;

// The name of a gRPC status code, "OK" to "UNAUTHENTICATED".
const char* CodeName(grpc::StatusCode code);

// How calls ended: answered, or failed, by code and message.
struct CallTally {
  long long ok = 0;
  long long exhausted = 0;                    // RESOURCE_EXHAUSTED: ended by the server for memory
  std::map<std::string, long long> failures;  // "CODE: message"

  void add(const grpc::Status& status);
  void merge(const CallTally& other);
  long long failed() const;
  long long total() const { return ok + failed(); }
  double okShare() const { return total() ? double(ok) / double(total()) : 0; }
};

// Each failure of `tally` on a line of its own, indented below a table's row.
std::string FailuresText(const CallTally& tally);

// A link of its own to the server; nullptr when it cannot listen.
std::unique_ptr<testsupport::ThrottledLink> LinkTo(int port, double bytesPerSecond);

// One call for `format`, cancelled with `calls`; nullopt when they were cancelled before it.
std::optional<grpc::Status> AskImage(camera::CameraService::Stub& stub, CancellableCalls& calls,
                                     const Format& format,
                                     std::optional<std::chrono::milliseconds> deadline);

// What a polling client got.
struct Polled {
  CallTally calls;  // those that ended before the end
  // The longest time without an answer: from the start to the first answer, between two, or
  // from the last to the end.
  double longestGapSeconds = 0;
};

// Polls `format` over `channel`, a call after another, until `end` or until `calls` are
// cancelled; calls that end after `end` are not counted.
Polled PollUntil(const std::shared_ptr<grpc::Channel>& channel, const Format& format,
                 std::optional<std::chrono::milliseconds> deadline, CancellableCalls& calls,
                 Clock::time_point end);

}  // namespace bench_server
