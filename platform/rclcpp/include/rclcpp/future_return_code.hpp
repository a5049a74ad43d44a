#ifndef RCLCPP__FUTURE_RETURN_CODE_HPP_
#define RCLCPP__FUTURE_RETURN_CODE_HPP_

#include <ostream>
#include <string>

namespace rclcpp
{

/// How spinning until a future completes ended.
enum class FutureReturnCode {SUCCESS, INTERRUPTED, TIMEOUT};

std::ostream & operator<<(std::ostream & os, const FutureReturnCode & future_return_code);
std::string to_string(const FutureReturnCode & future_return_code);

}  // namespace rclcpp

#endif  // RCLCPP__FUTURE_RETURN_CODE_HPP_
