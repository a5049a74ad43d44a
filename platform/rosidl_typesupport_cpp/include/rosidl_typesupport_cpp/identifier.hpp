#ifndef ROSIDL_TYPESUPPORT_CPP__IDENTIFIER_HPP_
#define ROSIDL_TYPESUPPORT_CPP__IDENTIFIER_HPP_

#include "rosidl_typesupport_cpp/visibility_control.h"

namespace rosidl_typesupport_cpp
{

// "rosidl_typesupport_cpp". Dispatch handles carry this very pointer: the dispatch
// functions recognise their own handles by address, and everything else by string.
ROSIDL_TYPESUPPORT_CPP_PUBLIC
extern const char * typesupport_identifier;

}  // namespace rosidl_typesupport_cpp

#endif  // ROSIDL_TYPESUPPORT_CPP__IDENTIFIER_HPP_
