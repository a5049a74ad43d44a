#include <cstdint>

#include "rclcpp/detail/middleware.hpp"

#include "type_support.hpp"

namespace rclcpp
{
namespace middleware
{

namespace
{
constexpr size_t kEncapsulationSize = 4;
}  // namespace

size_t serialized_size(const rosidl_message_type_support_t * type_support, const void * ros_message)
{
  const message_type_support_callbacks_t * callbacks = resolve_message_callbacks(type_support);
  if (ros_message == nullptr) {
    return 0;
  }
  return kEncapsulationSize + callbacks->get_serialized_size(ros_message);
}

size_t serialize(
  const rosidl_message_type_support_t * type_support, const void * ros_message,
  uint8_t * buffer, size_t capacity)
{
  return encode_payload(*resolve_message_callbacks(type_support), ros_message, buffer, capacity);
}

bool deserialize(
  const rosidl_message_type_support_t * type_support, const uint8_t * data, size_t length,
  void * ros_message)
{
  return decode_payload(*resolve_message_callbacks(type_support), data, length, ros_message);
}

}  // namespace middleware
}  // namespace rclcpp
