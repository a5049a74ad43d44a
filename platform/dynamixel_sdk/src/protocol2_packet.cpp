#include "dynamixel_sdk_stand_in/protocol2_packet.h"

#include <array>
#include <cstring>

namespace dynamixel
{
namespace protocol2
{
namespace
{

constexpr uint8_t kStatusInstruction = 0x55;
constexpr uint8_t kMaxServoId = 0xFC;

constexpr std::array<uint16_t, 256> makeCrcTable()
{
  std::array<uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t crc = static_cast<uint16_t>(i << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x8005 : (crc << 1));
    }
    table[i] = crc;
  }
  return table;
}

constexpr std::array<uint16_t, 256> kCrcTable = makeCrcTable();

// Tracks how much of FF FF FD the bytes seen so far end with; stuffing and unstuffing must
// agree on this exactly, including after an inserted FD.
class StuffingPattern
{
public:
  // Returns true when `byte` completes FF FF FD.
  bool push(uint8_t byte)
  {
    if (byte == 0xFF) {
      matched_ = (matched_ == 1 || matched_ == 2) ? 2 : 1;
    } else if (byte == 0xFD && matched_ == 2) {
      matched_ = 3;
    } else {
      matched_ = 0;
    }
    return matched_ == 3;
  }
  bool complete() const {return matched_ == 3;}
  void reset() {matched_ = 0;}

private:
  int matched_ = 0;
};

uint16_t readLe16(const uint8_t * p)
{
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

}  // namespace

uint16_t crc16(uint16_t crc, const uint8_t * data, size_t size)
{
  for (size_t i = 0; i < size; ++i) {
    const uint8_t index = static_cast<uint8_t>((crc >> 8) ^ data[i]);
    crc = static_cast<uint16_t>((crc << 8) ^ kCrcTable[index]);
  }
  return crc;
}

size_t buildInstructionPacket(
  uint8_t id, uint8_t instruction, const uint8_t * params, size_t param_count,
  uint8_t * out, size_t capacity)
{
  if (out == nullptr || (params == nullptr && param_count > 0) || param_count > kMaxLength) {
    return 0;
  }
  // Worst case: one inserted FD per three region bytes.
  const size_t region_bytes = 1 + param_count;
  if (kFixedOverhead + region_bytes + region_bytes / 3 + 2 > capacity) {
    return 0;
  }
  size_t pos = 0;
  out[pos++] = 0xFF;
  out[pos++] = 0xFF;
  out[pos++] = 0xFD;
  out[pos++] = 0x00;
  out[pos++] = id;
  pos += 2;  // LEN, once the stuffed size is known
  StuffingPattern pattern;
  for (size_t i = 0; i < region_bytes; ++i) {
    const uint8_t byte = i == 0 ? instruction : params[i - 1];
    out[pos++] = byte;
    if (pattern.push(byte)) {
      out[pos++] = 0xFD;
      pattern.reset();
    }
  }
  const size_t length = pos - kFixedOverhead + 2;
  if (length > kMaxLength) {
    return 0;
  }
  out[5] = static_cast<uint8_t>(length & 0xFF);
  out[6] = static_cast<uint8_t>(length >> 8);
  const uint16_t crc = crc16(0, out, pos);
  out[pos++] = static_cast<uint8_t>(crc & 0xFF);
  out[pos++] = static_cast<uint8_t>(crc >> 8);
  return pos;
}

size_t unstuff(uint8_t * params, size_t size)
{
  StuffingPattern pattern;
  size_t out = 0;
  for (size_t in = 0; in < size; ++in) {
    const uint8_t byte = params[in];
    if (pattern.complete() && byte == 0xFD) {
      pattern.reset();
      continue;
    }
    pattern.push(byte);
    params[out++] = byte;
  }
  return out;
}

StatusReceiver::StatusReceiver(uint8_t id, uint16_t expected_data_length, bool keep_stuffing)
: id_(id), expected_data_length_(expected_data_length), keep_stuffing_(keep_stuffing)
{
}

StatusReceiver::State StatusReceiver::feed(const uint8_t * bytes, size_t count)
{
  if (bytes == nullptr) {
    return state_;
  }
  while (count > 0 && state_ == State::kWaiting) {
    const size_t room = sizeof(buffer_) - size_;
    const size_t take = count < room ? count : room;
    std::memcpy(buffer_ + size_, bytes, take);
    size_ += take;
    bytes += take;
    count -= take;
    scan();
    if (take == 0 && state_ == State::kWaiting) {
      // Cannot happen while scan() keeps its promise to leave room; never spin on it.
      std::memmove(buffer_, buffer_ + 1, --size_);
      stray_input_ = true;
    }
  }
  return state_;
}

bool StatusReceiver::isOwn(uint8_t id) const
{
  return id_ == kAnyId ? id <= kMaxServoId : id == id_;
}

void StatusReceiver::scan()
{
  // Our own status carries the instruction, the error byte and the data, possibly stuffed.
  const bool any_length = expected_data_length_ == kAnyLength;
  const size_t region = 2u + expected_data_length_;
  const size_t max_own_length = any_length ? kMaxLength : 2 + region + region / 3;

  size_t start = 0;
  while (state_ == State::kWaiting) {
    bool need_more = false;
    size_t total = 0;
    // Validate as much of a header at `start` as has arrived.
    const uint8_t * p = buffer_ + start;
    const size_t avail = size_ - start;
    bool plausible = avail > 0 && p[0] == 0xFF;
    plausible = plausible && (avail < 2 || p[1] == 0xFF);
    plausible = plausible && (avail < 3 || p[2] == 0xFD);
    plausible = plausible && (avail < 4 || p[3] == 0x00);
    plausible = plausible && (avail < 5 || p[4] <= kMaxServoId);
    size_t length = 0;
    if (plausible && avail >= 7) {
      length = readLe16(p + 5);
      plausible = length >= kMinStatusLength && length <= kMaxLength &&
        (!isOwn(p[4]) || length <= max_own_length);
    }
    plausible = plausible && (avail < 8 || p[7] == kStatusInstruction);
    if (plausible) {
      if (avail < 8) {
        need_more = true;
      } else {
        total = length + kFixedOverhead;
        need_more = avail < total;
      }
    }

    if (!plausible) {
      if (start >= size_) {
        break;
      }
      ++start;
      continue;
    }
    if (need_more) {
      break;
    }

    const uint16_t received_crc = readLe16(p + total - 2);
    const bool crc_ok = crc16(0, p, total - 2) == received_crc;
    const bool own = isOwn(p[4]);
    if (!crc_ok && !own) {
      ++start;  // a header-like pattern inside noise, or a garbled foreign packet
      continue;
    }
    if (start > 0) {
      stray_input_ = true;
    }
    if (!own) {
      // Another servo's complete answer: not ours, and not garbage either.
      const size_t end = start + total;
      std::memmove(buffer_, buffer_ + end, size_ - end);
      size_ -= end;
      start = 0;
      stray_input_ = false;
      ++foreign_packets_;
      continue;
    }
    if (!crc_ok) {
      state_ = State::kCorrupt;
      return;
    }
    uint8_t * packet = buffer_ + start;
    uint8_t * params = packet + kFixedOverhead;
    const size_t stuffed_size = total - kFixedOverhead - 2;
    const size_t region_size = keep_stuffing_ ? stuffed_size : unstuff(params, stuffed_size);
    const size_t data_length = region_size - 2;
    error_ = params[1];
    const bool data_ok = any_length || data_length == expected_data_length_ ||
      (data_length == 0 && error_ != 0);
    if (!data_ok) {
      state_ = State::kCorrupt;
      return;
    }
    if (region_size != stuffed_size) {
      // Close the gap that unstuffing left before the CRC, and give LEN the delivered size.
      std::memmove(params + region_size, params + stuffed_size, 2);
      const size_t length = region_size + 2;
      packet[5] = static_cast<uint8_t>(length & 0xFF);
      packet[6] = static_cast<uint8_t>(length >> 8);
    }
    data_ = params + 2;
    data_length_ = data_length;
    packet_ = packet;
    packet_size_ = kFixedOverhead + region_size + 2;
    state_ = State::kComplete;
    return;
  }
  if (start > 0) {
    std::memmove(buffer_, buffer_ + start, size_ - start);
    size_ -= start;
    stray_input_ = true;
  }
}

}  // namespace protocol2
}  // namespace dynamixel
