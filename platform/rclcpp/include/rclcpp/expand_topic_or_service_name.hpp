#ifndef RCLCPP__EXPAND_TOPIC_OR_SERVICE_NAME_HPP_
#define RCLCPP__EXPAND_TOPIC_OR_SERVICE_NAME_HPP_

#include <string>

namespace rclcpp
{

/// Expands a topic or service name against a node ("~", "{node}", "{ns}", relative names)
/// and validates the result. Throws InvalidTopicNameError or InvalidServiceNameError for a
/// bad name, InvalidNodeNameError / InvalidNamespaceError for a bad node.
std::string expand_topic_or_service_name(
  const std::string & name, const std::string & node_name, const std::string & namespace_,
  bool is_service = false);

}  // namespace rclcpp

#endif  // RCLCPP__EXPAND_TOPIC_OR_SERVICE_NAME_HPP_
