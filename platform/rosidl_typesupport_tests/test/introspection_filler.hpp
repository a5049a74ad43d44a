#ifndef INTROSPECTION_FILLER_HPP_
#define INTROSPECTION_FILLER_HPP_

// Fills any generated C++ message with distinct values by walking its introspection members,
// so the CDR tests need no hand-written values per type.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "rosidl_typesupport_introspection_cpp/field_types.hpp"
#include "rosidl_typesupport_introspection_cpp/message_introspection.hpp"

namespace introspection_filler
{

namespace introspection = rosidl_typesupport_introspection_cpp;

const introspection::MessageMembers * members_of(const rosidl_message_type_support_t * handle)
{
  return static_cast<const introspection::MessageMembers *>(handle->data);
}

bool is_sequence(const introspection::MessageMember & member)
{
  return member.is_array_ && (member.is_upper_bound_ || member.array_size_ == 0);
}

// How much to put into strings and sequences.
enum class Fill { empty, some, full };

class Filler
{
public:
  explicit Filler(Fill fill) : fill_(fill) {}

  void message(const introspection::MessageMembers * members, void * object)
  {
    for (uint32_t i = 0; i < members->member_count_; ++i) {
      field(members->members_[i], static_cast<char *>(object) + members->members_[i].offset_);
    }
  }

private:
  void field(const introspection::MessageMember & member, void * field)
  {
    if (!member.is_array_) {
      element(member, field);
      return;
    }
    size_t count = member.array_size_;
    if (is_sequence(member)) {
      count = fill_ == Fill::empty ? 0 : fill_ == Fill::some ? 2 : 3;
      if (member.is_upper_bound_) {
        count = std::min(count, member.array_size_);
      }
      member.resize_function(field, count);
    }
    for (size_t i = 0; i < count; ++i) {
      if (member.type_id_ == introspection::ROS_TYPE_MESSAGE ||
        member.type_id_ == introspection::ROS_TYPE_STRING)
      {
        element(member, member.get_function(field, i));
      } else {
        alignas(8) unsigned char value[8] = {};
        primitive(member.type_id_, value);
        member.assign_function(field, i, value);
      }
    }
  }

  void element(const introspection::MessageMember & member, void * field)
  {
    if (member.type_id_ == introspection::ROS_TYPE_MESSAGE) {
      message(members_of(member.members_), field);
    } else if (member.type_id_ == introspection::ROS_TYPE_STRING) {
      size_t length = fill_ == Fill::empty ? 0 : fill_ == Fill::some ? 1 + counter_ % 5 : 9;
      if (member.string_upper_bound_ != 0) {
        length = fill_ == Fill::full ? member.string_upper_bound_ :
          std::min(length, member.string_upper_bound_);
      }
      std::string text;
      for (size_t i = 0; i < length; ++i) {
        text += static_cast<char>('a' + (counter_ + i) % 26);
      }
      ++counter_;
      *static_cast<std::string *>(field) = text;
    } else {
      primitive(member.type_id_, field);
    }
  }

  // Distinct, exactly representable values, so that equality after a round trip is exact.
  void primitive(uint8_t type_id, void * out)
  {
    const uint64_t n = ++counter_;
    switch (type_id) {
      case introspection::ROS_TYPE_BOOLEAN: *static_cast<bool *>(out) = n % 2 == 1; break;
      case introspection::ROS_TYPE_OCTET:
      case introspection::ROS_TYPE_CHAR:
      case introspection::ROS_TYPE_UINT8:
        *static_cast<uint8_t *>(out) = static_cast<uint8_t>(0xA0 + n); break;
      case introspection::ROS_TYPE_INT8: *static_cast<int8_t *>(out) = static_cast<int8_t>(-n); break;
      case introspection::ROS_TYPE_UINT16:
        *static_cast<uint16_t *>(out) = static_cast<uint16_t>(0xBEE0 + n); break;
      case introspection::ROS_TYPE_INT16:
        *static_cast<int16_t *>(out) = static_cast<int16_t>(-1000 - static_cast<int>(n)); break;
      case introspection::ROS_TYPE_UINT32:
        *static_cast<uint32_t *>(out) = 0xC0FFEE00u + static_cast<uint32_t>(n); break;
      case introspection::ROS_TYPE_INT32:
        *static_cast<int32_t *>(out) = -70000 - static_cast<int32_t>(n); break;
      case introspection::ROS_TYPE_UINT64:
        *static_cast<uint64_t *>(out) = 0x0123456789ABCD00ull + n; break;
      case introspection::ROS_TYPE_INT64:
        *static_cast<int64_t *>(out) = -0x0123456789ABCD00ll - static_cast<int64_t>(n); break;
      case introspection::ROS_TYPE_FLOAT: *static_cast<float *>(out) = -1.5f + 0.25f * n; break;
      case introspection::ROS_TYPE_DOUBLE: *static_cast<double *>(out) = 2.5 - 0.125 * n; break;
      default: ADD_FAILURE() << "unexpected field type " << static_cast<int>(type_id);
    }
  }

  Fill fill_;
  uint64_t counter_ = 0;
};

}  // namespace introspection_filler

#endif  // INTROSPECTION_FILLER_HPP_
