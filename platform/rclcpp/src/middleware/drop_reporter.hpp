#ifndef RCLCPP__MIDDLEWARE__DROP_REPORTER_HPP_
#define RCLCPP__MIDDLEWARE__DROP_REPORTER_HPP_

#include <chrono>
#include <cstddef>
#include <string>

namespace rclcpp
{
namespace middleware
{

// Warns about samples that had to be dropped, at most once per interval per endpoint, so a
// peer flooding us with garbage cannot flood the log as well.
class DropReporter
{
public:
  explicit DropReporter(std::string what, std::chrono::steady_clock::duration interval =
    std::chrono::seconds(1));

  void report(const char * reason);
  size_t total() const {return total_;}

private:
  std::string what_;
  std::chrono::steady_clock::duration interval_;
  std::chrono::steady_clock::time_point last_warning_{};
  bool warned_ = false;
  size_t total_ = 0;
  size_t unreported_ = 0;
};

}  // namespace middleware
}  // namespace rclcpp

#endif  // RCLCPP__MIDDLEWARE__DROP_REPORTER_HPP_
