#include "rosidl_typesupport_fastrtps_cpp/cdr_helpers.hpp"

#include <cstdint>
#include <limits>

namespace rosidl_typesupport_fastrtps_cpp
{

bool has_remaining(eprosima::fastcdr::Cdr & cdr, size_t count)
{
  eprosima::fastcdr::Cdr::state before(cdr);
  const bool available = cdr.jump(count);
  cdr.setState(before);
  return available;
}

bool serialize_string(
  eprosima::fastcdr::Cdr & cdr, const char * data, size_t size, size_t bound)
{
  if (size > bound || size >= std::numeric_limits<uint32_t>::max()) {
    return false;
  }
  cdr << static_cast<uint32_t>(size + 1);
  if (size > 0) {
    cdr.serializeArray(data, size);
  }
  cdr << '\0';
  return true;
}

bool deserialize_string_size(eprosima::fastcdr::Cdr & cdr, size_t bound, size_t & size)
{
  uint32_t length = 0;
  cdr >> length;
  if (length == 0) {
    // No room for the terminator: not a CDR string.
    return false;
  }
  size = static_cast<size_t>(length) - 1;
  return size <= bound && has_remaining(cdr, length);
}

bool deserialize_string_body(eprosima::fastcdr::Cdr & cdr, char * data, size_t size)
{
  if (size > 0) {
    cdr.deserializeArray(data, size);
  }
  char terminator = 1;
  cdr >> terminator;
  return terminator == '\0';
}

bool serialize_sequence_size(eprosima::fastcdr::Cdr & cdr, size_t size, size_t bound)
{
  if (size > bound || size > std::numeric_limits<uint32_t>::max()) {
    return false;
  }
  cdr << static_cast<uint32_t>(size);
  return true;
}

bool deserialize_sequence_size(
  eprosima::fastcdr::Cdr & cdr, size_t bound, size_t min_element_size, size_t & size)
{
  uint32_t count = 0;
  cdr >> count;
  size = count;
  return size <= bound && has_remaining(cdr, size * min_element_size);
}

}  // namespace rosidl_typesupport_fastrtps_cpp
