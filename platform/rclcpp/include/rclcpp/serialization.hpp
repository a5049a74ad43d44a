#ifndef RCLCPP__SERIALIZATION_HPP_
#define RCLCPP__SERIALIZATION_HPP_

#include <type_traits>

#include "rclcpp/serialized_message.hpp"
#include "rosidl_runtime_c/message_type_support_struct.h"
#include "rosidl_typesupport_cpp/message_type_support.hpp"

namespace rclcpp
{

namespace serialization_traits
{

template<typename T>
struct is_serialized_message_class : std::false_type {};

template<>
struct is_serialized_message_class<SerializedMessage> : std::true_type {};

}  // namespace serialization_traits

/// Turns ROS messages of one type into their wire form (CDR with the encapsulation
/// header, the bytes a subscriber of any ROS 2 implementation receives) and back.
class SerializationBase
{
public:
  /// Throws std::runtime_error ("Typesupport is nullpointer.") for a null handle.
  explicit SerializationBase(const rosidl_message_type_support_t * type_support);
  virtual ~SerializationBase() = default;

  /// Replaces the content of serialized_message; its buffer grows as needed. Throws
  /// std::runtime_error for null arguments and rclcpp::exceptions::RCLError when the
  /// message does not serialize (a bounded string or sequence over its bound).
  void serialize_message(const void * ros_message, SerializedMessage * serialized_message) const;

  /// Throws std::runtime_error for null or empty input and rclcpp::exceptions::RCLError
  /// when the bytes are not a message of the type; ros_message may then be partly filled.
  void deserialize_message(const SerializedMessage * serialized_message, void * ros_message) const;

private:
  const rosidl_message_type_support_t * type_support_;
};

template<typename MessageT>
class Serialization : public SerializationBase
{
public:
  Serialization()
  : SerializationBase(rosidl_typesupport_cpp::get_message_type_support_handle<MessageT>())
  {
    static_assert(
      !serialization_traits::is_serialized_message_class<MessageT>::value,
      "Serialization of serialized message to serialized message is not possible.");
  }
};

}  // namespace rclcpp

#endif  // RCLCPP__SERIALIZATION_HPP_
