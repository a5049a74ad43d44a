#include "servo_bus_sim/wire.hpp"

namespace servo_bus_sim
{
namespace
{

constexpr size_t kMaxLength = 1024;

}  // namespace

uint16_t crc16(const uint8_t * data, size_t size)
{
  uint16_t crc = 0;
  for (size_t i = 0; i < size; ++i) {
    crc = static_cast<uint16_t>(crc ^ (data[i] << 8));
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x8005 : (crc << 1));
    }
  }
  return crc;
}

Bytes encodePacket(uint8_t id, uint8_t instruction, const Bytes & params)
{
  Bytes region;
  region.push_back(instruction);
  region.insert(region.end(), params.begin(), params.end());
  Bytes stuffed;
  size_t run = 0;  // bytes of FF FF FD matched at the end of the original data
  for (uint8_t byte : region) {
    stuffed.push_back(byte);
    if (byte == 0xFF) {
      run = (run == 1 || run == 2) ? 2 : 1;
    } else {
      run = (byte == 0xFD && run == 2) ? 3 : 0;
    }
    if (run == 3) {
      stuffed.push_back(0xFD);
      run = 0;
    }
  }
  const size_t length = stuffed.size() + 2;
  Bytes out;
  out.reserve(length + 7);
  for (uint8_t byte : {uint8_t{0xFF}, uint8_t{0xFF}, uint8_t{0xFD}, uint8_t{0x00}, id,
      static_cast<uint8_t>(length & 0xFF), static_cast<uint8_t>(length >> 8)})
  {
    out.push_back(byte);
  }
  out.insert(out.end(), stuffed.begin(), stuffed.end());
  const uint16_t crc = crc16(out.data(), out.size());
  out.push_back(static_cast<uint8_t>(crc & 0xFF));
  out.push_back(static_cast<uint8_t>(crc >> 8));
  return out;
}

Bytes encodeStatus(uint8_t id, uint8_t error, const Bytes & data)
{
  Bytes params;
  params.push_back(error);
  params.insert(params.end(), data.begin(), data.end());
  return encodePacket(id, kInstStatus, params);
}

void InstructionParser::feed(const uint8_t * bytes, size_t count, std::vector<Instruction> & out)
{
  buffer_.insert(buffer_.end(), bytes, bytes + count);
  size_t start = 0;
  for (;;) {
    // Find FF FF FD 00.
    while (start < buffer_.size()) {
      const size_t avail = buffer_.size() - start;
      const uint8_t * p = buffer_.data() + start;
      const bool ok = p[0] == 0xFF && (avail < 2 || p[1] == 0xFF) && (avail < 3 || p[2] == 0xFD) &&
        (avail < 4 || p[3] == 0x00);
      if (ok) {
        break;
      }
      ++start;
    }
    const size_t avail = buffer_.size() - start;
    if (avail < 7) {
      break;
    }
    const uint8_t * p = buffer_.data() + start;
    const size_t length = static_cast<size_t>(p[5] | (p[6] << 8));
    if (length < 3 || length > kMaxLength) {
      ++start;
      continue;
    }
    const size_t total = length + 7;
    if (avail < total) {
      break;
    }
    Instruction packet;
    packet.id = p[4];
    packet.instruction = p[7];
    const uint16_t crc = static_cast<uint16_t>(p[total - 2] | (p[total - 1] << 8));
    packet.crc_ok = crc16(p, total - 2) == crc;
    if (!packet.crc_ok) {
      // Could be a header look-alike inside noise: report it, but resynchronise from the
      // next byte rather than trusting its length.
      out.push_back(packet);
      ++start;
      continue;
    }
    // Unstuff the instruction and parameters: drop the FD that follows each FF FF FD.
    Bytes region;
    size_t run = 0;
    for (size_t k = 7; k < total - 2; ++k) {
      const uint8_t byte = p[k];
      if (run == 3 && byte == 0xFD) {
        run = 0;
        continue;
      }
      region.push_back(byte);
      if (byte == 0xFF) {
        run = (run == 1 || run == 2) ? 2 : 1;
      } else {
        run = (byte == 0xFD && run == 2) ? 3 : 0;
      }
    }
    packet.params.assign(region.begin() + 1, region.end());
    out.push_back(std::move(packet));
    start += total;
  }
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start));
}

}  // namespace servo_bus_sim
