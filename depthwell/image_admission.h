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
// place in `limit` before it encodes (waitForTurn), and holds it until its answer has been
// sent (the image stays in memory until then, in the response and in gRPC's serialized copy)
// or until the place's lease runs out. Calls beyond the limit wait in the order they came;
// a call whose deadline passes or whose client cancels it while it waits leaves without
// encoding. Every answer counts in `answers` until its call ends, so that answers that stay
// unread past their lease are ended when others need their memory.
//
// Each waiting call holds one of gRPC's request threads. Other methods neither wait nor take
// a place. `limit` and `answers` must outlive this, and this the server.
class ImageAdmission {
 public:
  ImageAdmission(AdmissionLimit& limit, UnsentAnswers& answers);

  // Called by the GetImage handler of a server built with admit(): waits for the call's turn.
  // OK when it may encode; otherwise the status to answer with, and it must not encode.
  grpc::Status waitForTurn(grpc::ServerContextBase* context);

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
    grpc_call* call = nullptr;                     // referenced once its answer is made
  };

  std::mutex mutex_;
  // The GetImage calls under way.
  std::unordered_map<const grpc::ServerContextBase*, Call> calls_;
};

// The places for the server: four per hardware thread, as an answer holds its place while it
// waits for its client to read it, so places must outnumber the cores.
int imageAdmissionLimit();

// How long an answer counts against the limit at most. A raw colour image at 1280x720 (3.7 MB)
// crosses a robot's Wi-Fi at 20 to 50 Mbit/s in 0.6 to 1.5 s, so such a transfer stays counted
// to its end. A client that stops reading keeps a place from the others no longer than this.
inline constexpr std::chrono::seconds kImageLease{2};

// What unsent answers may hold before those past their lease are ended: the places' worth of
// raw colour answers at 1280x720 on eight hardware threads (32 of 7.5 MB each), and some.
inline constexpr std::size_t kUnsentAnswerBudget = std::size_t{256} << 20;
