#ifndef RCLCPP__MIDDLEWARE__NAMES_HPP_
#define RCLCPP__MIDDLEWARE__NAMES_HPP_

// How ROS names appear on the DDS wire, so that peers using ROS 2's Fast-DDS middleware see
// the same topics and types as we do.

#include <string>

namespace rclcpp
{
namespace middleware
{

// "/joint_cmd" -> "rt/joint_cmd".
std::string topic_name_to_dds(const std::string & fully_qualified_topic);
// "/invkin" -> "rq/invkinRequest".
std::string request_topic_name_to_dds(const std::string & fully_qualified_service);
// "/invkin" -> "rr/invkinReply".
std::string reply_topic_name_to_dds(const std::string & fully_qualified_service);
// ("veltra_interfaces::msg", "Joints") -> "veltra_interfaces::msg::dds_::Joints_".
std::string type_name_to_dds(const std::string & message_namespace, const std::string & message_name);

}  // namespace middleware
}  // namespace rclcpp

#endif  // RCLCPP__MIDDLEWARE__NAMES_HPP_
