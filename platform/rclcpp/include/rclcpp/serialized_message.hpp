#ifndef RCLCPP__SERIALIZED_MESSAGE_HPP_
#define RCLCPP__SERIALIZED_MESSAGE_HPP_

#include <cstddef>

#include "rcutils/allocator.h"
#include "rmw/serialized_message.h"

// The names of the C layer below rclcpp that this API is spelled in.
typedef rcutils_allocator_t rcl_allocator_t;
typedef rmw_serialized_message_t rcl_serialized_message_t;
#ifndef rcl_get_default_allocator
#define rcl_get_default_allocator rcutils_get_default_allocator
#endif

namespace rclcpp
{

/// A message in its wire form (CDR with its encapsulation header) in a buffer it owns.
/// size() is the number of bytes in use, capacity() what is allocated; copies are deep,
/// a moved-from message is empty with no buffer.
class SerializedMessage
{
public:
  /// An empty message with no buffer yet.
  explicit SerializedMessage(const rcl_allocator_t & allocator = rcl_get_default_allocator());

  /// Throws std::bad_alloc when the buffer cannot be had.
  SerializedMessage(
    size_t initial_capacity, const rcl_allocator_t & allocator = rcl_get_default_allocator());

  SerializedMessage(const SerializedMessage & other);
  /// Copies the bytes in use of other.
  explicit SerializedMessage(const rcl_serialized_message_t & other);
  SerializedMessage(SerializedMessage && other);
  /// Takes over other's buffer; other is left zero-initialised.
  explicit SerializedMessage(rcl_serialized_message_t && other);

  SerializedMessage & operator=(const SerializedMessage & other);
  SerializedMessage & operator=(const rcl_serialized_message_t & other);
  SerializedMessage & operator=(SerializedMessage && other);
  SerializedMessage & operator=(rcl_serialized_message_t && other);

  virtual ~SerializedMessage();

  rcl_serialized_message_t & get_rcl_serialized_message();
  const rcl_serialized_message_t & get_rcl_serialized_message() const;

  size_t size() const;
  size_t capacity() const;

  /// Grows or shrinks the buffer; size() is cut to the new capacity. Throws
  /// rclcpp::exceptions::RCLError when the buffer cannot be resized (a capacity of 0
  /// included).
  void reserve(size_t capacity);

  /// Hands the buffer to the caller, who must finalise it; this message is empty after.
  rcl_serialized_message_t release_rcl_serialized_message();

private:
  rcl_serialized_message_t serialized_message_;
};

}  // namespace rclcpp

#endif  // RCLCPP__SERIALIZED_MESSAGE_HPP_
