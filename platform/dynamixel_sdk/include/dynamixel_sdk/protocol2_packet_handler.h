// Protocol 2.0 transfers; keeps no state of its own, so one instance serves every port.
#ifndef DYNAMIXEL_SDK__PROTOCOL2_PACKET_HANDLER_H_
#define DYNAMIXEL_SDK__PROTOCOL2_PACKET_HANDLER_H_

#include <cstddef>
#include <cstdint>

#include "dynamixel_sdk/packet_handler.h"

namespace dynamixel
{

class Protocol2PacketHandler : public PacketHandler
{
public:
  float getProtocolVersion() const override {return 2.0f;}

  int ping(PortHandler * port, uint8_t id, uint16_t * model_number, uint8_t * error) override;
  int readTxRx(
    PortHandler * port, uint8_t id, uint16_t address, uint16_t length, uint8_t * data,
    uint8_t * error) override;
  int read1ByteTxRx(
    PortHandler * port, uint8_t id, uint16_t address, uint8_t * data, uint8_t * error) override;
  int read2ByteTxRx(
    PortHandler * port, uint8_t id, uint16_t address, uint16_t * data, uint8_t * error) override;
  int writeTxRx(
    PortHandler * port, uint8_t id, uint16_t address, uint16_t length, const uint8_t * data,
    uint8_t * error) override;
  int write1ByteTxRx(
    PortHandler * port, uint8_t id, uint16_t address, uint8_t data, uint8_t * error) override;
  int write2ByteTxRx(
    PortHandler * port, uint8_t id, uint16_t address, uint16_t data, uint8_t * error) override;

  // One request and its status packet: discards stale input, sends, then collects the reply
  // of `id` carrying `reply_data_length` data bytes into `reply_data` until the port's
  // deadline. `reply_data`, `error` and `received_data_length` (may be null) are written only
  // on COMM_SUCCESS; a status reporting an error may come without data (length 0).
  int txRxPacket(
    PortHandler * port, uint8_t id, uint8_t instruction, const uint8_t * params,
    size_t param_count, uint16_t reply_data_length, uint8_t * reply_data, uint8_t * error,
    size_t * received_data_length = nullptr);
};

}  // namespace dynamixel

#endif  // DYNAMIXEL_SDK__PROTOCOL2_PACKET_HANDLER_H_
