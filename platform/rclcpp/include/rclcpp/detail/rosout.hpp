#ifndef RCLCPP__DETAIL__ROSOUT_HPP_
#define RCLCPP__DETAIL__ROSOUT_HPP_

#include <memory>
#include <string>

#include "rcl_interfaces/msg/log.hpp"
#include "rclcpp/publisher.hpp"

namespace rclcpp
{
namespace detail
{

/// Routes every rcutils log line to the console (unless `console` is false; the console
/// output is rcutils' own, byte for byte) and, when `rosout` is true, also to /rosout
/// through the publisher registered for the line's logger name. Replaces the process's
/// rcutils output handler.
void install_log_output_handler(bool console, bool rosout);

/// Whether log lines currently go to /rosout at all.
bool rosout_logging_enabled();

/// While it lives, lines of `logger_name` are published on `publisher`. The first
/// registration of a name wins; others for the same name stay idle. A null publisher
/// keeps the name's lines off /rosout. Lines of a logger that no registration names go
/// out through the oldest registration with a publisher.
class RosoutRegistration
{
public:
  using LogPublisher = rclcpp::Publisher<rcl_interfaces::msg::Log>;

  RosoutRegistration(std::string logger_name, std::shared_ptr<LogPublisher> publisher);
  ~RosoutRegistration();

  RosoutRegistration(const RosoutRegistration &) = delete;
  RosoutRegistration & operator=(const RosoutRegistration &) = delete;

private:
  std::string logger_name_;
  std::shared_ptr<LogPublisher> publisher_;
};

}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP__DETAIL__ROSOUT_HPP_
