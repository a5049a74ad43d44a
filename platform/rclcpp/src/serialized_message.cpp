#include "rclcpp/serialized_message.hpp"

#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "rcutils/error_handling.h"
#include "rcutils/logging_macros.h"

#include "rclcpp/detail/node_core.hpp"

namespace rclcpp
{

namespace
{

rcl_serialized_message_t make_buffer(size_t capacity, const rcl_allocator_t & allocator)
{
  rcl_serialized_message_t message = rcutils_get_zero_initialized_uint8_array();
  rcl_allocator_t copy = allocator;
  if (rcutils_uint8_array_init(&message, capacity, &copy) != RCUTILS_RET_OK) {
    rcutils_reset_error();
    throw std::bad_alloc();
  }
  return message;
}

// A deep copy of the bytes in use, with room for exactly those.
rcl_serialized_message_t copy_of(const rcl_serialized_message_t & other)
{
  rcl_allocator_t allocator = rcutils_allocator_is_valid(&other.allocator) ?
    other.allocator : rcl_get_default_allocator();
  rcl_serialized_message_t message = make_buffer(other.buffer_length, allocator);
  if (other.buffer_length > 0 && other.buffer != nullptr) {
    std::memcpy(message.buffer, other.buffer, other.buffer_length);
  }
  message.buffer_length = other.buffer_length;
  return message;
}

void release_buffer(rcl_serialized_message_t & message)
{
  if (message.buffer == nullptr) {
    message = rcutils_get_zero_initialized_uint8_array();
    return;
  }
  if (rcutils_uint8_array_fini(&message) != RCUTILS_RET_OK) {
    RCUTILS_LOG_ERROR_NAMED(
      "rclcpp", "failed to release a serialized message: %s", rcutils_get_error_string().str);
    rcutils_reset_error();
  }
  message = rcutils_get_zero_initialized_uint8_array();
}

}  // namespace

SerializedMessage::SerializedMessage(const rcl_allocator_t & allocator)
: SerializedMessage(0u, allocator)
{
}

SerializedMessage::SerializedMessage(size_t initial_capacity, const rcl_allocator_t & allocator)
: serialized_message_(make_buffer(initial_capacity, allocator))
{
}

SerializedMessage::SerializedMessage(const SerializedMessage & other)
: serialized_message_(copy_of(other.serialized_message_))
{
}

SerializedMessage::SerializedMessage(const rcl_serialized_message_t & other)
: serialized_message_(copy_of(other))
{
}

SerializedMessage::SerializedMessage(SerializedMessage && other)
: serialized_message_(other.serialized_message_)
{
  other.serialized_message_ = rcutils_get_zero_initialized_uint8_array();
}

SerializedMessage::SerializedMessage(rcl_serialized_message_t && other)
: serialized_message_(other)
{
  other = rcutils_get_zero_initialized_uint8_array();
}

SerializedMessage & SerializedMessage::operator=(const SerializedMessage & other)
{
  if (this != &other) {
    *this = other.serialized_message_;
  }
  return *this;
}

SerializedMessage & SerializedMessage::operator=(const rcl_serialized_message_t & other)
{
  if (&other != &serialized_message_) {
    // Copied first, so that a failed allocation leaves this message as it was.
    rcl_serialized_message_t copy = copy_of(other);
    release_buffer(serialized_message_);
    serialized_message_ = copy;
  }
  return *this;
}

SerializedMessage & SerializedMessage::operator=(SerializedMessage && other)
{
  if (this != &other) {
    *this = std::move(other.serialized_message_);
  }
  return *this;
}

SerializedMessage & SerializedMessage::operator=(rcl_serialized_message_t && other)
{
  if (&other != &serialized_message_) {
    release_buffer(serialized_message_);
    serialized_message_ = other;
    other = rcutils_get_zero_initialized_uint8_array();
  }
  return *this;
}

SerializedMessage::~SerializedMessage()
{
  release_buffer(serialized_message_);
}

rcl_serialized_message_t & SerializedMessage::get_rcl_serialized_message()
{
  return serialized_message_;
}

const rcl_serialized_message_t & SerializedMessage::get_rcl_serialized_message() const
{
  return serialized_message_;
}

size_t SerializedMessage::size() const
{
  return serialized_message_.buffer_length;
}

size_t SerializedMessage::capacity() const
{
  return serialized_message_.buffer_capacity;
}

void SerializedMessage::reserve(size_t capacity)
{
  if (!rcutils_allocator_is_valid(&serialized_message_.allocator)) {
    // A moved-from or released message: start again with the default allocator.
    serialized_message_ = make_buffer(capacity, rcl_get_default_allocator());
    return;
  }
  if (rcutils_uint8_array_resize(&serialized_message_, capacity) != RCUTILS_RET_OK) {
    const std::string reason = rcutils_get_error_string().str;
    rcutils_reset_error();
    detail::throw_rcl_error("failed to reserve memory for the serialized message", reason);
  }
}

rcl_serialized_message_t SerializedMessage::release_rcl_serialized_message()
{
  rcl_serialized_message_t released = serialized_message_;
  serialized_message_ = rcutils_get_zero_initialized_uint8_array();
  return released;
}

}  // namespace rclcpp
