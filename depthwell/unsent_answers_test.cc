#include "depthwell/unsent_answers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "depthwell/tests/admission_test_support.h"

namespace {

using namespace std::chrono_literals;

// The kernel as the test says: what each client took, and which connections were shut down.
class FakeConnections final : public TcpConnections {
 public:
  std::optional<std::map<PeerAddress, TcpState>> sample() override {
    if (!known) return std::nullopt;
    return states;
  }
  void shutDown(const PeerAddress& peer, const TcpState&) override { shut.push_back(peer); }

  bool known = true;
  std::map<PeerAddress, TcpState> states;
  std::vector<PeerAddress> shut;
};

class UnsentAnswersTest : public ::testing::Test {
 protected:
  // A call let in now whose answer of `bytes` was made at once, for a client at `peer`.
  std::uint64_t answer(std::size_t bytes, const PeerAddress& peer) {
    const std::uint64_t serial = ++serial_;
    EXPECT_TRUE(answers_.reserve(serial, bytes));
    answers_.made(serial, bytes, peer, [this, serial] { ended_.push_back(serial); });
    connections_.states.try_emplace(peer);
    return serial;
  }

  // Time passes in watch periods; `reader` takes bytes all along, the others nothing.
  void pass(std::chrono::milliseconds time, const std::vector<PeerAddress>& readers = {}) {
    for (auto left = time; left > 0ms; left -= UnsentAnswers::kWatchPeriod) {
      clock_.advance(UnsentAnswers::kWatchPeriod);
      for (const PeerAddress& reader : readers) connections_.states[reader].bytesAcked += 50000;
      answers_.watch();
    }
  }

  HandLeaseClock clock_;
  FakeConnections connections_;
  UnsentAnswers answers_{30, clock_, &connections_};
  std::uint64_t serial_ = 0;
  std::vector<std::uint64_t> ended_;
};

// Slow readers are never cut off, however long they take; answers whose clients took nothing
// for the stall time are, once room is wanted, the oldest first and only as many as needed.
TEST_F(UnsentAnswersTest, EndsOnlyAnswersWhoseClientsTookNothingForAWhile) {
  const auto stalledOld = answer(10, "10.0.0.1:1");
  const auto reader = answer(10, "10.0.0.2:1");
  const auto stalledNew = answer(10, "10.0.0.3:1");
  answers_.watch();
  EXPECT_FALSE(answers_.reserve(99, 10)) << "over the budget";
  pass(UnsentAnswers::kStallTime - 250ms, {"10.0.0.2:1"});
  EXPECT_FALSE(answers_.reserve(99, 10));
  EXPECT_EQ(ended_, std::vector<std::uint64_t>{}) << "ended before its stall time";

  pass(10s, {"10.0.0.2:1"});
  EXPECT_FALSE(answers_.reserve(99, 10)) << "let in before the ended call freed its memory";
  EXPECT_EQ(ended_, std::vector<std::uint64_t>{stalledOld});
  EXPECT_FALSE(answers_.reserve(99, 10));
  EXPECT_EQ(ended_, std::vector<std::uint64_t>{stalledOld}) << "ended more than needed";
  EXPECT_EQ(answers_.heldBytes(), 30u) << "an ended answer counts until its call ends";

  EXPECT_TRUE(answers_.remove(stalledOld));
  EXPECT_EQ(answers_.heldBytes(), 20u);
  EXPECT_TRUE(answers_.reserve(99, 10));
  EXPECT_FALSE(answers_.reserve(100, 20));
  EXPECT_EQ(ended_, (std::vector<std::uint64_t>{stalledOld, stalledNew}))
      << "the reader at 10.0.0.2 was ended";
  answers_.remove(reader);
}

// Bytes that wait in the kernel for a client that takes none cannot be taken back by ending
// the call: its connection is shut down. A client that grants no window holds nothing there.
TEST_F(UnsentAnswersTest, ShutsDownTheConnectionsOfFrozenClientsOnly) {
  answer(10, "10.0.0.1:1");
  connections_.states["10.0.0.1:1"].holdsData = true;
  answer(10, "10.0.0.2:1");
  answer(10, "10.0.0.3:1");
  answers_.watch();
  pass(UnsentAnswers::kStallTime);
  EXPECT_FALSE(answers_.reserve(99, 25));
  EXPECT_EQ(ended_, (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(connections_.shut, std::vector<PeerAddress>{"10.0.0.1:1"});
}

// Where the kernel cannot be asked, an answer counts as stalled once its stall time has passed.
TEST_F(UnsentAnswersTest, WithoutTheKernelAnAnswerStallsAfterItsStallTime) {
  connections_.known = false;
  answer(20, "10.0.0.1:1");
  answers_.watch();
  pass(UnsentAnswers::kStallTime - 250ms, {"10.0.0.1:1"});
  EXPECT_FALSE(answers_.reserve(99, 20));
  EXPECT_EQ(ended_, std::vector<std::uint64_t>{});
  pass(250ms, {"10.0.0.1:1"});
  EXPECT_FALSE(answers_.reserve(99, 20));
  EXPECT_EQ(ended_, std::vector<std::uint64_t>{1});
  EXPECT_TRUE(connections_.shut.empty());
}

// What a client took to receive its latest answers is what the too-late rule adds for it;
// answers ended by the server say nothing of it, and it is forgotten after a while.
TEST_F(UnsentAnswersTest, RemembersHowLongEachClientTookToReceiveItsAnswers) {
  const auto slow = answer(5, "10.0.0.1:1");
  const auto fast = answer(5, "10.0.0.2:1");
  pass(250ms);
  answers_.remove(fast);
  pass(1750ms);
  answers_.remove(slow);
  EXPECT_EQ(answers_.recentSendTime("10.0.0.1:1"), 2s);
  EXPECT_EQ(answers_.recentSendTime("10.0.0.2:1"), 250ms);
  EXPECT_EQ(answers_.recentSendTime("10.0.0.3:1"), 0s) << "a client never seen";

  const auto again = answer(5, "10.0.0.1:1");
  pass(500ms);
  answers_.remove(again);
  EXPECT_EQ(answers_.recentSendTime("10.0.0.1:1"), 2s) << "the longest of the latest";

  const auto stalled = answer(30, "10.0.0.2:1");
  answers_.watch();
  pass(UnsentAnswers::kStallTime);
  EXPECT_FALSE(answers_.reserve(99, 1));
  ASSERT_EQ(ended_, std::vector<std::uint64_t>{stalled});
  answers_.remove(stalled);
  EXPECT_EQ(answers_.recentSendTime("10.0.0.2:1"), 250ms) << "an ended answer counted";

  pass(UnsentAnswers::kSendTimeMemory);
  EXPECT_EQ(answers_.recentSendTime("10.0.0.1:1"), 0s) << "never forgotten";
}

TEST_F(UnsentAnswersTest, AnAnswerLargerThanTheBudgetPassesAloneAndCountsAsMade) {
  EXPECT_TRUE(answers_.reserve(1, 50));
  EXPECT_FALSE(answers_.reserve(2, 1));
  EXPECT_TRUE(answers_.made(1, 20, std::nullopt, [] {})) << "made smaller than reserved";
  EXPECT_EQ(answers_.heldBytes(), 20u);
  EXPECT_TRUE(answers_.reserve(2, 10));
  EXPECT_TRUE(answers_.remove(1));
  EXPECT_TRUE(answers_.remove(2)) << "a reservation is freed when its call ends";
  EXPECT_FALSE(answers_.remove(2));
  EXPECT_EQ(answers_.heldBytes(), 0u);
}

}  // namespace
