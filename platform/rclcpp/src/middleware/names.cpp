#include "names.hpp"

namespace rclcpp
{
namespace middleware
{
namespace
{

std::string without_leading_slash(const std::string & name)
{
  return (!name.empty() && name.front() == '/') ? name.substr(1) : name;
}

}  // namespace

std::string topic_name_to_dds(const std::string & fully_qualified_topic)
{
  return "rt/" + without_leading_slash(fully_qualified_topic);
}

std::string request_topic_name_to_dds(const std::string & fully_qualified_service)
{
  return "rq/" + without_leading_slash(fully_qualified_service) + "Request";
}

std::string reply_topic_name_to_dds(const std::string & fully_qualified_service)
{
  return "rr/" + without_leading_slash(fully_qualified_service) + "Reply";
}

std::string type_name_to_dds(const std::string & message_namespace, const std::string & message_name)
{
  return message_namespace + "::dds_::" + message_name + "_";
}

}  // namespace middleware
}  // namespace rclcpp
