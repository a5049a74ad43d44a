#include "type_support.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>

#include <fastcdr/Cdr.h>
#include <fastcdr/FastBuffer.h>
#include <fastcdr/exceptions/Exception.h>
#include <fastdds/rtps/common/SerializedPayload.h>

#include "rcutils/error_handling.h"
#include "rosidl_runtime_c/message_type_support_struct.h"
#include "rosidl_runtime_c/service_type_support_struct.h"

#include "names.hpp"

namespace rclcpp
{
namespace middleware
{
namespace
{

constexpr const char * kFastCdrC = "rosidl_typesupport_fastrtps_c";
constexpr const char * kFastCdrCpp = "rosidl_typesupport_fastrtps_cpp";
constexpr size_t kEncapsulationSize = 4;

// Plain CDR in either byte order; parameter lists and XCDR2 are not what ROS 2 peers send.
bool is_plain_cdr_header(const uint8_t * data)
{
  return data[0] == 0x00 && (data[1] == 0x00 || data[1] == 0x01);
}

thread_local const SerializedWriteScope * current_serialized_write = nullptr;

}  // namespace

bool is_plain_cdr_payload(const uint8_t * data, size_t length)
{
  return data != nullptr && length >= kEncapsulationSize && is_plain_cdr_header(data);
}

SerializedWriteScope::SerializedWriteScope(const uint8_t * data, size_t length)
: data_(data), length_(length), previous_(current_serialized_write)
{
  current_serialized_write = this;
}

SerializedWriteScope::~SerializedWriteScope()
{
  current_serialized_write = previous_;
}

const SerializedWriteScope * SerializedWriteScope::find(const void * data)
{
  for (const SerializedWriteScope * scope = current_serialized_write; scope != nullptr;
    scope = scope->previous_)
  {
    if (scope == data) {
      return scope;
    }
  }
  return nullptr;
}

const message_type_support_callbacks_t * resolve_message_callbacks(
  const rosidl_message_type_support_t * type_support)
{
  if (type_support == nullptr) {
    throw std::runtime_error("type support handle is null");
  }
  const rosidl_message_type_support_t * handle =
    get_message_typesupport_handle(type_support, kFastCdrC);
  if (handle == nullptr) {
    rcutils_reset_error();
    handle = get_message_typesupport_handle(type_support, kFastCdrCpp);
  }
  if (handle == nullptr || handle->data == nullptr) {
    rcutils_reset_error();
    throw std::runtime_error("type support not from this implementation");
  }
  return static_cast<const message_type_support_callbacks_t *>(handle->data);
}

const service_type_support_callbacks_t * resolve_service_callbacks(
  const rosidl_service_type_support_t * type_support)
{
  if (type_support == nullptr) {
    throw std::runtime_error("type support handle is null");
  }
  const rosidl_service_type_support_t * handle =
    get_service_typesupport_handle(type_support, kFastCdrC);
  if (handle == nullptr) {
    rcutils_reset_error();
    handle = get_service_typesupport_handle(type_support, kFastCdrCpp);
  }
  if (handle == nullptr || handle->data == nullptr) {
    rcutils_reset_error();
    throw std::runtime_error("type support not from this implementation");
  }
  auto callbacks = static_cast<const service_type_support_callbacks_t *>(handle->data);
  if (callbacks->request_members_ == nullptr || callbacks->response_members_ == nullptr ||
    callbacks->request_members_->data == nullptr || callbacks->response_members_->data == nullptr)
  {
    throw std::runtime_error("service type support lacks its request or response type");
  }
  return callbacks;
}

std::string dds_type_name(const message_type_support_callbacks_t & callbacks)
{
  return type_name_to_dds(callbacks.message_namespace_, callbacks.message_name_);
}

bool decode_payload(
  const message_type_support_callbacks_t & callbacks, const uint8_t * data, size_t length,
  void * ros_message)
{
  if (data == nullptr || ros_message == nullptr || length < kEncapsulationSize ||
    !is_plain_cdr_header(data))
  {
    return false;
  }
  try {
    // Fast-CDR only reads through this pointer.
    eprosima::fastcdr::FastBuffer buffer(
      reinterpret_cast<char *>(const_cast<uint8_t *>(data)), length);
    eprosima::fastcdr::Cdr cdr(
      buffer, eprosima::fastcdr::Cdr::DEFAULT_ENDIAN, eprosima::fastcdr::Cdr::DDS_CDR);
    cdr.read_encapsulation();
    return callbacks.cdr_deserialize(cdr, ros_message);
  } catch (const eprosima::fastcdr::exception::Exception &) {
    return false;
  } catch (const std::exception &) {
    // A length field asking for more memory than there is, and the like.
    return false;
  }
}

size_t encode_payload(
  const message_type_support_callbacks_t & callbacks, const void * ros_message,
  uint8_t * buffer, size_t capacity)
{
  if (ros_message == nullptr || buffer == nullptr) {
    return 0;
  }
  try {
    // Fast-CDR skips alignment padding without writing it; cleared first, the padding does
    // not carry whatever the buffer held before (stale samples, heap contents) onto the wire.
    const size_t needed = kEncapsulationSize + callbacks.get_serialized_size(ros_message);
    std::memset(buffer, 0, std::min(needed, capacity));
    eprosima::fastcdr::FastBuffer fast_buffer(reinterpret_cast<char *>(buffer), capacity);
    eprosima::fastcdr::Cdr cdr(
      fast_buffer, eprosima::fastcdr::Cdr::DEFAULT_ENDIAN, eprosima::fastcdr::Cdr::DDS_CDR);
    cdr.serialize_encapsulation();
    if (!callbacks.cdr_serialize(ros_message, cdr)) {
      return 0;
    }
    return cdr.getSerializedDataLength();
  } catch (const eprosima::fastcdr::exception::Exception &) {
    return 0;
  } catch (const std::exception &) {
    return 0;
  }
}

MessageType::MessageType(const message_type_support_callbacks_t * callbacks)
: callbacks_(callbacks)
{
  setName(dds_type_name(*callbacks_).c_str());
  char bounds_info = ROSIDL_TYPESUPPORT_FASTRTPS_UNBOUNDED_TYPE;
  size_t max_size = callbacks_->max_serialized_size(bounds_info);
  bounded_ = (bounds_info & ROSIDL_TYPESUPPORT_FASTRTPS_BOUNDED_TYPE) != 0;
  const bool plain = bounds_info == ROSIDL_TYPESUPPORT_FASTRTPS_PLAIN_TYPE;
  if (plain && max_size == 0) {
    max_size = 1;
  }
  // For unbounded types this is only the starting size of the preallocated payloads; the
  // writer sizes each sample through getSerializedSizeProvider.
  m_typeSize = static_cast<uint32_t>(kEncapsulationSize + ((max_size + 3u) & ~size_t{3u}));
  m_isGetKeyDefined = false;
  auto_fill_type_object(false);
  auto_fill_type_information(false);
}

bool MessageType::serialize(void * data, eprosima::fastrtps::rtps::SerializedPayload_t * payload)
{
  if (payload == nullptr) {
    return false;
  }
  if (const SerializedWriteScope * raw = SerializedWriteScope::find(data)) {
    // Readers of a bounded type size their buffers for its largest sample; more would be
    // dropped there, so it is refused here.
    const bool oversized = raw->length() > payload->max_size ||
      (bounded_ && raw->length() > m_typeSize);
    if (!is_plain_cdr_payload(raw->data(), raw->length()) || oversized) {
      return false;
    }
    std::memcpy(payload->data, raw->data(), raw->length());
    payload->length = static_cast<uint32_t>(raw->length());
    payload->encapsulation = raw->data()[1] == 0x00 ? CDR_BE : CDR_LE;
    return true;
  }
  const size_t written = encode_payload(*callbacks_, data, payload->data, payload->max_size);
  if (written == 0) {
    return false;
  }
  payload->length = static_cast<uint32_t>(written);
  payload->encapsulation =
    eprosima::fastcdr::Cdr::DEFAULT_ENDIAN == eprosima::fastcdr::Cdr::BIG_ENDIANNESS ?
    CDR_BE : CDR_LE;
  return true;
}

bool MessageType::deserialize(
  eprosima::fastrtps::rtps::SerializedPayload_t * payload, void * data)
{
  auto target = static_cast<DecodeTarget *>(data);
  if (target == nullptr) {
    return false;
  }
  if (target->serialized != nullptr) {
    target->decoded = payload != nullptr && payload->data != nullptr;
    if (target->decoded) {
      target->serialized->assign(payload->data, payload->data + payload->length);
    } else {
      ++target->failures;
    }
    return target->decoded;
  }
  target->decoded = payload != nullptr &&
    decode_payload(*callbacks_, payload->data, payload->length, target->ros_message);
  if (!target->decoded) {
    ++target->failures;
  }
  return target->decoded;
}

std::function<uint32_t()> MessageType::getSerializedSizeProvider(void * data)
{
  if (const SerializedWriteScope * raw = SerializedWriteScope::find(data)) {
    const auto length = static_cast<uint32_t>(raw->length());
    return [length]() -> uint32_t {return length;};
  }
  const message_type_support_callbacks_t * callbacks = callbacks_;
  return [callbacks, data]() -> uint32_t {
           return static_cast<uint32_t>(kEncapsulationSize) +
                  callbacks->get_serialized_size(data);
         };
}

void * MessageType::createData()
{
  // Samples are always supplied by the caller (the ROS message); nothing to allocate.
  return nullptr;
}

void MessageType::deleteData(void *)
{
}

bool MessageType::getKey(void *, eprosima::fastrtps::rtps::InstanceHandle_t *, bool)
{
  return false;
}

}  // namespace middleware
}  // namespace rclcpp
