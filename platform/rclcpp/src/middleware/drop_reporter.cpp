#include "drop_reporter.hpp"

#include <utility>

#include "rcutils/logging_macros.h"

namespace rclcpp
{
namespace middleware
{

DropReporter::DropReporter(std::string what, std::chrono::steady_clock::duration interval)
: what_(std::move(what)), interval_(interval)
{
}

void DropReporter::report(const char * reason)
{
  ++total_;
  ++unreported_;
  const auto now = std::chrono::steady_clock::now();
  if (warned_ && now - last_warning_ < interval_) {
    return;
  }
  RCUTILS_LOG_WARN_NAMED(
    "rclcpp", "dropped %zu %s on '%s' (%zu so far): %s", unreported_,
    unreported_ == 1 ? "sample" : "samples", what_.c_str(), total_, reason);
  warned_ = true;
  last_warning_ = now;
  unreported_ = 0;
}

}  // namespace middleware
}  // namespace rclcpp
