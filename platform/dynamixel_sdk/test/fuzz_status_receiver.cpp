// libFuzzer entry: arbitrary bytes into the status receiver, in arbitrary chunks, plus a
// stuffing round trip on the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dynamixel_sdk_stand_in/protocol2_packet.h"

using dynamixel::protocol2::StatusReceiver;

namespace
{

void check(bool condition)
{
  if (!condition) {
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t * data, size_t size)
{
  if (size < 3) {
    return 0;
  }
  const uint8_t id = data[0];
  const uint16_t expected = static_cast<uint16_t>(data[1] % 8);
  const size_t chunk = 1 + data[2] % 64;
  data += 3;
  size -= 3;

  // Copy each chunk into its own exact-size heap block so the sanitizer sees any read past
  // what was handed over.
  StatusReceiver receiver(id, expected);
  for (size_t offset = 0; offset < size; offset += chunk) {
    const size_t n = size - offset < chunk ? size - offset : chunk;
    std::vector<uint8_t> piece(data + offset, data + offset + n);
    const StatusReceiver::State state = receiver.feed(piece.data(), piece.size());
    if (state != StatusReceiver::State::kWaiting) {
      break;
    }
  }
  if (receiver.state() == StatusReceiver::State::kComplete) {
    check(receiver.dataLength() == expected || (receiver.dataLength() == 0 && receiver.error() != 0));
    volatile uint8_t sink = 0;
    for (size_t i = 0; i < receiver.dataLength(); ++i) {
      sink = static_cast<uint8_t>(sink ^ receiver.data()[i]);
    }
  }

  // Whatever the sender stuffs, the receiver must give back unchanged.
  if (size <= 64) {
    std::vector<uint8_t> params(data, data + size);
    params.insert(params.begin(), 0x00);  // error byte
    std::vector<uint8_t> packet(dynamixel::protocol2::kMaxPacketSize);
    const size_t n = dynamixel::protocol2::buildInstructionPacket(
      id % 0xFD, 0x55, params.data(), params.size(), packet.data(), packet.size());
    check(n > 0);
    StatusReceiver own(static_cast<uint8_t>(id % 0xFD), static_cast<uint16_t>(size));
    check(own.feed(packet.data(), n) == StatusReceiver::State::kComplete);
    check(own.error() == 0 && own.dataLength() == size);
    check(size == 0 || std::memcmp(own.data(), data, size) == 0);
  }
  return 0;
}
