#ifndef RCLCPP__TIMER_HPP_
#define RCLCPP__TIMER_HPP_

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "rclcpp/detail/node_core.hpp"
#include "rclcpp/detail/wait_signal.hpp"
#include "rclcpp/macros.hpp"

namespace rclcpp
{

/// A periodic timer on the steady clock. The first call is due one period after creation
/// (or reset); later calls keep that phase, skipping calls that were missed entirely.
class TimerBase : public detail::ExecutableEntity
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS_NOT_COPYABLE(TimerBase)

  /// `events` are woken when the timer is reset, so that a waiting executor re-reads the
  /// deadline. Throws std::invalid_argument for a negative period.
  TimerBase(std::chrono::nanoseconds period, std::shared_ptr<detail::NodeEvents> events);
  ~TimerBase() override;

  TimerBase(const TimerBase &) = delete;
  TimerBase & operator=(const TimerBase &) = delete;

  /// Stops the timer until reset().
  void cancel();
  bool is_canceled() const;

  /// Restarts the timer: the next call is due one period from now.
  void reset();

  /// Runs the user callback (without touching the schedule).
  virtual void execute_callback() = 0;

  bool is_steady() const {return true;}

  /// Due now (and not canceled).
  bool is_ready() const;

  /// Time left until the next call; negative when overdue, the maximum for a canceled
  /// timer.
  std::chrono::nanoseconds time_until_trigger() const;

  std::chrono::nanoseconds get_period() const {return period_;}

  bool execute_if_ready() override;
  std::optional<std::chrono::steady_clock::time_point> next_deadline() const override;

private:
  const std::chrono::nanoseconds period_;
  std::weak_ptr<detail::NodeEvents> events_;
  mutable std::mutex mutex_;
  std::chrono::nanoseconds next_call_;
  bool canceled_ = false;
};

/// A timer whose callback takes no argument or the timer itself (TimerBase &).
template<typename FunctorT, typename ClockT = std::chrono::steady_clock>
class GenericTimer : public TimerBase
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS(GenericTimer<FunctorT, ClockT>)

  GenericTimer(
    std::chrono::nanoseconds period, FunctorT && callback,
    std::shared_ptr<detail::NodeEvents> events)
  : TimerBase(period, std::move(events)), callback_(std::forward<FunctorT>(callback))
  {
    static_assert(
      std::is_invocable_v<FunctorT &> || std::is_invocable_v<FunctorT &, TimerBase &>,
      "timer callback must take no argument or a TimerBase &");
  }

  void execute_callback() override
  {
    if constexpr (std::is_invocable_v<FunctorT &>) {
      callback_();
    } else {
      callback_(*this);
    }
  }

private:
  FunctorT callback_;
};

template<typename FunctorT>
class WallTimer : public GenericTimer<FunctorT, std::chrono::steady_clock>
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS(WallTimer<FunctorT>)

  WallTimer(
    std::chrono::nanoseconds period, FunctorT && callback,
    std::shared_ptr<detail::NodeEvents> events)
  : GenericTimer<FunctorT, std::chrono::steady_clock>(
      period, std::forward<FunctorT>(callback), std::move(events))
  {}
};

}  // namespace rclcpp

#endif  // RCLCPP__TIMER_HPP_
