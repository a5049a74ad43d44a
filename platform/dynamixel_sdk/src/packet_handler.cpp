#include "dynamixel_sdk/packet_handler.h"

#include "dynamixel_sdk/protocol2_packet_handler.h"

namespace dynamixel
{
namespace
{

// Protocol 1.0 servos use another framing that this library does not speak; every transfer
// says so instead of putting 2.0 packets on a 1.0 bus.
class UnsupportedProtocolHandler : public PacketHandler
{
public:
  float getProtocolVersion() const override {return 1.0f;}
  int ping(PortHandler *, uint8_t, uint16_t *, uint8_t *) override {return COMM_NOT_AVAILABLE;}
  int readTxRx(PortHandler *, uint8_t, uint16_t, uint16_t, uint8_t *, uint8_t *) override
  {
    return COMM_NOT_AVAILABLE;
  }
  int read1ByteTxRx(PortHandler *, uint8_t, uint16_t, uint8_t *, uint8_t *) override
  {
    return COMM_NOT_AVAILABLE;
  }
  int read2ByteTxRx(PortHandler *, uint8_t, uint16_t, uint16_t *, uint8_t *) override
  {
    return COMM_NOT_AVAILABLE;
  }
  int writeTxRx(PortHandler *, uint8_t, uint16_t, uint16_t, const uint8_t *, uint8_t *) override
  {
    return COMM_NOT_AVAILABLE;
  }
  int write1ByteTxRx(PortHandler *, uint8_t, uint16_t, uint8_t, uint8_t *) override
  {
    return COMM_NOT_AVAILABLE;
  }
  int write2ByteTxRx(PortHandler *, uint8_t, uint16_t, uint16_t, uint8_t *) override
  {
    return COMM_NOT_AVAILABLE;
  }
};

}  // namespace

PacketHandler * PacketHandler::getPacketHandler(float protocol_version)
{
  // Created on first use and never destroyed, so handlers stay valid during static
  // destruction of their users.
  static PacketHandler * const protocol1 = new UnsupportedProtocolHandler();
  static PacketHandler * const protocol2 = new Protocol2PacketHandler();
  return protocol_version == 1.0f ? protocol1 : protocol2;
}

const char * commResultName(int result)
{
  switch (result) {
    case COMM_SUCCESS: return "COMM_SUCCESS";
    case COMM_PORT_BUSY: return "COMM_PORT_BUSY";
    case COMM_TX_FAIL: return "COMM_TX_FAIL";
    case COMM_RX_FAIL: return "COMM_RX_FAIL";
    case COMM_TX_ERROR: return "COMM_TX_ERROR";
    case COMM_RX_WAITING: return "COMM_RX_WAITING";
    case COMM_RX_TIMEOUT: return "COMM_RX_TIMEOUT";
    case COMM_RX_CORRUPT: return "COMM_RX_CORRUPT";
    case COMM_NOT_AVAILABLE: return "COMM_NOT_AVAILABLE";
    default: return "unknown result";
  }
}

}  // namespace dynamixel
