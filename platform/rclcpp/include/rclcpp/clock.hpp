#ifndef RCLCPP__CLOCK_HPP_
#define RCLCPP__CLOCK_HPP_

#include "rclcpp/macros.hpp"
#include "rclcpp/time.hpp"

namespace rclcpp
{

/// Reads one of the clocks a time point can belong to: system (wall) time, steady time
/// (monotonic, from an arbitrary epoch), or ROS time, which is system time here since no
/// simulated time source drives it.
class Clock
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS(Clock)

  /// Throws std::invalid_argument for RCL_CLOCK_UNINITIALIZED or a value that is no clock.
  explicit Clock(rcl_clock_type_t clock_type = RCL_SYSTEM_TIME);

  /// The current time of this clock, carrying this clock's type.
  Time now() const;
  rcl_clock_type_t get_clock_type() const {return clock_type_;}
  /// Whether simulated time drives this clock; never, on this platform.
  bool ros_time_is_active() const {return false;}

private:
  rcl_clock_type_t clock_type_;
};

}  // namespace rclcpp

#endif  // RCLCPP__CLOCK_HPP_
