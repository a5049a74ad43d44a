#ifndef ROSIDL_TYPESUPPORT_FASTRTPS_CPP__CDR_HELPERS_HPP_
#define ROSIDL_TYPESUPPORT_FASTRTPS_CPP__CDR_HELPERS_HPP_

// Building blocks of the generated (de)serialisation code. They keep the generated code
// small and put every check on untrusted input (lengths, bounds, what the buffer still
// holds) in one place.
//
// Wire conventions, which match what Fast-CDR writes for the standard ROS 2 middleware:
// primitives are aligned to their size from the payload start; a string is a uint32
// length that counts the terminating NUL, the bytes, then the NUL; a sequence is a uint32
// element count followed by the elements, so an empty sequence adds no padding after its
// count.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include <fastcdr/Cdr.h>

#include "rosidl_typesupport_fastrtps_cpp/visibility_control.h"

namespace rosidl_typesupport_fastrtps_cpp
{

// Marks a string or sequence without an upper bound.
constexpr size_t no_bound = std::numeric_limits<size_t>::max();

// Padding that brings `offset` up to the next multiple of `size` (a power of two).
constexpr size_t padding(size_t offset, size_t size)
{
  return (size - offset % size) & (size - 1);
}

// True when the stream can still deliver `count` bytes from its current position.
// Leaves the stream where it was.
ROSIDL_TYPESUPPORT_FASTRTPS_CPP_PUBLIC
bool has_remaining(eprosima::fastcdr::Cdr & cdr, size_t count);

// Writes `size` bytes at `data` as a CDR string. False when the string is longer than
// `bound` or too long for a uint32 length.
ROSIDL_TYPESUPPORT_FASTRTPS_CPP_PUBLIC
bool serialize_string(
  eprosima::fastcdr::Cdr & cdr, const char * data, size_t size, size_t bound);

// Reads the length of a CDR string and makes sure the bytes are there. On success
// `size` is the number of characters (without the NUL) that follow. False when the
// string exceeds `bound` or the stream holds fewer bytes than announced.
ROSIDL_TYPESUPPORT_FASTRTPS_CPP_PUBLIC
bool deserialize_string_size(eprosima::fastcdr::Cdr & cdr, size_t bound, size_t & size);

// Reads the `size` characters announced by deserialize_string_size into `data`, then the
// terminating NUL. False when the terminator is missing.
ROSIDL_TYPESUPPORT_FASTRTPS_CPP_PUBLIC
bool deserialize_string_body(eprosima::fastcdr::Cdr & cdr, char * data, size_t size);

// Writes a sequence's element count. False when `size` exceeds `bound` or a uint32.
ROSIDL_TYPESUPPORT_FASTRTPS_CPP_PUBLIC
bool serialize_sequence_size(eprosima::fastcdr::Cdr & cdr, size_t size, size_t bound);

// Reads a sequence's element count. False when it exceeds `bound` or when the stream
// cannot hold that many elements of at least `min_element_size` bytes each, so that a
// forged count never makes the caller allocate more than the input could fill.
ROSIDL_TYPESUPPORT_FASTRTPS_CPP_PUBLIC
bool deserialize_sequence_size(
  eprosima::fastcdr::Cdr & cdr, size_t bound, size_t min_element_size, size_t & size);

template<typename String>
bool serialize_string(eprosima::fastcdr::Cdr & cdr, const String & value, size_t bound)
{
  return serialize_string(cdr, value.data(), value.size(), bound);
}

template<typename String>
bool deserialize_string(eprosima::fastcdr::Cdr & cdr, String & value, size_t bound)
{
  size_t size = 0;
  if (!deserialize_string_size(cdr, bound, size)) {
    return false;
  }
  value.resize(size);
  return deserialize_string_body(cdr, &value[0], size);
}

constexpr size_t string_serialized_size(size_t offset, size_t length)
{
  return padding(offset, 4) + 4 + length + 1;
}

// The elements of a sequence of primitives (not bool) in one block. Containers are taken
// whole because BoundedVector's data() cannot be called without naming its type.
template<typename Sequence>
void serialize_elements(eprosima::fastcdr::Cdr & cdr, const Sequence & sequence)
{
  if (!sequence.empty()) {
    cdr.serializeArray(&sequence[0], sequence.size());
  }
}

// Reads `count` elements into `sequence`, resized to hold them; the caller has checked
// that the stream can deliver them.
template<typename Sequence>
void deserialize_elements(eprosima::fastcdr::Cdr & cdr, Sequence & sequence, size_t count)
{
  sequence.resize(count);
  if (count > 0) {
    cdr.deserializeArray(&sequence[0], count);
  }
}

}  // namespace rosidl_typesupport_fastrtps_cpp

#endif  // ROSIDL_TYPESUPPORT_FASTRTPS_CPP__CDR_HELPERS_HPP_
