// Request/response transfers with single servos.
#ifndef DYNAMIXEL_SDK__PACKET_HANDLER_H_
#define DYNAMIXEL_SDK__PACKET_HANDLER_H_

#include <cstdint>

#include "dynamixel_sdk/port_handler.h"

namespace dynamixel
{

constexpr uint8_t BROADCAST_ID = 0xFE;
constexpr uint8_t MAX_ID = 0xFC;

constexpr uint8_t INST_PING = 0x01;
constexpr uint8_t INST_READ = 0x02;
constexpr uint8_t INST_WRITE = 0x03;
constexpr uint8_t INST_REBOOT = 0x08;
constexpr uint8_t INST_STATUS = 0x55;

// Communication results of every transfer.
constexpr int COMM_SUCCESS = 0;             // status packet received and valid
constexpr int COMM_PORT_BUSY = -1000;       // another transfer runs on the port
constexpr int COMM_TX_FAIL = -1001;         // the request could not be written completely
constexpr int COMM_RX_FAIL = -1002;         // reading the port failed
constexpr int COMM_TX_ERROR = -2000;        // the request is malformed or too long
constexpr int COMM_RX_WAITING = -3000;      // still receiving
constexpr int COMM_RX_TIMEOUT = -3001;      // nothing arrived in time
constexpr int COMM_RX_CORRUPT = -3002;      // something arrived, but no valid status packet
constexpr int COMM_NOT_AVAILABLE = -9000;   // not supported for this ID, port or protocol

class PacketHandler
{
public:
  // Returns the process-wide handler for the protocol version; the caller must not delete
  // it. Only protocol 2.0 talks to servos: the handler for 1.0 refuses every transfer with
  // COMM_NOT_AVAILABLE.
  static PacketHandler * getPacketHandler(float protocol_version = 2.0);

  virtual ~PacketHandler() = default;

  virtual float getProtocolVersion() const = 0;

  // Every transfer blocks until the servo's status packet arrived or the port's deadline has
  // passed. `error` (may be null) receives the servo's error byte, and `data` the value, only
  // when the result is COMM_SUCCESS; otherwise both are left untouched.
  virtual int ping(PortHandler * port, uint8_t id, uint16_t * model_number, uint8_t * error) = 0;
  virtual int readTxRx(
    PortHandler * port, uint8_t id, uint16_t address, uint16_t length, uint8_t * data,
    uint8_t * error) = 0;
  virtual int read1ByteTxRx(
    PortHandler * port, uint8_t id, uint16_t address, uint8_t * data, uint8_t * error) = 0;
  virtual int read2ByteTxRx(
    PortHandler * port, uint8_t id, uint16_t address, uint16_t * data, uint8_t * error) = 0;
  virtual int writeTxRx(
    PortHandler * port, uint8_t id, uint16_t address, uint16_t length, const uint8_t * data,
    uint8_t * error) = 0;
  virtual int write1ByteTxRx(
    PortHandler * port, uint8_t id, uint16_t address, uint8_t data, uint8_t * error) = 0;
  virtual int write2ByteTxRx(
    PortHandler * port, uint8_t id, uint16_t address, uint16_t data, uint8_t * error) = 0;
};

// The constant's name for a communication result, for diagnostics.
const char * commResultName(int result);

}  // namespace dynamixel

#endif  // DYNAMIXEL_SDK__PACKET_HANDLER_H_
