#include "rosidl_typesupport_fastrtps_c/cdr_io.hpp"

#include <cwchar>
#include <limits>

#include "rosidl_runtime_c/string_functions.h"
#include "rosidl_runtime_c/u16string_functions.h"

namespace rosidl_typesupport_fastrtps_c
{

bool can_read(eprosima::fastcdr::Cdr & cdr, size_t bytes)
{
  if (bytes == 0) {
    return true;
  }
  eprosima::fastcdr::Cdr::state start(cdr);
  const bool fits = cdr.jump(bytes);
  cdr.setState(start);
  return fits;
}

void write_string(eprosima::fastcdr::Cdr & cdr, const rosidl_runtime_c__String & value)
{
  const size_t size = value.data ? value.size : 0;
  cdr << static_cast<uint32_t>(size + 1);
  if (size > 0) {
    cdr.serializeArray(value.data, size);
  }
  cdr << static_cast<char>(0);
}

bool read_string(eprosima::fastcdr::Cdr & cdr, rosidl_runtime_c__String & value, size_t bound)
{
  uint32_t length = 0;
  cdr >> length;
  if (!can_read(cdr, length)) {
    return false;
  }
  const char * text = cdr.getCurrentPosition();
  size_t size = length;
  if (size > 0 && text[size - 1] == '\0') {
    --size;
  }
  if (bound != 0 && size > bound) {
    return false;
  }
  if (!rosidl_runtime_c__String__assignn(&value, text, size)) {
    return false;
  }
  // Consume the bytes through the stream's char operations: skipping them with jump()
  // would leave the stream believing it is still aligned for the 4-byte length, and the
  // next field would be read without its padding.
  if (size > 0) {
    cdr.deserializeArray(value.data, size);
  }
  if (size < length) {
    char terminator = 0;
    cdr >> terminator;
  }
  return true;
}

void write_u16string(eprosima::fastcdr::Cdr & cdr, const rosidl_runtime_c__U16String & value)
{
  const size_t size = value.data ? value.size : 0;
  cdr << static_cast<uint32_t>(size);
  for (size_t i = 0; i < size; ++i) {
    write_wchar(cdr, value.data[i]);
  }
}

bool read_u16string(
  eprosima::fastcdr::Cdr & cdr, rosidl_runtime_c__U16String & value, size_t bound)
{
  uint32_t size = 0;
  cdr >> size;
  if (bound != 0 && size > bound) {
    return false;
  }
  if (!can_read(cdr, static_cast<size_t>(size) * sizeof(wchar_t))) {
    return false;
  }
  if (!rosidl_runtime_c__U16String__resize(&value, size)) {
    return false;
  }
  for (uint32_t i = 0; i < size; ++i) {
    if (!read_wchar(cdr, value.data[i])) {
      return false;
    }
  }
  return true;
}

void write_wchar(eprosima::fastcdr::Cdr & cdr, uint16_t value)
{
  cdr << static_cast<wchar_t>(value);
}

bool read_wchar(eprosima::fastcdr::Cdr & cdr, uint16_t & value)
{
  wchar_t wide = 0;
  cdr >> wide;
  if (wide < 0 || static_cast<uint32_t>(wide) > std::numeric_limits<uint16_t>::max()) {
    return false;
  }
  value = static_cast<uint16_t>(wide);
  return true;
}

bool read_sequence_length(
  eprosima::fastcdr::Cdr & cdr, size_t bound, size_t min_element_bytes, uint32_t & count)
{
  cdr >> count;
  if (bound != 0 && count > bound) {
    return false;
  }
  return can_read(cdr, static_cast<size_t>(count) * min_element_bytes);
}

}  // namespace rosidl_typesupport_fastrtps_c
