#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

#include "rclcpp/detail/duration.hpp"
#include "rclcpp/detail/schedule.hpp"
#include "rclcpp/rate.hpp"
#include "rclcpp/utilities.hpp"

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

TEST(TimerSchedule, KeepsPhaseAndSkipsMissedCalls)
{
  struct Case
  {
    int64_t scheduled;
    int64_t now;
    int64_t expected;
  };
  // Period 10; the timer was due at `scheduled` and runs at `now`.
  const std::vector<Case> cases = {
    {10, 10, 20},   // on time
    {10, 15, 20},   // a little late: the phase is kept, no drift
    {10, 20, 20},   // late by exactly one period: the next slot is due at once
    {10, 21, 30},   // slot 20 is missed and skipped
    {10, 50, 50},
    {10, 51, 60},   // several slots missed: jumps in whole periods
    {0, 1000003, 1000010},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(std::to_string(c.scheduled) + " at " + std::to_string(c.now));
    EXPECT_EQ(
      rclcpp::detail::next_timer_call(nanoseconds(c.scheduled), nanoseconds(10), nanoseconds(c.now)),
      nanoseconds(c.expected));
  }
  // A zero period is due again at once.
  EXPECT_EQ(
    rclcpp::detail::next_timer_call(nanoseconds(5), nanoseconds(0), nanoseconds(9)),
    nanoseconds(9));
}

TEST(RateSchedule, SleepsToTheEndOfEachCycle)
{
  struct Case
  {
    int64_t last;
    int64_t now;
    int64_t sleep;
    int64_t next_last;
  };
  // Period 100.
  const std::vector<Case> cases = {
    {0, 0, 100, 100},
    {0, 30, 70, 100},
    {0, 100, 0, 100},      // the cycle is just over: no sleep, phase kept
    {0, 150, -50, 100},    // less than a cycle missed: the next cycle is shortened
    {0, 250, -150, 250},   // a whole cycle missed: the schedule restarts now
    {1000, 500, 100, 600},  // the clock went backwards: one period from now
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(std::to_string(c.last) + " at " + std::to_string(c.now));
    const auto step = rclcpp::detail::next_rate_step(
      nanoseconds(c.last), nanoseconds(100), nanoseconds(c.now));
    EXPECT_EQ(step.sleep_time, nanoseconds(c.sleep));
    EXPECT_EQ(step.next_last, nanoseconds(c.next_last));
  }
}

// A clock that only moves when the test says so.
struct ManualClock
{
  using duration = nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<ManualClock>;
  static constexpr bool is_steady = false;
  static time_point now() {return time_point(current);}
  static nanoseconds current;
};
nanoseconds ManualClock::current{0};

TEST(Rate, ReportsMissedCyclesAndRestartsAfterLongStalls)
{
  ManualClock::current = milliseconds(0);
  rclcpp::GenericRate<ManualClock> rate(milliseconds(100));
  EXPECT_EQ(rate.period(), milliseconds(100));
  EXPECT_FALSE(rate.is_steady());

  // Stalled for two and a half cycles: no sleep, and the schedule restarts at 250 ms.
  ManualClock::current = milliseconds(250);
  EXPECT_FALSE(rate.sleep());
  ManualClock::current = milliseconds(350);
  EXPECT_FALSE(rate.sleep());  // exactly one period after the restart
  // Within the cycle that ends at 450 ms; once shut down, the sleep is cut short but still
  // counts as a sleep.
  const char * argv[] = {"test_schedule"};
  rclcpp::init(1, argv, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
  rclcpp::shutdown();
  ManualClock::current = milliseconds(400);
  EXPECT_TRUE(rate.sleep());
  // reset() measures the next cycle from now.
  ManualClock::current = milliseconds(1000);
  rate.reset();
  ManualClock::current = milliseconds(1100);
  EXPECT_FALSE(rate.sleep());
}

TEST(Rate, RefusesRatesThatAreNotPositive)
{
  for (double bad : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity() * 0.0,
      1e-12})
  {
    EXPECT_THROW(rclcpp::Rate{bad}, std::invalid_argument) << bad;
  }
  EXPECT_THROW(rclcpp::WallRate(nanoseconds(0)), std::invalid_argument);
  EXPECT_EQ(rclcpp::Rate(4.0).period(), milliseconds(250));
  EXPECT_TRUE(rclcpp::WallRate(1.0).is_steady());
}

TEST(TimeoutConversion, SaturatesInsteadOfOverflowing)
{
  using rclcpp::detail::saturated_nanoseconds;
  const double infinity = std::numeric_limits<double>::infinity();
  EXPECT_EQ(saturated_nanoseconds(milliseconds(30)), nanoseconds(30000000));
  EXPECT_EQ(saturated_nanoseconds(milliseconds(-1)), nanoseconds(-1000000));
  EXPECT_EQ(saturated_nanoseconds(nanoseconds::max()), nanoseconds::max());
  EXPECT_EQ(saturated_nanoseconds(nanoseconds::min()), nanoseconds::min());
  EXPECT_EQ(saturated_nanoseconds(nanoseconds(9223372036854775806)), nanoseconds(9223372036854775806));
  EXPECT_EQ(saturated_nanoseconds(std::chrono::seconds::max()), nanoseconds::max());
  EXPECT_EQ(saturated_nanoseconds(std::chrono::hours::min()), nanoseconds::min());
  EXPECT_EQ(saturated_nanoseconds(std::chrono::duration<double>(1.5)), nanoseconds(1500000000));
  EXPECT_EQ(saturated_nanoseconds(std::chrono::duration<double>(infinity)), nanoseconds::max());
  EXPECT_EQ(saturated_nanoseconds(std::chrono::duration<double>(-infinity)), nanoseconds::min());
  EXPECT_EQ(saturated_nanoseconds(std::chrono::duration<double>(std::nan(""))), nanoseconds::zero());

  using rclcpp::detail::deadline_after;
  const auto now = std::chrono::steady_clock::now();
  EXPECT_EQ(deadline_after(now, milliseconds(5)), now + milliseconds(5));
  EXPECT_EQ(deadline_after(now, nanoseconds::max()), std::chrono::steady_clock::time_point::max());
}
