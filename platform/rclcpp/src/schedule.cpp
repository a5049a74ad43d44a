#include "rclcpp/detail/schedule.hpp"

namespace rclcpp
{
namespace detail
{

std::chrono::nanoseconds next_timer_call(
  std::chrono::nanoseconds scheduled, std::chrono::nanoseconds period,
  std::chrono::nanoseconds now)
{
  if (period <= std::chrono::nanoseconds::zero()) {
    // A zero period is "as often as possible": due again at once.
    return now;
  }
  std::chrono::nanoseconds next = scheduled + period;
  if (next < now) {
    // Late by more than a period: skip the missed calls and run next at the first slot of
    // the original phase that is not in the past.
    const auto missed = (now - next - std::chrono::nanoseconds(1)) / period + 1;
    next += missed * period;
  }
  return next;
}

RateStep next_rate_step(
  std::chrono::nanoseconds last, std::chrono::nanoseconds period, std::chrono::nanoseconds now)
{
  // Normally the cycle ends one period after it began; after the clock went backwards the
  // old start is meaningless, so the cycle is taken to begin now.
  const std::chrono::nanoseconds next = now < last ? now + period : last + period;
  RateStep step{next - now, next};
  if (step.sleep_time <= std::chrono::nanoseconds::zero() && now > next + period) {
    // More than a whole cycle was missed: restart the schedule from now, so the next sleep
    // is one period long instead of a burst of catch-up cycles.
    step.next_last = now;
  }
  return step;
}

}  // namespace detail
}  // namespace rclcpp
