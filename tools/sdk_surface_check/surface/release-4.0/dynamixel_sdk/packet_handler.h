// Check header: the packet handler and the macros exactly as the maker's SDK declares them
// in the 4.0 releases of its Humble branch. Declarations only; nothing is implemented here.
#ifndef SDK_SURFACE_CHECK__PACKET_HANDLER_H_
#define SDK_SURFACE_CHECK__PACKET_HANDLER_H_

#include <stdint.h>

#include <vector>

#include "dynamixel_sdk/port_handler.h"

#define BROADCAST_ID 0xFE
#define MAX_ID 0xFC

#define INST_PING 1
#define INST_READ 2
#define INST_WRITE 3
#define INST_REG_WRITE 4
#define INST_ACTION 5
#define INST_FACTORY_RESET 6
#define INST_SYNC_WRITE 131
#define INST_BULK_READ 146
#define INST_REBOOT 8
#define INST_CLEAR 16
#define INST_STATUS 85
#define INST_SYNC_READ 130
#define INST_BULK_WRITE 147
#define INST_FAST_SYNC_READ 138
#define INST_FAST_BULK_READ 154
#define COMM_SUCCESS 0
#define COMM_PORT_BUSY -1000
#define COMM_TX_FAIL -1001
#define COMM_RX_FAIL -1002
#define COMM_TX_ERROR -2000
#define COMM_RX_WAITING -3000
#define COMM_RX_TIMEOUT -3001
#define COMM_RX_CORRUPT -3002
#define COMM_NOT_AVAILABLE -9000

#define DXL_MAKEWORD(a, b) \
  ((uint16_t)(((uint8_t)((a) & 0xff)) | ((uint16_t)((uint8_t)((b) & 0xff))) << 8))
#define DXL_MAKEDWORD(a, b) \
  ((uint32_t)(((uint16_t)((a) & 0xffff)) | ((uint32_t)((uint16_t)((b) & 0xffff))) << 16))
#define DXL_LOWORD(l) ((uint16_t)(((uint64_t)(l)) & 0xffff))
#define DXL_HIWORD(l) ((uint16_t)((((uint64_t)(l)) >> 16) & 0xffff))
#define DXL_LOBYTE(w) ((uint8_t)(((uint64_t)(w)) & 0xff))
#define DXL_HIBYTE(w) ((uint8_t)((((uint64_t)(w)) >> 8) & 0xff))

namespace dynamixel
{

class PacketHandler
{
protected:
  PacketHandler() {}

public:
  static PacketHandler * getPacketHandler(float protocol_version = 2.0);

  virtual ~PacketHandler() {}

  virtual float getProtocolVersion() = 0;

  virtual const char * getTxRxResult(int result) = 0;
  virtual const char * getRxPacketError(uint8_t error) = 0;

  virtual int txPacket(PortHandler * port, uint8_t * txpacket) = 0;
  virtual int rxPacket(PortHandler * port, uint8_t * rxpacket, bool skip_stuffing = false) = 0;
  virtual int txRxPacket(
    PortHandler * port, uint8_t * txpacket, uint8_t * rxpacket, uint8_t * error = 0) = 0;

  virtual int ping(PortHandler * port, uint8_t id, uint8_t * error = 0) = 0;
  virtual int ping(
    PortHandler * port, uint8_t id, uint16_t * model_number, uint8_t * error = 0) = 0;
  virtual int broadcastPing(PortHandler * port, std::vector<uint8_t> & id_list) = 0;

  virtual int action(PortHandler * port, uint8_t id) = 0;
  virtual int reboot(PortHandler * port, uint8_t id, uint8_t * error = 0) = 0;
  virtual int clearMultiTurn(PortHandler * port, uint8_t id, uint8_t * error = 0) = 0;
  virtual int factoryReset(
    PortHandler * port, uint8_t id, uint8_t option = 0, uint8_t * error = 0) = 0;
  virtual int clearError(PortHandler * port, uint8_t id, uint8_t * error = 0) = 0;
  virtual int readTx(PortHandler * port, uint8_t id, uint16_t address, uint16_t length) = 0;
  virtual int readRx(
    PortHandler * port, uint8_t id, uint16_t length, uint8_t * data, uint8_t * error = 0) = 0;
  virtual int readTxRx(
    PortHandler * port, uint8_t id, uint16_t address, uint16_t length, uint8_t * data,
    uint8_t * error = 0) = 0;

  virtual int read1ByteTx(PortHandler * port, uint8_t id, uint16_t address) = 0;
  virtual int read1ByteRx(PortHandler * port, uint8_t id, uint8_t * data, uint8_t * error = 0) = 0;
  virtual int read1ByteTxRx(
    PortHandler * port, uint8_t id, uint16_t address, uint8_t * data, uint8_t * error = 0) = 0;

  virtual int read2ByteTx(PortHandler * port, uint8_t id, uint16_t address) = 0;
  virtual int read2ByteRx(
    PortHandler * port, uint8_t id, uint16_t * data, uint8_t * error = 0) = 0;
  virtual int read2ByteTxRx(
    PortHandler * port, uint8_t id, uint16_t address, uint16_t * data, uint8_t * error = 0) = 0;

  virtual int read4ByteTx(PortHandler * port, uint8_t id, uint16_t address) = 0;
  virtual int read4ByteRx(
    PortHandler * port, uint8_t id, uint32_t * data, uint8_t * error = 0) = 0;
  virtual int read4ByteTxRx(
    PortHandler * port, uint8_t id, uint16_t address, uint32_t * data, uint8_t * error = 0) = 0;

  virtual int writeTxOnly(
    PortHandler * port, uint8_t id, uint16_t address, uint16_t length, uint8_t * data) = 0;
  virtual int writeTxRx(
    PortHandler * port, uint8_t id, uint16_t address, uint16_t length, uint8_t * data,
    uint8_t * error = 0) = 0;

  virtual int write1ByteTxOnly(PortHandler * port, uint8_t id, uint16_t address, uint8_t data) = 0;
  virtual int write1ByteTxRx(
    PortHandler * port, uint8_t id, uint16_t address, uint8_t data, uint8_t * error = 0) = 0;

  virtual int write2ByteTxOnly(
    PortHandler * port, uint8_t id, uint16_t address, uint16_t data) = 0;
  virtual int write2ByteTxRx(
    PortHandler * port, uint8_t id, uint16_t address, uint16_t data, uint8_t * error = 0) = 0;

  virtual int write4ByteTxOnly(
    PortHandler * port, uint8_t id, uint16_t address, uint32_t data) = 0;
  virtual int write4ByteTxRx(
    PortHandler * port, uint8_t id, uint16_t address, uint32_t data, uint8_t * error = 0) = 0;

  virtual int regWriteTxOnly(
    PortHandler * port, uint8_t id, uint16_t address, uint16_t length, uint8_t * data) = 0;
  virtual int regWriteTxRx(
    PortHandler * port, uint8_t id, uint16_t address, uint16_t length, uint8_t * data,
    uint8_t * error = 0) = 0;

  virtual int syncReadTx(
    PortHandler * port, uint16_t start_address, uint16_t data_length, uint8_t * param,
    uint16_t param_length) = 0;
  virtual int fastSyncReadTx(
    PortHandler * port, uint16_t start_address, uint16_t data_length, uint8_t * param,
    uint16_t param_length) = 0;
  virtual int syncWriteTxOnly(
    PortHandler * port, uint16_t start_address, uint16_t data_length, uint8_t * param,
    uint16_t param_length) = 0;

  virtual int bulkReadTx(PortHandler * port, uint8_t * param, uint16_t param_length) = 0;
  virtual int fastBulkReadTx(PortHandler * port, uint8_t * param, uint16_t param_length) = 0;
  virtual int bulkWriteTxOnly(PortHandler * port, uint8_t * param, uint16_t param_length) = 0;
};

}  // namespace dynamixel

#endif  // SDK_SURFACE_CHECK__PACKET_HANDLER_H_
