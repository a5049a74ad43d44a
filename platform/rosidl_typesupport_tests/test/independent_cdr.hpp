#ifndef INDEPENDENT_CDR_HPP_
#define INDEPENDENT_CDR_HPP_

// A CDR writer of its own that walks a message's C++ introspection description, and the
// generated Fast-CDR C++ code called through its handle as a middleware calls it: what the
// type-support tests compare.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <fastcdr/Cdr.h>
#include <fastcdr/FastBuffer.h>
#include <fastcdr/exceptions/Exception.h>

#include "rosidl_typesupport_fastrtps_cpp/message_type_support.h"
#include "rosidl_typesupport_introspection_cpp/field_types.hpp"
#include "rosidl_typesupport_introspection_cpp/message_introspection.hpp"
#include "rosidl_typesupport_introspection_cpp/message_type_support_decl.hpp"

#include "introspection_filler.hpp"

namespace independent_cdr
{

namespace introspection = rosidl_typesupport_introspection_cpp;
using eprosima::fastcdr::Cdr;
using eprosima::fastcdr::FastBuffer;
using Bytes = std::vector<uint8_t>;

using introspection_filler::Fill;
using introspection_filler::Filler;
using introspection_filler::is_sequence;
using introspection_filler::members_of;
template<typename T>
const introspection::MessageMembers * members_of()
{
  return members_of(introspection::get_message_type_support_handle<T>());
}

inline size_t wire_size(uint8_t type_id)
{
  switch (type_id) {
    case introspection::ROS_TYPE_BOOLEAN:
    case introspection::ROS_TYPE_OCTET:
    case introspection::ROS_TYPE_CHAR:
    case introspection::ROS_TYPE_UINT8:
    case introspection::ROS_TYPE_INT8:
      return 1;
    case introspection::ROS_TYPE_UINT16:
    case introspection::ROS_TYPE_INT16:
      return 2;
    case introspection::ROS_TYPE_UINT32:
    case introspection::ROS_TYPE_INT32:
    case introspection::ROS_TYPE_FLOAT:
      return 4;
    case introspection::ROS_TYPE_UINT64:
    case introspection::ROS_TYPE_INT64:
    case introspection::ROS_TYPE_DOUBLE:
      return 8;
    default:
      ADD_FAILURE() << "unexpected field type " << static_cast<int>(type_id);
      return 1;
  }
}

// ---- the independent encoder --------------------------------------------------------------

// Plain CDR, little endian, alignment counted from the payload start (which may be given
// an offset, as for a message embedded after `start` other bytes). Each primitive is
// aligned to its size, so an empty sequence ends right after its count.
class Encoder
{
public:
  explicit Encoder(size_t start = 0) : start_(start) {}

  const Bytes & bytes() const {return bytes_;}
  // Where each top-level field's first byte (its length field, for strings and sequences) lies.
  const std::map<std::string, size_t> & field_offsets() const {return field_offsets_;}

  void message(const introspection::MessageMembers * members, const void * object, bool top = true)
  {
    for (uint32_t i = 0; i < members->member_count_; ++i) {
      const auto & member = members->members_[i];
      if (top) {
        const bool counted = is_sequence(member) || member.type_id_ == introspection::ROS_TYPE_STRING;
        align(counted ? 4 : member.type_id_ == introspection::ROS_TYPE_MESSAGE ? 1 : wire_size(member.type_id_));
        field_offsets_[member.name_] = bytes_.size();
      }
      field(member, static_cast<const char *>(object) + member.offset_);
    }
  }

private:
  void field(const introspection::MessageMember & member, const void * field)
  {
    if (!member.is_array_) {
      element(member, field);
      return;
    }
    size_t count = member.array_size_;
    const bool primitive = member.type_id_ != introspection::ROS_TYPE_MESSAGE &&
      member.type_id_ != introspection::ROS_TYPE_STRING;
    if (is_sequence(member)) {
      count = member.size_function(field);
      put(static_cast<uint32_t>(count));
    }
    for (size_t i = 0; i < count; ++i) {
      if (primitive) {
        alignas(8) unsigned char value[8] = {};
        member.fetch_function(field, i, value);
        put_primitive(member.type_id_, value);
      } else {
        element(member, member.get_const_function(field, i));
      }
    }
  }

  void element(const introspection::MessageMember & member, const void * field)
  {
    if (member.type_id_ == introspection::ROS_TYPE_MESSAGE) {
      message(members_of(member.members_), field, false);
    } else if (member.type_id_ == introspection::ROS_TYPE_STRING) {
      const auto & text = *static_cast<const std::string *>(field);
      put(static_cast<uint32_t>(text.size() + 1));
      bytes_.insert(bytes_.end(), text.begin(), text.end());
      bytes_.push_back(0);
    } else {
      put_primitive(member.type_id_, field);
    }
  }

  void put_primitive(uint8_t type_id, const void * value)
  {
    if (type_id == introspection::ROS_TYPE_BOOLEAN) {
      bytes_.push_back(*static_cast<const bool *>(value) ? 1 : 0);
      return;
    }
    const size_t size = wire_size(type_id);
    align(size);
    const auto * raw = static_cast<const uint8_t *>(value);
    bytes_.insert(bytes_.end(), raw, raw + size);  // this machine is little-endian
  }

  void put(uint32_t value)
  {
    align(4);
    const auto * raw = reinterpret_cast<const uint8_t *>(&value);
    bytes_.insert(bytes_.end(), raw, raw + 4);
  }

  void align(size_t size)
  {
    while ((start_ + bytes_.size()) % size != 0) {
      bytes_.push_back(0);
    }
  }

  size_t start_;
  Bytes bytes_;
  std::map<std::string, size_t> field_offsets_;
};

// ---- the generated code, through the handle as a middleware calls it ---------------------

template<typename T>
const message_type_support_callbacks_t * callbacks()
{
  return static_cast<const message_type_support_callbacks_t *>(
    rosidl_typesupport_fastrtps_cpp::get_message_type_support_handle<T>()->data);
}

// Serialises into a zeroed buffer so that padding compares equal.
template<typename T>
bool generated_serialize(const T & message, Bytes & out)
{
  std::vector<char> storage(1 << 16, 0);
  FastBuffer buffer(storage.data(), storage.size());
  Cdr cdr(buffer, Cdr::LITTLE_ENDIANNESS, Cdr::DDS_CDR);
  if (!callbacks<T>()->cdr_serialize(&message, cdr)) {
    return false;
  }
  out.assign(storage.begin(), storage.begin() + cdr.getSerializedDataLength());
  return true;
}

// Deserialises from exactly `bytes` (a heap block of that size, so ASan sees any
// over-read). Fast-CDR's exceptions count as a refusal.
template<typename T>
bool generated_deserialize(const Bytes & bytes, T & message, size_t * consumed = nullptr)
{
  std::vector<char> storage(bytes.begin(), bytes.end());
  FastBuffer buffer(storage.data(), storage.size());
  Cdr cdr(buffer, Cdr::LITTLE_ENDIANNESS, Cdr::DDS_CDR);
  try {
    const bool accepted = callbacks<T>()->cdr_deserialize(cdr, &message);
    if (consumed != nullptr) {
      *consumed = cdr.getSerializedDataLength();
    }
    return accepted;
  } catch (const eprosima::fastcdr::exception::Exception &) {
    return false;
  }
}

template<typename T>
T filled(Fill fill)
{
  T message;
  Filler(fill).message(members_of<T>(), &message);
  return message;
}

template<typename T>
Bytes independently_encoded(const T & message, size_t start = 0)
{
  Encoder encoder(start);
  encoder.message(members_of<T>(), &message);
  return encoder.bytes();
}

}  // namespace independent_cdr

#endif  // INDEPENDENT_CDR_HPP_
