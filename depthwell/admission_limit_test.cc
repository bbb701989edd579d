#include "depthwell/admission_limit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Waits until `done` holds; a failure guard only, never a timing assumption of the test.
template <class Condition>
bool eventually(Condition done) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(AdmissionLimit, WaitsWhenFullAndEntersWhenAPlaceIsLeft) {
  AdmissionLimit limit(2);
  limit.enter();
  limit.enter();
  std::atomic<bool> entered = false;
  std::thread third([&] {
    limit.enter();
    entered = true;
    limit.leave();
  });
  ASSERT_TRUE(eventually([&] { return limit.waiting() == 1; }));
  EXPECT_FALSE(entered);
  EXPECT_EQ(limit.admitted(), 2);
  limit.leave();
  third.join();
  EXPECT_TRUE(entered);
  EXPECT_EQ(limit.waiting(), 0);
  EXPECT_EQ(limit.admitted(), 1);
  limit.leave();
  EXPECT_EQ(limit.admitted(), 0);
}

TEST(AdmissionLimit, LetsWaitersInInTheOrderTheyCame) {
  AdmissionLimit limit(1);
  limit.enter();
  std::mutex orderMutex;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  for (int id = 0; id < 5; ++id) {
    waiters.emplace_back([&, id] {
      limit.enter();
      {
        std::lock_guard lock(orderMutex);
        order.push_back(id);
      }
      limit.leave();
    });
    ASSERT_TRUE(eventually([&] { return limit.waiting() == id + 1; }));
  }
  limit.leave();
  for (auto& w : waiters) w.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(limit.admitted(), 0);
}

TEST(AdmissionLimit, NeverMoreThanTheLimitAtOnce) {
  constexpr int kLimit = 3;
  AdmissionLimit limit(kLimit);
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
  AdmissionLimit limit(1);
  limit.enter();
  std::thread waiter([&] { Admitted place(limit); });
  ASSERT_TRUE(eventually([&] { return limit.waiting() == 1; }));
  auto load = limit.takeLoad();
  EXPECT_EQ(load.now, 2);
  EXPECT_EQ(load.peak, 2);
  limit.leave();
  waiter.join();
  load = limit.takeLoad();
  EXPECT_EQ(load.now, 0);
  EXPECT_EQ(load.peak, 2) << "the waiter was there during this period";
  load = limit.takeLoad();
  EXPECT_EQ(load.now, 0);
  EXPECT_EQ(load.peak, 0);
  limit.enter();
  limit.leave();
  EXPECT_EQ(limit.takeLoad().peak, 1);
}

TEST(AdmissionLimit, ALimitBelowOneAdmitsOne) {
  for (int asked : {0, -4}) {
    AdmissionLimit limit(asked);
    EXPECT_EQ(limit.limit(), 1);
    limit.enter();
    limit.leave();
  }
}

}  // namespace
