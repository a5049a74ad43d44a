// Protocol 2.0 transfers; keeps no state of its own, so one instance serves every port.
#ifndef DYNAMIXEL_SDK__PROTOCOL2_PACKET_HANDLER_H_
#define DYNAMIXEL_SDK__PROTOCOL2_PACKET_HANDLER_H_

#include <stdint.h>

#include <vector>

#include "dynamixel_sdk/packet_handler.h"

namespace dynamixel
{

class Protocol2PacketHandler : public PacketHandler
{
private:
  Protocol2PacketHandler() {}

public:
  static Protocol2PacketHandler * getInstance();

  virtual ~Protocol2PacketHandler() {}

  float getProtocolVersion() override {return 2.0f;}

  const char * getTxRxResult(int result) override;
  const char * getRxPacketError(uint8_t error) override;

  int txPacket(PortHandler * port, uint8_t * txpacket) override;
  int rxPacket(PortHandler * port, uint8_t * rxpacket, bool skip_stuffing = false) override;
  int txRxPacket(
    PortHandler * port, uint8_t * txpacket, uint8_t * rxpacket, uint8_t * error = 0) override;

  int ping(PortHandler * port, uint8_t id, uint8_t * error = 0) override;
  int ping(PortHandler * port, uint8_t id, uint16_t * model_number, uint8_t * error = 0) override;
  int broadcastPing(PortHandler * port, std::vector<uint8_t> & id_list) override;

  int action(PortHandler * port, uint8_t id) override;
  int reboot(PortHandler * port, uint8_t id, uint8_t * error = 0) override;
  int clearMultiTurn(PortHandler * port, uint8_t id, uint8_t * error = 0) override;
  int factoryReset(
    PortHandler * port, uint8_t id, uint8_t option = 0, uint8_t * error = 0) override;
  int clearError(PortHandler * port, uint8_t id, uint8_t * error = 0) override;

  int readTx(PortHandler * port, uint8_t id, uint16_t address, uint16_t length) override;
  int readRx(
    PortHandler * port, uint8_t id, uint16_t length, uint8_t * data,
    uint8_t * error = 0) override;
  int readTxRx(
    PortHandler * port, uint8_t id, uint16_t address, uint16_t length, uint8_t * data,
    uint8_t * error = 0) override;

  int read1ByteTx(PortHandler * port, uint8_t id, uint16_t address) override;
  int read1ByteRx(PortHandler * port, uint8_t id, uint8_t * data, uint8_t * error = 0) override;
  int read1ByteTxRx(
    PortHandler * port, uint8_t id, uint16_t address, uint8_t * data,
    uint8_t * error = 0) override;

  int read2ByteTx(PortHandler * port, uint8_t id, uint16_t address) override;
  int read2ByteRx(PortHandler * port, uint8_t id, uint16_t * data, uint8_t * error = 0) override;
  int read2ByteTxRx(
    PortHandler * port, uint8_t id, uint16_t address, uint16_t * data,
    uint8_t * error = 0) override;

  int read4ByteTx(PortHandler * port, uint8_t id, uint16_t address) override;
  int read4ByteRx(PortHandler * port, uint8_t id, uint32_t * data, uint8_t * error = 0) override;
  int read4ByteTxRx(
    PortHandler * port, uint8_t id, uint16_t address, uint32_t * data,
    uint8_t * error = 0) override;

  int writeTxOnly(
    PortHandler * port, uint8_t id, uint16_t address, uint16_t length, uint8_t * data) override;
  int writeTxRx(
    PortHandler * port, uint8_t id, uint16_t address, uint16_t length, uint8_t * data,
    uint8_t * error = 0) override;

  int write1ByteTxOnly(PortHandler * port, uint8_t id, uint16_t address, uint8_t data) override;
  int write1ByteTxRx(
    PortHandler * port, uint8_t id, uint16_t address, uint8_t data, uint8_t * error = 0) override;

  int write2ByteTxOnly(PortHandler * port, uint8_t id, uint16_t address, uint16_t data) override;
  int write2ByteTxRx(
    PortHandler * port, uint8_t id, uint16_t address, uint16_t data,
    uint8_t * error = 0) override;

  int write4ByteTxOnly(PortHandler * port, uint8_t id, uint16_t address, uint32_t data) override;
  int write4ByteTxRx(
    PortHandler * port, uint8_t id, uint16_t address, uint32_t data,
    uint8_t * error = 0) override;

  int regWriteTxOnly(
    PortHandler * port, uint8_t id, uint16_t address, uint16_t length, uint8_t * data) override;
  int regWriteTxRx(
    PortHandler * port, uint8_t id, uint16_t address, uint16_t length, uint8_t * data,
    uint8_t * error = 0) override;

  int syncReadTx(
    PortHandler * port, uint16_t start_address, uint16_t data_length, uint8_t * param,
    uint16_t param_length) override;
  int fastSyncReadTx(
    PortHandler * port, uint16_t start_address, uint16_t data_length, uint8_t * param,
    uint16_t param_length) override;
  int syncWriteTxOnly(
    PortHandler * port, uint16_t start_address, uint16_t data_length, uint8_t * param,
    uint16_t param_length) override;
  int bulkReadTx(PortHandler * port, uint8_t * param, uint16_t param_length) override;
  int fastBulkReadTx(PortHandler * port, uint8_t * param, uint16_t param_length) override;
  int bulkWriteTxOnly(PortHandler * port, uint8_t * param, uint16_t param_length) override;
};

}  // namespace dynamixel

#endif  // DYNAMIXEL_SDK__PROTOCOL2_PACKET_HANDLER_H_
