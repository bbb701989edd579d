#pragma once

#include <grpcpp/server_builder.h>
#include <grpcpp/server_context.h>
#include <grpcpp/support/server_interceptor.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "depthwell/admission_limit.h"
#include "depthwell/unsent_answers.h"

// Bounds the memory of GetImage answers whatever clients do. A GetImage handler waits for a
// place in `limit`, with room in `answers` for its answer, before it encodes (waitForTurn),
// and holds the place until its answer has been sent or until the place's lease runs out.
// The answer holds its room until its call ends (gRPC's serialized copy stays in memory until
// then; the response's image is freed once serialized). Calls beyond the limit wait in the
// order they came, or newest first while deadlines are being missed (see AdmissionLimit); a
// call whose deadline passes or whose client cancels it while it waits leaves without
// encoding. Answers whose clients stopped taking them are ended when others need the room.
//
// Each waiting call holds one of gRPC's request threads. Other methods neither wait nor take
// a place. `limit` (built with `answers` as its room) and `answers` must outlive this, and
// this the server.
class ImageAdmission {
 public:
  ImageAdmission(AdmissionLimit& limit, UnsentAnswers& answers);

  // Called by the GetImage handler of a server built with admit(): waits for the call's turn,
  // with room for an answer of `answerBytes`. OK when it may encode; otherwise the status to
  // answer with, and it must not encode.
  grpc::Status waitForTurn(grpc::ServerContextBase* context, std::size_t answerBytes);

  // Puts the GetImage calls of the server that `builder` builds under this (the builder's only
  // interceptor).
  void admit(grpc::ServerBuilder& builder);
  // What admit installs: it tells this of every GetImage call.
  std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface> newCallWatcher();

  // The interceptor's side, per GetImage call, from before its handler until it ends.
  void callStarted(grpc::ServerContextBase* context);
  void answerMade(grpc::ServerContextBase* context, std::size_t bytes);
  void callEnded(grpc::ServerContextBase* context);

 private:
  AdmissionLimit& limit_;
  UnsentAnswers& answers_;
  struct Call {
    std::optional<AdmissionLimit::Ticket> ticket;  // once admitted
    LeaseClock::TimePoint deadline = LeaseClock::TimePoint::max();
    std::optional<PeerAddress> peer;  // its client, when gRPC names an IP address
    grpc_call* call = nullptr;        // referenced once its answer is made
  };

  std::mutex mutex_;
  // The GetImage calls under way.
  std::unordered_map<const grpc::ServerContextBase*, Call> calls_;
};

// The places for the server: four per hardware thread, as an answer holds its place while it
// waits for its client to read it, so places must outnumber the cores.
int imageAdmissionLimit();

// How long a call counts against the places at most. A raw colour image at 1280x720 (3.7 MB)
// crosses a robot's Wi-Fi at 20 to 50 Mbit/s in 0.6 to 1.5 s, so such a transfer stays counted
// to its end; a slower one no longer keeps a place from the others, only its room.
inline constexpr std::chrono::seconds kImageLease{2};

// What answers may hold: 72 raw colour answers at 1280x720 (3.7 MB each).
inline constexpr std::size_t kUnsentAnswerBudget = std::size_t{256} << 20;
