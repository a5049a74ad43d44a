// Wire format, sizes and construction of the C++ binding through the Fast-CDR C++ type
// support, called directly (no dispatch).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <fastcdr/Cdr.h>
#include <fastcdr/FastBuffer.h>
#include <fastcdr/exceptions/Exception.h>

#include "rosidl_typesupport_fastrtps_cpp/identifier.hpp"
#include "rosidl_typesupport_fastrtps_cpp/message_type_support.h"
#include "rosidl_typesupport_fastrtps_cpp/service_type_support.h"
#include "veltra_interfaces/msg/detail/gripper__rosidl_typesupport_fastrtps_cpp.hpp"
#include "veltra_interfaces/msg/detail/joints__rosidl_typesupport_fastrtps_cpp.hpp"
#include "veltra_interfaces/msg/gripper.hpp"
#include "veltra_interfaces/msg/joints.hpp"
#include "veltra_interfaces/srv/detail/invkin__rosidl_typesupport_fastrtps_cpp.hpp"
#include "veltra_interfaces/srv/invkin.hpp"

namespace
{

using eprosima::fastcdr::Cdr;
using eprosima::fastcdr::FastBuffer;
using veltra_interfaces::msg::Gripper;
using veltra_interfaces::msg::Joints;
using veltra_interfaces::srv::Invkin;
namespace msg_cdr = veltra_interfaces::msg::typesupport_fastrtps_cpp;
namespace srv_cdr = veltra_interfaces::srv::typesupport_fastrtps_cpp;

const message_type_support_callbacks_t * callbacks_of(const rosidl_message_type_support_t * handle)
{
  return static_cast<const message_type_support_callbacks_t *>(handle->data);
}

// Serialises through the handle's callback into a zeroed little-endian stream, as the
// middleware does after writing its own encapsulation header.
std::vector<uint8_t> serialize(const rosidl_message_type_support_t * handle, const void * message)
{
  std::vector<char> storage(64, 0);
  FastBuffer buffer(storage.data(), storage.size());
  Cdr cdr(buffer, Cdr::LITTLE_ENDIANNESS, Cdr::DDS_CDR);
  EXPECT_TRUE(callbacks_of(handle)->cdr_serialize(message, cdr));
  return std::vector<uint8_t>(storage.begin(), storage.begin() + cdr.getSerializedDataLength());
}

std::vector<uint8_t> float_bytes(float value)
{
  std::vector<uint8_t> bytes(4);
  std::memcpy(bytes.data(), &value, 4);  // this machine is little-endian, like the stream
  return bytes;
}

TEST(CppWireFormat, JointsSerialisesToTheTwelveBytesOfItsThreeFloats)
{
  Joints joints;
  joints.q1 = 1.0f;
  joints.q2 = -2.5f;
  joints.q3 = 0.0f;
  const std::vector<uint8_t> expected = {
    0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x20, 0xC0, 0x00, 0x00, 0x00, 0x00};
  const auto handle = rosidl_typesupport_fastrtps_cpp::get_message_type_support_handle<Joints>();
  EXPECT_EQ(serialize(handle, &joints), expected);

  // Read back into an object whose fields start out different.
  std::vector<char> storage(expected.begin(), expected.end());
  FastBuffer buffer(storage.data(), storage.size());
  Cdr cdr(buffer, Cdr::LITTLE_ENDIANNESS, Cdr::DDS_CDR);
  Joints decoded;
  decoded.q1 = decoded.q2 = decoded.q3 = 7.0f;
  ASSERT_TRUE(callbacks_of(handle)->cdr_deserialize(cdr, &decoded));
  EXPECT_EQ(decoded, joints);
  EXPECT_EQ(cdr.getSerializedDataLength(), 12u);
}

TEST(CppWireFormat, InvkinResponsePutsSolAloneBeforeTheAlignedAngles)
{
  Invkin::Response response;
  response.sol = -1;
  response.q1 = 0.5f;
  response.q2 = -1.25f;
  response.q3 = 3.0f;
  const auto handle =
    rosidl_typesupport_fastrtps_cpp::get_message_type_support_handle<Invkin::Response>();
  const std::vector<uint8_t> bytes = serialize(handle, &response);
  ASSERT_EQ(bytes.size(), 16u);
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 4, bytes.begin() + 8), float_bytes(0.5f));
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 8, bytes.begin() + 12), float_bytes(-1.25f));
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 12, bytes.end()), float_bytes(3.0f));

  // The padding is skipped on reading, whatever it holds.
  std::vector<char> storage(bytes.begin(), bytes.end());
  storage[1] = storage[2] = storage[3] = 0x5A;
  FastBuffer buffer(storage.data(), storage.size());
  Cdr cdr(buffer, Cdr::LITTLE_ENDIANNESS, Cdr::DDS_CDR);
  Invkin::Response decoded;
  ASSERT_TRUE(srv_cdr::cdr_deserialize(cdr, decoded));
  EXPECT_EQ(decoded.sol, -1);
  EXPECT_EQ(decoded, response);
}

TEST(CppWireFormat, SerialisedSizeCountsLeadingPaddingFromTheGivenOffset)
{
  struct Case
  {
    const char * type;
    size_t (* size)(size_t offset);
    size_t expected[4];  // from offsets 0, 1, 2, 3
  };
  const Case cases[] = {
    {"Joints", [](size_t o) {return msg_cdr::get_serialized_size(Joints(), o);}, {12, 15, 14, 13}},
    {"Gripper", [](size_t o) {return msg_cdr::get_serialized_size(Gripper(), o);}, {4, 7, 6, 5}},
    {"Invkin_Request",
      [](size_t o) {return srv_cdr::get_serialized_size(Invkin::Request(), o);}, {12, 15, 14, 13}},
    {"Invkin_Response",
      [](size_t o) {return srv_cdr::get_serialized_size(Invkin::Response(), o);}, {16, 15, 14, 13}},
  };
  for (const Case & c : cases) {
    for (size_t offset = 0; offset < 4; ++offset) {
      EXPECT_EQ(c.size(offset), c.expected[offset]) << c.type << " from offset " << offset;
    }
  }
}

TEST(CppWireFormat, EveryHandleReportsPlainFixedSizeAndItsNames)
{
  struct Case
  {
    const rosidl_message_type_support_t * handle;
    const void * message;
    const char * name_space;
    const char * name;
    size_t size;
  };
  const Joints joints;
  const Gripper gripper;
  const Invkin::Request request;
  const Invkin::Response response;
  const Case cases[] = {
    {rosidl_typesupport_fastrtps_cpp::get_message_type_support_handle<Joints>(), &joints,
      "veltra_interfaces::msg", "Joints", 12},
    {rosidl_typesupport_fastrtps_cpp::get_message_type_support_handle<Gripper>(), &gripper,
      "veltra_interfaces::msg", "Gripper", 4},
    {rosidl_typesupport_fastrtps_cpp::get_message_type_support_handle<Invkin::Request>(),
      &request, "veltra_interfaces::srv", "Invkin_Request", 12},
    {rosidl_typesupport_fastrtps_cpp::get_message_type_support_handle<Invkin::Response>(),
      &response, "veltra_interfaces::srv", "Invkin_Response", 16},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.handle, nullptr);
    EXPECT_STREQ(c.handle->typesupport_identifier, "rosidl_typesupport_fastrtps_cpp");
    EXPECT_EQ(c.handle->typesupport_identifier, rosidl_typesupport_fastrtps_cpp::typesupport_identifier);
    const auto * callbacks = callbacks_of(c.handle);
    EXPECT_STREQ(callbacks->message_namespace_, c.name_space);
    EXPECT_STREQ(callbacks->message_name_, c.name);
    char bounds = 0x7F;
    EXPECT_EQ(callbacks->max_serialized_size(bounds), c.size);
    EXPECT_EQ(bounds, ROSIDL_TYPESUPPORT_FASTRTPS_PLAIN_TYPE);
    EXPECT_EQ(bounds, 3);
    EXPECT_EQ(callbacks->get_serialized_size(c.message), c.size);
  }
}

TEST(CppWireFormat, PlainFlagIsLostFromAnUnalignedStart)
{
  bool bounded = false;
  bool plain = false;
  EXPECT_EQ(msg_cdr::max_serialized_size_Joints(bounded, plain, 0), 12u);
  EXPECT_TRUE(bounded);
  EXPECT_TRUE(plain);
  for (size_t offset : {1u, 2u, 3u, 5u}) {
    bounded = false;
    plain = true;
    EXPECT_EQ(msg_cdr::max_serialized_size_Joints(bounded, plain, offset), 12u + (4 - offset % 4))
      << offset;
    EXPECT_TRUE(bounded) << offset;
    EXPECT_FALSE(plain) << offset;
  }
  bounded = false;
  plain = true;
  EXPECT_EQ(msg_cdr::max_serialized_size_Joints(bounded, plain, 1), 15u);
  EXPECT_FALSE(plain);
  EXPECT_EQ(srv_cdr::max_serialized_size_Invkin_Response(bounded, plain, 1), 15u);
  EXPECT_FALSE(plain);
  EXPECT_EQ(srv_cdr::max_serialized_size_Invkin_Response(bounded, plain, 4), 16u);
  EXPECT_TRUE(plain);
}

TEST(CppWireFormat, ServiceRecordPairsTheRequestAndResponseHandles)
{
  const auto * service = rosidl_typesupport_fastrtps_cpp::get_service_type_support_handle<Invkin>();
  ASSERT_NE(service, nullptr);
  EXPECT_STREQ(service->typesupport_identifier, "rosidl_typesupport_fastrtps_cpp");
  EXPECT_EQ(
    service,
    rosidl_typesupport_fastrtps_cpp__get_service_type_support_handle__veltra_interfaces__srv__Invkin());
  const auto * record = static_cast<const service_type_support_callbacks_t *>(service->data);
  EXPECT_STREQ(record->service_namespace_, "veltra_interfaces::srv");
  EXPECT_STREQ(record->service_name_, "Invkin");
  EXPECT_EQ(
    record->request_members_,
    rosidl_typesupport_fastrtps_cpp::get_message_type_support_handle<Invkin::Request>());
  EXPECT_EQ(
    record->response_members_,
    rosidl_typesupport_fastrtps_cpp::get_message_type_support_handle<Invkin::Response>());
  EXPECT_EQ(
    rosidl_typesupport_fastrtps_cpp::get_message_type_support_handle<Joints>(),
    rosidl_typesupport_fastrtps_cpp__get_message_type_support_handle__veltra_interfaces__msg__Joints());
}

TEST(CppWireFormat, TruncatedPayloadIsRejected)
{
  Invkin::Response response;
  response.sol = 3;
  response.q1 = response.q2 = response.q3 = 1.5f;
  const auto handle =
    rosidl_typesupport_fastrtps_cpp::get_message_type_support_handle<Invkin::Response>();
  const std::vector<uint8_t> bytes = serialize(handle, &response);
  for (size_t length = 0; length < bytes.size(); ++length) {
    // Exactly `length` bytes on the heap, so that a read past them is caught by ASan.
    std::vector<char> storage(bytes.begin(), bytes.begin() + length);
    FastBuffer buffer(storage.data(), storage.size());
    Cdr cdr(buffer, Cdr::LITTLE_ENDIANNESS, Cdr::DDS_CDR);
    Invkin::Response decoded;
    bool accepted = false;
    try {
      accepted = callbacks_of(handle)->cdr_deserialize(cdr, &decoded);
    } catch (const eprosima::fastcdr::exception::Exception &) {
      accepted = false;
    }
    EXPECT_FALSE(accepted) << "accepted " << length << " of 16 bytes";
  }
}

// Every field zero, judged on the wire so that padding inside the object does not count.
template<typename Message>
bool all_fields_zero(const Message & message)
{
  const auto handle = rosidl_typesupport_fastrtps_cpp::get_message_type_support_handle<Message>();
  for (uint8_t byte : serialize(handle, &message)) {
    if (byte != 0) {
      return false;
    }
  }
  return true;
}

template<typename Message>
void expect_construction_modes()
{
  for (auto mode : {rosidl_runtime_cpp::MessageInitialization::ALL,
      rosidl_runtime_cpp::MessageInitialization::ZERO})
  {
    alignas(Message) unsigned char storage[sizeof(Message)];
    std::memset(storage, 0xAB, sizeof(storage));
    auto * message = new (storage) Message(mode);
    EXPECT_TRUE(all_fields_zero(*message)) << static_cast<int>(mode);
    message->~Message();
  }
  {
    alignas(Message) unsigned char storage[sizeof(Message)];
    std::memset(storage, 0xAB, sizeof(storage));
    auto * message = new (storage) Message;  // the default argument
    EXPECT_TRUE(all_fields_zero(*message));
    message->~Message();
  }
  for (auto mode : {rosidl_runtime_cpp::MessageInitialization::SKIP,
      rosidl_runtime_cpp::MessageInitialization::DEFAULTS_ONLY})
  {
    alignas(Message) unsigned char storage[sizeof(Message)];
    std::memset(storage, 0xAB, sizeof(storage));
    // Keeps the compiler from treating the fill as dead once the object's lifetime starts.
    asm volatile ("" : : "r" (storage) : "memory");
    auto * message = new (storage) Message(mode);
    for (unsigned char byte : storage) {
      EXPECT_EQ(byte, 0xAB) << static_cast<int>(mode);
    }
    message->~Message();
  }
}

TEST(CppConstruction, DefaultAndZeroClearFieldsSkipAndDefaultsOnlyLeaveThem)
{
  expect_construction_modes<Joints>();
  expect_construction_modes<Gripper>();
  expect_construction_modes<Invkin::Request>();
  expect_construction_modes<Invkin::Response>();
}

}  // namespace
