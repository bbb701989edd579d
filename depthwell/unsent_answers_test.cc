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
  void reset(const PeerAddress& peer, const TcpState&) override { shut.push_back(peer); }

  bool known = true;
  std::map<PeerAddress, TcpState> states;
  std::vector<PeerAddress> shut;
};

// Answers of a few MB, as images are: how long one may take at the floor matters.
constexpr std::size_t MB = std::size_t{1} << 20;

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

  // Time passes in watch periods; each of `rates` takes that many bytes a second, the others
  // nothing.
  void passAt(std::chrono::milliseconds time,
              const std::vector<std::pair<PeerAddress, std::uint64_t>>& rates) {
    for (auto left = time; left > 0ms; left -= UnsentAnswers::kWatchPeriod) {
      clock_.advance(UnsentAnswers::kWatchPeriod);
      for (const auto& [peer, rate] : rates)
        connections_.states[peer].bytesAcked += rate * UnsentAnswers::kWatchPeriod.count() / 1000;
      answers_.watch();
    }
  }
  // `readers` take 200 KB/s.
  void pass(std::chrono::milliseconds time, const std::vector<PeerAddress>& readers = {}) {
    std::vector<std::pair<PeerAddress, std::uint64_t>> rates;
    for (const PeerAddress& reader : readers) rates.emplace_back(reader, 200 * 1024);
    passAt(time, rates);
  }

  HandLeaseClock clock_;
  FakeConnections connections_;
  UnsentAnswers answers_{30 * MB, clock_, &connections_};
  std::uint64_t serial_ = 0;
  std::vector<std::uint64_t> ended_;
};

// Slow readers are never cut off, however long they take; answers whose clients took nothing
// for the stall time are, once room is wanted, the oldest first and only as many as needed.
TEST_F(UnsentAnswersTest, EndsOnlyAnswersWhoseClientsTookNothingForAWhile) {
  const auto stalledOld = answer(10 * MB, "10.0.0.1:1");
  const auto reader = answer(10 * MB, "10.0.0.2:1");
  const auto stalledNew = answer(10 * MB, "10.0.0.3:1");
  answers_.watch();
  EXPECT_FALSE(answers_.reserve(99, 10 * MB)) << "over the budget";
  pass(UnsentAnswers::kStallTime - 250ms, {"10.0.0.2:1"});
  EXPECT_FALSE(answers_.reserve(99, 10 * MB));
  EXPECT_EQ(ended_, std::vector<std::uint64_t>{}) << "ended before its stall time";

  pass(10s, {"10.0.0.2:1"});
  EXPECT_FALSE(answers_.reserve(99, 10 * MB)) << "let in before the ended call freed its memory";
  EXPECT_EQ(ended_, std::vector<std::uint64_t>{stalledOld});
  EXPECT_FALSE(answers_.reserve(99, 10 * MB));
  EXPECT_EQ(ended_, std::vector<std::uint64_t>{stalledOld}) << "ended more than needed";
  EXPECT_EQ(answers_.heldBytes(), 30 * MB) << "an ended answer counts until its call ends";

  EXPECT_TRUE(answers_.remove(stalledOld));
  EXPECT_EQ(answers_.heldBytes(), 20 * MB);
  EXPECT_TRUE(answers_.reserve(99, 10 * MB));
  EXPECT_FALSE(answers_.reserve(100, 20 * MB));
  EXPECT_EQ(ended_, (std::vector<std::uint64_t>{stalledOld, stalledNew}))
      << "the reader at 10.0.0.2 was ended";
  answers_.remove(reader);
}

// A client that takes its answer at the floor or faster is never ended, however long the
// answer takes; a slower one, down to a trickle that still acknowledges a little, may be once
// room is wanted.
struct RateCase {
  const char* name;
  std::uint64_t bytesPerSecond;
  bool ended;
};

class ClientRates : public UnsentAnswersTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(ClientRates, OnlyClientsBelowTheFloorAreEnded) {
  const PeerAddress client = "10.0.0.1:1";
  answer(4 * MB, client);
  answers_.watch();
  passAt(30s, {{client, GetParam().bytesPerSecond}});
  EXPECT_FALSE(answers_.reserve(99, 30 * MB));
  EXPECT_EQ(ended_.size(), GetParam().ended ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, ClientRates,
    ::testing::Values(RateCase{"nothing", 0, true}, RateCase{"trickle_2KBps", 2 * 1024, true},
                      RateCase{"half_the_floor", UnsentAnswers::kFloorRate / 2, true},
                      RateCase{"at_the_floor", UnsentAnswers::kFloorRate, false},
                      RateCase{"thin_link_500KBps", 500 * 1024, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A link's buffers take a burst of an answer at first and then pass nothing until they have
// drained: a client at the floor behind them is never taken for one that stopped or trickles,
// though room is wanted all along.
TEST_F(UnsentAnswersTest, AReaderAtTheFloorBehindABufferedLinkIsKept) {
  const PeerAddress client = "10.0.0.1:1";
  answer(4 * MB, client);
  answers_.watch();
  connections_.states[client].bytesAcked += 160 * 1024;
  for (auto time = 0ms; time < 60s; time += UnsentAnswers::kWatchPeriod) {
    clock_.advance(UnsentAnswers::kWatchPeriod);
    if (time >= 2500ms)
      connections_.states[client].bytesAcked +=
          UnsentAnswers::kFloorRate * UnsentAnswers::kWatchPeriod.count() / 1000;
    answers_.watch();
    EXPECT_FALSE(answers_.reserve(99, 30 * MB));
  }
  EXPECT_EQ(ended_, std::vector<std::uint64_t>{}) << "a reader at the floor was ended";
}

// The streams of one connection share what it takes: a stream that reads keeps an unread one
// alive no longer than the unread answer would take at two thirds of the floor, and the
// connection, which still moves, is not reset for it.
TEST_F(UnsentAnswersTest, AnotherStreamOfTheConnectionKeepsNoUnreadAnswerAlive) {
  const PeerAddress shared = "10.0.0.1:1";
  const auto unread = answer(4 * MB, shared);
  connections_.states[shared].holdsData = true;
  answers_.watch();
  passAt(90s, {{shared, MB}});
  const auto reading = answer(4 * MB, shared);
  // 4 MB at 128 KB per 3 s take 96 s; with the stall time, 99 s.
  passAt(8s, {{shared, MB}});
  EXPECT_FALSE(answers_.reserve(99, 25 * MB));
  EXPECT_EQ(ended_, std::vector<std::uint64_t>{}) << "ended before the floor allows";
  passAt(1s, {{shared, MB}});
  EXPECT_FALSE(answers_.reserve(99, 25 * MB));
  EXPECT_EQ(ended_, std::vector<std::uint64_t>{unread});
  EXPECT_FALSE(answers_.reserve(100, 30 * MB));
  EXPECT_EQ(ended_, std::vector<std::uint64_t>{unread}) << "the reading stream was ended";
  EXPECT_TRUE(connections_.shut.empty()) << "a connection that moves was reset";
  answers_.remove(reading);
}

// Bytes that wait in the kernel for a client that takes none cannot be taken back by ending
// the call: its connection is reset. A client that grants no window holds nothing there.
TEST_F(UnsentAnswersTest, ResetsTheConnectionsOfFrozenClientsOnly) {
  answer(10 * MB, "10.0.0.1:1");
  connections_.states["10.0.0.1:1"].holdsData = true;
  answer(10 * MB, "10.0.0.2:1");
  answer(10 * MB, "10.0.0.3:1");
  answers_.watch();
  pass(UnsentAnswers::kStallTime);
  EXPECT_FALSE(answers_.reserve(99, 25 * MB));
  EXPECT_EQ(ended_, (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(connections_.shut, std::vector<PeerAddress>{"10.0.0.1:1"});
}

// Where the kernel cannot be asked, an answer counts as stalled once its stall time has passed.
TEST_F(UnsentAnswersTest, WithoutTheKernelAnAnswerStallsAfterItsStallTime) {
  connections_.known = false;
  answer(20 * MB, "10.0.0.1:1");
  answers_.watch();
  pass(UnsentAnswers::kStallTime - 250ms, {"10.0.0.1:1"});
  EXPECT_FALSE(answers_.reserve(99, 20 * MB));
  EXPECT_EQ(ended_, std::vector<std::uint64_t>{});
  pass(250ms, {"10.0.0.1:1"});
  EXPECT_FALSE(answers_.reserve(99, 20 * MB));
  EXPECT_EQ(ended_, std::vector<std::uint64_t>{1});
  EXPECT_TRUE(connections_.shut.empty());
}

// What a client took to receive its latest answers is what the too-late rule adds for it;
// answers ended by the server say nothing of it, and it is forgotten after a while.
TEST_F(UnsentAnswersTest, RemembersHowLongEachClientTookToReceiveItsAnswers) {
  const auto slow = answer(5 * MB, "10.0.0.1:1");
  const auto fast = answer(5 * MB, "10.0.0.2:1");
  pass(250ms);
  answers_.remove(fast);
  pass(1750ms);
  answers_.remove(slow);
  EXPECT_EQ(answers_.recentSendTime("10.0.0.1:1"), 2s);
  EXPECT_EQ(answers_.recentSendTime("10.0.0.2:1"), 250ms);
  EXPECT_EQ(answers_.recentSendTime("10.0.0.3:1"), 0s) << "a client never seen";

  const auto again = answer(5 * MB, "10.0.0.1:1");
  pass(500ms);
  answers_.remove(again);
  EXPECT_EQ(answers_.recentSendTime("10.0.0.1:1"), 2s) << "the longest of the latest";

  const auto stalled = answer(30 * MB, "10.0.0.2:1");
  answers_.watch();
  pass(UnsentAnswers::kStallTime);
  EXPECT_FALSE(answers_.reserve(99, 1 * MB));
  ASSERT_EQ(ended_, std::vector<std::uint64_t>{stalled});
  answers_.remove(stalled);
  EXPECT_EQ(answers_.recentSendTime("10.0.0.2:1"), 250ms) << "an ended answer counted";

  pass(UnsentAnswers::kSendTimeMemory);
  EXPECT_EQ(answers_.recentSendTime("10.0.0.1:1"), 0s) << "never forgotten";
}

TEST_F(UnsentAnswersTest, AnAnswerLargerThanTheBudgetPassesAloneAndCountsAsMade) {
  EXPECT_TRUE(answers_.reserve(1, 50 * MB));
  EXPECT_FALSE(answers_.reserve(2, 1 * MB));
  EXPECT_TRUE(answers_.made(1, 20 * MB, std::nullopt, [] {})) << "made smaller than reserved";
  EXPECT_EQ(answers_.heldBytes(), 20 * MB);
  EXPECT_TRUE(answers_.reserve(2, 10 * MB));
  EXPECT_TRUE(answers_.remove(1));
  EXPECT_TRUE(answers_.remove(2)) << "a reservation is freed when its call ends";
  EXPECT_FALSE(answers_.remove(2));
  EXPECT_EQ(answers_.heldBytes(), 0u);
}

}  // namespace
