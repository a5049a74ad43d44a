#ifndef RCLCPP__TIME_HPP_
#define RCLCPP__TIME_HPP_

#include <cstdint>

#include "builtin_interfaces/msg/time.hpp"
#include "rclcpp/duration.hpp"

/// Which clock a time point belongs to, with the values ROS 2 gives them. ROS time reads
/// the system clock as long as no simulated time drives it.
enum rcl_clock_type_t
{
  RCL_CLOCK_UNINITIALIZED = 0,
  RCL_ROS_TIME,
  RCL_SYSTEM_TIME,
  RCL_STEADY_TIME
};

namespace rclcpp
{

/// A point in time, in nanoseconds since the epoch of its clock. Time points of different
/// clocks cannot be compared or subtracted: that throws std::runtime_error. Arithmetic that
/// leaves int64 nanoseconds throws std::overflow_error or std::underflow_error.
class Time
{
public:
  /// Throws std::runtime_error for negative seconds.
  Time(int32_t seconds, uint32_t nanoseconds, rcl_clock_type_t clock_type = RCL_SYSTEM_TIME);
  explicit Time(int64_t nanoseconds = 0, rcl_clock_type_t clock_type = RCL_SYSTEM_TIME);
  /// Throws std::runtime_error for negative seconds.
  Time(  // NOLINT: implicit, as on ROS 2
    const builtin_interfaces::msg::Time & time_msg, rcl_clock_type_t clock_type = RCL_ROS_TIME);

  /// Whole seconds and a nanosecond part in [0, 1e9), as a message stamp carries them.
  operator builtin_interfaces::msg::Time() const;
  /// Takes the message's value on the ROS clock. Throws std::runtime_error for negative
  /// seconds.
  Time & operator=(const builtin_interfaces::msg::Time & time_msg);

  bool operator==(const Time & rhs) const;
  bool operator!=(const Time & rhs) const;
  bool operator<(const Time & rhs) const;
  bool operator<=(const Time & rhs) const;
  bool operator>(const Time & rhs) const;
  bool operator>=(const Time & rhs) const;

  Time operator+(const Duration & rhs) const;
  Time & operator+=(const Duration & rhs);
  Duration operator-(const Time & rhs) const;
  Time operator-(const Duration & rhs) const;
  Time & operator-=(const Duration & rhs);

  int64_t nanoseconds() const {return nanoseconds_;}
  double seconds() const {return static_cast<double>(nanoseconds_) * 1e-9;}
  rcl_clock_type_t get_clock_type() const {return clock_type_;}

  static Time max(rcl_clock_type_t clock_type = RCL_SYSTEM_TIME);

private:
  int64_t nanoseconds_ = 0;
  rcl_clock_type_t clock_type_ = RCL_SYSTEM_TIME;
};

Time operator+(const Duration & lhs, const Time & rhs);

}  // namespace rclcpp

#endif  // RCLCPP__TIME_HPP_
