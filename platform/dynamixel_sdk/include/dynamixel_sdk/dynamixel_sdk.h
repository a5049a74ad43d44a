// Everything a program needs to talk to Dynamixel servos.
#ifndef DYNAMIXEL_SDK__DYNAMIXEL_SDK_H_
#define DYNAMIXEL_SDK__DYNAMIXEL_SDK_H_

#include "dynamixel_sdk/packet_handler.h"
#include "dynamixel_sdk/port_handler.h"

#endif  // DYNAMIXEL_SDK__DYNAMIXEL_SDK_H_
