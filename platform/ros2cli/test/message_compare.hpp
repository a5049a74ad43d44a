#ifndef MESSAGE_COMPARE_HPP_
#define MESSAGE_COMPARE_HPP_

// Field-by-field equality of two messages of one type, through their introspection members,
// so round-trip tests compare values and not only the text they print.

#include <cstring>
#include <string>

#include "rosidl_typesupport_introspection_cpp/field_types.hpp"
#include "rosidl_typesupport_introspection_cpp/message_introspection.hpp"

namespace message_compare
{

namespace ts = rosidl_typesupport_introspection_cpp;

inline size_t primitive_size(uint8_t type_id)
{
  switch (type_id) {
    case ts::ROS_TYPE_DOUBLE: case ts::ROS_TYPE_INT64: case ts::ROS_TYPE_UINT64: return 8;
    case ts::ROS_TYPE_FLOAT: case ts::ROS_TYPE_INT32: case ts::ROS_TYPE_UINT32: return 4;
    case ts::ROS_TYPE_INT16: case ts::ROS_TYPE_UINT16: return 2;
    default: return 1;
  }
}

// Returns the dotted path of the first difference, or "" when equal. The placeholder field
// of an empty message carries no value and is not compared.
inline std::string first_difference(
  const ts::MessageMembers & members, const void * a, const void * b, const std::string & at = "")
{
  for (uint32_t i = 0; i < members.member_count_; ++i) {
    const auto & m = members.members_[i];
    if (std::string(m.name_) == "structure_needs_at_least_one_member") {
      continue;
    }
    const std::string path = at + m.name_;
    const char * fa = static_cast<const char *>(a) + m.offset_;
    const char * fb = static_cast<const char *>(b) + m.offset_;
    const bool sequence = m.is_array_ && (m.is_upper_bound_ || m.array_size_ == 0);
    const size_t na = !m.is_array_ ? 1 : sequence ? m.size_function(fa) : m.array_size_;
    const size_t nb = !m.is_array_ ? 1 : sequence ? m.size_function(fb) : m.array_size_;
    if (na != nb) {
      return path + " (length)";
    }
    for (size_t k = 0; k < na; ++k) {
      const std::string item = m.is_array_ ? path + "[" + std::to_string(k) + "]" : path;
      if (m.type_id_ == ts::ROS_TYPE_MESSAGE) {
        const void * ea = m.is_array_ ? m.get_const_function(fa, k) : fa;
        const void * eb = m.is_array_ ? m.get_const_function(fb, k) : fb;
        const auto diff = first_difference(
          *static_cast<const ts::MessageMembers *>(m.members_->data), ea, eb, item + ".");
        if (!diff.empty()) {
          return diff;
        }
      } else if (m.type_id_ == ts::ROS_TYPE_STRING) {
        const void * ea = m.is_array_ ? m.get_const_function(fa, k) : fa;
        const void * eb = m.is_array_ ? m.get_const_function(fb, k) : fb;
        if (*static_cast<const std::string *>(ea) != *static_cast<const std::string *>(eb)) {
          return item;
        }
      } else {
        alignas(16) unsigned char va[16] = {};
        alignas(16) unsigned char vb[16] = {};
        if (m.is_array_) {
          m.fetch_function(fa, k, va);
          m.fetch_function(fb, k, vb);
        } else {
          std::memcpy(va, fa, primitive_size(m.type_id_));
          std::memcpy(vb, fb, primitive_size(m.type_id_));
        }
        if (std::memcmp(va, vb, primitive_size(m.type_id_)) != 0) {
          return item;
        }
      }
    }
  }
  return "";
}

}  // namespace message_compare

#endif  // MESSAGE_COMPARE_HPP_
