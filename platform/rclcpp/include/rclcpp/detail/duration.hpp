#ifndef RCLCPP__DETAIL__DURATION_HPP_
#define RCLCPP__DETAIL__DURATION_HPP_

#include <chrono>
#include <cstdint>

namespace rclcpp
{
namespace detail
{

/// `duration` in nanoseconds, saturated at the ends of their range. Callers pass "very long"
/// timeouts such as std::chrono::seconds::max() or std::chrono::nanoseconds::max() to mean
/// "no limit worth speaking of"; a plain duration_cast of those overflows. A NaN duration
/// becomes zero: not waiting at all ends in a reported timeout, never in a hang.
template<typename RepT, typename RatioT>
std::chrono::nanoseconds saturated_nanoseconds(std::chrono::duration<RepT, RatioT> duration)
{
  // long double holds every int64_t exactly, and the scaling cannot overflow it.
  const long double count =
    std::chrono::duration_cast<std::chrono::duration<long double, std::nano>>(duration).count();
  if (count != count) {
    return std::chrono::nanoseconds::zero();
  }
  if (count >= static_cast<long double>(std::chrono::nanoseconds::max().count())) {
    return std::chrono::nanoseconds::max();
  }
  if (count <= static_cast<long double>(std::chrono::nanoseconds::min().count())) {
    return std::chrono::nanoseconds::min();
  }
  return std::chrono::nanoseconds(static_cast<int64_t>(count));
}

/// `now + timeout` for a timeout of zero or more, or the steady clock's last time point when
/// the sum lies beyond it.
inline std::chrono::steady_clock::time_point deadline_after(
  std::chrono::steady_clock::time_point now, std::chrono::nanoseconds timeout)
{
  const auto latest = std::chrono::steady_clock::time_point::max();
  if (timeout >= std::chrono::duration_cast<std::chrono::nanoseconds>(latest - now)) {
    return latest;
  }
  return now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
}

}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP__DETAIL__DURATION_HPP_
