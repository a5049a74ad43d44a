// The generated Fast-CDR C++ code against an independent encoder.
//
// Every message is filled through its C++ introspection description and encoded a second
// time by a small CDR writer (independent_cdr.hpp) that walks the same description; the
// generated code must produce the same bytes, the same sizes, and read them back into an
// equal object.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>


#include "rosidl_typesupport_fastrtps_cpp/message_type_support.h"
#include "rosidl_typesupport_fastrtps_cpp/service_type_support.h"
#include "rosidl_typesupport_introspection_cpp/field_types.hpp"
#include "rosidl_typesupport_introspection_cpp/message_introspection.hpp"
#include "rosidl_typesupport_introspection_cpp/message_type_support_decl.hpp"

#include "rosidl_typesupport_tests/msg/arrays.hpp"
#include "rosidl_typesupport_tests/msg/basic_types.hpp"
#include "rosidl_typesupport_tests/msg/bounded_plain_sequences.hpp"
#include "rosidl_typesupport_tests/msg/bounded_sequences.hpp"
#include "rosidl_typesupport_tests/msg/constants.hpp"
#include "rosidl_typesupport_tests/msg/defaults.hpp"
#include "rosidl_typesupport_tests/msg/detail/arrays__rosidl_typesupport_fastrtps_cpp.hpp"
#include "rosidl_typesupport_tests/msg/detail/basic_types__rosidl_typesupport_fastrtps_cpp.hpp"
#include "rosidl_typesupport_tests/msg/detail/bounded_plain_sequences__rosidl_typesupport_fastrtps_cpp.hpp"
#include "rosidl_typesupport_tests/msg/detail/bounded_sequences__rosidl_typesupport_fastrtps_cpp.hpp"
#include "rosidl_typesupport_tests/msg/detail/constants__rosidl_typesupport_fastrtps_cpp.hpp"
#include "rosidl_typesupport_tests/msg/detail/defaults__rosidl_typesupport_fastrtps_cpp.hpp"
#include "rosidl_typesupport_tests/msg/detail/empty__rosidl_typesupport_fastrtps_cpp.hpp"
#include "rosidl_typesupport_tests/msg/detail/multi_nested__rosidl_typesupport_fastrtps_cpp.hpp"
#include "rosidl_typesupport_tests/msg/detail/nested__rosidl_typesupport_fastrtps_cpp.hpp"
#include "rosidl_typesupport_tests/msg/detail/outer__rosidl_typesupport_fastrtps_cpp.hpp"
#include "rosidl_typesupport_tests/msg/detail/strings__rosidl_typesupport_fastrtps_cpp.hpp"
#include "rosidl_typesupport_tests/msg/detail/unbounded_sequences__rosidl_typesupport_fastrtps_cpp.hpp"
#include "rosidl_typesupport_tests/msg/empty.hpp"
#include "rosidl_typesupport_tests/msg/multi_nested.hpp"
#include "rosidl_typesupport_tests/msg/nested.hpp"
#include "rosidl_typesupport_tests/msg/outer.hpp"
#include "rosidl_typesupport_tests/msg/strings.hpp"
#include "rosidl_typesupport_tests/msg/unbounded_sequences.hpp"
#include "rosidl_typesupport_tests/srv/arrays.hpp"
#include "rosidl_typesupport_tests/srv/basic_types.hpp"
#include "rosidl_typesupport_tests/srv/detail/arrays__rosidl_typesupport_fastrtps_cpp.hpp"
#include "rosidl_typesupport_tests/srv/detail/basic_types__rosidl_typesupport_fastrtps_cpp.hpp"
#include "rosidl_typesupport_tests/srv/detail/empty__rosidl_typesupport_fastrtps_cpp.hpp"
#include "rosidl_typesupport_tests/srv/empty.hpp"

#include "independent_cdr.hpp"
#include "introspection_filler.hpp"

namespace
{

namespace introspection = rosidl_typesupport_introspection_cpp;
namespace msg = rosidl_typesupport_tests::msg;
namespace srv = rosidl_typesupport_tests::srv;
using independent_cdr::Bytes;
using independent_cdr::callbacks;
using independent_cdr::Encoder;
using independent_cdr::filled;
using independent_cdr::generated_deserialize;
using independent_cdr::generated_serialize;
using independent_cdr::independently_encoded;
using independent_cdr::members_of;
using introspection_filler::Fill;

template<typename T>
class GeneratedCdr : public ::testing::Test {};

using AllMessages = ::testing::Types<
  msg::Arrays, msg::BasicTypes, msg::BoundedPlainSequences, msg::BoundedSequences,
  msg::Constants, msg::Defaults, msg::Empty, msg::MultiNested, msg::Nested, msg::Outer,
  msg::Strings, msg::UnboundedSequences,
  srv::Arrays::Request, srv::Arrays::Response, srv::BasicTypes::Request,
  srv::BasicTypes::Response, srv::Empty::Request, srv::Empty::Response>;
TYPED_TEST_SUITE(GeneratedCdr, AllMessages);

TYPED_TEST(GeneratedCdr, WritesWhatAnIndependentEncoderWritesAndReadsItBack)
{
  for (Fill fill : {Fill::empty, Fill::some, Fill::full}) {
    SCOPED_TRACE(static_cast<int>(fill));
    const TypeParam original = filled<TypeParam>(fill);
    Bytes written;
    ASSERT_TRUE(generated_serialize(original, written));
    EXPECT_EQ(written, independently_encoded(original));
    EXPECT_EQ(callbacks<TypeParam>()->get_serialized_size(&original), written.size());

    TypeParam decoded(rosidl_runtime_cpp::MessageInitialization::ZERO);
    size_t consumed = 0;
    ASSERT_TRUE(generated_deserialize(written, decoded, &consumed));
    EXPECT_EQ(consumed, written.size());
    EXPECT_TRUE(decoded == original);
  }
}

template<typename T>
size_t generated_size(const T & message, size_t start)
{
  using namespace rosidl_typesupport_tests::msg::typesupport_fastrtps_cpp;  // NOLINT
  using namespace rosidl_typesupport_tests::srv::typesupport_fastrtps_cpp;  // NOLINT
  return get_serialized_size(message, start);
}

TYPED_TEST(GeneratedCdr, SizeFromAnyOffsetMatchesTheEncoding)
{
  for (Fill fill : {Fill::empty, Fill::some}) {
    const TypeParam message = filled<TypeParam>(fill);
    for (size_t start = 0; start < 8; ++start) {
      EXPECT_EQ(generated_size(message, start), independently_encoded(message, start).size())
        << "from offset " << start;
    }
  }
}

// Bounds value of each type: 3 when only fixed-size fields whose memory layout is the
// wire layout, 1 when everything has an upper bound, 0 otherwise.
const std::map<std::string, int> expected_bounds = {
  {"Arrays", 0}, {"BasicTypes", 3}, {"BoundedPlainSequences", 1}, {"BoundedSequences", 0},
  {"Constants", 3}, {"Defaults", 3}, {"Empty", 3}, {"MultiNested", 0}, {"Nested", 3},
  {"Outer", 0}, {"Strings", 0}, {"UnboundedSequences", 0},
  {"Arrays_Request", 0}, {"Arrays_Response", 0}, {"BasicTypes_Request", 0},
  {"BasicTypes_Response", 0}, {"Empty_Request", 3}, {"Empty_Response", 3},
};

TYPED_TEST(GeneratedCdr, MaximumSizeAndBoundsValueHoldForEveryFilling)
{
  const std::string name = members_of<TypeParam>()->message_name_;
  ASSERT_EQ(expected_bounds.count(name), 1u) << name;
  char bounds = 0x7F;
  const size_t maximum = callbacks<TypeParam>()->max_serialized_size(bounds);
  EXPECT_EQ(bounds, expected_bounds.at(name)) << name;
  for (Fill fill : {Fill::empty, Fill::some, Fill::full}) {
    const size_t size = independently_encoded(filled<TypeParam>(fill)).size();
    if (bounds == 3) {
      EXPECT_EQ(size, maximum) << name;
    } else if (bounds == 1) {
      EXPECT_LE(size, maximum) << name;
    }
  }
  if (bounds == 1) {
    // Filled to every bound, the message reaches the maximum.
    EXPECT_EQ(independently_encoded(filled<TypeParam>(Fill::full)).size(), maximum) << name;
  }
}

TYPED_TEST(GeneratedCdr, EveryTruncationIsRefusedWithoutReadingPastTheBuffer)
{
  for (Fill fill : {Fill::empty, Fill::full}) {
    const Bytes full = independently_encoded(filled<TypeParam>(fill));
    for (size_t length = 0; length < full.size(); ++length) {
      TypeParam decoded;
      EXPECT_FALSE(generated_deserialize(Bytes(full.begin(), full.begin() + length), decoded))
        << "accepted " << length << " of " << full.size() << " bytes";
    }
  }
}

// ---- hostile input ----------------------------------------------------------------------

void put_u32(Bytes & bytes, size_t offset, uint32_t value)
{
  std::memcpy(bytes.data() + offset, &value, 4);
}

TEST(GeneratedCdrInput, CountsAboveTheBoundOrTheBufferAreRefused)
{
  {
    const msg::BoundedSequences full = filled<msg::BoundedSequences>(Fill::full);
    Encoder encoder;
    encoder.message(members_of<msg::BoundedSequences>(), &full);
    Bytes bytes = encoder.bytes();
    msg::BoundedSequences decoded;
    ASSERT_TRUE(generated_deserialize(bytes, decoded));
    put_u32(bytes, encoder.field_offsets().at("bool_values"), 4);  // bound is 3
    EXPECT_FALSE(generated_deserialize(bytes, decoded));
  }
  {
    const msg::UnboundedSequences some = filled<msg::UnboundedSequences>(Fill::some);
    Encoder encoder;
    encoder.message(members_of<msg::UnboundedSequences>(), &some);
    for (const char * field : {"bool_values", "uint64_values", "string_values", "basic_types_values"}) {
      Bytes bytes = encoder.bytes();
      // A count no buffer of this size could hold must not reach the allocator.
      put_u32(bytes, encoder.field_offsets().at(field), 0xFFFFFFF0u);
      msg::UnboundedSequences decoded;
      EXPECT_FALSE(generated_deserialize(bytes, decoded)) << field;
    }
  }
  {
    const msg::Outer some = filled<msg::Outer>(Fill::some);
    Encoder encoder;
    encoder.message(members_of<msg::Outer>(), &some);
    Bytes bytes = encoder.bytes();
    put_u32(bytes, encoder.field_offsets().at("tagged_bounded"), 3);  // bound is 2
    msg::Outer decoded;
    EXPECT_FALSE(generated_deserialize(bytes, decoded));
  }
}

TEST(GeneratedCdrInput, MalformedStringsAreRefused)
{
  const msg::Strings full = filled<msg::Strings>(Fill::full);
  ASSERT_EQ(full.bounded_string_value.size(), 22u);
  Encoder encoder;
  encoder.message(members_of<msg::Strings>(), &full);
  const Bytes good = encoder.bytes();
  const size_t bounded = encoder.field_offsets().at("bounded_string_value");
  const size_t unbounded = encoder.field_offsets().at("string_value");

  struct Case
  {
    const char * what;
    size_t offset;
    uint32_t length;
  };
  const Case cases[] = {
    {"one character above the bound", bounded, 24},
    {"length without room for the terminator", unbounded, 0},
    {"length beyond the buffer", unbounded, 0x7FFFFFFFu},
  };
  for (const Case & c : cases) {
    Bytes bytes = good;
    put_u32(bytes, c.offset, c.length);
    msg::Strings decoded;
    EXPECT_FALSE(generated_deserialize(bytes, decoded)) << c.what;
  }

  Bytes unterminated = good;
  const size_t length = full.string_value.size() + 1;
  unterminated[unbounded + 4 + length - 1] = 'x';
  msg::Strings decoded;
  EXPECT_FALSE(generated_deserialize(unterminated, decoded)) << "missing terminator";

  Bytes invalid_bool = independently_encoded(filled<msg::BasicTypes>(Fill::some));
  invalid_bool[0] = 2;
  msg::BasicTypes basic;
  EXPECT_FALSE(generated_deserialize(invalid_bool, basic)) << "bool that is neither 0 nor 1";
}

TEST(GeneratedCdrInput, StringAboveItsBoundIsNotSerialised)
{
  msg::Strings strings;
  strings.bounded_string_value = std::string(23, 'x');
  Bytes out;
  EXPECT_FALSE(generated_serialize(strings, out));
  strings.bounded_string_value = std::string(22, 'x');
  EXPECT_TRUE(generated_serialize(strings, out));
}

TEST(GeneratedCdrNames, HandlesCarryTheNamesOfTheirTypes)
{
  EXPECT_STREQ(callbacks<msg::Outer>()->message_namespace_, "rosidl_typesupport_tests::msg");
  EXPECT_STREQ(callbacks<msg::Outer>()->message_name_, "Outer");
  EXPECT_STREQ(callbacks<srv::Arrays::Request>()->message_namespace_, "rosidl_typesupport_tests::srv");
  EXPECT_STREQ(callbacks<srv::Arrays::Request>()->message_name_, "Arrays_Request");

  const auto * service = rosidl_typesupport_fastrtps_cpp::get_service_type_support_handle<srv::Arrays>();
  const auto * record = static_cast<const service_type_support_callbacks_t *>(service->data);
  EXPECT_STREQ(record->service_namespace_, "rosidl_typesupport_tests::srv");
  EXPECT_STREQ(record->service_name_, "Arrays");
  EXPECT_EQ(
    record->request_members_,
    rosidl_typesupport_fastrtps_cpp::get_message_type_support_handle<srv::Arrays::Request>());
  EXPECT_EQ(
    record->response_members_,
    rosidl_typesupport_fastrtps_cpp::get_message_type_support_handle<srv::Arrays::Response>());
}

}  // namespace
