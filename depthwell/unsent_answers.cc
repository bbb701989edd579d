#include "depthwell/unsent_answers.h"

#include <utility>

UnsentAnswers::UnsentAnswers(std::size_t budget, const LeaseClock& clock)
    : budget_(budget), clock_(clock) {}

void UnsentAnswers::add(AdmissionLimit::Ticket ticket, std::size_t bytes,
                        std::function<void()> end) {
  std::lock_guard lock(mutex_);
  const auto [added, isNew] =
      answers_.try_emplace(ticket.serial, Answer{bytes, ticket.leaseEnd, std::move(end)});
  if (!isNew) return;
  held_ += bytes;
  const LeaseClock::TimePoint now = clock_.now();
  for (auto it = answers_.begin(); held_ - ending_ > budget_ && it != answers_.end(); ++it) {
    Answer& answer = it->second;
    // The rest were let in later, so their leases end later too.
    if (answer.leaseEnd > now) break;
    if (answer.ending || it == added) continue;
    answer.ending = true;
    ending_ += answer.bytes;
    answer.end();
  }
}

void UnsentAnswers::remove(AdmissionLimit::Ticket ticket) {
  std::lock_guard lock(mutex_);
  const auto it = answers_.find(ticket.serial);
  if (it == answers_.end()) return;
  held_ -= it->second.bytes;
  if (it->second.ending) ending_ -= it->second.bytes;
  answers_.erase(it);
}

std::size_t UnsentAnswers::heldBytes() const {
  std::lock_guard lock(mutex_);
  return held_;
}
