// The C++ dispatch as a middleware uses it: from each rosidl_typesupport_cpp handle, ask
// for a concrete kind by identifier; the kind's library is loaded by name from the
// installed tree (found through LD_LIBRARY_PATH).

#include <gtest/gtest.h>
#include <dlfcn.h>

#include <cstdint>
#include <string>
#include <vector>

#include <fastcdr/Cdr.h>
#include <fastcdr/FastBuffer.h>

#include "rcutils/error_handling.h"
#include "rosidl_runtime_c/message_type_support_struct.h"
#include "rosidl_runtime_c/service_type_support_struct.h"
#include "rosidl_typesupport_cpp/message_type_support.hpp"
#include "rosidl_typesupport_cpp/message_type_support_dispatch.hpp"
#include "rosidl_typesupport_cpp/service_type_support.hpp"
#include "rosidl_typesupport_fastrtps_cpp/message_type_support.h"
#include "rosidl_typesupport_fastrtps_cpp/service_type_support.h"
#include "rosidl_typesupport_introspection_cpp/message_introspection.hpp"
#include "rosidl_typesupport_introspection_cpp/service_introspection.hpp"
#include "veltra_interfaces/msg/gripper.hpp"
#include "veltra_interfaces/msg/joints.hpp"
#include "veltra_interfaces/srv/invkin.hpp"

extern "C" {
const rosidl_message_type_support_t *
rosidl_typesupport_cpp__get_message_type_support_handle__veltra_interfaces__msg__Joints();
const rosidl_message_type_support_t *
rosidl_typesupport_cpp__get_message_type_support_handle__veltra_interfaces__msg__Gripper();
const rosidl_message_type_support_t *
rosidl_typesupport_cpp__get_message_type_support_handle__veltra_interfaces__srv__Invkin_Request();
const rosidl_message_type_support_t *
rosidl_typesupport_cpp__get_message_type_support_handle__veltra_interfaces__srv__Invkin_Response();
const rosidl_service_type_support_t *
rosidl_typesupport_cpp__get_service_type_support_handle__veltra_interfaces__srv__Invkin();
}

namespace
{

using veltra_interfaces::msg::Gripper;
using veltra_interfaces::msg::Joints;
using veltra_interfaces::srv::Invkin;

// The file that holds `address`, which must be the named library of the installed tree.
std::string library_of(const void * address)
{
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
    return "";
  }
  return info.dli_fname;
}

std::string installed_library(const std::string & identifier)
{
  return std::string(VELTRA_INSTALL_LIBDIR) + "/libveltra_interfaces__" + identifier + ".so";
}

struct MessageCase
{
  const char * name;
  const char * name_space;
  const rosidl_message_type_support_t * handle;
  const rosidl_message_type_support_t * c_linkage_handle;
};

std::vector<MessageCase> message_cases()
{
  return {
    {"Joints", "veltra_interfaces::msg",
      rosidl_typesupport_cpp::get_message_type_support_handle<Joints>(),
      rosidl_typesupport_cpp__get_message_type_support_handle__veltra_interfaces__msg__Joints()},
    {"Gripper", "veltra_interfaces::msg",
      rosidl_typesupport_cpp::get_message_type_support_handle<Gripper>(),
      rosidl_typesupport_cpp__get_message_type_support_handle__veltra_interfaces__msg__Gripper()},
    {"Invkin_Request", "veltra_interfaces::srv",
      rosidl_typesupport_cpp::get_message_type_support_handle<Invkin::Request>(),
      rosidl_typesupport_cpp__get_message_type_support_handle__veltra_interfaces__srv__Invkin_Request()},
    {"Invkin_Response", "veltra_interfaces::srv",
      rosidl_typesupport_cpp::get_message_type_support_handle<Invkin::Response>(),
      rosidl_typesupport_cpp__get_message_type_support_handle__veltra_interfaces__srv__Invkin_Response()},
  };
}

class CppDispatch : public ::testing::Test
{
protected:
  void SetUp() override {rcutils_reset_error();}
  void TearDown() override {rcutils_reset_error();}
};

TEST_F(CppDispatch, MessageHandlesResolveBothConcreteKindsFromTheInstalledLibraries)
{
  for (const MessageCase & c : message_cases()) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.handle, nullptr);
    EXPECT_EQ(c.handle, c.c_linkage_handle);
    EXPECT_STREQ(c.handle->typesupport_identifier, "rosidl_typesupport_cpp");
    EXPECT_EQ(get_message_typesupport_handle(c.handle, "rosidl_typesupport_cpp"), c.handle);

    const auto * fastrtps = get_message_typesupport_handle(c.handle, "rosidl_typesupport_fastrtps_cpp");
    ASSERT_NE(fastrtps, nullptr) << rcutils_get_error_string().str;
    EXPECT_STREQ(fastrtps->typesupport_identifier, "rosidl_typesupport_fastrtps_cpp");
    const auto * callbacks = static_cast<const message_type_support_callbacks_t *>(fastrtps->data);
    EXPECT_STREQ(callbacks->message_namespace_, c.name_space);
    EXPECT_STREQ(callbacks->message_name_, c.name);
    EXPECT_EQ(library_of(fastrtps), installed_library("rosidl_typesupport_fastrtps_cpp"));

    const auto * introspection =
      get_message_typesupport_handle(c.handle, "rosidl_typesupport_introspection_cpp");
    ASSERT_NE(introspection, nullptr) << rcutils_get_error_string().str;
    EXPECT_STREQ(introspection->typesupport_identifier, "rosidl_typesupport_introspection_cpp");
    const auto * members =
      static_cast<const rosidl_typesupport_introspection_cpp::MessageMembers *>(introspection->data);
    EXPECT_STREQ(members->message_namespace_, c.name_space);
    EXPECT_STREQ(members->message_name_, c.name);
    EXPECT_EQ(library_of(introspection), installed_library("rosidl_typesupport_introspection_cpp"));

    // Resolved once, then served from the loaded library.
    EXPECT_EQ(get_message_typesupport_handle(c.handle, "rosidl_typesupport_fastrtps_cpp"), fastrtps);
    EXPECT_FALSE(rcutils_error_is_set());
  }
}

TEST_F(CppDispatch, MiddlewareLookupFallsBackFromTheCKindToTheCppKind)
{
  // What a Fast-DDS middleware does for a C++ type: the C kind first, then the C++ kind.
  const auto * handle = rosidl_typesupport_cpp::get_message_type_support_handle<Joints>();
  const auto * found = get_message_typesupport_handle(handle, "rosidl_typesupport_fastrtps_c");
  EXPECT_EQ(found, nullptr);
  EXPECT_TRUE(rcutils_error_is_set());
  rcutils_reset_error();
  found = get_message_typesupport_handle(handle, "rosidl_typesupport_fastrtps_cpp");
  ASSERT_NE(found, nullptr);

  // The resolved callbacks produce the payload.
  Joints joints;
  joints.q1 = 1.0f;
  joints.q2 = -2.5f;
  joints.q3 = 0.0f;
  std::vector<char> storage(32, 0);
  eprosima::fastcdr::FastBuffer buffer(storage.data(), storage.size());
  eprosima::fastcdr::Cdr cdr(
    buffer, eprosima::fastcdr::Cdr::LITTLE_ENDIANNESS, eprosima::fastcdr::Cdr::DDS_CDR);
  const auto * callbacks = static_cast<const message_type_support_callbacks_t *>(found->data);
  ASSERT_TRUE(callbacks->cdr_serialize(&joints, cdr));
  const std::vector<uint8_t> expected = {
    0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x20, 0xC0, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(
    std::vector<uint8_t>(storage.begin(), storage.begin() + cdr.getSerializedDataLength()),
    expected);
}

TEST_F(CppDispatch, UnknownIdentifierYieldsNoHandleAndLeavesAnError)
{
  for (const MessageCase & c : message_cases()) {
    SCOPED_TRACE(c.name);
    for (const char * identifier :
      {"rosidl_typesupport_bogus", "", "rosidl_typesupport_c", "rosidl_typesupport_introspection_c"})
    {
      rcutils_reset_error();
      EXPECT_EQ(get_message_typesupport_handle(c.handle, identifier), nullptr) << identifier;
      EXPECT_TRUE(rcutils_error_is_set()) << identifier;
    }
  }
  const auto * service = rosidl_typesupport_cpp::get_service_type_support_handle<Invkin>();
  rcutils_reset_error();
  EXPECT_EQ(get_service_typesupport_handle(service, "rosidl_typesupport_bogus"), nullptr);
  EXPECT_TRUE(rcutils_error_is_set());
}

TEST_F(CppDispatch, HandleOfAnotherKindIsNotDispatched)
{
  const auto * handle = rosidl_typesupport_cpp::get_message_type_support_handle<Joints>();
  const auto * fastrtps = get_message_typesupport_handle(handle, "rosidl_typesupport_fastrtps_cpp");
  ASSERT_NE(fastrtps, nullptr);
  EXPECT_EQ(
    rosidl_typesupport_cpp::get_message_typesupport_handle_function(
      fastrtps, "rosidl_typesupport_introspection_cpp"), nullptr);
  EXPECT_TRUE(rcutils_error_is_set());
}

TEST_F(CppDispatch, ServiceHandleResolvesBothConcreteKinds)
{
  const auto * service = rosidl_typesupport_cpp::get_service_type_support_handle<Invkin>();
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service, rosidl_typesupport_cpp__get_service_type_support_handle__veltra_interfaces__srv__Invkin());
  EXPECT_STREQ(service->typesupport_identifier, "rosidl_typesupport_cpp");

  const auto * fastrtps = get_service_typesupport_handle(service, "rosidl_typesupport_fastrtps_cpp");
  ASSERT_NE(fastrtps, nullptr) << rcutils_get_error_string().str;
  EXPECT_STREQ(fastrtps->typesupport_identifier, "rosidl_typesupport_fastrtps_cpp");
  const auto * record = static_cast<const service_type_support_callbacks_t *>(fastrtps->data);
  EXPECT_STREQ(record->service_namespace_, "veltra_interfaces::srv");
  EXPECT_STREQ(record->service_name_, "Invkin");
  ASSERT_NE(record->request_members_, nullptr);
  ASSERT_NE(record->response_members_, nullptr);
  EXPECT_STREQ(
    static_cast<const message_type_support_callbacks_t *>(record->request_members_->data)->message_name_,
    "Invkin_Request");
  EXPECT_STREQ(
    static_cast<const message_type_support_callbacks_t *>(record->response_members_->data)->message_name_,
    "Invkin_Response");
  EXPECT_EQ(library_of(fastrtps), installed_library("rosidl_typesupport_fastrtps_cpp"));

  const auto * introspection =
    get_service_typesupport_handle(service, "rosidl_typesupport_introspection_cpp");
  ASSERT_NE(introspection, nullptr) << rcutils_get_error_string().str;
  const auto * members =
    static_cast<const rosidl_typesupport_introspection_cpp::ServiceMembers *>(introspection->data);
  EXPECT_STREQ(members->service_name_, "Invkin");
  EXPECT_EQ(library_of(introspection), installed_library("rosidl_typesupport_introspection_cpp"));
  EXPECT_FALSE(rcutils_error_is_set());
}

}  // namespace
