// Protocol 2.0 framing of this SDK, independent of any port: CRC, instruction packets with byte
// stuffing, and a receiver that finds one status packet in an arbitrary byte stream.
#ifndef DYNAMIXEL_SDK_STAND_IN__PROTOCOL2_PACKET_H_
#define DYNAMIXEL_SDK_STAND_IN__PROTOCOL2_PACKET_H_

#include <cstddef>
#include <cstdint>

namespace dynamixel
{
namespace protocol2
{

constexpr size_t kHeaderSize = 4;        // FF FF FD 00
constexpr size_t kFixedOverhead = 7;     // header, ID, two length bytes
constexpr size_t kMinStatusLength = 4;   // LEN of a status without data: 0x55, error, CRC
// Largest LEN accepted from the bus; also bounds what an instruction may carry.
constexpr size_t kMaxLength = 1024;
constexpr size_t kMaxPacketSize = kMaxLength + kFixedOverhead;

// CRC-16 (polynomial 0x8005, MSB first, no reflection, no final XOR) continued from `crc`.
uint16_t crc16(uint16_t crc, const uint8_t * data, size_t size);

// Writes a complete instruction packet (header, ID, LEN, instruction, stuffed parameters,
// CRC) to `out`. Returns its size, or 0 when it would not fit in `capacity` or exceed
// kMaxLength.
size_t buildInstructionPacket(
  uint8_t id, uint8_t instruction, const uint8_t * params, size_t param_count,
  uint8_t * out, size_t capacity);

// Removes the FD inserted after every FF FF FD in params[0..size); returns the new size.
size_t unstuff(uint8_t * params, size_t size);

// Collects bytes until it holds the status packet of one request, or knows that none can be
// built from them.
//
// Bytes before a header are skipped, and so is anything that only looks like a header
// (FF FF FD FD, reserved byte not 0, ID above 0xFC, instruction not 0x55, LEN out of range).
// A complete, valid status packet from another ID is dropped and the search goes on. The
// status packet of the expected ID is accepted when its CRC is right and it carries exactly
// the expected number of data bytes (or no data at all together with a nonzero error byte);
// anything else from that ID ends the search as corrupt.
//
// With kAnyId every servo's status counts as the expected one, and with kAnyLength any
// number of data bytes does (a raw receive that knows neither).
class StatusReceiver
{
public:
  enum class State { kWaiting, kComplete, kCorrupt };

  static constexpr uint8_t kAnyId = 0xFE;
  static constexpr uint16_t kAnyLength = 0xFFFF;

  // `keep_stuffing`: leave the packet as received instead of removing byte stuffing; data()
  // and dataLength() then describe the stuffed bytes.
  StatusReceiver(uint8_t id, uint16_t expected_data_length, bool keep_stuffing = false);

  // Consumes bytes while the state is kWaiting; bytes after the end are ignored.
  State feed(const uint8_t * bytes, size_t count);

  State state() const {return state_;}
  // True when bytes are held that belong to no complete packet; it tells, at a deadline,
  // an incomplete or garbled answer from silence.
  bool holdsPartialInput() const {return size_ > 0 || stray_input_;}
  // Complete, valid status packets of other IDs that were dropped: on a bus where one
  // request is answered at a time, replies to earlier requests that came in late.
  size_t foreignPackets() const {return foreign_packets_;}

  // Valid in kComplete only.
  uint8_t error() const {return error_;}
  const uint8_t * data() const {return data_;}
  size_t dataLength() const {return data_length_;}
  uint8_t id() const {return packet_[4];}
  // The whole packet from its header: LEN and data as delivered (unstuffed unless kept
  // stuffed), then the CRC as received.
  const uint8_t * packet() const {return packet_;}
  size_t packetSize() const {return packet_size_;}

private:
  bool isOwn(uint8_t id) const;
  void scan();

  const uint8_t id_;
  const uint16_t expected_data_length_;
  const bool keep_stuffing_;
  State state_ = State::kWaiting;
  uint8_t buffer_[kMaxPacketSize];
  size_t size_ = 0;
  bool stray_input_ = false;
  size_t foreign_packets_ = 0;
  uint8_t error_ = 0;
  const uint8_t * data_ = nullptr;
  size_t data_length_ = 0;
  uint8_t * packet_ = buffer_;
  size_t packet_size_ = 0;
};

}  // namespace protocol2
}  // namespace dynamixel

#endif  // DYNAMIXEL_SDK_STAND_IN__PROTOCOL2_PACKET_H_
