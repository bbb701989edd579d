#include "depthwell/admission_limit.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "depthwell/tests/admission_test_support.h"

namespace {

using namespace std::chrono_literals;

// Long enough that no lease runs out during a test that is not about leases.
constexpr auto kNoExpiry = std::chrono::hours(24);

TEST(AdmissionLimit, WaitsWhenFullAndEntersWhenAPlaceIsLeft) {
  AdmissionLimit limit(2, kNoExpiry);
  const auto first = enterNow(limit);
  const auto second = enterNow(limit);
  std::atomic<bool> entered = false;
  std::thread third([&] {
    const auto ticket = enterNow(limit);
    entered = true;
    limit.leave(ticket);
  });
  ASSERT_TRUE(eventually([&] { return limit.waiting() == 1; }));
  EXPECT_FALSE(entered);
  EXPECT_EQ(limit.admitted(), 2);
  limit.leave(first);
  third.join();
  EXPECT_TRUE(entered);
  EXPECT_EQ(limit.waiting(), 0);
  EXPECT_EQ(limit.admitted(), 1);
  limit.leave(second);
  EXPECT_EQ(limit.admitted(), 0);
}

// Waiters without a deadline, each in a thread of its own, that leave as soon as they are let
// in; they note the order they were let in.
class OrderedWaiters {
 public:
  explicit OrderedWaiters(AdmissionLimit& limit) : limit_(limit) {}
  ~OrderedWaiters() { join(); }

  void queue(int id) {
    threads_.emplace_back([this, id] {
      const auto ticket = enterNow(limit_);
      {
        std::lock_guard lock(mutex_);
        order_.push_back(id);
      }
      limit_.leave(ticket);
    });
  }
  // Waits until all were let in; their ids in that order.
  std::vector<int> join() {
    for (auto& t : threads_)
      if (t.joinable()) t.join();
    std::lock_guard lock(mutex_);
    return order_;
  }

 private:
  AdmissionLimit& limit_;
  std::mutex mutex_;
  std::vector<int> order_;
  std::vector<std::thread> threads_;
};

TEST(AdmissionLimit, LetsWaitersInInTheOrderTheyCame) {
  AdmissionLimit limit(1, kNoExpiry);
  const auto first = enterNow(limit);
  OrderedWaiters waiters(limit);
  for (int id = 0; id < 5; ++id) {
    waiters.queue(id);
    ASSERT_TRUE(eventually([&] { return limit.waiting() == id + 1; }));
  }
  limit.leave(first);
  EXPECT_EQ(waiters.join(), (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(limit.admitted(), 0);
}

TEST(AdmissionLimit, NeverMoreThanTheLimitAtOnce) {
  constexpr int kLimit = 3;
  AdmissionLimit limit(kLimit, kNoExpiry);
  std::atomic<int> inside = 0, most = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 12; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        Admitted place(limit);
        const int now = ++inside;
        int seen = most;
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::yield();
        --inside;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_LE(most, kLimit);
  EXPECT_EQ(limit.admitted(), 0);
  EXPECT_EQ(limit.waiting(), 0);
}

// The load counts holders and waiters; its peak is the most since the previous reading.
TEST(AdmissionLimit, ReportsTheLoadSinceTheLastReading) {
  AdmissionLimit limit(1, kNoExpiry);
  const auto first = enterNow(limit);
  std::thread waiter([&] { Admitted place(limit); });
  ASSERT_TRUE(eventually([&] { return limit.waiting() == 1; }));
  auto load = limit.takeLoad();
  EXPECT_EQ(load.now, 2);
  EXPECT_EQ(load.peak, 2);
  limit.leave(first);
  waiter.join();
  load = limit.takeLoad();
  EXPECT_EQ(load.now, 0);
  EXPECT_EQ(load.peak, 2) << "the waiter was there during this period";
  load = limit.takeLoad();
  EXPECT_EQ(load.now, 0);
  EXPECT_EQ(load.peak, 0);
  limit.leave(enterNow(limit));
  EXPECT_EQ(limit.takeLoad().peak, 1);
}

TEST(AdmissionLimit, ALimitBelowOneAdmitsOne) {
  for (int asked : {0, -4}) {
    AdmissionLimit limit(asked, kNoExpiry);
    EXPECT_EQ(limit.limit(), 1);
    limit.leave(enterNow(limit));
  }
}

// Holders that stop, as clients that no longer read their answers, and waiters behind them;
// time moves by hand.
class AdmissionLease : public ::testing::Test {
 protected:
  static constexpr auto kLease = 2s;
  static constexpr int kWaiters = 5;

  // Everyone leaves, so that every waiter gets in and ends.
  void TearDown() override {
    for (auto ticket : stalled_) limit_.leave(ticket);
    std::array<bool, kWaiters> left{};
    EXPECT_TRUE(eventually([&] {
      bool all = true;
      for (std::size_t id = 0; id < waiters_.size(); ++id) {
        if (entered_[id] && !left[id]) {
          limit_.leave(tickets_[id]);
          left[id] = true;
        }
        all = all && left[id];
      }
      return all;
    }));
    for (auto& w : waiters_) w.join();
  }

  // A holder that takes a place and stops.
  void stall() { stalled_.push_back(enterNow(limit_)); }

  // Starts waiter `id` and returns once it waits behind those started before it.
  void startWaiter(int id) {
    const int before = limit_.waiting();
    waiters_.emplace_back([this, id] {
      tickets_[id] = enterNow(limit_);
      entered_[id] = true;
    });
    ASSERT_TRUE(eventually([&] { return limit_.waiting() == before + 1; }));
  }

  // Which waiters are in, a bit for each; waits until `count` of them are, as a waiter that
  // is let in gets there soon.
  unsigned enteredOnceThere(int count) {
    unsigned mask = 0;
    EXPECT_TRUE(eventually([&] {
      mask = 0;
      for (int id = 0; id < kWaiters; ++id) mask |= entered_[id] ? 1u << id : 0;
      return std::popcount(mask) >= count;
    }));
    return mask;
  }

  HandLeaseClock clock_;
  AdmissionLimit limit_{1, kLease, clock_};
  std::vector<AdmissionLimit::Ticket> stalled_;
  std::array<std::atomic<bool>, kWaiters> entered_{};
  std::array<AdmissionLimit::Ticket, kWaiters> tickets_{};
  std::vector<std::thread> waiters_;
};

TEST_F(AdmissionLease, AHolderPastItsLeaseLetsTheNextWaiterIn) {
  stall();
  startWaiter(0);
  clock_.advance(kLease);
  limit_.expireLeases();
  EXPECT_EQ(enteredOnceThere(1), 0b1u);
  EXPECT_EQ(limit_.waiting(), 0);
  EXPECT_EQ(limit_.admitted(), 1) << "only the waiter's place counts";
}

TEST_F(AdmissionLease, AHolderWithinItsLeaseStillKeepsOthersOut) {
  stall();
  startWaiter(0);
  clock_.advance(kLease - 1ns);
  limit_.expireLeases();
  EXPECT_EQ(limit_.waiting(), 1);
  EXPECT_EQ(limit_.admitted(), 1);
  clock_.advance(1ns);
  limit_.expireLeases();
  EXPECT_EQ(enteredOnceThere(1), 0b1u);
}

// The lease is counted from when the place was given, not from when its taker came.
TEST_F(AdmissionLease, AWaitersLeaseStartsWhenItIsLetIn) {
  stall();
  startWaiter(0);
  startWaiter(1);
  clock_.advance(kLease - 1ns);
  limit_.leave(stalled_[0]);
  EXPECT_EQ(enteredOnceThere(1), 0b01u);
  clock_.advance(kLease - 1ns);
  limit_.expireLeases();
  EXPECT_EQ(limit_.waiting(), 1) << "waiter 0 holds its place for a whole lease";
  clock_.advance(1ns);
  limit_.expireLeases();
  EXPECT_EQ(enteredOnceThere(2), 0b11u);
}

// A stalled holder that finally leaves after its lease ran out gave its place up then; its
// leave must not free the place again, which another holder has now.
TEST_F(AdmissionLease, ALeaveAfterTheLeaseFreesNoSecondPlace) {
  stall();
  startWaiter(0);
  clock_.advance(kLease);
  limit_.expireLeases();
  ASSERT_EQ(enteredOnceThere(1), 0b1u);
  startWaiter(1);
  limit_.leave(stalled_[0]);
  EXPECT_EQ(limit_.waiting(), 1);
  EXPECT_EQ(limit_.admitted(), 1);
  limit_.leave(tickets_[0]);
  EXPECT_EQ(enteredOnceThere(2), 0b11u);
  EXPECT_EQ(limit_.admitted(), 1);
}

// Places taken back after their lease go to the waiters in the order they came, one by one.
TEST_F(AdmissionLease, ExpiredPlacesGoToWaitersInTheOrderTheyCame) {
  stall();
  for (int id = 0; id < kWaiters; ++id) startWaiter(id);
  for (int id = 0; id < kWaiters; ++id) {
    clock_.advance(kLease);
    limit_.expireLeases();
    ASSERT_EQ(enteredOnceThere(id + 1), (1u << (id + 1)) - 1) << "after lease " << id;
    EXPECT_EQ(limit_.waiting(), kWaiters - 1 - id);
  }
}

// A holder past its lease is no running call: the load that decides when the heap is trimmed
// must not count it, whether or not anyone has waited behind it.
TEST_F(AdmissionLease, AHolderPastItsLeaseCountsAsNoLoad) {
  stall();
  EXPECT_EQ(limit_.takeLoad().now, 1);
  clock_.advance(kLease);
  EXPECT_EQ(limit_.takeLoad().now, 0);
  limit_.leave(enterNow(limit_));  // a client polling on its own
  const auto load = limit_.takeLoad();
  EXPECT_EQ(load.peak, 1);
  EXPECT_EQ(load.now, 0);
}

using Entry = AdmissionLimit::Entry;

// Waiters that give up while they wait, and waiters let in too late to be answered in time:
// none takes a place, and the next waiter gets it.
struct WaiterCase {
  const char* name;
  AdmissionLimit::Duration timeLeft;
  bool gone;
  std::chrono::milliseconds waited;  // before the place frees
  AdmissionLimit::Entry entry;
  std::chrono::milliseconds sendTime = 0ms;  // what its own client took to receive answers
};

class AdmissionWaiters : public ::testing::TestWithParam<WaiterCase> {};

TEST_P(AdmissionWaiters, OnlyAWaiterThatCanStillBeAnsweredGetsThePlace) {
  const WaiterCase& c = GetParam();
  HandLeaseClock clock;
  AdmissionLimit limit(1, kNoExpiry, clock);
  // Holders so far made their answers 100 ms after entering; a waiter needs three times that.
  for (int i = 0; i < 10; ++i) {
    const auto ticket = enterNow(limit);
    clock.advance(100ms);
    limit.answered(ticket);
    clock.advance(5s);  // how long a client takes to read it is no part of the margin
    limit.leave(ticket);
  }
  const auto holder = enterNow(limit);
  std::atomic<bool> gone = false;
  AdmissionLimit::Entered first, second;
  std::thread firstWaiter([&] {
    first = limit.enter({c.timeLeft, [&] { return gone.load(); }, 0, c.sendTime});
  });
  ASSERT_TRUE(eventually([&] { return limit.waiting() == 1; }));
  std::thread secondWaiter([&] { second = limit.enter({1h, [] { return false; }}); });
  ASSERT_TRUE(eventually([&] { return limit.waiting() == 2; }));
  clock.advance(c.waited);
  gone = c.gone;
  // A waiter that gave up leaves the queue by itself; the others stay until the place frees.
  const bool givesUp = c.entry == Entry::kPastDeadline || c.entry == Entry::kGone;
  EXPECT_TRUE(eventually([&] {
    limit.expireLeases();
    return limit.waiting() == (givesUp ? 1 : 2);
  }));
  limit.leave(holder);
  firstWaiter.join();
  EXPECT_EQ(first.entry, c.entry);
  if (first.entry == Entry::kAdmitted) {
    EXPECT_EQ(limit.waiting(), 1);
    limit.leave(first.ticket);
  }
  secondWaiter.join();
  EXPECT_EQ(second.entry, Entry::kAdmitted);
  EXPECT_EQ(limit.admitted(), 1) << "a place went to a waiter that could not use it";
  limit.leave(second.ticket);
  EXPECT_EQ(limit.admitted(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AdmissionWaiters,
    ::testing::Values(
        WaiterCase{"time_to_spare", 1000ms, false, 500ms, Entry::kAdmitted},
        WaiterCase{"past_its_deadline", 1000ms, false, 1000ms, Entry::kPastDeadline},
        WaiterCase{"too_near_its_deadline", 1000ms, false, 950ms, Entry::kTooLate},
        WaiterCase{"within_the_margin", 1000ms, false, 800ms, Entry::kTooLate},
        WaiterCase{"gone", 1000ms, true, 0ms, Entry::kGone},
        WaiterCase{"its_client_receives_too_slowly", 1000ms, false, 500ms, Entry::kTooLate, 250ms},
        WaiterCase{"its_client_receives_in_time", 1000ms, false, 500ms, Entry::kAdmitted, 150ms},
        WaiterCase{"no_deadline", AdmissionLimit::Duration::max(), false, 0ms, Entry::kAdmitted}),
    [](const auto& info) { return std::string(info.param.name); });

// On the steady clock the longest waiter wakes by itself when the oldest lease runs out.
TEST(AdmissionLimit, OnTheSteadyClockAStalledHolderLetsAWaiterInByItself) {
  AdmissionLimit limit(1, 1ms);
  const auto stalled = enterNow(limit);
  std::atomic<bool> entered = false;
  AdmissionLimit::Ticket ticket;
  std::thread waiter([&] {
    ticket = enterNow(limit);
    entered = true;
  });
  const bool inByItself = eventually([&] { return entered.load(); });
  limit.leave(stalled);
  waiter.join();
  ASSERT_TRUE(inByItself);
  EXPECT_EQ(limit.admitted(), 1);
  limit.leave(ticket);
  EXPECT_EQ(limit.admitted(), 0);
}

}  // namespace

// Room for answers as the test gives it.
class FakeRoom final : public AnswerRoom {
 public:
  bool reserve(std::uint64_t serial, std::size_t bytes) override {
    std::lock_guard lock(mutex_);
    if (held_ + bytes > capacity_) return false;
    held_ += bytes;
    taken_[serial] = bytes;
    return true;
  }
  // Gives back what `serial` took.
  void release(std::uint64_t serial) {
    std::lock_guard lock(mutex_);
    held_ -= taken_[serial];
    taken_.erase(serial);
  }

 private:
  std::mutex mutex_;
  std::size_t capacity_ = 10;
  std::size_t held_ = 0;
  std::map<std::uint64_t, std::size_t> taken_;
};

// A free place is not enough: a waiter waits until its answer fits, and one behind it whose
// smaller answer fits goes first.
TEST(AdmissionLimit, AWaiterWaitsForRoomAndASmallerAnswerMayPassIt) {
  FakeRoom room;
  AdmissionLimit limit(4, kNoExpiry, steadyLeaseClock(), &room);
  const auto first = limit.enter({AdmissionLimit::Duration::max(), {}, 8});
  ASSERT_EQ(first.entry, AdmissionLimit::Entry::kAdmitted);
  AdmissionLimit::Entered large, small;
  std::thread largeWaiter([&] { large = limit.enter({AdmissionLimit::Duration::max(), {}, 8}); });
  ASSERT_TRUE(eventually([&] { return limit.waiting() == 1; }));
  std::thread smallWaiter([&] { small = limit.enter({AdmissionLimit::Duration::max(), {}, 2}); });
  smallWaiter.join();
  EXPECT_EQ(small.entry, AdmissionLimit::Entry::kAdmitted);
  EXPECT_EQ(limit.waiting(), 1) << "the large answer got in without room";

  room.release(first.ticket.serial);
  limit.leave(first.ticket);
  largeWaiter.join();
  EXPECT_EQ(large.entry, AdmissionLimit::Entry::kAdmitted);
  limit.leave(small.ticket);
  limit.leave(large.ticket);
  EXPECT_EQ(limit.admitted(), 0);
}

// When the longest waiter can no longer be answered in time, the queue is longer than its
// deadlines allow: the newest waiter, with the most time left, is let in before older ones.
TEST(AdmissionLimit, WhenTheLongestWaiterIsTooLateTheNewestGoesFirst) {
  HandLeaseClock clock;
  AdmissionLimit limit(1, kNoExpiry, clock);
  const auto made = enterNow(limit);
  clock.advance(100ms);  // answers take 100 ms to make: a waiter needs 300 ms
  limit.answered(made);
  limit.leave(made);
  const auto holder = enterNow(limit);
  AdmissionLimit::Entered oldest, older, newest;
  std::atomic<bool> olderIn = false, newestIn = false;
  std::thread first([&] { oldest = limit.enter({1000ms, {}}); });
  ASSERT_TRUE(eventually([&] { return limit.waiting() == 1; }));
  clock.advance(500ms);
  std::thread second([&] {
    older = limit.enter({1000ms, {}});
    olderIn = true;
  });
  ASSERT_TRUE(eventually([&] { return limit.waiting() == 2; }));
  clock.advance(300ms);
  std::thread third([&] {
    newest = limit.enter({1000ms, {}});
    newestIn = true;
  });
  ASSERT_TRUE(eventually([&] { return limit.waiting() == 3; }));
  limit.leave(holder);
  first.join();
  EXPECT_EQ(oldest.entry, AdmissionLimit::Entry::kTooLate);
  ASSERT_TRUE(eventually([&] { return olderIn || newestIn; }));
  const bool newestFirst = newestIn;
  EXPECT_TRUE(newestFirst) << "the older waiter went first";
  limit.leave(newestFirst ? newest.ticket : older.ticket);
  ASSERT_TRUE(eventually([&] { return olderIn && newestIn; }));
  second.join();
  third.join();
  EXPECT_EQ(older.entry, AdmissionLimit::Entry::kAdmitted);
  EXPECT_EQ(newest.entry, AdmissionLimit::Entry::kAdmitted);
  limit.leave(newestFirst ? older.ticket : newest.ticket);
  EXPECT_EQ(limit.admitted(), 0);
}

// A waiter whose deadline came while it waited shows the queue to be longer than the
// deadlines allow just as one turned away does: the newest go first until those queued then
// have left, and later waiters are let in in the order they came again.
TEST(AdmissionLimit, AfterADeadlineMissedInTheQueueTheNewestGoFirstUntilThoseQueuedLeft) {
  HandLeaseClock clock;
  AdmissionLimit limit(1, kNoExpiry, clock);
  auto holder = enterNow(limit);
  OrderedWaiters waiters(limit);
  AdmissionLimit::Entered missed;
  std::thread missing([&] { missed = limit.enter({100ms, {}}); });
  ASSERT_TRUE(eventually([&] { return limit.waiting() == 1; }));
  for (int id = 1; id <= 3; ++id) {
    waiters.queue(id);
    ASSERT_TRUE(eventually([&] { return limit.waiting() == id + 1; }));
  }
  clock.advance(200ms);
  limit.expireLeases();
  ASSERT_TRUE(eventually([&] { return limit.waiting() == 3; }));
  missing.join();
  EXPECT_EQ(missed.entry, AdmissionLimit::Entry::kPastDeadline);

  limit.leave(holder);
  ASSERT_TRUE(eventually([&] { return limit.waiting() == 0 && limit.admitted() == 0; }));
  holder = enterNow(limit);
  for (int id = 4; id <= 5; ++id) {
    waiters.queue(id);
    ASSERT_TRUE(eventually([&] { return limit.waiting() == id - 3; }));
  }
  limit.leave(holder);
  EXPECT_EQ(waiters.join(), (std::vector<int>{3, 2, 1, 4, 5}));
  EXPECT_EQ(limit.admitted(), 0);
}

// Newest first must not keep a waiter out for as long as the overload lasts (one without a
// deadline could wait for ever): once passed over for a lease, it goes first.
TEST(AdmissionLimit, UnderOverloadAWaiterPassedOverForALeaseGoesFirst) {
  HandLeaseClock clock;
  AdmissionLimit limit(1, 1s, clock);
  const auto holder = enterNow(limit);
  OrderedWaiters waiters(limit);
  waiters.queue(1);
  AdmissionLimit::Entered missed;
  std::thread missing([&] { missed = limit.enter({100ms, {}}); });
  ASSERT_TRUE(eventually([&] { return limit.waiting() == 2; }));
  clock.advance(150ms);
  waiters.queue(2);
  ASSERT_TRUE(eventually([&] { return limit.waiting() == 3; }));
  waiters.queue(3);
  ASSERT_TRUE(eventually([&] { return limit.waiting() == 4; }));
  limit.expireLeases();
  ASSERT_TRUE(eventually([&] { return limit.waiting() == 3; }));
  missing.join();
  ASSERT_EQ(missed.entry, AdmissionLimit::Entry::kPastDeadline);
  // Waiter 1 has now waited 1.05 s, the others 0.9 s.
  clock.advance(900ms);
  limit.leave(holder);
  EXPECT_EQ(waiters.join(), (std::vector<int>{1, 3, 2}));
  EXPECT_EQ(limit.admitted(), 0);
}
