#ifndef ROS2CLI__MESSAGE_CODEC_HPP_
#define ROS2CLI__MESSAGE_CODEC_HPP_

// A message type known by name, with both of its faces: the introspection members that the
// text forms walk, and the wire form that generic publishers and subscriptions carry.

#include <memory>
#include <string>

#include "rclcpp/serialization.hpp"
#include "rclcpp/serialized_message.hpp"
#include "ros2cli/interface_types.hpp"
#include "ros2cli/message_yaml.hpp"

namespace ros2cli
{

class MessageCodec
{
public:
  /// Throws UnknownTypeError when either face of the type cannot be loaded.
  explicit MessageCodec(const InterfaceName & type);

  const Members & members() const {return *introspection_.members();}
  const InterfaceName & type() const {return type_;}

  rclcpp::SerializedMessage serialize(const DynamicMessage & message) const;
  /// False for bytes that are not a message of the type; message may be partly set then.
  bool deserialize(const rclcpp::SerializedMessage & serialized, DynamicMessage & message) const;

private:
  InterfaceName type_;
  MessageIntrospection introspection_;
  std::shared_ptr<rcpputils::SharedLibrary> wire_library_;
  std::unique_ptr<rclcpp::SerializationBase> serialization_;
};

}  // namespace ros2cli

#endif  // ROS2CLI__MESSAGE_CODEC_HPP_
