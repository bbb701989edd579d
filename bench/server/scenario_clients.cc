/*
 * Helpers for the scenario clients that name gRPC status codes, tally call outcomes, open a
 * throttled link and poll images until a given time. PollUntil asks through AskImage in a loop,
 * adds each status to a CallTally and keeps the longest wait between successful answers. A call
 * that CancellableCalls reports as not run ends the loop.
 */
#include "bench/server/scenario_clients.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace bench_server {

using namespace std::chrono_literals;

const char* CodeName(grpc::StatusCode code) {
  static constexpr const char* kNames[] = {"OK",
                                           "CANCELLED",
                                           "UNKNOWN",
                                           "INVALID_ARGUMENT",
                                           "DEADLINE_EXCEEDED",
                                           "NOT_FOUND",
                                           "ALREADY_EXISTS",
                                           "PERMISSION_DENIED",
                                           "RESOURCE_EXHAUSTED",
                                           "FAILED_PRECONDITION",
                                           "ABORTED",
                                           "OUT_OF_RANGE",
                                           "UNIMPLEMENTED",
                                           "INTERNAL",
                                           "UNAVAILABLE",
                                           "DATA_LOSS",
                                           "UNAUTHENTICATED"};
  // The code's number indexes the table, 0 to 16 in gRPC's order; any other number gives "?".
  return std::size_t(code) < std::size(kNames) ? kNames[code] : "?";
}

void CallTally::add(const grpc::Status& status) {
  if (status.ok()) {
    ++ok;
    return;
  }
  // A RESOURCE_EXHAUSTED answer is counted in exhausted and also among the failures, so failed()
  // includes it.
  if (status.error_code() == grpc::StatusCode::RESOURCE_EXHAUSTED) ++exhausted;
  // Failures are grouped by code name and message together: the same code with two different
  // messages gives two entries.
  ++failures[std::string(CodeName(status.error_code())) + ": " + status.error_message()];
}

void CallTally::merge(const CallTally& other) {
  ok += other.ok;
  exhausted += other.exhausted;
  for (const auto& [text, count] : other.failures) failures[text] += count;
}

long long CallTally::failed() const {
  long long sum = 0;
  for (const auto& failure : failures) sum += failure.second;
  return sum;
}

// One indented line per distinct failure, as "count x CODE: message"; the text is empty when there
// were no failures.
std::string FailuresText(const CallTally& tally) {
  std::string text;
  for (const auto& [failure, count] : tally.failures)
    text += "\n           " + std::to_string(count) + " x " + failure;
  return text;
}

// A link whose construction throws runtime_error gives nullptr instead, for the caller to count.
std::unique_ptr<testsupport::ThrottledLink> LinkTo(int port, double bytesPerSecond) {
  try {
    return std::make_unique<testsupport::ThrottledLink>(port, bytesPerSecond);
  } catch (const std::runtime_error&) {
    return nullptr;
  }
}

std::optional<grpc::Status> AskImage(camera::CameraService::Stub& stub, CancellableCalls& calls,
                                     const Format& format,
                                     std::optional<std::chrono::milliseconds> deadline) {
  grpc::ClientContext context;
  // The deadline counts from the moment of the call; without one, the call waits as long as the
  // server takes.
  if (deadline) context.set_deadline(std::chrono::system_clock::now() + *deadline);
  camera::GetImageResponse response;
  grpc::Status status;
  if (!calls.Run(context,
                 [&] { status = stub.GetImage(&context, ImageRequest(format), &response); }))
    return std::nullopt;
  return status;
}

Polled PollUntil(const std::shared_ptr<grpc::Channel>& channel, const Format& format,
                 std::optional<std::chrono::milliseconds> deadline, CancellableCalls& calls,
                 Clock::time_point end) {
  Polled result;
  const auto stub = camera::CameraService::NewStub(channel);
  auto last = Clock::now();
  while (Clock::now() < end) {
    const auto status = AskImage(*stub, calls, format, deadline);
    const auto now = Clock::now();
    // A call that returns after `end` is not counted, so the tally covers only the window.
    if (!status || now > end) break;
    result.calls.add(*status);
    if (status->ok()) {
      result.longestGapSeconds =
          std::max(result.longestGapSeconds, std::chrono::duration<double>(now - last).count());
      last = now;
    } else {
      // A server that refuses at once would otherwise be asked without pause.
      std::this_thread::sleep_for(100ms);
    }
  }
  const auto stopped = std::min(Clock::now(), end);
  // The time from the last successful answer, or from the start, up to the stop also counts as a
  // gap, clamped to `end`: a last success at 40 s of a 45 s window, with the loop leaving at 47 s,
  // gives 5 s.
  result.longestGapSeconds =
      std::max(result.longestGapSeconds, std::chrono::duration<double>(stopped - last).count());
  return result;
}

}  // namespace bench_server
