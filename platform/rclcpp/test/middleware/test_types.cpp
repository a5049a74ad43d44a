/*
 * Supplies hand-written type support for three fixed-size messages and one unbounded one, in the
 * tables rosidl's Fast-CDR implementation uses. Each callback table joins a serializer, a
 * deserializer and two size functions; a handle pairs that table with an implementation
 * identifier, and the service handle points to the request and response handles. The accessors at
 * the end return references or pointers to these constants, which live as long as the program.
 * Serializer, deserializer and size function must change together, or the reported size no longer
 * matches the bytes written.
 */
#include "test_types.hpp"

#include <fastcdr/Cdr.h>

#include "rosidl_typesupport_fastrtps_cpp/service_type_support.h"

namespace test_types
{
namespace
{

using eprosima::fastcdr::Cdr;

// The handle lookup functions compare this identifier with the one requested, so it must match the
// real implementation's spelling exactly.
constexpr const char * kFastCdrCpp = "rosidl_typesupport_fastrtps_cpp";

bool joints_serialize(const void * message, Cdr & cdr)
{
  auto m = static_cast<const Joints *>(message);
  cdr << m->q1 << m->q2 << m->q3;
  return true;
}

bool joints_deserialize(Cdr & cdr, void * message)
{
  auto m = static_cast<Joints *>(message);
  cdr >> m->q1 >> m->q2 >> m->q3;
  return true;
}

// Three 4-byte floats make 12 bytes, without the encapsulation header. Joints and InvkinRequest
// have the same shape, so both use it.
uint32_t twelve(const void *) {return 12;}

// Reports through bounds that the type is plain: fixed in size, with no strings or sequences.
size_t plain_twelve(char & bounds)
{
  bounds = ROSIDL_TYPESUPPORT_FASTRTPS_PLAIN_TYPE;
  return 12;
}

bool request_serialize(const void * message, Cdr & cdr)
{
  auto m = static_cast<const InvkinRequest *>(message);
  cdr << m->x << m->y << m->z;
  return true;
}

bool request_deserialize(Cdr & cdr, void * message)
{
  auto m = static_cast<InvkinRequest *>(message);
  cdr >> m->x >> m->y >> m->z;
  return true;
}

bool response_serialize(const void * message, Cdr & cdr)
{
  auto m = static_cast<const InvkinResponse *>(message);
  // CDR aligns floats to 4 bytes, so three padding bytes follow the one-byte sol and q1 starts at
  // offset 4.
  cdr << m->sol << m->q1 << m->q2 << m->q3;
  return true;
}

bool response_deserialize(Cdr & cdr, void * message)
{
  auto m = static_cast<InvkinResponse *>(message);
  cdr >> m->sol >> m->q1 >> m->q2 >> m->q3;
  return true;
}

// One byte for sol, 3 of padding and 12 for the floats give 16.
uint32_t sixteen(const void *) {return 16;}

size_t plain_sixteen(char & bounds)
{
  bounds = ROSIDL_TYPESUPPORT_FASTRTPS_PLAIN_TYPE;
  return 16;
}

bool blob_serialize(const void * message, Cdr & cdr)
{
  auto m = static_cast<const Blob *>(message);
  cdr << m->name;
  // Writing a 32-bit count and then the elements gives the same bytes as a CDR sequence.
  cdr << static_cast<uint32_t>(m->values.size());
  for (uint32_t v : m->values) {
    cdr << v;
  }
  return true;
}

bool blob_deserialize(Cdr & cdr, void * message)
{
  auto m = static_cast<Blob *>(message);
  cdr >> m->name;
  uint32_t count = 0;
  cdr >> count;
  // The target may be a reused Blob, so old values must go before new ones are appended.
  m->values.clear();
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t v = 0;
    cdr >> v;  // throws at the end of the buffer, so a huge count costs nothing
    m->values.push_back(v);
  }
  return true;
}

uint32_t blob_size(const void * message)
{
  auto m = static_cast<const Blob *>(message);
  // A CDR string takes a 4-byte length, its characters and a NUL. The total is then rounded up to
  // 4 for the count that follows. Name "abcd" with two values: 4 + 4 + 1 = 9, rounded to 12, plus
  // 4 + 8 gives 24.
  size_t size = 4 + m->name.size() + 1;
  size = (size + 3) & ~size_t{3};
  size += 4 + 4 * m->values.size();
  return static_cast<uint32_t>(size);
}

// The unbounded flag is what matters here: the returned 8 is no upper limit, as even an empty Blob
// takes 12 bytes by blob_size().
size_t blob_max(char & bounds)
{
  bounds = ROSIDL_TYPESUPPORT_FASTRTPS_UNBOUNDED_TYPE;
  return 8;
}

const message_type_support_callbacks_t kJoints{
  "veltra_interfaces::msg", "Joints", joints_serialize, joints_deserialize, twelve, plain_twelve};
const message_type_support_callbacks_t kBlob{
  "test_msgs::msg", "Blob", blob_serialize, blob_deserialize, blob_size, blob_max};
const message_type_support_callbacks_t kRequest{
  "veltra_interfaces::srv", "Invkin_Request", request_serialize, request_deserialize, twelve,
  plain_twelve};
const message_type_support_callbacks_t kResponse{
  "veltra_interfaces::srv", "Invkin_Response", response_serialize, response_deserialize, sixteen,
  plain_sixteen};

const rosidl_message_type_support_t kJointsHandle{
  kFastCdrCpp, &kJoints, get_message_typesupport_handle_function};
const rosidl_message_type_support_t kBlobHandle{
  kFastCdrCpp, &kBlob, get_message_typesupport_handle_function};
const rosidl_message_type_support_t kRequestHandle{
  kFastCdrCpp, &kRequest, get_message_typesupport_handle_function};
const rosidl_message_type_support_t kResponseHandle{
  kFastCdrCpp, &kResponse, get_message_typesupport_handle_function};
// Uses the valid Joints callbacks under another identifier, so the identifier alone can cause a
// refusal.
const rosidl_message_type_support_t kForeignHandle{
  "rosidl_typesupport_introspection_cpp", &kJoints, get_message_typesupport_handle_function};

// Request comes first, then response; both are the same handle type, so the compiler would not
// notice a swap.
const service_type_support_callbacks_t kInvkin{
  "veltra_interfaces::srv", "Invkin", &kRequestHandle, &kResponseHandle};
const rosidl_service_type_support_t kInvkinHandle{
  kFastCdrCpp, &kInvkin, get_service_typesupport_handle_function};

}  // namespace

const message_type_support_callbacks_t & joints_callbacks() {return kJoints;}
const message_type_support_callbacks_t & blob_callbacks() {return kBlob;}
const message_type_support_callbacks_t & invkin_request_callbacks() {return kRequest;}
const message_type_support_callbacks_t & invkin_response_callbacks() {return kResponse;}
const rosidl_message_type_support_t * joints_type_support() {return &kJointsHandle;}
const rosidl_message_type_support_t * blob_type_support() {return &kBlobHandle;}
const rosidl_service_type_support_t * invkin_type_support() {return &kInvkinHandle;}
const rosidl_message_type_support_t * foreign_type_support() {return &kForeignHandle;}

}  // namespace test_types
