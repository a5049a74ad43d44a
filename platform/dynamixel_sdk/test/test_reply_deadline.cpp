// How the deadline of an exchange follows the replies a port really delivers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <limits>

#include "dynamixel_sdk_stand_in/reply_deadline.h"

using dynamixel::stand_in::ReplyDeadline;

namespace
{

// A read of two bytes at 1 Mbaud on a pseudo-terminal: 27 bytes on the wire, and the
// port's estimate for it.
constexpr double kWireMs = 0.27;
constexpr double kFormulaMs = kWireMs + 0.508 + 3.0 + 0.5;

// The allowance learnt from replies that took `excess_ms` beyond the wire time.
double allowanceMs(double excess_ms)
{
  return excess_ms * ReplyDeadline::kMarginFactor + ReplyDeadline::kMarginMs;
}

void feed(ReplyDeadline & deadline, size_t count, double excess_ms)
{
  for (size_t i = 0; i < count; ++i) {
    deadline.observeReply(kWireMs + excess_ms, kWireMs);
  }
}

}  // namespace

TEST(ReplyDeadline, StaysAtTheFormulaWhileRepliesAreQuick)
{
  ReplyDeadline deadline;
  EXPECT_DOUBLE_EQ(deadline.deadlineMs(kWireMs, kFormulaMs), kFormulaMs);
  feed(deadline, 1000, 0.4);
  EXPECT_DOUBLE_EQ(deadline.deadlineMs(kWireMs, kFormulaMs), kFormulaMs);
  // Nonsense measurements teach nothing.
  deadline.observeReply(std::numeric_limits<double>::quiet_NaN(), kWireMs);
  deadline.observeReply(std::numeric_limits<double>::infinity(), kWireMs);
  EXPECT_DOUBLE_EQ(deadline.deadlineMs(kWireMs, kFormulaMs), kFormulaMs);
}

TEST(ReplyDeadline, FollowsSlowHealthyRepliesBetweenTheFormulaAndTheMakersCeiling)
{
  struct Case
  {
    const char * what;
    double excess_ms;
    double formula_ms;
    double expected_ms;
  };
  const double ceiling = kWireMs + 34.0;
  const Case cases[] = {
    {"slow replies", 6.0, kFormulaMs, kWireMs + allowanceMs(6.0)},
    {"replies slower than the maker allows", 80.0, kFormulaMs, ceiling},
    // A formula above the ceiling (a configured latency) is kept as it is.
    {"formula above the ceiling", 80.0, 50.0, 50.0},
    {"formula above what was learnt", 6.0, 20.0, 20.0},
  };
  for (const Case & c : cases) {
    ReplyDeadline deadline;
    feed(deadline, 200, c.excess_ms);
    EXPECT_NEAR(deadline.deadlineMs(kWireMs, c.formula_ms), c.expected_ms, 1e-9) << c.what;
  }
}

TEST(ReplyDeadline, RareSlowRepliesAreIgnoredAndFrequentOnesCountAtOnceWhileInTheWindow)
{
  // Replies beyond the percentile that a full window may hold without moving it.
  const size_t rank = std::min(ReplyDeadline::kWindow - 1,
      static_cast<size_t>(ReplyDeadline::kPercentile * ReplyDeadline::kWindow));
  const size_t ignored = ReplyDeadline::kWindow - 1 - rank;
  ASSERT_GE(ignored, 1u) << "the slowest reply alone sets the deadline";
  ReplyDeadline deadline;
  feed(deadline, ReplyDeadline::kWindow, 0.5);
  // A hiccup, or a few, leave the deadline where quick replies put it...
  feed(deadline, ignored, 24.0);
  EXPECT_DOUBLE_EQ(deadline.deadlineMs(kWireMs, kFormulaMs), kFormulaMs);
  // ...one more is no longer rare, and counts at once.
  feed(deadline, 1, 10.0);
  EXPECT_NEAR(deadline.deadlineMs(kWireMs, kFormulaMs), kWireMs + allowanceMs(10.0), 1e-9);
  // Once they have left the window, the deadline is back at the formula.
  feed(deadline, ReplyDeadline::kWindow, 0.5);
  EXPECT_DOUBLE_EQ(deadline.deadlineMs(kWireMs, kFormulaMs), kFormulaMs);
}

TEST(ReplyDeadline, ALateReplyDoublesTheAllowanceForAWhile)
{
  ReplyDeadline deadline;
  const double excess_at_deadline = kFormulaMs - kWireMs;
  deadline.observeLateReply(excess_at_deadline);
  EXPECT_NEAR(deadline.deadlineMs(kWireMs, kFormulaMs), kWireMs + 2 * excess_at_deadline, 1e-9);
  // Late again at the longer deadline: longer still, up to the ceiling.
  for (int i = 0; i < 10; ++i) {
    deadline.observeLateReply(deadline.deadlineMs(kWireMs, kFormulaMs) - kWireMs);
  }
  EXPECT_NEAR(deadline.deadlineMs(kWireMs, kFormulaMs), kWireMs + 34.0, 1e-9);
  feed(deadline, ReplyDeadline::kLateFloorReplies - 1, 0.5);
  EXPECT_NEAR(deadline.deadlineMs(kWireMs, kFormulaMs), kWireMs + 34.0, 1e-9);
  feed(deadline, 1, 0.5);
  EXPECT_DOUBLE_EQ(deadline.deadlineMs(kWireMs, kFormulaMs), kFormulaMs);
}
