// The handler for protocol 1.0, whose framing this SDK does not speak: every transfer says
// so instead of putting 2.0 packets on a 1.0 bus.
#ifndef DYNAMIXEL_SDK__UNSUPPORTED_PROTOCOL_HANDLER_H_
#define DYNAMIXEL_SDK__UNSUPPORTED_PROTOCOL_HANDLER_H_

#include <vector>

#include "dynamixel_sdk/packet_handler.h"

namespace dynamixel
{
namespace stand_in
{

class UnsupportedProtocolHandler : public PacketHandler
{
public:
  static UnsupportedProtocolHandler * getInstance()
  {
    // Never destroyed, so the handler stays valid during static destruction of its users.
    static UnsupportedProtocolHandler * const instance = new UnsupportedProtocolHandler();
    return instance;
  }

  float getProtocolVersion() override {return 1.0f;}
  const char * getTxRxResult(int result) override
  {
    return PacketHandler::getPacketHandler(2.0)->getTxRxResult(result);
  }
  const char * getRxPacketError(uint8_t error) override
  {
    return PacketHandler::getPacketHandler(2.0)->getRxPacketError(error);
  }

  int txPacket(PortHandler *, uint8_t *) override {return COMM_NOT_AVAILABLE;}
  int rxPacket(PortHandler *, uint8_t *, bool) override {return COMM_NOT_AVAILABLE;}
  int txRxPacket(PortHandler *, uint8_t *, uint8_t *, uint8_t *) override
  {
    return COMM_NOT_AVAILABLE;
  }
  int ping(PortHandler *, uint8_t, uint8_t *) override {return COMM_NOT_AVAILABLE;}
  int ping(PortHandler *, uint8_t, uint16_t *, uint8_t *) override {return COMM_NOT_AVAILABLE;}
  int broadcastPing(PortHandler *, std::vector<uint8_t> & id_list) override
  {
    id_list.clear();
    return COMM_NOT_AVAILABLE;
  }
  int action(PortHandler *, uint8_t) override {return COMM_NOT_AVAILABLE;}
  int reboot(PortHandler *, uint8_t, uint8_t *) override {return COMM_NOT_AVAILABLE;}
  int clearMultiTurn(PortHandler *, uint8_t, uint8_t *) override {return COMM_NOT_AVAILABLE;}
  int factoryReset(PortHandler *, uint8_t, uint8_t, uint8_t *) override
  {
    return COMM_NOT_AVAILABLE;
  }
  int clearError(PortHandler *, uint8_t, uint8_t *) override {return COMM_NOT_AVAILABLE;}
  int readTx(PortHandler *, uint8_t, uint16_t, uint16_t) override {return COMM_NOT_AVAILABLE;}
  int readRx(PortHandler *, uint8_t, uint16_t, uint8_t *, uint8_t *) override
  {
    return COMM_NOT_AVAILABLE;
  }
  int readTxRx(PortHandler *, uint8_t, uint16_t, uint16_t, uint8_t *, uint8_t *) override
  {
    return COMM_NOT_AVAILABLE;
  }
  int read1ByteTx(PortHandler *, uint8_t, uint16_t) override {return COMM_NOT_AVAILABLE;}
  int read1ByteRx(PortHandler *, uint8_t, uint8_t *, uint8_t *) override
  {
    return COMM_NOT_AVAILABLE;
  }
  int read1ByteTxRx(PortHandler *, uint8_t, uint16_t, uint8_t *, uint8_t *) override
  {
    return COMM_NOT_AVAILABLE;
  }
  int read2ByteTx(PortHandler *, uint8_t, uint16_t) override {return COMM_NOT_AVAILABLE;}
  int read2ByteRx(PortHandler *, uint8_t, uint16_t *, uint8_t *) override
  {
    return COMM_NOT_AVAILABLE;
  }
  int read2ByteTxRx(PortHandler *, uint8_t, uint16_t, uint16_t *, uint8_t *) override
  {
    return COMM_NOT_AVAILABLE;
  }
  int read4ByteTx(PortHandler *, uint8_t, uint16_t) override {return COMM_NOT_AVAILABLE;}
  int read4ByteRx(PortHandler *, uint8_t, uint32_t *, uint8_t *) override
  {
    return COMM_NOT_AVAILABLE;
  }
  int read4ByteTxRx(PortHandler *, uint8_t, uint16_t, uint32_t *, uint8_t *) override
  {
    return COMM_NOT_AVAILABLE;
  }
  int writeTxOnly(PortHandler *, uint8_t, uint16_t, uint16_t, uint8_t *) override
  {
    return COMM_NOT_AVAILABLE;
  }
  int writeTxRx(PortHandler *, uint8_t, uint16_t, uint16_t, uint8_t *, uint8_t *) override
  {
    return COMM_NOT_AVAILABLE;
  }
  int write1ByteTxOnly(PortHandler *, uint8_t, uint16_t, uint8_t) override
  {
    return COMM_NOT_AVAILABLE;
  }
  int write1ByteTxRx(PortHandler *, uint8_t, uint16_t, uint8_t, uint8_t *) override
  {
    return COMM_NOT_AVAILABLE;
  }
  int write2ByteTxOnly(PortHandler *, uint8_t, uint16_t, uint16_t) override
  {
    return COMM_NOT_AVAILABLE;
  }
  int write2ByteTxRx(PortHandler *, uint8_t, uint16_t, uint16_t, uint8_t *) override
  {
    return COMM_NOT_AVAILABLE;
  }
  int write4ByteTxOnly(PortHandler *, uint8_t, uint16_t, uint32_t) override
  {
    return COMM_NOT_AVAILABLE;
  }
  int write4ByteTxRx(PortHandler *, uint8_t, uint16_t, uint32_t, uint8_t *) override
  {
    return COMM_NOT_AVAILABLE;
  }
  int regWriteTxOnly(PortHandler *, uint8_t, uint16_t, uint16_t, uint8_t *) override
  {
    return COMM_NOT_AVAILABLE;
  }
  int regWriteTxRx(PortHandler *, uint8_t, uint16_t, uint16_t, uint8_t *, uint8_t *) override
  {
    return COMM_NOT_AVAILABLE;
  }
  int syncReadTx(PortHandler *, uint16_t, uint16_t, uint8_t *, uint16_t) override
  {
    return COMM_NOT_AVAILABLE;
  }
  int fastSyncReadTx(PortHandler *, uint16_t, uint16_t, uint8_t *, uint16_t) override
  {
    return COMM_NOT_AVAILABLE;
  }
  int syncWriteTxOnly(PortHandler *, uint16_t, uint16_t, uint8_t *, uint16_t) override
  {
    return COMM_NOT_AVAILABLE;
  }
  int bulkReadTx(PortHandler *, uint8_t *, uint16_t) override {return COMM_NOT_AVAILABLE;}
  int fastBulkReadTx(PortHandler *, uint8_t *, uint16_t) override {return COMM_NOT_AVAILABLE;}
  int bulkWriteTxOnly(PortHandler *, uint8_t *, uint16_t) override {return COMM_NOT_AVAILABLE;}

private:
  UnsupportedProtocolHandler() {}
};

}  // namespace stand_in
}  // namespace dynamixel

#endif  // DYNAMIXEL_SDK__UNSUPPORTED_PROTOCOL_HANDLER_H_
