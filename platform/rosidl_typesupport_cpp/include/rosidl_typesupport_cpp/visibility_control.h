#ifndef ROSIDL_TYPESUPPORT_CPP__VISIBILITY_CONTROL_H_
#define ROSIDL_TYPESUPPORT_CPP__VISIBILITY_CONTROL_H_

// Symbols of the dispatch runtime and of the generated dispatch libraries are looked up
// by name at run time, so they must stay visible even in builds that hide by default.
#define ROSIDL_TYPESUPPORT_CPP_PUBLIC __attribute__ ((visibility("default")))

#endif  // ROSIDL_TYPESUPPORT_CPP__VISIBILITY_CONTROL_H_
