#ifndef ROS2CLI__SERVICE_CALLER_HPP_
#define ROS2CLI__SERVICE_CALLER_HPP_

// Calls a service of a type known only by name with a serialized request.

#include <memory>
#include <optional>
#include <string>

#include "rclcpp/detail/serialized_client.hpp"
#include "rclcpp/serialized_message.hpp"
#include "ros2cli/cli_node.hpp"

namespace ros2cli
{

class ServiceCaller
{
public:
  /// Throws std::runtime_error when the type is not installed.
  ServiceCaller(CliNode & cli, const std::string & service, const std::string & type);

  bool is_ready() const;

  /// Sends the request and spins until the response arrives; nothing once interrupted.
  std::optional<rclcpp::SerializedMessage> call(const rclcpp::SerializedMessage & request);

private:
  CliNode & cli_;
  std::shared_ptr<rclcpp::detail::SerializedClient> client_;
};

}  // namespace ros2cli

#endif  // ROS2CLI__SERVICE_CALLER_HPP_
