#ifndef RCLCPP__DETAIL__SCHEDULE_HPP_
#define RCLCPP__DETAIL__SCHEDULE_HPP_

#include <chrono>

namespace rclcpp
{
namespace detail
{

/// When a periodic timer runs next, given the time it was due (`scheduled`), its period
/// and the time its callback is being run (`now`). The timer keeps its original phase: one
/// period is added per call, and when that is still in the past the missed calls are
/// skipped: the result is the first slot of the original phase at or after `now`.
std::chrono::nanoseconds next_timer_call(
  std::chrono::nanoseconds scheduled, std::chrono::nanoseconds period,
  std::chrono::nanoseconds now);

/// One step of a fixed-rate sleeper.
struct RateStep
{
  /// How long to sleep; zero or negative means "no sleep, the cycle was missed".
  std::chrono::nanoseconds sleep_time;
  /// The start of the cycle that the next step measures from.
  std::chrono::nanoseconds next_last;
};

/// Decides a rate's sleep at `now` for a cycle that started at `last`. A clock that went
/// backwards restarts the cycle at `now`; a miss of more than one whole cycle restarts the
/// schedule at `now`, so the following sleep lasts one period again.
RateStep next_rate_step(
  std::chrono::nanoseconds last, std::chrono::nanoseconds period, std::chrono::nanoseconds now);

}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP__DETAIL__SCHEDULE_HPP_
