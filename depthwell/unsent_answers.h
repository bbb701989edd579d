#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "depthwell/admission_limit.h"
#include "depthwell/tcp_connections.h"

// The memory of GetImage answers, from when a call is let in to encode (its reservation)
// until its call has ended: only then is an answer's memory free, also when it was ended by
// the server. New calls wait for room within `budget` (see AdmissionLimit), so the memory of
// answers stays bounded whatever clients do, on any number of connections or streams.
//
// A client that takes its answer at kFloorRate or faster is never cut off. When room is
// wanted, answers whose clients take them slower than that are ended, the oldest first and
// only as many as the room needs. An answer counts as slower when its connection took less
// than kStopBytes in kStallTime (a client that stopped reading, or froze), or less than
// kProgressBytes per kStallTime over kPaceWindow (a trickle), or, whatever its connection
// does, when it has been under way longer than it takes at that pace plus kStallTime: the
// streams of one connection share its progress, so another stream's, or
// another method's, never keeps an unread answer alive for long. What a connection took is
// what the kernel says its client acknowledged (`connections`); when it cannot say, an answer
// counts as stalled kStallTime after it was made. An ended call whose bytes wait in the kernel
// for a connection that takes nothing (a frozen process) cannot have them taken back: the
// connection is reset, which is what frees them. Thread-safe.
class UnsentAnswers final : public AnswerRoom {
 public:
  static constexpr std::chrono::seconds kStallTime{3};
  // The slowest client always served: 0.5 Mbit/s, far below any link a robot uses and far
  // above a trickle that would hold an answer for an hour.
  static constexpr std::uint64_t kFloorRate = 64 * 1024;
  // The pace a connection must keep to count as moving, as bytes per kStallTime: two thirds of
  // the floor, so that a client at the floor always counts, whatever the watch's tick or the
  // answer's framing. It is kept on average over kPaceWindow, or since the answer was made:
  // a link's buffers take a burst at first and then pass nothing until they drained.
  static constexpr std::uint64_t kProgressBytes = 128 * 1024;
  static constexpr std::chrono::seconds kPaceWindow{10};
  // Less than this in kStallTime is a connection that stopped (a frozen process, a client
  // that stopped reading): the few control frames that a client which reads nothing still
  // acknowledges stay below it.
  static constexpr std::uint64_t kStopBytes = 4096;
  // How often watch() should be called.
  static constexpr std::chrono::milliseconds kWatchPeriod{250};
  // How long a client's send times are remembered: after that it gets a try as a new client,
  // whose link may have got better meanwhile.
  static constexpr std::chrono::seconds kSendTimeMemory{10};

  // `clock` and `connections` (when given) must outlive this.
  explicit UnsentAnswers(std::size_t budget, const LeaseClock& clock = steadyLeaseClock(),
                         TcpConnections* connections = nullptr);
  UnsentAnswers(const UnsentAnswers&) = delete;
  UnsentAnswers& operator=(const UnsentAnswers&) = delete;

  // Takes `bytes` for the call let in as `serial` when they fit, or when nothing else is
  // held; otherwise ends stalled answers to make room, and returns false.
  bool reserve(std::uint64_t serial, std::size_t bytes) override;
  // The answer of `serial` was made: it holds `bytes` from now on, in place of what was
  // reserved; its client is at `peer` (nullopt: unknown). `end` ends its call; it is called
  // at most once, with this object's lock held, and never after remove of `serial` returned.
  // `deadline` is the call's. True when it holds less than was reserved.
  bool made(std::uint64_t serial, std::size_t bytes, std::optional<PeerAddress> peer,
            std::function<void()> end,
            LeaseClock::TimePoint deadline = LeaseClock::TimePoint::max());
  // The call of `serial` ended: what it held is free. True when it held anything.
  bool remove(std::uint64_t serial);
  // Reads how far each client with an answer got.
  void watch();
  // How long the client at `peer` took to receive its latest answers, from when each was made
  // until its call ended (the longest of the last few); zero when it has none of late. An
  // answer whose call ran into its deadline counts as twice the time it had left: its client
  // needs more than that.
  AdmissionLimit::Duration recentSendTime(const PeerAddress& peer) const;

  // What the answers and reservations hold now, those of calls being ended included.
  std::size_t heldBytes() const;
  std::size_t budget() const { return budget_; }

 private:
  struct Answer {
    std::size_t bytes = 0;
    bool made = false;
    LeaseClock::TimePoint madeAt{};
    std::optional<PeerAddress> peer;
    std::function<void()> end;
    bool ending = false;
    LeaseClock::TimePoint deadline = LeaseClock::TimePoint::max();
  };
  struct Progress {
    TcpState state;
    // What it had taken by each watch of the last kPaceWindow, the oldest first, and one
    // watch before them.
    std::deque<std::pair<LeaseClock::TimePoint, std::uint64_t>> taken;
  };

  bool stalledLocked(const Answer& answer, LeaseClock::TimePoint now) const;
  bool connectionStalledLocked(const Answer& answer, LeaseClock::TimePoint now) const;
  void makeRoomLocked(std::size_t bytes);

  const std::size_t budget_;
  const LeaseClock& clock_;
  TcpConnections* const connections_;
  mutable std::mutex mutex_;
  // By serial: the order of admission.
  std::map<std::uint64_t, Answer> answers_;
  std::size_t held_ = 0;
  // Of `held_`, what calls being ended still hold.
  std::size_t ending_ = 0;
  // The clients of answers, as last read; empty while the kernel cannot be asked.
  std::map<PeerAddress, Progress> peers_;
  bool knowsProgress_ = false;
  struct SendTimes {
    std::array<AdmissionLimit::Duration, 4> latest{};
    std::size_t count = 0;
    LeaseClock::TimePoint at{};
  };
  std::map<PeerAddress, SendTimes> sendTimes_;
};

// Starts a thread that calls answers.watch() every kWatchPeriod for the rest of the process.
// Call once, before serving; `answers` must live as long.
void startAnswerWatch(UnsentAnswers& answers);
