#ifndef ROSIDL_TYPESUPPORT_FASTRTPS_CPP__MESSAGE_TYPE_SUPPORT_H_
#define ROSIDL_TYPESUPPORT_FASTRTPS_CPP__MESSAGE_TYPE_SUPPORT_H_

// The record that a Fast-CDR type-support handle points to. Both the C and the C++
// Fast-CDR kinds fill it, and a middleware reads it to (de)serialise a message and to
// size its buffers; the field order is what peers built against the original layout expect.

#include <cstddef>
#include <cstdint>

#include <fastcdr/Cdr.h>

#include "rosidl_runtime_c/message_type_support_struct.h"

// Values stored through max_serialized_size's argument.
#define ROSIDL_TYPESUPPORT_FASTRTPS_HAS_PLAIN_TYPES
enum : char
{
  ROSIDL_TYPESUPPORT_FASTRTPS_UNBOUNDED_TYPE = 0x00,
  ROSIDL_TYPESUPPORT_FASTRTPS_BOUNDED_TYPE = 0x01,
  ROSIDL_TYPESUPPORT_FASTRTPS_PLAIN_TYPE = 0x03,
};

typedef struct message_type_support_callbacks_t
{
  const char * message_namespace_;
  const char * message_name_;
  // Writes the payload (no encapsulation header) of the message that ros_message points to.
  bool (* cdr_serialize)(const void * ros_message, eprosima::fastcdr::Cdr & cdr);
  // Reads the payload into ros_message; false (or a Fast-CDR exception) on failure.
  bool (* cdr_deserialize)(eprosima::fastcdr::Cdr & cdr, void * ros_message);
  // Payload bytes of this message, alignment counted from the payload start.
  uint32_t (* get_serialized_size)(const void * ros_message);
  // Largest payload; stores one of the values above in bounds_info.
  size_t (* max_serialized_size)(char & bounds_info);
} message_type_support_callbacks_t;

#endif  // ROSIDL_TYPESUPPORT_FASTRTPS_CPP__MESSAGE_TYPE_SUPPORT_H_
