// The Fast-CDR type support of the C structures against the one of the C++ classes.
//
// Every message is filled through its C++ introspection description and written by the
// C++ kind; the C kind must read those bytes into the C structure and write exactly the
// same bytes back, report the same sizes, and refuse input beyond a bound without
// reading past the buffer.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <fastcdr/Cdr.h>
#include <fastcdr/FastBuffer.h>
#include <fastcdr/exceptions/Exception.h>

#include "rosidl_runtime_c/primitives_sequence_functions.h"
#include "rosidl_runtime_c/string_functions.h"
#include "rosidl_typesupport_fastrtps_cpp/message_type_support.h"
#include "rosidl_typesupport_introspection_cpp/field_types.hpp"
#include "rosidl_typesupport_introspection_cpp/message_introspection.hpp"
#include "rosidl_typesupport_introspection_cpp/message_type_support_decl.hpp"

#include "rosidl_typesupport_tests/msg/arrays.h"
#include "rosidl_typesupport_tests/msg/arrays.hpp"
#include "rosidl_typesupport_tests/msg/basic_types.h"
#include "rosidl_typesupport_tests/msg/basic_types.hpp"
#include "rosidl_typesupport_tests/msg/bounded_plain_sequences.h"
#include "rosidl_typesupport_tests/msg/bounded_plain_sequences.hpp"
#include "rosidl_typesupport_tests/msg/bounded_sequences.h"
#include "rosidl_typesupport_tests/msg/bounded_sequences.hpp"
#include "rosidl_typesupport_tests/msg/constants.h"
#include "rosidl_typesupport_tests/msg/constants.hpp"
#include "rosidl_typesupport_tests/msg/defaults.h"
#include "rosidl_typesupport_tests/msg/defaults.hpp"
#include "rosidl_typesupport_tests/msg/detail/arrays__rosidl_typesupport_fastrtps_c.h"
#include "rosidl_typesupport_tests/msg/detail/arrays__rosidl_typesupport_fastrtps_cpp.hpp"
#include "rosidl_typesupport_tests/msg/detail/basic_types__rosidl_typesupport_fastrtps_c.h"
#include "rosidl_typesupport_tests/msg/detail/basic_types__rosidl_typesupport_fastrtps_cpp.hpp"
#include "rosidl_typesupport_tests/msg/detail/bounded_plain_sequences__rosidl_typesupport_fastrtps_c.h"
#include "rosidl_typesupport_tests/msg/detail/bounded_plain_sequences__rosidl_typesupport_fastrtps_cpp.hpp"
#include "rosidl_typesupport_tests/msg/detail/bounded_sequences__rosidl_typesupport_fastrtps_c.h"
#include "rosidl_typesupport_tests/msg/detail/bounded_sequences__rosidl_typesupport_fastrtps_cpp.hpp"
#include "rosidl_typesupport_tests/msg/detail/constants__rosidl_typesupport_fastrtps_c.h"
#include "rosidl_typesupport_tests/msg/detail/constants__rosidl_typesupport_fastrtps_cpp.hpp"
#include "rosidl_typesupport_tests/msg/detail/defaults__rosidl_typesupport_fastrtps_c.h"
#include "rosidl_typesupport_tests/msg/detail/defaults__rosidl_typesupport_fastrtps_cpp.hpp"
#include "rosidl_typesupport_tests/msg/detail/empty__rosidl_typesupport_fastrtps_c.h"
#include "rosidl_typesupport_tests/msg/detail/empty__rosidl_typesupport_fastrtps_cpp.hpp"
#include "rosidl_typesupport_tests/msg/detail/multi_nested__rosidl_typesupport_fastrtps_c.h"
#include "rosidl_typesupport_tests/msg/detail/multi_nested__rosidl_typesupport_fastrtps_cpp.hpp"
#include "rosidl_typesupport_tests/msg/detail/nested__rosidl_typesupport_fastrtps_c.h"
#include "rosidl_typesupport_tests/msg/detail/nested__rosidl_typesupport_fastrtps_cpp.hpp"
#include "rosidl_typesupport_tests/msg/detail/outer__rosidl_typesupport_fastrtps_c.h"
#include "rosidl_typesupport_tests/msg/detail/outer__rosidl_typesupport_fastrtps_cpp.hpp"
#include "rosidl_typesupport_tests/msg/detail/strings__rosidl_typesupport_fastrtps_c.h"
#include "rosidl_typesupport_tests/msg/detail/strings__rosidl_typesupport_fastrtps_cpp.hpp"
#include "rosidl_typesupport_tests/msg/detail/unbounded_sequences__rosidl_typesupport_fastrtps_c.h"
#include "rosidl_typesupport_tests/msg/detail/unbounded_sequences__rosidl_typesupport_fastrtps_cpp.hpp"
#include "rosidl_typesupport_tests/msg/empty.h"
#include "rosidl_typesupport_tests/msg/empty.hpp"
#include "rosidl_typesupport_tests/msg/multi_nested.h"
#include "rosidl_typesupport_tests/msg/multi_nested.hpp"
#include "rosidl_typesupport_tests/msg/nested.h"
#include "rosidl_typesupport_tests/msg/nested.hpp"
#include "rosidl_typesupport_tests/msg/outer.h"
#include "rosidl_typesupport_tests/msg/outer.hpp"
#include "rosidl_typesupport_tests/msg/strings.h"
#include "rosidl_typesupport_tests/msg/strings.hpp"
#include "rosidl_typesupport_tests/msg/unbounded_sequences.h"
#include "rosidl_typesupport_tests/msg/unbounded_sequences.hpp"
#include "rosidl_typesupport_tests/srv/arrays.h"
#include "rosidl_typesupport_tests/srv/arrays.hpp"
#include "rosidl_typesupport_tests/srv/basic_types.h"
#include "rosidl_typesupport_tests/srv/basic_types.hpp"
#include "rosidl_typesupport_tests/srv/detail/arrays__rosidl_typesupport_fastrtps_c.h"
#include "rosidl_typesupport_tests/srv/detail/arrays__rosidl_typesupport_fastrtps_cpp.hpp"
#include "rosidl_typesupport_tests/srv/detail/basic_types__rosidl_typesupport_fastrtps_c.h"
#include "rosidl_typesupport_tests/srv/detail/basic_types__rosidl_typesupport_fastrtps_cpp.hpp"
#include "rosidl_typesupport_tests/srv/detail/empty__rosidl_typesupport_fastrtps_c.h"
#include "rosidl_typesupport_tests/srv/detail/empty__rosidl_typesupport_fastrtps_cpp.hpp"
#include "rosidl_typesupport_tests/srv/empty.h"
#include "rosidl_typesupport_tests/srv/empty.hpp"

#include "rosidl_typesupport_tests/action/detail/fibonacci__rosidl_typesupport_fastrtps_c.h"
#include "rosidl_typesupport_tests/action/detail/fibonacci__rosidl_typesupport_fastrtps_cpp.hpp"
#include "rosidl_typesupport_tests/action/fibonacci.h"
#include "rosidl_typesupport_tests/action/fibonacci.hpp"

#include "introspection_filler.hpp"

namespace
{

namespace introspection = rosidl_typesupport_introspection_cpp;
namespace msg = rosidl_typesupport_tests::msg;
namespace srv = rosidl_typesupport_tests::srv;
namespace action = rosidl_typesupport_tests::action;
using eprosima::fastcdr::Cdr;
using eprosima::fastcdr::FastBuffer;
using Bytes = std::vector<char>;

// ---- the C side of each C++ class ---------------------------------------------------------

template<typename Cpp>
struct CSide;

#define VELTRA_C_SIDE(CPP, NS, NAME) \
  template<> \
  struct CSide<CPP> \
  { \
    using Struct = rosidl_typesupport_tests__ ## NS ## __ ## NAME; \
    static Struct * create() {return rosidl_typesupport_tests__ ## NS ## __ ## NAME ## __create();} \
    static void destroy(Struct * m) {rosidl_typesupport_tests__ ## NS ## __ ## NAME ## __destroy(m);} \
    static const rosidl_message_type_support_t * handle() \
    { \
      return rosidl_typesupport_fastrtps_c__get_message_type_support_handle__rosidl_typesupport_tests__ ## NS ## __ ## NAME(); \
    } \
  };

VELTRA_C_SIDE(msg::Arrays, msg, Arrays)
VELTRA_C_SIDE(msg::BasicTypes, msg, BasicTypes)
VELTRA_C_SIDE(msg::BoundedPlainSequences, msg, BoundedPlainSequences)
VELTRA_C_SIDE(msg::BoundedSequences, msg, BoundedSequences)
VELTRA_C_SIDE(msg::Constants, msg, Constants)
VELTRA_C_SIDE(msg::Defaults, msg, Defaults)
VELTRA_C_SIDE(msg::Empty, msg, Empty)
VELTRA_C_SIDE(msg::MultiNested, msg, MultiNested)
VELTRA_C_SIDE(msg::Nested, msg, Nested)
VELTRA_C_SIDE(msg::Outer, msg, Outer)
VELTRA_C_SIDE(msg::Strings, msg, Strings)
VELTRA_C_SIDE(msg::UnboundedSequences, msg, UnboundedSequences)
VELTRA_C_SIDE(srv::Arrays::Request, srv, Arrays_Request)
VELTRA_C_SIDE(srv::Arrays::Response, srv, Arrays_Response)
VELTRA_C_SIDE(srv::BasicTypes::Request, srv, BasicTypes_Request)
VELTRA_C_SIDE(srv::BasicTypes::Response, srv, BasicTypes_Response)
VELTRA_C_SIDE(srv::Empty::Request, srv, Empty_Request)
VELTRA_C_SIDE(srv::Empty::Response, srv, Empty_Response)
VELTRA_C_SIDE(action::Fibonacci::Goal, action, Fibonacci_Goal)
VELTRA_C_SIDE(action::Fibonacci::Result, action, Fibonacci_Result)
VELTRA_C_SIDE(action::Fibonacci::Feedback, action, Fibonacci_Feedback)
VELTRA_C_SIDE(action::Fibonacci::Impl::SendGoalService::Request, action, Fibonacci_SendGoal_Request)
VELTRA_C_SIDE(action::Fibonacci::Impl::SendGoalService::Response, action, Fibonacci_SendGoal_Response)
VELTRA_C_SIDE(action::Fibonacci::Impl::GetResultService::Request, action, Fibonacci_GetResult_Request)
VELTRA_C_SIDE(
  action::Fibonacci::Impl::GetResultService::Response, action, Fibonacci_GetResult_Response)
VELTRA_C_SIDE(action::Fibonacci::Impl::FeedbackMessage, action, Fibonacci_FeedbackMessage)

const message_type_support_callbacks_t * callbacks(const rosidl_message_type_support_t * h)
{
  return static_cast<const message_type_support_callbacks_t *>(h->data);
}

using introspection_filler::Fill;
using introspection_filler::Filler;
using introspection_filler::members_of;

// ---- serialising through the handles, as a middleware does ----------------------------------

// Into a zeroed buffer so that padding compares equal; little endian on every host.
bool serialize(const rosidl_message_type_support_t * handle, const void * message, Bytes & out)
{
  std::vector<char> storage(1 << 16, 0);
  FastBuffer buffer(storage.data(), storage.size());
  Cdr cdr(buffer, Cdr::LITTLE_ENDIANNESS, Cdr::DDS_CDR);
  if (!callbacks(handle)->cdr_serialize(message, cdr)) {
    return false;
  }
  out.assign(storage.begin(), storage.begin() + cdr.getSerializedDataLength());
  return true;
}

// From a heap block of exactly the payload's size, so that a sanitizer sees any over-read.
bool deserialize(
  const rosidl_message_type_support_t * handle, const Bytes & bytes, void * message,
  size_t * consumed = nullptr)
{
  std::vector<char> storage(bytes);
  FastBuffer buffer(storage.data(), storage.size());
  Cdr cdr(buffer, Cdr::LITTLE_ENDIANNESS, Cdr::DDS_CDR);
  const bool accepted = callbacks(handle)->cdr_deserialize(cdr, message);
  if (consumed) {
    *consumed = cdr.getSerializedDataLength();
  }
  return accepted;
}

template<typename T>
class CdrKinds : public ::testing::Test {};

using AllMessages = ::testing::Types<
  msg::Arrays, msg::BasicTypes, msg::BoundedPlainSequences, msg::BoundedSequences,
  msg::Constants, msg::Defaults, msg::Empty, msg::MultiNested, msg::Nested, msg::Outer,
  msg::Strings, msg::UnboundedSequences,
  srv::Arrays::Request, srv::Arrays::Response, srv::BasicTypes::Request,
  srv::BasicTypes::Response, srv::Empty::Request, srv::Empty::Response,
  action::Fibonacci::Goal, action::Fibonacci::Result, action::Fibonacci::Feedback,
  action::Fibonacci::Impl::SendGoalService::Request,
  action::Fibonacci::Impl::SendGoalService::Response,
  action::Fibonacci::Impl::GetResultService::Request,
  action::Fibonacci::Impl::GetResultService::Response,
  action::Fibonacci::Impl::FeedbackMessage>;
TYPED_TEST_SUITE(CdrKinds, AllMessages);

TYPED_TEST(CdrKinds, CReadsAndWritesTheBytesOfTheCppKind)
{
  using C = CSide<TypeParam>;
  const auto * cpp_handle = rosidl_typesupport_fastrtps_cpp::get_message_type_support_handle<TypeParam>();
  for (Fill fill : {Fill::empty, Fill::some, Fill::full}) {
    SCOPED_TRACE(static_cast<int>(fill));
    TypeParam original;
    Filler(fill).message(
      members_of(introspection::get_message_type_support_handle<TypeParam>()), &original);
    Bytes cpp_bytes;
    ASSERT_TRUE(serialize(cpp_handle, &original, cpp_bytes));

    typename C::Struct * c_message = C::create();
    ASSERT_NE(nullptr, c_message);
    size_t consumed = 0;
    EXPECT_TRUE(deserialize(C::handle(), cpp_bytes, c_message, &consumed));
    EXPECT_EQ(cpp_bytes.size(), consumed);
    Bytes c_bytes;
    EXPECT_TRUE(serialize(C::handle(), c_message, c_bytes));
    EXPECT_EQ(cpp_bytes, c_bytes);
    EXPECT_EQ(callbacks(cpp_handle)->get_serialized_size(&original),
      callbacks(C::handle())->get_serialized_size(c_message));
    EXPECT_EQ(c_bytes.size(), callbacks(C::handle())->get_serialized_size(c_message));

    // Reading into a structure that already holds data replaces it.
    EXPECT_TRUE(deserialize(C::handle(), cpp_bytes, c_message));
    Bytes again;
    EXPECT_TRUE(serialize(C::handle(), c_message, again));
    EXPECT_EQ(cpp_bytes, again);
    C::destroy(c_message);

    TypeParam back;
    ASSERT_TRUE(deserialize(cpp_handle, c_bytes, &back));
    EXPECT_TRUE(back == original);
  }
}

TYPED_TEST(CdrKinds, BothKindsReportTheSameMaximumSizeAndBounds)
{
  const auto * cpp = callbacks(
    rosidl_typesupport_fastrtps_cpp::get_message_type_support_handle<TypeParam>());
  const auto * c = callbacks(CSide<TypeParam>::handle());
  char cpp_bounds = 0x55;
  char c_bounds = 0x55;
  const size_t cpp_size = cpp->max_serialized_size(cpp_bounds);
  const size_t c_size = c->max_serialized_size(c_bounds);
  EXPECT_EQ(cpp_bounds, c_bounds);
  if (cpp_bounds != ROSIDL_TYPESUPPORT_FASTRTPS_UNBOUNDED_TYPE) {
    EXPECT_EQ(cpp_size, c_size);
  }
  EXPECT_STREQ(cpp->message_namespace_, c->message_namespace_);
  EXPECT_STREQ(cpp->message_name_, c->message_name_);
}

TYPED_TEST(CdrKinds, EveryTruncationIsRefused)
{
  using C = CSide<TypeParam>;
  TypeParam original;
  Filler(Fill::some).message(
    members_of(introspection::get_message_type_support_handle<TypeParam>()), &original);
  Bytes bytes;
  ASSERT_TRUE(serialize(
      rosidl_typesupport_fastrtps_cpp::get_message_type_support_handle<TypeParam>(), &original,
      bytes));
  for (size_t length = 0; length < bytes.size(); ++length) {
    typename C::Struct * c_message = C::create();
    EXPECT_FALSE(deserialize(C::handle(), Bytes(bytes.begin(), bytes.begin() + length),
      c_message)) << length;
    C::destroy(c_message);
  }
}

// ---- bounds --------------------------------------------------------------------------------

void put_u32(Bytes & bytes, size_t offset, uint32_t value)
{
  for (size_t i = 0; i < 4; ++i) {
    bytes[offset + i] = static_cast<char>(value >> (8 * i));
  }
}

TEST(CdrBounds, CountsAboveTheBoundAreRefusedOnBothSides)
{
  using C = CSide<msg::BoundedPlainSequences>;
  msg::BoundedPlainSequences original;
  Filler(Fill::full).message(
    members_of(introspection::get_message_type_support_handle<msg::BoundedPlainSequences>()),
    &original);
  Bytes bytes;
  ASSERT_TRUE(serialize(
      rosidl_typesupport_fastrtps_cpp::get_message_type_support_handle<msg::BoundedPlainSequences>(),
      &original, bytes));
  // The first field, bool_values (at most 3), starts the payload: claim 4, then a count
  // far beyond the payload.
  for (uint32_t count : {4u, 0x7FFFFFFFu}) {
    Bytes forged = bytes;
    put_u32(forged, 0, count);
    C::Struct * c_message = C::create();
    EXPECT_FALSE(deserialize(C::handle(), forged, c_message)) << count;
    EXPECT_LE(c_message->bool_values.size, 3u);
    C::destroy(c_message);
  }

  // A C structure holding more than the bound is not written.
  C::Struct * c_message = C::create();
  ASSERT_TRUE(rosidl_runtime_c__boolean__Sequence__init(&c_message->bool_values, 4));
  Bytes written;
  EXPECT_FALSE(serialize(C::handle(), c_message, written));
  C::destroy(c_message);
}

TEST(CdrBounds, BoundedStringAboveItsBoundIsRefusedOnBothSides)
{
  using C = CSide<msg::Strings>;
  C::Struct * c_message = C::create();
  const std::string long_text(23, 'x');  // bounded_string_value holds at most 22
  ASSERT_TRUE(rosidl_runtime_c__String__assign(&c_message->bounded_string_value, long_text.c_str()));
  Bytes written;
  EXPECT_FALSE(serialize(C::handle(), c_message, written));

  // The same text at the bound is written; lengthen it on the wire by one character.
  ASSERT_TRUE(rosidl_runtime_c__String__assign(
      &c_message->bounded_string_value, long_text.substr(0, 22).c_str()));
  ASSERT_TRUE(serialize(C::handle(), c_message, written));
  const Bytes tail(written.begin(), written.end());
  // Find the bounded string: its length field reads 23 (22 characters and the null).
  size_t at = 0;
  for (size_t i = 0; i + 4 <= tail.size(); i += 4) {
    if (tail[i] == 23 && tail[i + 1] == 0 && tail[i + 2] == 0 && tail[i + 3] == 0) {
      at = i;
      break;
    }
  }
  ASSERT_NE(0u, at);
  Bytes forged(written.begin(), written.begin() + static_cast<std::ptrdiff_t>(at));
  forged.resize(at + 4);
  put_u32(forged, at, 24);
  forged.insert(forged.end(), 23, 'y');
  forged.push_back('\0');
  forged.insert(forged.end(), written.begin() + static_cast<std::ptrdiff_t>(at + 4 + 23),
    written.end());
  C::Struct * read = C::create();
  EXPECT_FALSE(deserialize(C::handle(), forged, read));
  C::destroy(read);
  C::destroy(c_message);
}

}  // namespace
