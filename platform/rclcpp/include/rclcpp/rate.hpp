#ifndef RCLCPP__RATE_HPP_
#define RCLCPP__RATE_HPP_

#include <chrono>
#include <memory>
#include <stdexcept>
#include <type_traits>

#include "rclcpp/detail/schedule.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/utilities.hpp"

namespace rclcpp
{

class RateBase
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS_NOT_COPYABLE(RateBase)

  virtual ~RateBase() = default;
  virtual bool sleep() = 0;
  virtual bool is_steady() const = 0;
  virtual void reset() = 0;
};

/// Sleeps so that successive sleep() calls return once per period of Clock. sleep()
/// returns false without sleeping when the period was already over, and true after a
/// sleep, including one cut short by shutdown.
template<class Clock = std::chrono::high_resolution_clock>
class GenericRate : public RateBase
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS(GenericRate<Clock>)

  /// Throws std::invalid_argument unless the rate is a positive, finite frequency (Hz).
  explicit GenericRate(double rate)
  : GenericRate<Clock>(period_from_rate(rate)) {}

  /// Throws std::invalid_argument for a period that is not positive.
  explicit GenericRate(std::chrono::nanoseconds period)
  : period_(period), last_interval_(Clock::now())
  {
    if (period_ <= std::chrono::nanoseconds::zero()) {
      throw std::invalid_argument("rate period must be greater than zero");
    }
  }

  bool sleep() override
  {
    const auto now = Clock::now();
    const detail::RateStep step = detail::next_rate_step(
      since_epoch(last_interval_), period_, since_epoch(now));
    last_interval_ = typename Clock::time_point(
      std::chrono::duration_cast<typename Clock::duration>(step.next_last));
    if (step.sleep_time <= std::chrono::nanoseconds::zero()) {
      return false;
    }
    rclcpp::sleep_for(step.sleep_time);
    return true;
  }

  bool is_steady() const override {return Clock::is_steady;}

  void reset() override {last_interval_ = Clock::now();}

  std::chrono::nanoseconds period() const {return period_;}

private:
  static std::chrono::nanoseconds period_from_rate(double rate)
  {
    // The negated test also refuses NaN.
    if (!(rate > 0.0) || !(1.0 / rate < 9.2e9)) {
      throw std::invalid_argument("rate must be a positive frequency");
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(1.0 / rate));
  }

  static std::chrono::nanoseconds since_epoch(typename Clock::time_point time)
  {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch());
  }

  std::chrono::nanoseconds period_;
  typename Clock::time_point last_interval_;
};

/// A rate on the system (wall) clock.
using Rate = GenericRate<std::chrono::system_clock>;
/// A rate on the steady clock.
using WallRate = GenericRate<std::chrono::steady_clock>;

}  // namespace rclcpp

#endif  // RCLCPP__RATE_HPP_
