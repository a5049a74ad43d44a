#include "ros2cli/message_codec.hpp"

#include <exception>
#include <string>

#include "rclcpp/typesupport_helpers.hpp"

namespace ros2cli
{

MessageCodec::MessageCodec(const InterfaceName & type)
: type_(type), introspection_(MessageIntrospection::load(type))
{
  try {
    wire_library_ = rclcpp::get_typesupport_library(type.full(), "rosidl_typesupport_cpp");
    serialization_ = std::make_unique<rclcpp::SerializationBase>(
      rclcpp::get_typesupport_handle(type.full(), "rosidl_typesupport_cpp", *wire_library_));
  } catch (const std::exception & error) {
    throw UnknownTypeError(error.what());
  }
}

rclcpp::SerializedMessage MessageCodec::serialize(const DynamicMessage & message) const
{
  rclcpp::SerializedMessage serialized;
  serialization_->serialize_message(message.data(), &serialized);
  return serialized;
}

bool MessageCodec::deserialize(
  const rclcpp::SerializedMessage & serialized, DynamicMessage & message) const
{
  try {
    serialization_->deserialize_message(&serialized, message.data());
    return true;
  } catch (const std::exception &) {
    return false;
  }
}

}  // namespace ros2cli
