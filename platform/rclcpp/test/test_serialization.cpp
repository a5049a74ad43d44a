// Wire form of messages without a network: SerializedMessage ownership, Serialization<T>,
// and type support found by type name through the ament index.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "rclcpp/exceptions.hpp"
#include "rclcpp/serialization.hpp"
#include "rclcpp/serialized_message.hpp"
#include "rclcpp/typesupport_helpers.hpp"
#include "rosidl_typesupport_tests/msg/outer.hpp"
#include "veltra_interfaces/msg/joints.hpp"
#include "veltra_interfaces/srv/invkin.hpp"

namespace
{

std::vector<uint8_t> bytes_of(const rclcpp::SerializedMessage & message)
{
  const auto & raw = message.get_rcl_serialized_message();
  return std::vector<uint8_t>(raw.buffer, raw.buffer + raw.buffer_length);
}

rclcpp::SerializedMessage message_with(const std::vector<uint8_t> & bytes)
{
  rclcpp::SerializedMessage message(bytes.size());
  if (!bytes.empty()) {
    std::memcpy(message.get_rcl_serialized_message().buffer, bytes.data(), bytes.size());
  }
  message.get_rcl_serialized_message().buffer_length = bytes.size();
  return message;
}

void append_float(std::vector<uint8_t> & out, float value)
{
  uint8_t raw[4];
  std::memcpy(raw, &value, 4);
  out.insert(out.end(), raw, raw + 4);
}

rosidl_typesupport_tests::msg::Outer sample_outer()
{
  rosidl_typesupport_tests::msg::Outer outer;
  outer.point.x = 1.5;
  outer.point.z = -2.0;
  outer.tagged.tag = "head";
  outer.tagged.data = {1, 2, 3};
  outer.tagged.origin.y = 7.25;
  outer.point_array[1].x = 42.0;
  outer.tagged_bounded.resize(1);
  outer.tagged_bounded[0].tag = "b";
  outer.tagged_unbounded.resize(3);
  outer.tagged_unbounded[2].data = {9};
  outer.trailing = 200;
  return outer;
}

TEST(SerializedMessage, CopiesAreDeepAndMovesLeaveTheSourceEmpty)
{
  const std::vector<uint8_t> bytes{0, 1, 0, 0, 0xaa, 0xbb};
  rclcpp::SerializedMessage original = message_with(bytes);

  rclcpp::SerializedMessage copy(original);
  copy.get_rcl_serialized_message().buffer[4] = 0x11;
  EXPECT_EQ(bytes_of(original), bytes);
  EXPECT_NE(copy.get_rcl_serialized_message().buffer, original.get_rcl_serialized_message().buffer);

  rclcpp::SerializedMessage assigned;
  assigned = original;
  EXPECT_EQ(bytes_of(assigned), bytes);
  assigned = assigned;  // self-assignment keeps the content
  EXPECT_EQ(bytes_of(assigned), bytes);

  rclcpp::SerializedMessage from_raw(original.get_rcl_serialized_message());
  EXPECT_EQ(bytes_of(from_raw), bytes);

  rclcpp::SerializedMessage moved(std::move(original));
  EXPECT_EQ(bytes_of(moved), bytes);
  EXPECT_EQ(original.size(), 0u);
  EXPECT_EQ(original.capacity(), 0u);
  EXPECT_EQ(original.get_rcl_serialized_message().buffer, nullptr);

  rclcpp::SerializedMessage move_assigned;
  move_assigned = std::move(moved);
  EXPECT_EQ(bytes_of(move_assigned), bytes);
  EXPECT_EQ(moved.get_rcl_serialized_message().buffer, nullptr);

  // A moved-from message can be used again.
  moved.reserve(8);
  EXPECT_GE(moved.capacity(), 8u);
  EXPECT_EQ(moved.size(), 0u);
}

TEST(SerializedMessage, ReleaseHandsOverTheBufferAndReserveKeepsTheBytes)
{
  rclcpp::SerializedMessage message = message_with({0, 1, 0, 0, 5, 6, 7, 8});
  message.reserve(64);
  EXPECT_EQ(message.capacity(), 64u);
  EXPECT_EQ(bytes_of(message), (std::vector<uint8_t>{0, 1, 0, 0, 5, 6, 7, 8}));

  rcl_serialized_message_t released = message.release_rcl_serialized_message();
  EXPECT_EQ(message.get_rcl_serialized_message().buffer, nullptr);
  EXPECT_EQ(released.buffer_length, 8u);
  EXPECT_EQ(released.buffer[7], 8);

  // Taking the raw buffer back by move: no copy, and the caller's struct is emptied.
  uint8_t * const buffer = released.buffer;
  rclcpp::SerializedMessage adopted(std::move(released));
  EXPECT_EQ(adopted.get_rcl_serialized_message().buffer, buffer);
  EXPECT_EQ(released.buffer, nullptr);

  EXPECT_THROW(adopted.reserve(0), rclcpp::exceptions::RCLError);
}

TEST(Serialization, WritesTheEncapsulationHeaderAndLittleEndianCdr)
{
  veltra_interfaces::msg::Joints joints;
  joints.q1 = 1.0f;
  joints.q2 = -2.5f;
  joints.q3 = 90.0f;
  rclcpp::SerializedMessage serialized;
  rclcpp::Serialization<veltra_interfaces::msg::Joints>().serialize_message(&joints, &serialized);

  std::vector<uint8_t> expected{0x00, 0x01, 0x00, 0x00};
  append_float(expected, 1.0f);
  append_float(expected, -2.5f);
  append_float(expected, 90.0f);
  EXPECT_EQ(bytes_of(serialized), expected);

  // Reusing the message replaces its content instead of appending.
  joints.q1 = 3.0f;
  rclcpp::Serialization<veltra_interfaces::msg::Joints>().serialize_message(&joints, &serialized);
  EXPECT_EQ(serialized.size(), expected.size());
}

TEST(Serialization, AlignmentPaddingIsZeroWhateverTheBufferHeld)
{
  // sol (int8) is followed by 3 bytes of padding before q1.
  veltra_interfaces::srv::Invkin::Response response;
  response.sol = 1;
  response.q1 = 2.0f;
  rclcpp::SerializedMessage serialized(64);
  std::memset(serialized.get_rcl_serialized_message().buffer, 0xff, 64);
  rclcpp::Serialization<veltra_interfaces::srv::Invkin::Response>().serialize_message(
    &response, &serialized);
  const std::vector<uint8_t> bytes = bytes_of(serialized);
  ASSERT_EQ(bytes.size(), 20u);
  EXPECT_EQ(bytes[4], 1);
  for (size_t i = 5; i < 8; ++i) {
    EXPECT_EQ(bytes[i], 0) << i;
  }
}

TEST(Serialization, NestedTypesOfAnotherPackageRoundTrip)
{
  const rosidl_typesupport_tests::msg::Outer outer = sample_outer();
  rclcpp::Serialization<rosidl_typesupport_tests::msg::Outer> serialization;
  rclcpp::SerializedMessage serialized;
  serialization.serialize_message(&outer, &serialized);

  rosidl_typesupport_tests::msg::Outer back;
  serialization.deserialize_message(&serialized, &back);
  EXPECT_EQ(back, outer);

  veltra_interfaces::srv::Invkin::Response response;
  response.sol = -1;
  response.q2 = 0.5f;
  rclcpp::Serialization<veltra_interfaces::srv::Invkin::Response> response_serialization;
  response_serialization.serialize_message(&response, &serialized);
  veltra_interfaces::srv::Invkin::Response response_back;
  response_serialization.deserialize_message(&serialized, &response_back);
  EXPECT_EQ(response_back, response);
}

TEST(Serialization, RefusesWhatIsNotAMessageOfTheType)
{
  rclcpp::Serialization<rosidl_typesupport_tests::msg::Outer> serialization;
  rosidl_typesupport_tests::msg::Outer outer = sample_outer();
  rclcpp::SerializedMessage serialized;
  serialization.serialize_message(&outer, &serialized);
  const std::vector<uint8_t> good = bytes_of(serialized);

  rosidl_typesupport_tests::msg::Outer out;
  const struct
  {
    const char * what;
    std::vector<uint8_t> bytes;
  } bad[] = {
    {"truncated", std::vector<uint8_t>(good.begin(), good.end() - 3)},
    {"header only", {0x00, 0x01, 0x00, 0x00}},
    {"parameter-list encapsulation", [&]() {auto b = good; b[1] = 0x03; return b;}()},
  };
  for (const auto & c : bad) {
    const rclcpp::SerializedMessage message = message_with(c.bytes);
    EXPECT_THROW(serialization.deserialize_message(&message, &out), rclcpp::exceptions::RCLError)
      << c.what;
  }

  const rclcpp::SerializedMessage empty;
  EXPECT_THROW(serialization.deserialize_message(&empty, &out), std::runtime_error);
  EXPECT_THROW(serialization.deserialize_message(nullptr, &out), std::runtime_error);
  EXPECT_THROW(serialization.serialize_message(nullptr, &serialized), std::runtime_error);

  // A bounded string over its bound does not serialize, and the message says so.
  outer.tagged.tag = "longer than eight";
  EXPECT_THROW(serialization.serialize_message(&outer, &serialized), rclcpp::exceptions::RCLError);
  EXPECT_EQ(serialized.size(), 0u);
}

std::string error_of(const std::function<void()> & action)
{
  try {
    action();
  } catch (const std::runtime_error & error) {
    return error.what();
  }
  return "(no error)";
}

TEST(TypesupportHelpers, FindsInstalledTypesByName)
{
  // The handle found by name must serialize exactly like the compiled-in one.
  veltra_interfaces::msg::Joints joints;
  joints.q2 = 12.5f;
  rosidl_typesupport_tests::msg::Outer outer = sample_outer();
  const struct
  {
    const char * type;
    const void * message;
    const rosidl_message_type_support_t * compiled;
  } cases[] = {
    {"veltra_interfaces/msg/Joints", &joints,
      rosidl_typesupport_cpp::get_message_type_support_handle<veltra_interfaces::msg::Joints>()},
    {"veltra_interfaces/Joints", &joints,
      rosidl_typesupport_cpp::get_message_type_support_handle<veltra_interfaces::msg::Joints>()},
    {"rosidl_typesupport_tests/msg/Outer", &outer,
      rosidl_typesupport_cpp::get_message_type_support_handle<
        rosidl_typesupport_tests::msg::Outer>()},
  };
  for (const auto & c : cases) {
    auto library = rclcpp::get_typesupport_library(c.type, "rosidl_typesupport_cpp");
    ASSERT_TRUE(library) << c.type;
    const rosidl_message_type_support_t * handle =
      rclcpp::get_typesupport_handle(c.type, "rosidl_typesupport_cpp", *library);
    ASSERT_NE(handle, nullptr) << c.type;
    EXPECT_STREQ(handle->typesupport_identifier, "rosidl_typesupport_cpp");

    rclcpp::SerializedMessage by_name;
    rclcpp::SerializedMessage compiled;
    rclcpp::SerializationBase(handle).serialize_message(c.message, &by_name);
    rclcpp::SerializationBase(c.compiled).serialize_message(c.message, &compiled);
    EXPECT_EQ(bytes_of(by_name), bytes_of(compiled)) << c.type;
  }

  auto library = rclcpp::get_typesupport_library(
    "veltra_interfaces/srv/Invkin", "rosidl_typesupport_cpp");
  const rosidl_service_type_support_t * service = rclcpp::get_service_typesupport_handle(
    "veltra_interfaces/srv/Invkin", "rosidl_typesupport_cpp", *library);
  ASSERT_NE(service, nullptr);
  EXPECT_STREQ(service->typesupport_identifier, "rosidl_typesupport_cpp");
  // Request and response are messages of the service's module.
  EXPECT_NE(
    rclcpp::get_message_typesupport_handle(
      "veltra_interfaces/srv/Invkin_Request", "rosidl_typesupport_cpp", *library), nullptr);
}

TEST(TypesupportHelpers, UnknownTypesAndPackagesGetClearErrors)
{
  auto library = rclcpp::get_typesupport_library(
    "veltra_interfaces/msg/Joints", "rosidl_typesupport_cpp");
  const struct
  {
    std::function<void()> action;
    const char * expected;
  } cases[] = {
    {[&]() {rclcpp::get_typesupport_handle(
          "veltra_interfaces/msg/Nope", "rosidl_typesupport_cpp", *library);},
      "Something went wrong loading the typesupport library for message type "
      "veltra_interfaces/Nope. Library could not be found."},
    {[&]() {rclcpp::get_typesupport_handle(
          "veltra_interfaces/srv/Invkin", "rosidl_typesupport_cpp", *library);},
      "Something went wrong loading the typesupport library for message type "
      "veltra_interfaces/Invkin. Library could not be found."},
    {[&]() {rclcpp::get_service_typesupport_handle(
          "veltra_interfaces/msg/Joints", "rosidl_typesupport_cpp", *library);},
      "Something went wrong loading the typesupport library for service type "
      "veltra_interfaces/Joints. Library could not be found."},
    {[]() {rclcpp::get_typesupport_library("Joints", "rosidl_typesupport_cpp");},
      "Message type is not of the form package/type and cannot be processed"},
    {[]() {rclcpp::get_typesupport_library("veltra_interfaces/msg/", "rosidl_typesupport_cpp");},
      "Message type is not of the form package/type and cannot be processed"},
    {[]() {rclcpp::get_typesupport_library("/msg/Joints", "rosidl_typesupport_cpp");},
      "Message type is not of the form package/type and cannot be processed"},
    {[]() {rclcpp::get_typesupport_library(
          "veltra_interfaces/msg/Joints", "rosidl_typesupport_nope");},
      "Typesupport library for veltra_interfaces does not exist in '"},
    {[]() {rclcpp::get_typesupport_library("no_such_package/msg/Joints", "rosidl_typesupport_cpp");},
      "package 'no_such_package' not found"},
  };
  for (const auto & c : cases) {
    const std::string error = error_of(c.action);
    EXPECT_EQ(error.rfind(c.expected, 0), 0u) << "got: " << error;
  }
}

}  // namespace
