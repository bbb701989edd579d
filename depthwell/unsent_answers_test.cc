#include "depthwell/unsent_answers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "depthwell/tests/admission_test_support.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kLease = 2s;

class UnsentAnswersTest : public ::testing::Test {
 protected:
  // The answer of a call let in now, holding `bytes`.
  AdmissionLimit::Ticket add(std::size_t bytes) {
    const AdmissionLimit::Ticket ticket{++serial_, clock_.now() + kLease};
    answers_.add(ticket, bytes, [this, serial = ticket.serial] { ended_.push_back(serial); });
    return ticket;
  }

  HandLeaseClock clock_;
  UnsentAnswers answers_{25, clock_};
  std::uint64_t serial_ = 0;
  std::vector<std::uint64_t> ended_;
};

// Past the budget, the oldest answers past their lease are ended, only as many as it takes;
// answers within their lease never are, and an answer being ended counts as going.
TEST_F(UnsentAnswersTest, EndsTheOldestAnswersPastTheirLeaseOnlyWhenTheRoomIsNeeded) {
  const auto first = add(10);
  const auto second = add(10);
  add(10);
  EXPECT_EQ(ended_, std::vector<std::uint64_t>{}) << "within their lease, over the budget";
  EXPECT_EQ(answers_.heldBytes(), 30u);

  clock_.advance(kLease);
  add(10);
  EXPECT_EQ(ended_, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(answers_.heldBytes(), 40u) << "held until their calls end";
  add(5);
  EXPECT_EQ(ended_, (std::vector<std::uint64_t>{1, 2})) << "fits beside the two going";

  answers_.remove(first);
  answers_.remove(second);
  EXPECT_EQ(answers_.heldBytes(), 25u);
  add(1);
  EXPECT_EQ(ended_, (std::vector<std::uint64_t>{1, 2, 3}));
}

TEST_F(UnsentAnswersTest, ARemovedAnswerIsNeverEnded) {
  const auto only = add(20);
  clock_.advance(kLease);
  answers_.remove(only);
  add(20);
  add(20);
  EXPECT_EQ(ended_, std::vector<std::uint64_t>{});
  EXPECT_EQ(answers_.heldBytes(), 40u);
}

}  // namespace
