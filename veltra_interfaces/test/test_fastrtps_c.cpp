// The Fast-CDR type support of the C structures, reached the way a middleware reaches
// it: through the handles that the library's getters return.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <fastcdr/Cdr.h>
#include <fastcdr/FastBuffer.h>

#include "rosidl_typesupport_fastrtps_c/identifier.h"
#include "rosidl_typesupport_fastrtps_cpp/message_type_support.h"
#include "rosidl_typesupport_fastrtps_cpp/service_type_support.h"
#include "veltra_interfaces/msg/detail/gripper__rosidl_typesupport_fastrtps_c.h"
#include "veltra_interfaces/msg/detail/joints__rosidl_typesupport_fastrtps_c.h"
#include "veltra_interfaces/msg/gripper.h"
#include "veltra_interfaces/msg/joints.h"
#include "veltra_interfaces/srv/detail/invkin__rosidl_typesupport_fastrtps_c.h"
#include "veltra_interfaces/srv/invkin.h"

namespace
{

using eprosima::fastcdr::Cdr;
using eprosima::fastcdr::FastBuffer;

// Tests the C type support through its handles: each message handle's untyped data pointer is cast
// to the callback table, and sizes, bytes and failures are then checked through that table or the
// exported size functions. The cast is unchecked, so callbacks() may only be given message
// handles; a service handle's data is a different record. The tests share no state beyond the
// table from all_types(), which some of them index by position.
const message_type_support_callbacks_t * callbacks(const rosidl_message_type_support_t * h)
{
  return static_cast<const message_type_support_callbacks_t *>(h->data);
}

struct TypeCase
{
  const char * name;
  const rosidl_message_type_support_t * handle;
  // Serialized size in bytes counted from offset 0; these types have no variable-length members,
  // so it is also the maximum.
  size_t size;
};

// Order matters: other tests take index 0 as Joints and index 3 as Invkin_Response. The vector may
// be a temporary there, because the callback pointer taken from a handle does not point into it.
std::vector<TypeCase> all_types()
{
  return {
    {"Joints", rosidl_typesupport_fastrtps_c__get_message_type_support_handle__veltra_interfaces__msg__Joints(), 12},
    {"Gripper", rosidl_typesupport_fastrtps_c__get_message_type_support_handle__veltra_interfaces__msg__Gripper(), 4},
    {"Invkin_Request", rosidl_typesupport_fastrtps_c__get_message_type_support_handle__veltra_interfaces__srv__Invkin_Request(), 12},
    {"Invkin_Response", rosidl_typesupport_fastrtps_c__get_message_type_support_handle__veltra_interfaces__srv__Invkin_Response(), 16},
  };
}

TEST(FastCdrC, HandlesNameTheirTypeAndReportPlainMaximumSizes)
{
  for (const auto & type : all_types()) {
    ASSERT_NE(nullptr, type.handle) << type.name;
    EXPECT_STREQ("rosidl_typesupport_fastrtps_c", type.handle->typesupport_identifier);
    const auto * cb = callbacks(type.handle);
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test: both Invkin types get the srv namespace, the others msg.
    const std::string ns = std::string(type.name).rfind("Invkin", 0) == 0 ?
      "veltra_interfaces::srv" : "veltra_interfaces::msg";
    EXPECT_EQ(ns, cb->message_namespace_) << type.name;
    EXPECT_STREQ(type.name, cb->message_name_);
    // Starts at a value other than the expected one, so a callback that left it unwritten would
    // fail the check below.
    char bounds = 0x7f;
    EXPECT_EQ(type.size, cb->max_serialized_size(bounds)) << type.name;
    EXPECT_EQ(ROSIDL_TYPESUPPORT_FASTRTPS_PLAIN_TYPE, bounds) << type.name;
    // The handle answers for its own kind and for no other.
    EXPECT_EQ(type.handle, type.handle->func(type.handle, "rosidl_typesupport_fastrtps_c"));
    EXPECT_EQ(nullptr, type.handle->func(type.handle, "rosidl_typesupport_fastrtps_cpp"));
  }
}

TEST(FastCdrC, ServiceRecordHoldsTheMessageHandles)
{
  const rosidl_service_type_support_t * service =
    rosidl_typesupport_fastrtps_c__get_service_type_support_handle__veltra_interfaces__srv__Invkin();
  ASSERT_NE(nullptr, service);
  EXPECT_STREQ("rosidl_typesupport_fastrtps_c", service->typesupport_identifier);
  const auto * record = static_cast<const service_type_support_callbacks_t *>(service->data);
  EXPECT_STREQ("veltra_interfaces::srv", record->service_namespace_);
  EXPECT_STREQ("Invkin", record->service_name_);
  // Compares pointers, not contents: the record must hold the very handles that the message
  // getters return.
  EXPECT_EQ(
    rosidl_typesupport_fastrtps_c__get_message_type_support_handle__veltra_interfaces__srv__Invkin_Request(),
    record->request_members_);
  EXPECT_EQ(
    rosidl_typesupport_fastrtps_c__get_message_type_support_handle__veltra_interfaces__srv__Invkin_Response(),
    record->response_members_);
}

TEST(FastCdrC, SizesFromEveryOffsetAndMaximumFromAnUnalignedOne)
{
  veltra_interfaces__msg__Joints joints{};
  veltra_interfaces__srv__Invkin_Response response{};
  // Three floats take 12 bytes after padding to a multiple of 4: from offset 1 that is 3 + 12 =
  // 15, from offset 3 it is 1 + 12 = 13.
  const size_t joints_sizes[] = {12, 15, 14, 13};
  // One byte comes before the floats, so the padding follows it: offset 0 gives 1 + 3 + 12 = 16,
  // while offset 3 gives 1 + 0 + 12 = 13.
  const size_t response_sizes[] = {16, 15, 14, 13};
  for (size_t offset = 0; offset < 4; ++offset) {
    EXPECT_EQ(joints_sizes[offset],
      get_serialized_size_veltra_interfaces__msg__Joints(&joints, offset)) << offset;
    EXPECT_EQ(response_sizes[offset],
      get_serialized_size_veltra_interfaces__srv__Invkin_Response(&response, offset)) << offset;
  }
  // Both flags start opposite to what is expected, so the call has to set them itself.
  bool full_bounded = false;
  bool is_plain = true;
  EXPECT_EQ(15u, max_serialized_size_veltra_interfaces__msg__Joints(full_bounded, is_plain, 1));
  EXPECT_TRUE(full_bounded);
  EXPECT_FALSE(is_plain);
  EXPECT_EQ(4u, max_serialized_size_veltra_interfaces__msg__Gripper(full_bounded, is_plain, 0));
  // Still false from the Joints call, so this shows that the flag is set afresh and not merely
  // left alone.
  EXPECT_TRUE(is_plain);
}

TEST(FastCdrC, NullMessageIsRefusedWithAMessage)
{
  const auto * cb = callbacks(all_types()[0].handle);
  char raw[16] = {};
  FastBuffer buffer(raw, sizeof raw);
  Cdr cdr(buffer, Cdr::DEFAULT_ENDIAN, Cdr::DDS_CDR);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(cb->cdr_serialize(nullptr, cdr));
  EXPECT_EQ("ros message handle is null\n", testing::internal::GetCapturedStderr());
  testing::internal::CaptureStderr();
  EXPECT_FALSE(cb->cdr_deserialize(cdr, nullptr));
  EXPECT_EQ("ros message handle is null\n", testing::internal::GetCapturedStderr());
  // Neither refused call may move the stream, so a caller could go on using it.
  EXPECT_EQ(0u, cdr.getSerializedDataLength());
}

TEST(FastCdrC, WritesTheDocumentedLittleEndianPayloads)
{
  char raw[32] = {};
  FastBuffer buffer(raw, sizeof raw);
  Cdr cdr(buffer, Cdr::LITTLE_ENDIANNESS, Cdr::DDS_CDR);
  veltra_interfaces__msg__Joints joints{1.0f, -2.5f, 0.0f};
  ASSERT_TRUE(callbacks(all_types()[0].handle)->cdr_serialize(&joints, cdr));
  // 1.0f is 0x3F800000 and -2.5f is 0xC0200000, each with its lowest byte first. No encapsulation
  // header is written, so the payload starts at raw[0].
  const unsigned char expected[] = {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x20, 0xC0, 0, 0, 0, 0};
  ASSERT_EQ(sizeof expected, cdr.getSerializedDataLength());
  EXPECT_EQ(0, std::memcmp(expected, raw, sizeof expected));

  char response_raw[32] = {};
  FastBuffer response_buffer(response_raw, sizeof response_raw);
  Cdr out(response_buffer, Cdr::LITTLE_ENDIANNESS, Cdr::DDS_CDR);
  veltra_interfaces__srv__Invkin_Response response{-1, 0.5f, 0.0f, 0.0f};
  const auto * cb = callbacks(all_types()[3].handle);
  ASSERT_TRUE(cb->cdr_serialize(&response, out));
  ASSERT_EQ(16u, out.getSerializedDataLength());
  // The cast makes both sides plain char, so the comparison holds whether char is signed or not.
  EXPECT_EQ(static_cast<char>(0xFF), response_raw[0]);
  float q1 = 0.0f;
  // The float sits at byte 4, after the one-byte sol and three bytes of padding.
  std::memcpy(&q1, response_raw + 4, sizeof q1);
  EXPECT_EQ(0.5f, q1);

  // A new buffer over the same bytes, limited to the 16 written, starts reading at the beginning;
  // out already stands at the end.
  FastBuffer in_buffer(response_raw, 16);
  Cdr in(in_buffer, Cdr::LITTLE_ENDIANNESS, Cdr::DDS_CDR);
  veltra_interfaces__srv__Invkin_Response back{};
  ASSERT_TRUE(cb->cdr_deserialize(in, &back));
  EXPECT_EQ(-1, back.sol);
  EXPECT_EQ(0.5f, back.q1);
  EXPECT_EQ(16u, cb->get_serialized_size(&back));
}

TEST(FastCdrC, ShortPayloadFailsInsteadOfThrowing)
{
  // Room for two of the three floats; the third would need bytes 8 to 11. Fast-CDR reports this by
  // throwing, and the callback has to turn that into false.
  char raw[8] = {};
  FastBuffer buffer(raw, sizeof raw);
  Cdr cdr(buffer, Cdr::DEFAULT_ENDIAN, Cdr::DDS_CDR);
  veltra_interfaces__msg__Joints joints{};
  EXPECT_FALSE(callbacks(all_types()[0].handle)->cdr_deserialize(cdr, &joints));
  char small[8] = {};
  // A buffer over caller-owned memory cannot grow, so writing the third float fails as well.
  FastBuffer small_buffer(small, sizeof small);
  Cdr out(small_buffer, Cdr::DEFAULT_ENDIAN, Cdr::DDS_CDR);
  EXPECT_FALSE(callbacks(all_types()[0].handle)->cdr_serialize(&joints, out));
}

}  // namespace
