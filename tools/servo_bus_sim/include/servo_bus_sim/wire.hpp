// Protocol 2.0 framing as the servo side sees it: instruction packets in, status packets
// out. Written apart from the client library on purpose, so that the two check each other.
#ifndef SERVO_BUS_SIM__WIRE_HPP_
#define SERVO_BUS_SIM__WIRE_HPP_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace servo_bus_sim
{

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kBroadcastId = 0xFE;
constexpr uint8_t kInstPing = 0x01;
constexpr uint8_t kInstRead = 0x02;
constexpr uint8_t kInstWrite = 0x03;
constexpr uint8_t kInstFactoryReset = 0x06;
constexpr uint8_t kInstReboot = 0x08;
constexpr uint8_t kInstStatus = 0x55;

// Error numbers of the status packet.
constexpr uint8_t kErrResultFail = 0x01;
constexpr uint8_t kErrInstruction = 0x02;
constexpr uint8_t kErrCrc = 0x03;
constexpr uint8_t kErrDataRange = 0x04;
constexpr uint8_t kErrDataLength = 0x05;
constexpr uint8_t kErrDataLimit = 0x06;
constexpr uint8_t kErrAccess = 0x07;
constexpr uint8_t kErrAlert = 0x80;

uint16_t crc16(const uint8_t * data, size_t size);

// Header, ID, LEN, instruction, stuffed parameters, CRC.
Bytes encodePacket(uint8_t id, uint8_t instruction, const Bytes & params);

// A status packet: the error byte followed by the data.
Bytes encodeStatus(uint8_t id, uint8_t error, const Bytes & data);

struct Instruction
{
  uint8_t id = 0;
  uint8_t instruction = 0;
  Bytes params;       // unstuffed
  bool crc_ok = true;
};

// Cuts a byte stream into instruction packets. Skips noise and anything that is not a
// header (FF FF FD FD, a reserved byte other than 0, an impossible length); status packets
// of other servos come out like instructions, with instruction 0x55, for the caller to
// ignore. A packet with a wrong CRC comes out with crc_ok false and its ID as received.
class InstructionParser
{
public:
  // Appends every packet completed by `bytes` to `out`.
  void feed(const uint8_t * bytes, size_t count, std::vector<Instruction> & out);

private:
  Bytes buffer_;
};

}  // namespace servo_bus_sim

#endif  // SERVO_BUS_SIM__WIRE_HPP_
