// Check header: the umbrella header as the maker's releases of the SDK declare it, reduced to
// the classes the project may use (their group read and write classes are left out on
// purpose: nothing here may depend on them).
#ifndef SDK_SURFACE_CHECK__DYNAMIXEL_SDK_H_
#define SDK_SURFACE_CHECK__DYNAMIXEL_SDK_H_

#include "dynamixel_sdk/packet_handler.h"
#include "dynamixel_sdk/port_handler.h"

#endif  // SDK_SURFACE_CHECK__DYNAMIXEL_SDK_H_
