#include "depthwell/heap_trimmer.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

constexpr std::size_t kMB = std::size_t{1} << 20;
constexpr int kQuiet = HeapTrimmer::kQuietTicks;

// A trimmer on a simulated heap: a trim brings the resident memory down to `afterTrim`.
struct Heap {
  std::size_t resident = 30 * kMB;
  std::size_t afterTrim = 30 * kMB;
  std::size_t unsent = 0;  // what unsent answers hold, within `resident`
  int trims = 0;
  HeapTrimmer trimmer{[this] { return resident; },
                      [this] {
                        ++trims;
                        resident = afterTrim;
                      }};

  // Ticks `count` periods with the given load; returns how many of them trimmed.
  int ticks(int count, int peak, int now = 0) {
    int trimmed = 0;
    for (int i = 0; i < count; ++i) trimmed += trimmer.tick({now, peak}, unsent);
    return trimmed;
  }
};

// One request at a time never trims, however long the pauses between requests: the memory it
// keeps is reused by the next one, at any polling rate.
TEST(HeapTrimmer, LeavesSteadyTrafficAlone) {
  for (int pause : {0, 1, 4, kQuiet, 20 * kQuiet}) {
    Heap heap;
    for (int request = 0; request < 20; ++request) {
      if (request == 0) heap.resident += 25 * kMB;  // what the first request leaves in the heap
      EXPECT_EQ(heap.ticks(1, 1, 1), 0);
      EXPECT_EQ(heap.ticks(pause, 0), 0);
    }
    EXPECT_EQ(heap.trims, 0) << "pause of " << pause << " periods";
  }
}

// Memory that grows in quiet periods step by step (camera frame pools at start-up, caches)
// is taken as needed, not trimmed.
TEST(HeapTrimmer, FollowsGrowthInQuietPeriods) {
  Heap heap;
  for (int step = 0; step < 10; ++step) {
    heap.resident += 20 * kMB;
    EXPECT_EQ(heap.ticks(2 * kQuiet, step % 2), 0);
  }
  EXPECT_EQ(heap.trims, 0);
}

TEST(HeapTrimmer, TrimsOnceWhenABurstIsOver) {
  Heap heap;
  heap.ticks(3, 0);
  heap.resident = 400 * kMB;
  EXPECT_EQ(heap.ticks(10, 64, 64), 0) << "never during the burst";
  EXPECT_EQ(heap.ticks(kQuiet - 1, 0), 0) << "not right after it";
  EXPECT_EQ(heap.ticks(1, 0), 1);
  EXPECT_EQ(heap.resident, 30 * kMB);
  EXPECT_EQ(heap.ticks(10 * kQuiet, 0), 0) << "nothing more to give back";
}

// A client that keeps polling after the burst gets the memory back between two requests.
TEST(HeapTrimmer, TrimsAfterABurstWhileOneClientPolls) {
  Heap heap;
  heap.resident = 400 * kMB;
  heap.ticks(4, 16, 16);
  EXPECT_EQ(heap.ticks(2 * kQuiet, 1, 1), 0) << "not while its request runs";
  EXPECT_EQ(heap.ticks(1, 1, 0), 1);
  heap.resident += 25 * kMB;  // the poller's next request
  EXPECT_EQ(heap.ticks(10 * kQuiet, 1, 0), 0);
  EXPECT_EQ(heap.trims, 1);
}

TEST(HeapTrimmer, AnotherBurstRestartsTheWait) {
  Heap heap;
  heap.resident = 400 * kMB;
  heap.ticks(4, 16);
  EXPECT_EQ(heap.ticks(kQuiet - 1, 0), 0);
  EXPECT_EQ(heap.ticks(1, 2), 0);
  EXPECT_EQ(heap.ticks(kQuiet - 1, 0), 0);
  EXPECT_EQ(heap.ticks(1, 0), 1);
}

// Memory a trim cannot give back (not heap, or still in use) is no reason to trim again, but
// the next burst on top of it is.
TEST(HeapTrimmer, DoesNotRepeatAFutileTrim) {
  Heap heap;
  heap.afterTrim = 200 * kMB;
  heap.resident = 400 * kMB;
  heap.ticks(4, 16);
  EXPECT_EQ(heap.ticks(10 * kQuiet, 0), 1);
  heap.afterTrim = 150 * kMB;
  heap.resident = 300 * kMB;
  heap.ticks(4, 16);
  EXPECT_EQ(heap.ticks(10 * kQuiet, 0), 1);
  EXPECT_EQ(heap.resident, 150 * kMB);
}

// A burst that leaves less than the allowance behind is kept: trimming would cost its next
// requests more than the memory is worth.
TEST(HeapTrimmer, KeepsGrowthWithinTheAllowance) {
  Heap heap;
  heap.resident += HeapTrimmer::kAllowance;
  heap.ticks(4, 8);
  EXPECT_EQ(heap.ticks(10 * kQuiet, 0), 0);
  heap.resident += HeapTrimmer::kAllowance + 1;
  heap.ticks(4, 8);
  EXPECT_EQ(heap.ticks(10 * kQuiet, 0), 1);
}

// Unread answers hold memory that no trim gives back and that their calls free when they end.
// A trim while they are held must not take that memory as what the traffic needs: once they
// are freed, it is trimmed as well.
TEST(HeapTrimmer, AnswersHeldDuringATrimAreTrimmedOnceFreed) {
  Heap heap;
  heap.ticks(3, 0);
  // 32 clients ask for raw images and stop reading; their places' leases run out.
  heap.resident += 240 * kMB;
  heap.unsent = 240 * kMB;
  heap.afterTrim = heap.resident;
  heap.ticks(2, 32, 32);
  EXPECT_EQ(heap.ticks(4 * kQuiet, 0), 0) << "a trim cannot give back what answers hold";
  // A burst on top leaves free memory behind: it is given back, the answers stay.
  heap.resident += 100 * kMB;
  heap.ticks(4, 40, 40);
  EXPECT_EQ(heap.ticks(4 * kQuiet, 0), 1);
  EXPECT_EQ(heap.resident, 270 * kMB);
  // The 32 disconnect: their answers are freed into the heap.
  heap.unsent = 0;
  heap.afterTrim = 30 * kMB;
  EXPECT_EQ(heap.ticks(kQuiet, 0), 1);
  EXPECT_EQ(heap.resident, 30 * kMB);
}

}  // namespace
