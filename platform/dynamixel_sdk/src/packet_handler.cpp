#include "dynamixel_sdk/packet_handler.h"

#include "dynamixel_sdk/protocol2_packet_handler.h"
#include "unsupported_protocol_handler.h"

namespace dynamixel
{

PacketHandler * PacketHandler::getPacketHandler(float protocol_version)
{
  if (protocol_version == 1.0f) {
    return stand_in::UnsupportedProtocolHandler::getInstance();
  }
  return Protocol2PacketHandler::getInstance();
}

}  // namespace dynamixel
