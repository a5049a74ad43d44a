#include "names.hpp"

#include "rclcpp/detail/middleware.hpp"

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

namespace
{

bool starts_with(const std::string & text, const std::string & prefix)
{
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool ends_with(const std::string & text, const std::string & suffix)
{
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// "<prefix>name<suffix>" -> "/name"; "" when the shape does not fit or name is empty.
std::string strip(const std::string & dds, const std::string & prefix, const std::string & suffix)
{
  if (dds.size() <= prefix.size() + suffix.size() || !starts_with(dds, prefix) ||
    !ends_with(dds, suffix))
  {
    return "";
  }
  return "/" + dds.substr(prefix.size(), dds.size() - prefix.size() - suffix.size());
}

void replace_all(std::string & text, const std::string & from, const std::string & to)
{
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string ros_topic_from_dds(const std::string & dds_topic)
{
  return strip(dds_topic, "rt/", "");
}

std::string ros_service_from_dds(const std::string & dds_topic)
{
  const std::string request = strip(dds_topic, "rq/", "Request");
  return !request.empty() ? request : strip(dds_topic, "rr/", "Reply");
}

bool is_dds_request_topic(const std::string & dds_topic)
{
  return !strip(dds_topic, "rq/", "Request").empty();
}

std::string ros_type_from_dds(const std::string & dds_type)
{
  const std::string marker = "dds_::";
  const size_t at = dds_type.find(marker);
  if (at == std::string::npos || !ends_with(dds_type, "_") ||
    dds_type.size() <= at + marker.size() + 1)
  {
    return dds_type;
  }
  std::string type_namespace = dds_type.substr(0, at);
  replace_all(type_namespace, "::", "/");
  return type_namespace +
         dds_type.substr(at + marker.size(), dds_type.size() - at - marker.size() - 1);
}

std::string ros_service_type_from_dds(const std::string & dds_type)
{
  const std::string type = ros_type_from_dds(dds_type);
  if (type == dds_type) {
    return "";
  }
  for (const char * suffix : {"_Request", "_Response"}) {
    if (ends_with(type, suffix) && type.size() > std::string(suffix).size()) {
      return type.substr(0, type.size() - std::string(suffix).size());
    }
  }
  return "";
}

std::string dds_topic_from_ros(const std::string & ros_topic)
{
  return topic_name_to_dds(ros_topic);
}

}  // namespace middleware
}  // namespace rclcpp
