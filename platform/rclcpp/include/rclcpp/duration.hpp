#ifndef RCLCPP__DURATION_HPP_
#define RCLCPP__DURATION_HPP_

#include <chrono>
#include <cstdint>

#include "builtin_interfaces/msg/duration.hpp"

namespace rclcpp
{

/// A signed span of time in nanoseconds. Arithmetic that leaves int64 nanoseconds throws
/// std::overflow_error or std::underflow_error rather than wrapping.
class Duration
{
public:
  Duration(int32_t seconds, uint32_t nanoseconds);
  explicit Duration(std::chrono::nanoseconds nanoseconds);
  template<class Rep, class Period>
  Duration(const std::chrono::duration<Rep, Period> & duration)  // NOLINT: implicit, as chrono
  : Duration(std::chrono::duration_cast<std::chrono::nanoseconds>(duration)) {}
  Duration(const builtin_interfaces::msg::Duration & duration_msg);  // NOLINT: implicit

  /// Whole seconds rounded down and a nanosecond part in [0, 1e9), also when negative.
  /// A span beyond what int32 seconds hold saturates at the nearest end.
  operator builtin_interfaces::msg::Duration() const;
  Duration & operator=(const builtin_interfaces::msg::Duration & duration_msg);

  bool operator==(const Duration & rhs) const {return nanoseconds_ == rhs.nanoseconds_;}
  bool operator!=(const Duration & rhs) const {return nanoseconds_ != rhs.nanoseconds_;}
  bool operator<(const Duration & rhs) const {return nanoseconds_ < rhs.nanoseconds_;}
  bool operator<=(const Duration & rhs) const {return nanoseconds_ <= rhs.nanoseconds_;}
  bool operator>(const Duration & rhs) const {return nanoseconds_ > rhs.nanoseconds_;}
  bool operator>=(const Duration & rhs) const {return nanoseconds_ >= rhs.nanoseconds_;}

  Duration operator+(const Duration & rhs) const;
  Duration & operator+=(const Duration & rhs);
  Duration operator-(const Duration & rhs) const;
  Duration & operator-=(const Duration & rhs);
  Duration operator-() const;
  /// Throws std::runtime_error for a non-finite scale.
  Duration operator*(double scale) const;
  Duration & operator*=(double scale);

  int64_t nanoseconds() const {return nanoseconds_;}
  double seconds() const {return static_cast<double>(nanoseconds_) * 1e-9;}

  template<class DurationT>
  DurationT to_chrono() const
  {
    return std::chrono::duration_cast<DurationT>(std::chrono::nanoseconds(nanoseconds_));
  }

  static Duration max();
  static Duration from_seconds(double seconds);
  static Duration from_nanoseconds(int64_t nanoseconds);

private:
  int64_t nanoseconds_ = 0;
};

}  // namespace rclcpp

#endif  // RCLCPP__DURATION_HPP_
