// The C dispatch: from each rosidl_typesupport_c handle, ask for the C kinds that were
// available when the package was built; each kind's library is loaded by name from the
// installed tree (found through LD_LIBRARY_PATH).

#include <gtest/gtest.h>
#include <dlfcn.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "rcutils/error_handling.h"
#include "rosidl_runtime_c/message_type_support_struct.h"
#include "rosidl_runtime_c/service_type_support_struct.h"
#include "rosidl_typesupport_c/identifier.h"
#include "rosidl_typesupport_introspection_c/message_introspection.h"
#include "rosidl_typesupport_introspection_c/service_introspection.h"
#include "veltra_interfaces/msg/gripper.h"
#include "veltra_interfaces/msg/joints.h"
#include "veltra_interfaces/srv/invkin.h"

namespace
{

std::string library_of(const void * address)
{
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
    return "";
  }
  return info.dli_fname;
}

// The C kinds this build dispatches to, as chosen at configure time.
std::vector<std::string> c_kinds()
{
  std::vector<std::string> kinds;
  std::stringstream list(VELTRA_C_TYPESUPPORTS);
  for (std::string kind; std::getline(list, kind, ';'); ) {
    kinds.push_back(kind);
  }
  return kinds;
}

struct MessageCase
{
  const char * name;
  const rosidl_message_type_support_t * handle;
  uint32_t member_count;
};

class CDispatch : public ::testing::Test
{
protected:
  void SetUp() override {rcutils_reset_error();}
  void TearDown() override {rcutils_reset_error();}
};

TEST_F(CDispatch, MessageAndServiceHandlesResolveEveryCKind)
{
  const std::vector<std::string> kinds = c_kinds();
  ASSERT_NE(
    std::find(kinds.begin(), kinds.end(), "rosidl_typesupport_introspection_c"), kinds.end());
  const MessageCase cases[] = {
    {"Joints", ROSIDL_GET_MSG_TYPE_SUPPORT(veltra_interfaces, msg, Joints), 3},
    {"Gripper", ROSIDL_GET_MSG_TYPE_SUPPORT(veltra_interfaces, msg, Gripper), 1},
    {"Invkin_Request", ROSIDL_GET_MSG_TYPE_SUPPORT(veltra_interfaces, srv, Invkin_Request), 3},
    {"Invkin_Response", ROSIDL_GET_MSG_TYPE_SUPPORT(veltra_interfaces, srv, Invkin_Response), 4},
  };
  for (const MessageCase & c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.handle, nullptr);
    EXPECT_STREQ(c.handle->typesupport_identifier, "rosidl_typesupport_c");
    EXPECT_EQ(c.handle->typesupport_identifier, rosidl_typesupport_c__typesupport_identifier);
    for (const std::string & kind : kinds) {
      const auto * found = get_message_typesupport_handle(c.handle, kind.c_str());
      ASSERT_NE(found, nullptr) << kind << ": " << rcutils_get_error_string().str;
      EXPECT_STREQ(found->typesupport_identifier, kind.c_str());
      EXPECT_EQ(
        library_of(found),
        std::string(VELTRA_INSTALL_LIBDIR) + "/libveltra_interfaces__" + kind + ".so");
      EXPECT_EQ(get_message_typesupport_handle(c.handle, kind.c_str()), found);
    }
    const auto * introspection =
      get_message_typesupport_handle(c.handle, "rosidl_typesupport_introspection_c");
    ASSERT_NE(introspection, nullptr);
    const auto * members =
      static_cast<const rosidl_typesupport_introspection_c__MessageMembers *>(introspection->data);
    EXPECT_STREQ(members->message_name_, c.name);
    EXPECT_EQ(members->member_count_, c.member_count);
    EXPECT_FALSE(rcutils_error_is_set());

    EXPECT_EQ(get_message_typesupport_handle(c.handle, "rosidl_typesupport_bogus"), nullptr);
    EXPECT_TRUE(rcutils_error_is_set());
    rcutils_reset_error();
    EXPECT_EQ(get_message_typesupport_handle(c.handle, "rosidl_typesupport_cpp"), nullptr);
    EXPECT_TRUE(rcutils_error_is_set());
    rcutils_reset_error();
  }

  const auto * service = ROSIDL_GET_SRV_TYPE_SUPPORT(veltra_interfaces, srv, Invkin);
  ASSERT_NE(service, nullptr);
  EXPECT_STREQ(service->typesupport_identifier, "rosidl_typesupport_c");
  for (const std::string & kind : kinds) {
    const auto * found = get_service_typesupport_handle(service, kind.c_str());
    ASSERT_NE(found, nullptr) << kind << ": " << rcutils_get_error_string().str;
    EXPECT_STREQ(found->typesupport_identifier, kind.c_str());
  }
  const auto * introspection =
    get_service_typesupport_handle(service, "rosidl_typesupport_introspection_c");
  ASSERT_NE(introspection, nullptr);
  EXPECT_STREQ(
    static_cast<const rosidl_typesupport_introspection_c__ServiceMembers *>(introspection->data)
    ->service_name_, "Invkin");
  EXPECT_EQ(get_service_typesupport_handle(service, "rosidl_typesupport_bogus"), nullptr);
  EXPECT_TRUE(rcutils_error_is_set());
}

}  // namespace
