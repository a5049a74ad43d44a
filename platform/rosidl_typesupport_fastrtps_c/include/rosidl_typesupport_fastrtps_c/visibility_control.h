#ifndef ROSIDL_TYPESUPPORT_FASTRTPS_C__VISIBILITY_CONTROL_H_
#define ROSIDL_TYPESUPPORT_FASTRTPS_C__VISIBILITY_CONTROL_H_

// The runtime library is built with hidden visibility; only what is marked here is part
// of its interface.
#if defined(__GNUC__) || defined(__clang__)
#define ROSIDL_TYPESUPPORT_FASTRTPS_C_PUBLIC __attribute__((visibility("default")))
#else
#define ROSIDL_TYPESUPPORT_FASTRTPS_C_PUBLIC
#endif

#endif  // ROSIDL_TYPESUPPORT_FASTRTPS_C__VISIBILITY_CONTROL_H_
