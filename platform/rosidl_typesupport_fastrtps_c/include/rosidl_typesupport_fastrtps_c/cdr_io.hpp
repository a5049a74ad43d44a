#ifndef ROSIDL_TYPESUPPORT_FASTRTPS_C__CDR_IO_HPP_
#define ROSIDL_TYPESUPPORT_FASTRTPS_C__CDR_IO_HPP_

// Shared pieces of the generated Fast-CDR code for C structures: the string forms and
// the guards that keep a malformed or hostile payload from making the reader allocate
// or copy more than the payload holds.

#include <cstddef>
#include <cstdint>

#include <fastcdr/Cdr.h>

#include "rosidl_runtime_c/string.h"
#include "rosidl_runtime_c/u16string.h"
#include "rosidl_typesupport_fastrtps_c/visibility_control.h"

namespace rosidl_typesupport_fastrtps_c
{

// True when at least `bytes` more bytes can be read from `cdr`; the stream position is
// left unchanged.
ROSIDL_TYPESUPPORT_FASTRTPS_C_PUBLIC
bool can_read(eprosima::fastcdr::Cdr & cdr, size_t bytes);

// Writes a CDR string: 4-byte length that counts the terminating null, the bytes, the null.
// A string that was never initialised is written as the empty string.
ROSIDL_TYPESUPPORT_FASTRTPS_C_PUBLIC
void write_string(eprosima::fastcdr::Cdr & cdr, const rosidl_runtime_c__String & value);

// Reads a CDR string into `value`. False when the payload is short, when the string is
// longer than `bound` characters (bound 0: no limit) or when memory runs out.
ROSIDL_TYPESUPPORT_FASTRTPS_C_PUBLIC
bool read_string(eprosima::fastcdr::Cdr & cdr, rosidl_runtime_c__String & value, size_t bound);

// Wide strings travel as Fast-CDR writes a std::wstring: a 4-byte character count (no
// terminator) followed by each character as a 4-byte wide character.
ROSIDL_TYPESUPPORT_FASTRTPS_C_PUBLIC
void write_u16string(eprosima::fastcdr::Cdr & cdr, const rosidl_runtime_c__U16String & value);

// False as read_string, and also for a character that does not fit 16 bits.
ROSIDL_TYPESUPPORT_FASTRTPS_C_PUBLIC
bool read_u16string(
  eprosima::fastcdr::Cdr & cdr, rosidl_runtime_c__U16String & value, size_t bound);

// One wide character, written and read as Fast-CDR's wide character (4 bytes).
ROSIDL_TYPESUPPORT_FASTRTPS_C_PUBLIC
void write_wchar(eprosima::fastcdr::Cdr & cdr, uint16_t value);
ROSIDL_TYPESUPPORT_FASTRTPS_C_PUBLIC
bool read_wchar(eprosima::fastcdr::Cdr & cdr, uint16_t & value);

// Reads a sequence's element count. False when it exceeds `bound` (bound 0: no limit) or
// when the rest of the payload cannot hold that many elements of at least
// `min_element_bytes` each, so that nothing is allocated for elements that are not there.
ROSIDL_TYPESUPPORT_FASTRTPS_C_PUBLIC
bool read_sequence_length(
  eprosima::fastcdr::Cdr & cdr, size_t bound, size_t min_element_bytes, uint32_t & count);

// Primitive elements in one block, aligned to the element size. An empty block writes
// nothing, not even padding, as Fast-CDR itself does for an empty sequence.
template<typename T>
void write_elements(eprosima::fastcdr::Cdr & cdr, const T * data, size_t count)
{
  if (count > 0) {
    cdr.serializeArray(data, count);
  }
}

template<typename T>
void read_elements(eprosima::fastcdr::Cdr & cdr, T * data, size_t count)
{
  if (count > 0) {
    cdr.deserializeArray(data, count);
  }
}

// Serialised sizes counted from `current_alignment` (the offset in the payload),
// leading padding included.
inline size_t string_size(const rosidl_runtime_c__String & value, size_t current_alignment)
{
  return eprosima::fastcdr::Cdr::alignment(current_alignment, 4) + 4 + value.size + 1;
}

inline size_t u16string_size(const rosidl_runtime_c__U16String & value, size_t current_alignment)
{
  return eprosima::fastcdr::Cdr::alignment(current_alignment, 4) + 4 + 4 * value.size;
}

}  // namespace rosidl_typesupport_fastrtps_c

#endif  // ROSIDL_TYPESUPPORT_FASTRTPS_C__CDR_IO_HPP_
