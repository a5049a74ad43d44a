#include "veltra_ros2/ServoLink.hpp"

#include <iostream>

#include "dynamixel_sdk/dynamixel_sdk.h"

namespace
{

// The SDK's communication result for a transfer that succeeded.
constexpr int kCommSuccess = 0;

void printLine(const std::string & line)
{
  std::cout << line << std::endl;
}

}  // namespace

ServoLink::ServoLink()
: m_sDeviceName(),
  m_fProtocolVersion(0.0f),
  m_iBaudRate(0),
  m_pPortHandler(nullptr),
  m_pPacketHandler(nullptr),
  m_bPortOpen(false),
  m_bOpenHandlerReplaced(false)
{
}

ServoLink::~ServoLink()
{
  // The link owns its port handler; the owner has closed the port already, so this only
  // frees the handler (and its descriptor, should the owner have forgotten to close).
  delete m_pPortHandler;
}

void ServoLink::setDeviceName(std::string deviceName)
{
  m_sDeviceName = deviceName;
  if (m_pPortHandler != nullptr) {
    delete m_pPortHandler;
    m_pPortHandler = nullptr;
    if (m_bPortOpen) {
      m_bOpenHandlerReplaced = true;
    }
  }
  m_pPortHandler = dynamixel::PortHandler::getPortHandler(m_sDeviceName.c_str());
}

void ServoLink::setProtocolVersion(float protocolVersion)
{
  m_fProtocolVersion = protocolVersion;
  // The SDK owns its packet handlers; the one replaced here stays valid and is not ours to
  // delete.
  m_pPacketHandler = dynamixel::PacketHandler::getPacketHandler(m_fProtocolVersion);
}

bool ServoLink::openPort()
{
  if (m_pPortHandler == nullptr) {
    printLine("[ERROR](ServoLink::openPort) m_pPortHandler is null!");
    return false;
  }
  if (m_bPortOpen && !m_bOpenHandlerReplaced) {
    printLine("[WARNING](ServoLink::openPort) port is already opened!");
    return true;
  }
  m_bOpenHandlerReplaced = false;
  if (m_pPortHandler->openPort()) {
    printLine("[INFO](ServoLink::openPort) Succeeded to open the port!");
    m_bPortOpen = true;
    return true;
  }
  printLine("[ERROR](ServoLink::openPort) Failed to open the port!");
  m_bPortOpen = false;
  return false;
}

bool ServoLink::setBaudRate(int baudRate)
{
  m_iBaudRate = baudRate;
  if (m_pPortHandler == nullptr) {
    printLine("[ERROR](ServoLink::setBaudRate) m_pPortHandler is null!");
    return false;
  }
  if (m_pPortHandler->setBaudRate(m_iBaudRate)) {
    printLine("[INFO](ServoLink::setBaudRate) Succeeded to change the baudrate!");
    return true;
  }
  printLine("[ERROR](ServoLink::setBaudRate) Failed to change the baudrate!");
  return false;
}

void ServoLink::closePort()
{
  if (m_pPortHandler == nullptr) {
    printLine("[ERROR](ServoLink::closePort) m_pPortHandler is null!");
    m_bPortOpen = false;
    return;
  }
  if (!m_bPortOpen) {
    printLine("[WARNING](ServoLink::closePort) port is already closed!");
    return;
  }
  // After a replaced handler this closes nothing, which is harmless: the old port went
  // with its handler.
  m_pPortHandler->closePort();
  printLine("[INFO](ServoLink::closePort) Succeeded to close the port!");
  m_bPortOpen = false;
  m_bOpenHandlerReplaced = false;
}

namespace
{

// Runs `transfer(id, index, &error)` for the four servos in ID order, never stopping
// early; true only when every transfer returned COMM_SUCCESS with a zero error byte.
// `note(index, result, error)` keeps each outcome and tells whether the transfer succeeded.
template<typename Transfer, typename Record>
bool transferToAll(int servo_count, Transfer transfer, Record note)
{
  bool all_succeeded = true;
  for (int index = 0; index < servo_count; ++index) {
    const uint8_t id = static_cast<uint8_t>(index + 1);
    uint8_t error = 0;
    const int result = transfer(id, index, &error);
    if (!note(index, result, error)) {
      all_succeeded = false;
    }
  }
  return all_succeeded;
}

}  // namespace

bool ServoLink::enableTorque(bool enable)
{
  if (m_pPortHandler == nullptr || m_pPacketHandler == nullptr) {
    return false;
  }
  const uint8_t value = enable ? 1 : 0;
  return transferToAll(kServoCount, [&](uint8_t id, int, uint8_t * error) {
             return m_pPacketHandler->write1ByteTxRx(m_pPortHandler, id, kAddrTorqueEnable, value,
             error);
           }, [this](int index, int result, uint8_t error) {
             return noteOutcome(index, result, error);
           });
}

bool ServoLink::sendTargetJointPosition(std::vector<uint16_t> & goals)
{
  if (goals.size() != static_cast<size_t>(kServoCount)) {
    printLine(
      "[ERROR] (ServoLink::sendTargetJointPosition): Size of command vector is not correct: " +
      std::to_string(goals.size()) + " instead of " + std::to_string(kServoCount) + "!");
    return false;
  }
  if (m_pPortHandler == nullptr || m_pPacketHandler == nullptr) {
    return false;
  }
  return transferToAll(kServoCount, [&](uint8_t id, int index, uint8_t * error) {
             return m_pPacketHandler->write2ByteTxRx(m_pPortHandler, id, kAddrGoalPosition,
             goals[static_cast<size_t>(index)], error);
           }, [this](int index, int result, uint8_t error) {
             return noteOutcome(index, result, error);
           });
}

bool ServoLink::readCurrentJointPosition(std::vector<uint16_t> & positions)
{
  return readAll(kAddrPresentPosition, positions);
}

bool ServoLink::readCurrentJointTorque(std::vector<uint16_t> & loads)
{
  return readAll(kAddrPresentLoad, loads);
}

bool ServoLink::readAll(uint16_t address, std::vector<uint16_t> & values)
{
  if (m_pPortHandler == nullptr || m_pPacketHandler == nullptr) {
    return false;
  }
  return transferToAll(kServoCount, [&](uint8_t id, int, uint8_t * error) {
             uint16_t value = 0;
             const int result = m_pPacketHandler->read2ByteTxRx(m_pPortHandler, id, address, &value,
             error);
             if (result == kCommSuccess && *error == 0) {
               values.push_back(value);
             }
             return result;
           }, [this](int index, int result, uint8_t error) {
             return noteOutcome(index, result, error);
           });
}

bool ServoLink::noteOutcome(int index, int result, uint8_t error)
{
  TransferRecord & r = m_transferRecords[static_cast<size_t>(index)];
  // The SDK fills the error byte only from a status packet.
  r.lastResult = result;
  r.lastError = result == kCommSuccess ? error : 0;
  ++r.transfers;
  const bool succeeded = result == kCommSuccess && error == 0;
  if (!succeeded) {
    ++r.failures;
  }
  return succeeded;
}

const ServoLink::TransferRecord & ServoLink::transferRecord(int index) const
{
  return m_transferRecords[static_cast<size_t>(index)];
}

bool ServoLink::isPortOpen() const
{
  return m_bPortOpen;
}

bool ServoLink::readBlock(int index, uint16_t address, uint16_t length, std::vector<uint8_t> & data)
{
  if (m_pPortHandler == nullptr || m_pPacketHandler == nullptr || index < 0 ||
    index >= kServoCount)
  {
    return false;
  }
  data.assign(length, 0);
  uint8_t error = 0;
  const int result = m_pPacketHandler->readTxRx(
    m_pPortHandler, static_cast<uint8_t>(index + 1), address, length, data.data(), &error);
  noteOutcome(index, result, error);
  // The alert bit speaks of the servo, not of this reply: the data is good. It is what
  // tells which alarm the servo is in.
  const bool data_good = result == kCommSuccess && (error & 0x7F) == 0;
  if (!data_good) {
    data.clear();
  }
  return data_good;
}

bool ServoLink::writeByte(int index, uint16_t address, uint8_t value)
{
  if (m_pPortHandler == nullptr || m_pPacketHandler == nullptr || index < 0 ||
    index >= kServoCount)
  {
    return false;
  }
  uint8_t error = 0;
  const int result = m_pPacketHandler->write1ByteTxRx(
    m_pPortHandler, static_cast<uint8_t>(index + 1), address, value, &error);
  return noteOutcome(index, result, error);
}

bool ServoLink::writeWord(int index, uint16_t address, uint16_t value)
{
  if (m_pPortHandler == nullptr || m_pPacketHandler == nullptr || index < 0 ||
    index >= kServoCount)
  {
    return false;
  }
  uint8_t error = 0;
  const int result = m_pPacketHandler->write2ByteTxRx(
    m_pPortHandler, static_cast<uint8_t>(index + 1), address, value, &error);
  return noteOutcome(index, result, error);
}

bool ServoLink::reboot(int index)
{
  if (m_pPortHandler == nullptr || m_pPacketHandler == nullptr || index < 0 ||
    index >= kServoCount)
  {
    return false;
  }
  uint8_t error = 0;
  const int result = m_pPacketHandler->reboot(
    m_pPortHandler, static_cast<uint8_t>(index + 1), &error);
  // The status of a reboot still carries the alarm that asked for it.
  noteOutcome(index, result, static_cast<uint8_t>(error & 0x7F));
  return result == kCommSuccess && (error & 0x7F) == 0;
}

void ServoLink::closePortQuietly()
{
  if (m_pPortHandler != nullptr && m_bPortOpen) {
    m_pPortHandler->closePort();
  }
  m_bPortOpen = false;
  m_bOpenHandlerReplaced = false;
}

bool ServoLink::reopenPortQuietly()
{
  if (m_pPortHandler == nullptr) {
    return false;
  }
  m_pPortHandler->closePort();
  m_bOpenHandlerReplaced = false;
  m_bPortOpen = m_pPortHandler->openPort() && m_pPortHandler->setBaudRate(m_iBaudRate);
  if (!m_bPortOpen) {
    m_pPortHandler->closePort();
  }
  return m_bPortOpen;
}
