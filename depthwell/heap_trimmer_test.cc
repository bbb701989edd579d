#include "depthwell/heap_trimmer.h"

#include <gtest/gtest.h>

namespace {

TEST(HeapTrimmer, TrimsOnceAfterAPauseThatFollowsRequests) {
  int trims = 0;
  HeapTrimmer trimmer([&] { ++trims; });
  EXPECT_FALSE(trimmer.tick()) << "nothing to give back before any request";
  trimmer.noteActivity();
  EXPECT_FALSE(trimmer.tick()) << "requests still coming";
  trimmer.noteActivity();
  trimmer.noteActivity();
  EXPECT_FALSE(trimmer.tick()) << "requests still coming";
  EXPECT_TRUE(trimmer.tick()) << "a whole period without requests";
  EXPECT_FALSE(trimmer.tick());
  EXPECT_FALSE(trimmer.tick());
  EXPECT_EQ(trims, 1);
  trimmer.noteActivity();
  EXPECT_FALSE(trimmer.tick());
  EXPECT_TRUE(trimmer.tick());
  EXPECT_EQ(trims, 2);
}

}  // namespace
