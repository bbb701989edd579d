#include "zsync/hand_off_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "zsync/wait_group.h"

namespace zsync {
namespace {

using namespace std::chrono_literals;

TEST(HandOffQueueTest, SendWaitsUntilTheItemIsTaken) {
  HandOffQueue<int> queue;
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    EXPECT_TRUE(queue.Send(7));
    sent = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(sent);
  EXPECT_EQ(queue.Receive(), 7);
  sender.join();
  EXPECT_TRUE(sent);
}

// `senders` threads each hand over `each` distinct items; the receiver takes them until the
// queue is closed after the last sender, pausing after every `pauseEvery` items (0: never).
// Every item must arrive exactly once.
void sendAllThenClose(int senders, int each, size_t pauseEvery) {
  HandOffQueue<int> queue;
  WaitGroup group;
  group.Add(senders);
  std::vector<std::thread> threads;
  for (int s = 0; s < senders; ++s) {
    threads.emplace_back([&, s] {
      for (int i = 0; i < each; ++i) EXPECT_TRUE(queue.Send(s * each + i));
      group.Done();
    });
  }
  std::thread closer([&] {
    group.Wait();
    queue.Close();
  });
  std::multiset<int> got;
  while (auto item = queue.Receive()) {
    got.insert(*item);
    if (pauseEvery != 0 && got.size() % pauseEvery == 0) std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(got.size(), static_cast<size_t>(senders * each));
  for (int v = 0; v < senders * each; ++v) EXPECT_EQ(got.count(v), 1u) << v;
  for (auto& t : threads) t.join();
  closer.join();
}

TEST(HandOffQueueTest, ManySendersEveryItemOnceThenClosed) { sendAllThenClose(6, 200, 0); }

// A receiver that now and then stops long enough for the senders to fall asleep: every sender
// must be woken, whether it sleeps or still spins when its item is taken.
TEST(HandOffQueueTest, SlowReceiverWakesSleepingSenders) { sendAllThenClose(8, 300, 97); }

TEST(HandOffQueueTest, CancelReleasesWaitingSenders) {
  HandOffQueue<int> queue;
  std::vector<std::thread> senders;
  std::atomic<int> refused{0};
  for (int s = 0; s < 4; ++s) {
    senders.emplace_back([&, s] {
      if (!queue.Send(s)) ++refused;
    });
  }
  EXPECT_TRUE(queue.Receive().has_value());
  queue.Cancel();
  for (auto& t : senders) t.join();
  EXPECT_EQ(refused, 3);
  EXPECT_FALSE(queue.Receive().has_value());
  EXPECT_FALSE(queue.Send(9));
}

// Cancelling at any moment of a hand-over must release every sender; a hang fails by time-out.
TEST(HandOffQueueTest, CancelAtAnyMomentReleasesEverySender) {
  for (int round = 0; round < 300; ++round) {
    HandOffQueue<int> queue;
    std::atomic<int> accepted{0};
    std::vector<std::thread> senders;
    for (int s = 0; s < 4; ++s) {
      senders.emplace_back([&] {
        for (int i = 0; i < 50; ++i) {
          if (!queue.Send(i)) return;
          ++accepted;
        }
      });
    }
    int taken = 0;
    for (int i = 0; i < round % 7; ++i) {
      if (queue.Receive()) ++taken;
    }
    queue.Cancel();
    for (auto& t : senders) t.join();
    // A sender is told its item went through exactly when the receiver took it.
    EXPECT_EQ(accepted, taken) << "round " << round;
  }
}

}  // namespace
}  // namespace zsync
