#include "rclcpp/serialization.hpp"

#include <stdexcept>
#include <string>

#include "rclcpp/detail/middleware.hpp"
#include "rclcpp/detail/node_core.hpp"

namespace rclcpp
{

namespace
{

void require(bool condition, const char * message)
{
  if (!condition) {
    throw std::runtime_error(message);
  }
}

}  // namespace

SerializationBase::SerializationBase(const rosidl_message_type_support_t * type_support)
: type_support_(type_support)
{
  require(type_support_ != nullptr, "Typesupport is nullpointer.");
}

void SerializationBase::serialize_message(
  const void * ros_message, SerializedMessage * serialized_message) const
{
  require(ros_message != nullptr, "ROS message is nullpointer.");
  require(serialized_message != nullptr, "Serialized message is nullpointer.");

  const size_t needed = middleware::serialized_size(type_support_, ros_message);
  if (serialized_message->capacity() < needed) {
    serialized_message->reserve(needed);
  }
  rcl_serialized_message_t & raw = serialized_message->get_rcl_serialized_message();
  const size_t written =
    middleware::serialize(type_support_, ros_message, raw.buffer, raw.buffer_capacity);
  if (written == 0) {
    raw.buffer_length = 0;
    detail::throw_rcl_error(
      "Failed to serialize ROS message.",
      "the message does not fit its type (a bounded field over its bound?)");
  }
  raw.buffer_length = written;
}

void SerializationBase::deserialize_message(
  const SerializedMessage * serialized_message, void * ros_message) const
{
  require(serialized_message != nullptr, "Serialized message is nullpointer.");
  require(
    serialized_message->capacity() != 0u,
    "Wrongly initialized. Serialized message has a capacity of zero.");
  require(
    serialized_message->size() != 0u,
    "Wrongly initialized. Serialized message has a size of zero.");
  require(ros_message != nullptr, "ROS message is a nullpointer.");

  const rcl_serialized_message_t & raw = serialized_message->get_rcl_serialized_message();
  if (!middleware::deserialize(type_support_, raw.buffer, raw.buffer_length, ros_message)) {
    detail::throw_rcl_error(
      "Failed to deserialize ROS message.", "the bytes are not a message of this type");
  }
}

}  // namespace rclcpp
