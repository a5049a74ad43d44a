#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>

#include "rclcpp/rclcpp.hpp"
#include "test_support.hpp"

namespace
{

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int32_t kMaxSeconds = std::numeric_limits<int32_t>::max();

struct Stamp
{
  int64_t nanoseconds;
  int32_t sec;
  uint32_t nanosec;
};

TEST(Time, ConvertsToAndFromStampsWithTheNanosecondPartBelowOneSecond)
{
  const Stamp cases[] = {
    {0, 0, 0},
    {1, 0, 1},
    {999999999, 0, 999999999},
    {1000000000, 1, 0},
    {1700000000123456789, 1700000000, 123456789},
    {-1, -1, 999999999},
    {-1500000000, -2, 500000000},
  };
  for (const Stamp & c : cases) {
    SCOPED_TRACE(c.nanoseconds);
    const builtin_interfaces::msg::Time stamp = rclcpp::Time(c.nanoseconds, RCL_ROS_TIME);
    EXPECT_EQ(stamp.sec, c.sec);
    EXPECT_EQ(stamp.nanosec, c.nanosec);
    if (c.sec >= 0) {
      const rclcpp::Time back(stamp);
      EXPECT_EQ(back.nanoseconds(), c.nanoseconds);
      EXPECT_EQ(back.get_clock_type(), RCL_ROS_TIME);
      EXPECT_EQ(rclcpp::Time(c.sec, c.nanosec).nanoseconds(), c.nanoseconds);
    }

    const builtin_interfaces::msg::Duration span =
      rclcpp::Duration::from_nanoseconds(c.nanoseconds);
    EXPECT_EQ(span.sec, c.sec);
    EXPECT_EQ(span.nanosec, c.nanosec);
    EXPECT_EQ(rclcpp::Duration(span).nanoseconds(), c.nanoseconds);
  }

  // Beyond int32 seconds a stamp saturates instead of wrapping to a time decades away.
  const builtin_interfaces::msg::Time far = rclcpp::Time(kMax);
  EXPECT_EQ(far.sec, kMaxSeconds);
  EXPECT_EQ(far.nanosec, 999999999u);
  const builtin_interfaces::msg::Duration long_ago = rclcpp::Duration::from_nanoseconds(kMin);
  EXPECT_EQ(long_ago.sec, std::numeric_limits<int32_t>::min());
  EXPECT_EQ(long_ago.nanosec, 0u);
}

TEST(Time, RefusesNegativeSecondsAndMixedClocks)
{
  builtin_interfaces::msg::Time before_epoch;
  before_epoch.sec = -1;
  EXPECT_THROW(rclcpp::Time{before_epoch}, std::runtime_error);
  EXPECT_THROW(rclcpp::Time(-1, 0), std::runtime_error);
  rclcpp::Time assigned;
  EXPECT_THROW(assigned = before_epoch, std::runtime_error);

  const rclcpp::Time system(5, 0, RCL_SYSTEM_TIME);
  const rclcpp::Time steady(5, 0, RCL_STEADY_TIME);
  EXPECT_THROW((void)(system == steady), std::runtime_error);
  EXPECT_THROW((void)(system < steady), std::runtime_error);
  EXPECT_THROW((void)(system - steady), std::runtime_error);
  EXPECT_TRUE(system == rclcpp::Time(5000000000, RCL_SYSTEM_TIME));
}

TEST(Time, ArithmeticKeepsTheClockAndRefusesToWrap)
{
  const rclcpp::Time start(10, 250000000, RCL_STEADY_TIME);
  const rclcpp::Time later = start + rclcpp::Duration(1, 500000000);
  EXPECT_EQ(later.nanoseconds(), 11750000000);
  EXPECT_EQ(later.get_clock_type(), RCL_STEADY_TIME);
  EXPECT_EQ((later - start).nanoseconds(), 1500000000);
  EXPECT_EQ((later - rclcpp::Duration(std::chrono::milliseconds(750))).nanoseconds(), 11000000000);
  EXPECT_EQ((rclcpp::Duration(std::chrono::seconds(2)) + start).nanoseconds(), 12250000000);

  const rclcpp::Duration one(std::chrono::nanoseconds(1));
  EXPECT_THROW(rclcpp::Time(kMax) + one, std::overflow_error);
  EXPECT_THROW(rclcpp::Time(kMin) - one, std::underflow_error);
  EXPECT_THROW(rclcpp::Time(kMin) + rclcpp::Duration::from_nanoseconds(-1), std::underflow_error);
  EXPECT_THROW(rclcpp::Time(kMax) - rclcpp::Time(-1), std::overflow_error);
  EXPECT_THROW(rclcpp::Duration::from_nanoseconds(kMax) + one, std::overflow_error);
  EXPECT_THROW(-rclcpp::Duration::from_nanoseconds(kMin), std::overflow_error);
}

TEST(Duration, ConvertsFromSecondsAndScalesWithoutUndefinedResults)
{
  EXPECT_EQ(rclcpp::Duration::from_seconds(1.5).nanoseconds(), 1500000000);
  EXPECT_EQ(rclcpp::Duration::from_seconds(-0.25).nanoseconds(), -250000000);
  EXPECT_DOUBLE_EQ(rclcpp::Duration(std::chrono::milliseconds(10)).seconds(), 0.01);
  EXPECT_EQ(rclcpp::Duration(3, 0).to_chrono<std::chrono::milliseconds>().count(), 3000);
  EXPECT_EQ((rclcpp::Duration(2, 0) * 0.5).nanoseconds(), 1000000000);

  EXPECT_THROW(rclcpp::Duration::from_seconds(1e12), std::overflow_error);
  EXPECT_THROW(rclcpp::Duration::from_seconds(-1e12), std::underflow_error);
  EXPECT_THROW(rclcpp::Duration::from_seconds(std::nan("")), std::runtime_error);
  EXPECT_THROW(rclcpp::Duration(1, 0) * std::numeric_limits<double>::infinity(), std::runtime_error);
  EXPECT_THROW(rclcpp::Duration(1, 0) * 1e10, std::overflow_error);
}

int64_t system_now()
{
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
    std::chrono::system_clock::now().time_since_epoch()).count();
}

int64_t steady_now()
{
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
    std::chrono::steady_clock::now().time_since_epoch()).count();
}

TEST(Clock, ReadsTheClockOfItsType)
{
  struct Case
  {
    rcl_clock_type_t type;
    int64_t (*reference)();
  };
  const Case cases[] = {
    {RCL_SYSTEM_TIME, system_now}, {RCL_ROS_TIME, system_now}, {RCL_STEADY_TIME, steady_now},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    const rclcpp::Clock clock(c.type);
    const int64_t before = c.reference();
    const rclcpp::Time now = clock.now();
    const int64_t after = c.reference();
    EXPECT_EQ(now.get_clock_type(), c.type);
    EXPECT_LE(before, now.nanoseconds());
    EXPECT_LE(now.nanoseconds(), after);
    EXPECT_FALSE(clock.ros_time_is_active());
  }
  EXPECT_THROW(rclcpp::Clock{RCL_CLOCK_UNINITIALIZED}, std::invalid_argument);
}

TEST(Clock, ANodeStampsWithRosTime)
{
  rclcpp_test::use_private_domain();
  auto context = std::make_shared<rclcpp::Context>();
  const char * argv[] = {"test_time"};
  context->init(1, argv);
  rclcpp::NodeOptions options;
  options.context(context);
  auto node = std::make_shared<rclcpp::Node>("stamper", options);

  EXPECT_EQ(node->get_clock()->get_clock_type(), RCL_ROS_TIME);
  const int64_t before = system_now();
  const builtin_interfaces::msg::Time stamp = node->now();
  const int64_t after = system_now();
  const int64_t stamped = rclcpp::Time(stamp).nanoseconds();
  EXPECT_LE(before, stamped);
  EXPECT_LE(stamped, after);
  context->shutdown("test done");
}

}  // namespace
