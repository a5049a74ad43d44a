#include "veltra_ros2/servo_setup/servo_bus.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "dynamixel_sdk/dynamixel_sdk.h"
#include "veltra_ros2/servo_setup/xl320.hpp"

namespace servo_setup
{
namespace
{

// The protocol's CRC-16 (polynomial 0x8005, no reflection, initial value 0).
uint16_t crc16(const uint8_t * data, size_t size)
{
  uint16_t crc = 0;
  for (size_t i = 0; i < size; ++i) {
    crc = static_cast<uint16_t>(crc ^ (data[i] << 8));
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x8005 : crc << 1);
    }
  }
  return crc;
}

constexpr uint8_t kHeader[] = {0xFF, 0xFF, 0xFD, 0x00};
// Header, ID, length (2), instruction 0x55, error, model (2), firmware, CRC (2).
constexpr size_t kPingStatusSize = 14;
constexpr uint8_t kStatusInstruction = 0x55;
// Beyond the answers' own time: the adapter's latency, the machine's scheduling. A scan is
// not in a hurry, and an answer that comes after the window is a servo not found.
constexpr double kBroadcastMarginMs = 100.0;

}  // namespace

std::string transferText(const Transfer & transfer)
{
  if (transfer.result != 0) {
    return commResultText(transfer.result);
  }
  const std::string error = statusErrorText(transfer.error);
  return error.empty() ? "ok" : error;
}

ServoBus::ServoBus(const std::string & port)
: port_name_(port),
  port_(dynamixel::PortHandler::getPortHandler(port.c_str())),
  packet_(dynamixel::PacketHandler::getPacketHandler(2.0))
{
}

ServoBus::~ServoBus()
{
  if (open_) {
    port_->closePort();
  }
  delete port_;
}

bool ServoBus::open(int rate)
{
  open_ = port_->openPort();
  return open_ && setRate(rate);
}

bool ServoBus::setRate(int rate)
{
  if (!port_->setBaudRate(rate)) {
    return false;
  }
  rate_ = rate;
  return true;
}

Transfer ServoBus::ping(uint8_t id, uint16_t * model)
{
  Transfer t;
  uint16_t ignored = 0;
  t.result = packet_->ping(port_, id, model != nullptr ? model : &ignored, &t.error);
  return t;
}

Transfer ServoBus::broadcastPing(BroadcastAnswers & answers)
{
  answers = BroadcastAnswers{};
  Transfer t;
  if (port_->is_using_) {
    t.result = COMM_PORT_BUSY;
    return t;
  }
  uint8_t request[10] = {0xFF, 0xFF, 0xFD, 0x00, xl320::kBroadcastId, 0x03, 0x00, 0x01, 0, 0};
  const uint16_t crc = crc16(request, 8);
  request[8] = static_cast<uint8_t>(crc & 0xFF);
  request[9] = static_cast<uint8_t>(crc >> 8);
  port_->is_using_ = true;
  port_->clearPort();
  if (port_->writePort(request, sizeof(request)) != static_cast<int>(sizeof(request))) {
    port_->is_using_ = false;
    t.result = COMM_TX_FAIL;
    return t;
  }
  // Every possible ID may answer, one after the other, each after its return delay.
  const double answers_possible = xl320::kMaxId + 1.0;
  const double window_ms =
    (sizeof(request) + answers_possible * kPingStatusSize) * 10.0 * 1000.0 / rate_ +
    answers_possible * xl320::kMaxReturnDelayUs / 1000.0 + kBroadcastMarginMs;
  port_->setPacketTimeout(window_ms);
  std::vector<uint8_t> received;
  while (!port_->isPacketTimeout()) {
    uint8_t chunk[256];
    const int n = port_->readPort(chunk, sizeof(chunk));
    if (n > 0) {
      received.insert(received.end(), chunk, chunk + n);
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  port_->is_using_ = false;

  int last_clean = -1;
  bool in_garbage = false;
  size_t at = 0;
  while (at < received.size()) {
    const bool clean = at + kPingStatusSize <= received.size() &&
      std::equal(kHeader, kHeader + 4, received.begin() + static_cast<std::ptrdiff_t>(at)) &&
      received[at + 4] <= xl320::kMaxId && received[at + 5] == kPingStatusSize - 7 &&
      received[at + 6] == 0 && received[at + 7] == kStatusInstruction &&
      crc16(&received[at], kPingStatusSize - 2) ==
      (received[at + 12] | (received[at + 13] << 8));
    if (!clean) {
      if (!in_garbage) {
        answers.garbled_between.push_back({last_clean, xl320::kMaxId + 1});
        in_garbage = true;
      }
      ++at;
      continue;
    }
    const uint8_t id = received[at + 4];
    if (in_garbage) {
      answers.garbled_between.back().second = id;
      in_garbage = false;
    }
    if (std::find(answers.ids.begin(), answers.ids.end(), id) == answers.ids.end()) {
      answers.ids.push_back(id);
    }
    last_clean = id;
    at += kPingStatusSize;
  }
  std::sort(answers.ids.begin(), answers.ids.end());
  if (!answers.ids.empty()) {
    t.result = COMM_SUCCESS;
  } else {
    t.result = answers.garbled_between.empty() ? COMM_RX_TIMEOUT : COMM_RX_CORRUPT;
  }
  return t;
}

Transfer ServoBus::read1(uint8_t id, uint16_t address, uint8_t & value)
{
  Transfer t;
  t.result = packet_->read1ByteTxRx(port_, id, address, &value, &t.error);
  return t;
}

Transfer ServoBus::read2(uint8_t id, uint16_t address, uint16_t & value)
{
  Transfer t;
  t.result = packet_->read2ByteTxRx(port_, id, address, &value, &t.error);
  return t;
}

Transfer ServoBus::write1(uint8_t id, uint16_t address, uint8_t value)
{
  Transfer t;
  t.result = packet_->write1ByteTxRx(port_, id, address, value, &t.error);
  return t;
}

Transfer ServoBus::reboot(uint8_t id)
{
  Transfer t;
  t.result = packet_->reboot(port_, id, &t.error);
  return t;
}

Transfer ServoBus::factoryReset(uint8_t id, uint8_t option)
{
  Transfer t;
  t.result = packet_->factoryReset(port_, id, option, &t.error);
  return t;
}

}  // namespace servo_setup
