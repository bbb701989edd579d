#include "depthwell/unsent_answers.h"

#include <algorithm>
#include <set>
#include <thread>
#include <utility>

UnsentAnswers::UnsentAnswers(std::size_t budget, const LeaseClock& clock,
                             TcpConnections* connections)
    : budget_(budget), clock_(clock), connections_(connections) {}

bool UnsentAnswers::reserve(std::uint64_t serial, std::size_t bytes) {
  std::lock_guard lock(mutex_);
  if (held_ + bytes > budget_ && !answers_.empty()) {
    makeRoomLocked(bytes);
    return false;
  }
  answers_[serial].bytes = bytes;
  held_ += bytes;
  return true;
}

bool UnsentAnswers::made(std::uint64_t serial, std::size_t bytes, std::optional<PeerAddress> peer,
                         std::function<void()> end, LeaseClock::TimePoint deadline) {
  std::lock_guard lock(mutex_);
  Answer& answer = answers_[serial];
  if (answer.made) return false;
  const bool less = bytes < answer.bytes;
  held_ = held_ - answer.bytes + bytes;
  answer = {bytes, true, clock_.now(), std::move(peer), std::move(end), false, deadline};
  return less;
}

bool UnsentAnswers::remove(std::uint64_t serial) {
  std::lock_guard lock(mutex_);
  const auto it = answers_.find(serial);
  if (it == answers_.end()) return false;
  const Answer& answer = it->second;
  if (answer.made && !answer.ending && answer.peer) {
    SendTimes& times = sendTimes_[*answer.peer];
    const LeaseClock::TimePoint now = clock_.now();
    const bool late = now >= answer.deadline;
    times.latest[times.count++ % times.latest.size()] = (late ? 2 : 1) * (now - answer.madeAt);
    times.at = now;
  }
  held_ -= answer.bytes;
  if (answer.ending) ending_ -= answer.bytes;
  answers_.erase(it);
  return true;
}

AdmissionLimit::Duration UnsentAnswers::recentSendTime(const PeerAddress& peer) const {
  std::lock_guard lock(mutex_);
  const auto it = sendTimes_.find(peer);
  if (it == sendTimes_.end() || clock_.now() - it->second.at > kSendTimeMemory)
    return AdmissionLimit::Duration::zero();
  const SendTimes& times = it->second;
  return *std::max_element(times.latest.begin(),
                           times.latest.begin() + std::min(times.count, times.latest.size()));
}

void UnsentAnswers::watch() {
  {
    std::lock_guard lock(mutex_);
    std::erase_if(sendTimes_, [&](const auto& entry) {
      return clock_.now() - entry.second.at > kSendTimeMemory;
    });
    if (answers_.empty()) {
      peers_.clear();
      return;
    }
  }
  if (!connections_) return;
  // Outside the lock: the kernel may take a while with many connections.
  const auto sample = connections_->sample();
  std::lock_guard lock(mutex_);
  knowsProgress_ = sample.has_value();
  if (!sample) {
    peers_.clear();
    return;
  }
  const LeaseClock::TimePoint now = clock_.now();
  std::set<PeerAddress> clients;
  for (const auto& [serial, answer] : answers_)
    if (answer.peer) clients.insert(*answer.peer);
  std::map<PeerAddress, Progress> peers;
  for (const PeerAddress& peer : clients) {
    const auto seen = sample->find(peer);
    if (seen == sample->end()) continue;
    Progress& progress = peers[peer];
    if (const auto before = peers_.find(peer); before != peers_.end())
      progress.taken = std::move(before->second.taken);
    const std::uint64_t acked = seen->second.bytesAcked;
    // Less than before: another connection from the same address and port.
    if (!progress.taken.empty() && acked < progress.taken.back().second) progress.taken.clear();
    progress.state = seen->second;
    progress.taken.emplace_back(now, acked);
    while (progress.taken.size() > 1 && progress.taken[1].first <= now - kPaceWindow)
      progress.taken.pop_front();
  }
  peers_ = std::move(peers);
}

std::size_t UnsentAnswers::heldBytes() const {
  std::lock_guard lock(mutex_);
  return held_;
}

// Slower than the floor: its connection took too little of late, or the answer itself has
// been under way longer than it takes at kProgressBytes per kStallTime.
bool UnsentAnswers::stalledLocked(const Answer& answer, LeaseClock::TimePoint now) const {
  const auto atThatPace = std::chrono::duration_cast<LeaseClock::TimePoint::duration>(
      kStallTime * (double(answer.bytes) / double(kProgressBytes)));
  return now - answer.madeAt >= kStallTime + atThatPace || connectionStalledLocked(answer, now);
}

bool UnsentAnswers::connectionStalledLocked(const Answer& answer, LeaseClock::TimePoint now) const {
  if (now - answer.madeAt < kStallTime) return false;
  if (!knowsProgress_ || !answer.peer) return true;
  const auto peer = peers_.find(*answer.peer);
  // Not among the connections: it is gone, and so is its client.
  if (peer == peers_.end()) return true;
  const auto& taken = peer->second.taken;
  // Watched for less than the stall time: it was never seen stuck.
  if (taken.front().first > now - kStallTime) return false;
  // What it had taken by `at`, as the latest watch no later than that saw it.
  const auto by = [&](LeaseClock::TimePoint at) {
    auto seen = taken.begin();
    for (auto next = seen + 1; next != taken.end() && next->first <= at; ++next) seen = next;
    return *seen;
  };
  if (taken.back().second - by(now - kStallTime).second < kStopBytes) return true;
  const auto [since, acked] = by(std::max(now - kPaceWindow, answer.madeAt));
  const double seconds = std::chrono::duration<double>(taken.back().first - since).count();
  const double paceSeconds = std::chrono::duration<double>(kStallTime).count();
  return double(taken.back().second - acked) * paceSeconds < double(kProgressBytes) * seconds;
}

// Ends the oldest stalled answers until `bytes` fit beside what is not being ended. Only a
// connection that is itself slower than the floor is reset: one whose other streams move
// keeps them.
void UnsentAnswers::makeRoomLocked(std::size_t bytes) {
  const LeaseClock::TimePoint now = clock_.now();
  std::set<PeerAddress> reset;
  for (auto& [serial, answer] : answers_) {
    if (held_ - ending_ + bytes <= budget_) return;
    if (!answer.made || answer.ending || !stalledLocked(answer, now)) continue;
    answer.ending = true;
    ending_ += answer.bytes;
    answer.end();
    if (!connections_ || !knowsProgress_ || !answer.peer || reset.contains(*answer.peer)) continue;
    const auto peer = peers_.find(*answer.peer);
    if (peer == peers_.end() || !peer->second.state.holdsData ||
        !connectionStalledLocked(answer, now))
      continue;
    connections_->reset(*answer.peer, peer->second.state);
    reset.insert(*answer.peer);
  }
}

void startAnswerWatch(UnsentAnswers& answers) {
  std::thread([&answers] {
    for (;;) {
      answers.watch();
      std::this_thread::sleep_for(UnsentAnswers::kWatchPeriod);
    }
  }).detach();
}
