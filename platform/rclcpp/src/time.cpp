#include "rclcpp/time.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "rclcpp/duration.hpp"

namespace rclcpp
{

namespace
{

constexpr int64_t kNanosecondsPerSecond = 1000000000;

int64_t checked_sum(int64_t lhs, int64_t rhs, const char * what)
{
  int64_t sum = 0;
  if (__builtin_add_overflow(lhs, rhs, &sum)) {
    if (rhs > 0) {
      throw std::overflow_error(std::string(what) + " leads to int64_t overflow");
    }
    throw std::underflow_error(std::string(what) + " leads to int64_t underflow");
  }
  return sum;
}

int64_t checked_difference(int64_t lhs, int64_t rhs, const char * what)
{
  int64_t difference = 0;
  if (__builtin_sub_overflow(lhs, rhs, &difference)) {
    if (rhs < 0) {
      throw std::overflow_error(std::string(what) + " leads to int64_t overflow");
    }
    throw std::underflow_error(std::string(what) + " leads to int64_t underflow");
  }
  return difference;
}

// Seconds rounded towards minus infinity and the non-negative rest, saturated at the ends
// of int32 seconds so that a far time point never wraps into a wrong one.
template<typename MessageT>
MessageT to_seconds_and_nanoseconds(int64_t nanoseconds)
{
  int64_t seconds = nanoseconds / kNanosecondsPerSecond;
  int64_t rest = nanoseconds % kNanosecondsPerSecond;
  if (rest < 0) {
    rest += kNanosecondsPerSecond;
    --seconds;
  }
  MessageT message;
  if (seconds > std::numeric_limits<int32_t>::max()) {
    message.sec = std::numeric_limits<int32_t>::max();
    message.nanosec = kNanosecondsPerSecond - 1;
  } else if (seconds < std::numeric_limits<int32_t>::min()) {
    message.sec = std::numeric_limits<int32_t>::min();
    message.nanosec = 0;
  } else {
    message.sec = static_cast<int32_t>(seconds);
    message.nanosec = static_cast<uint32_t>(rest);
  }
  return message;
}

// int32 seconds and uint32 nanoseconds always fit in int64 nanoseconds.
int64_t from_seconds_and_nanoseconds(int32_t seconds, uint32_t nanoseconds)
{
  return static_cast<int64_t>(seconds) * kNanosecondsPerSecond + static_cast<int64_t>(nanoseconds);
}

void check_not_negative(int32_t seconds)
{
  if (seconds < 0) {
    throw std::runtime_error("cannot store a negative time point in rclcpp::Time");
  }
}

void check_same_clock(const Time & lhs, const Time & rhs, const char * what)
{
  if (lhs.get_clock_type() != rhs.get_clock_type()) {
    throw std::runtime_error(std::string("can't ") + what + " times with different time sources");
  }
}

int64_t nanoseconds_of(double seconds_or_scaled, const char * what)
{
  if (!std::isfinite(seconds_or_scaled)) {
    throw std::runtime_error(std::string("abnormal ") + what + " in rclcpp::Duration");
  }
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  constexpr double limit = 9223372036854775808.0;
  if (seconds_or_scaled >= limit) {
    throw std::overflow_error(std::string(what) + " leads to int64_t overflow");
  }
  if (seconds_or_scaled < -limit) {
    throw std::underflow_error(std::string(what) + " leads to int64_t underflow");
  }
  return static_cast<int64_t>(seconds_or_scaled);
}

}  // namespace

// ---- Duration ----------------------------------------------------------------------------

Duration::Duration(int32_t seconds, uint32_t nanoseconds)
: nanoseconds_(from_seconds_and_nanoseconds(seconds, nanoseconds)) {}

Duration::Duration(std::chrono::nanoseconds nanoseconds)
: nanoseconds_(nanoseconds.count()) {}

Duration::Duration(const builtin_interfaces::msg::Duration & duration_msg)
: nanoseconds_(from_seconds_and_nanoseconds(duration_msg.sec, duration_msg.nanosec)) {}

Duration::operator builtin_interfaces::msg::Duration() const
{
  return to_seconds_and_nanoseconds<builtin_interfaces::msg::Duration>(nanoseconds_);
}

Duration & Duration::operator=(const builtin_interfaces::msg::Duration & duration_msg)
{
  nanoseconds_ = from_seconds_and_nanoseconds(duration_msg.sec, duration_msg.nanosec);
  return *this;
}

Duration Duration::operator+(const Duration & rhs) const
{
  return from_nanoseconds(checked_sum(nanoseconds_, rhs.nanoseconds_, "addition"));
}

Duration & Duration::operator+=(const Duration & rhs)
{
  return *this = *this + rhs;
}

Duration Duration::operator-(const Duration & rhs) const
{
  return from_nanoseconds(checked_difference(nanoseconds_, rhs.nanoseconds_, "subtraction"));
}

Duration & Duration::operator-=(const Duration & rhs)
{
  return *this = *this - rhs;
}

Duration Duration::operator-() const
{
  return from_nanoseconds(checked_difference(0, nanoseconds_, "negation"));
}

Duration Duration::operator*(double scale) const
{
  if (!std::isfinite(scale)) {
    throw std::runtime_error("abnormal scale in rclcpp::Duration");
  }
  return from_nanoseconds(nanoseconds_of(static_cast<double>(nanoseconds_) * scale, "scaling"));
}

Duration & Duration::operator*=(double scale)
{
  return *this = *this * scale;
}

Duration Duration::max()
{
  return Duration(std::numeric_limits<int32_t>::max(), kNanosecondsPerSecond - 1);
}

Duration Duration::from_seconds(double seconds)
{
  return from_nanoseconds(nanoseconds_of(seconds * 1e9, "conversion"));
}

Duration Duration::from_nanoseconds(int64_t nanoseconds)
{
  return Duration(std::chrono::nanoseconds(nanoseconds));
}

// ---- Time --------------------------------------------------------------------------------

Time::Time(int32_t seconds, uint32_t nanoseconds, rcl_clock_type_t clock_type)
: clock_type_(clock_type)
{
  check_not_negative(seconds);
  nanoseconds_ = from_seconds_and_nanoseconds(seconds, nanoseconds);
}

Time::Time(int64_t nanoseconds, rcl_clock_type_t clock_type)
: nanoseconds_(nanoseconds), clock_type_(clock_type) {}

Time::Time(const builtin_interfaces::msg::Time & time_msg, rcl_clock_type_t clock_type)
: clock_type_(clock_type)
{
  check_not_negative(time_msg.sec);
  nanoseconds_ = from_seconds_and_nanoseconds(time_msg.sec, time_msg.nanosec);
}

Time::operator builtin_interfaces::msg::Time() const
{
  return to_seconds_and_nanoseconds<builtin_interfaces::msg::Time>(nanoseconds_);
}

Time & Time::operator=(const builtin_interfaces::msg::Time & time_msg)
{
  *this = Time(time_msg, RCL_ROS_TIME);
  return *this;
}

bool Time::operator==(const Time & rhs) const
{
  check_same_clock(*this, rhs, "compare");
  return nanoseconds_ == rhs.nanoseconds_;
}

bool Time::operator!=(const Time & rhs) const
{
  return !(*this == rhs);
}

bool Time::operator<(const Time & rhs) const
{
  check_same_clock(*this, rhs, "compare");
  return nanoseconds_ < rhs.nanoseconds_;
}

bool Time::operator<=(const Time & rhs) const
{
  check_same_clock(*this, rhs, "compare");
  return nanoseconds_ <= rhs.nanoseconds_;
}

bool Time::operator>(const Time & rhs) const
{
  return rhs < *this;
}

bool Time::operator>=(const Time & rhs) const
{
  return rhs <= *this;
}

Time Time::operator+(const Duration & rhs) const
{
  return Time(checked_sum(nanoseconds_, rhs.nanoseconds(), "addition"), clock_type_);
}

Time & Time::operator+=(const Duration & rhs)
{
  return *this = *this + rhs;
}

Duration Time::operator-(const Time & rhs) const
{
  check_same_clock(*this, rhs, "subtract");
  return Duration::from_nanoseconds(
    checked_difference(nanoseconds_, rhs.nanoseconds_, "time subtraction"));
}

Time Time::operator-(const Duration & rhs) const
{
  return Time(checked_difference(nanoseconds_, rhs.nanoseconds(), "time subtraction"), clock_type_);
}

Time & Time::operator-=(const Duration & rhs)
{
  return *this = *this - rhs;
}

Time Time::max(rcl_clock_type_t clock_type)
{
  return Time(std::numeric_limits<int32_t>::max(), kNanosecondsPerSecond - 1, clock_type);
}

Time operator+(const Duration & lhs, const Time & rhs)
{
  return rhs + lhs;
}

}  // namespace rclcpp
