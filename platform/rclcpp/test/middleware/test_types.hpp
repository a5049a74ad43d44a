#ifndef TEST_TYPES_HPP_
#define TEST_TYPES_HPP_

// Hand-written Fast-CDR records with the same layout and names as generated ones, so the
// middleware can be exercised without an interface package.

#include <cstdint>
#include <string>
#include <vector>

#include "rosidl_runtime_c/message_type_support_struct.h"
#include "rosidl_runtime_c/service_type_support_struct.h"
#include "rosidl_typesupport_fastrtps_cpp/message_type_support.h"

namespace test_types
{

struct Joints
{
  float q1 = 0.0f;
  float q2 = 0.0f;
  float q3 = 0.0f;
};

struct InvkinRequest
{
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
};

struct InvkinResponse
{
  int8_t sol = 0;
  float q1 = 0.0f;
  float q2 = 0.0f;
  float q3 = 0.0f;
};

// An unbounded type: a string and a sequence.
struct Blob
{
  std::string name;
  std::vector<uint32_t> values;
};

// "veltra_interfaces::msg" / "Joints" etc.
const message_type_support_callbacks_t & joints_callbacks();
const message_type_support_callbacks_t & blob_callbacks();
const message_type_support_callbacks_t & invkin_request_callbacks();
const message_type_support_callbacks_t & invkin_response_callbacks();

// Handles with the Fast-CDR C++ identifier, as a typesupport_cpp dispatch would return.
const rosidl_message_type_support_t * joints_type_support();
const rosidl_message_type_support_t * blob_type_support();
const rosidl_service_type_support_t * invkin_type_support();
// A handle of another implementation, which the middleware must refuse.
const rosidl_message_type_support_t * foreign_type_support();

}  // namespace test_types

#endif  // TEST_TYPES_HPP_
