#include "servo_bus_sim/servo.hpp"

#include <cmath>

namespace servo_bus_sim
{
namespace
{

constexpr Item kItems[] = {
  {0, 2, false, true, 0, 65535, "Model Number"},
  {2, 1, false, true, 0, 255, "Firmware Version"},
  {3, 1, true, true, 0, 252, "ID"},
  {4, 1, true, true, 0, 3, "Baud Rate"},
  {5, 1, true, true, 0, 254, "Return Delay Time"},
  {6, 2, true, true, 0, 1023, "CW Angle Limit"},
  {8, 2, true, true, 0, 1023, "CCW Angle Limit"},
  {11, 1, true, true, 1, 2, "Control Mode"},
  {12, 1, true, true, 0, 150, "Temperature Limit"},
  {13, 1, true, true, 50, 250, "Min Voltage Limit"},
  {14, 1, true, true, 50, 250, "Max Voltage Limit"},
  {15, 2, true, true, 0, 1023, "Max Torque"},
  {17, 1, true, true, 0, 2, "Status Return Level"},
  {18, 1, true, true, 0, 7, "Shutdown"},
  {24, 1, true, false, 0, 1, "Torque Enable"},
  {25, 1, true, false, 0, 7, "LED"},
  {27, 1, true, false, 0, 254, "D Gain"},
  {28, 1, true, false, 0, 254, "I Gain"},
  {29, 1, true, false, 0, 254, "P Gain"},
  {30, 2, true, false, 0, 1023, "Goal Position"},
  {32, 2, true, false, 0, 2047, "Moving Speed"},
  {35, 2, true, false, 0, 1023, "Torque Limit"},
  {37, 2, false, false, 0, 1023, "Present Position"},
  {39, 2, false, false, 0, 2047, "Present Speed"},
  {41, 2, false, false, 0, 2047, "Present Load"},
  {45, 1, false, false, 0, 255, "Present Voltage"},
  {46, 1, false, false, 0, 255, "Present Temperature"},
  {47, 1, false, false, 0, 1, "Registered Instruction"},
  {49, 1, false, false, 0, 1, "Moving"},
  {50, 1, false, false, 0, 255, "Hardware Error Status"},
  {51, 2, true, false, 0, 1023, "Punch"},
};

// Joint mode: one speed unit is about 0.111 rpm, one position unit 0.29 degrees; speed 0
// means as fast as the motor goes (about 1023 units).
constexpr double kPositionUnitsPerSecondPerSpeedUnit = 0.111 * 360.0 / 60.0 / 0.29;

}  // namespace

const Item * findItem(uint16_t address)
{
  for (const Item & item : kItems) {
    if (item.address == address) {
      return &item;
    }
  }
  return nullptr;
}

Servo::Servo(uint8_t id, uint16_t position, uint8_t goal_range_error)
: position_(position), goal_range_error_(goal_range_error)
{
  resetEeprom();
  setValue(address::kId, id);
  resetRam();
}

void Servo::resetEeprom()
{
  setValue(address::kModelNumber, kModelXl320);
  setValue(address::kFirmware, 29);
  setValue(address::kId, 1);
  setValue(address::kBaudRate, 3);
  setValue(address::kReturnDelayTime, 250);
  setValue(address::kCwAngleLimit, 0);
  setValue(address::kCcwAngleLimit, 1023);
  setValue(11, 2);
  setValue(12, 65);
  setValue(13, 60);
  setValue(14, 90);
  setValue(15, 1023);
  setValue(address::kStatusReturnLevel, 2);
  setValue(18, 3);
}

void Servo::resetRam()
{
  setValue(address::kTorqueEnable, 0);
  setValue(25, 0);
  setValue(27, 0);
  setValue(28, 0);
  setValue(29, 32);
  setValue(address::kGoalPosition, static_cast<int>(std::lround(position_)));
  setValue(address::kMovingSpeed, 0);
  setValue(address::kTorqueLimit, value(15));
  setValue(address::kPresentPosition, static_cast<int>(std::lround(position_)));
  setValue(address::kPresentSpeed, 0);
  setValue(address::kPresentLoad, 0);
  setValue(45, 74);
  setValue(46, 30);
  setValue(47, 0);
  setValue(address::kMoving, 0);
  setValue(address::kHardwareErrorStatus, 0);
  setValue(51, 32);
}

int Servo::value(uint16_t address) const
{
  const Item * item = findItem(address);
  if (item == nullptr) {
    return 0;
  }
  return item->size == 1 ? table_[address] : table_[address] | (table_[address + 1] << 8);
}

void Servo::setValue(uint16_t address, int value)
{
  const Item * item = findItem(address);
  if (item == nullptr) {
    return;
  }
  table_[address] = static_cast<uint8_t>(value & 0xFF);
  if (item->size == 2) {
    table_[address + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
  }
}

int Servo::baudRate() const
{
  switch (value(address::kBaudRate)) {
    case 0: return 9600;
    case 1: return 57600;
    case 2: return 115200;
    default: return 1000000;
  }
}

void Servo::advance(double now_s)
{
  const double dt = last_update_s_ < 0.0 ? 0.0 : now_s - last_update_s_;
  last_update_s_ = now_s;
  const int goal = value(address::kGoalPosition);
  const bool driven = value(address::kTorqueEnable) == 1 && value(address::kTorqueLimit) > 0;
  if (!driven || dt <= 0.0) {
    setValue(address::kMoving, driven && std::lround(position_) != goal ? 1 : 0);
    if (!driven) {
      setValue(address::kPresentSpeed, 0);
    }
    return;
  }
  const int speed_setting = value(address::kMovingSpeed) & 0x3FF;
  const int speed = speed_setting == 0 ? 1023 : speed_setting;
  const double step = speed * kPositionUnitsPerSecondPerSpeedUnit * dt;
  const double distance = goal - position_;
  if (std::fabs(distance) <= step) {
    position_ = goal;
  } else {
    position_ += distance > 0 ? step : -step;
  }
  const bool moving = std::lround(position_) != goal;
  setValue(address::kPresentPosition, static_cast<int>(std::lround(position_)));
  setValue(address::kMoving, moving ? 1 : 0);
  setValue(address::kPresentSpeed, moving ? speed : 0);
}

uint8_t Servo::read(uint16_t address, uint16_t length, Bytes & data, double now_s)
{
  advance(now_s);
  // A read starts at an item and stays inside the table; gaps read as zero.
  if (findItem(address) == nullptr || length == 0 ||
    static_cast<size_t>(address) + length > kControlTableSize)
  {
    return kErrAccess;
  }
  data.assign(table_ + address, table_ + address + length);
  return 0;
}

uint8_t Servo::write(uint16_t address, const Bytes & data, double now_s)
{
  advance(now_s);
  // Validate every item first; a refused write changes nothing.
  size_t offset = 0;
  while (offset < data.size()) {
    const Item * item = findItem(static_cast<uint16_t>(address + offset));
    if (item == nullptr || !item->writable) {
      return kErrAccess;
    }
    if (offset + item->size > data.size()) {
      return kErrDataLength;
    }
    if (item->eeprom && value(address::kTorqueEnable) == 1) {
      return kErrAccess;
    }
    const int v = item->size == 1 ? data[offset] : data[offset] | (data[offset + 1] << 8);
    if (item->address == address::kGoalPosition) {
      if (v > item->max) {
        return goal_range_error_;
      }
      if (v < value(address::kCwAngleLimit) || v > value(address::kCcwAngleLimit)) {
        return kErrDataLimit;
      }
    } else if (v < item->min || v > item->max) {
      return kErrDataRange;
    }
    offset += item->size;
  }
  if (data.empty()) {
    return kErrDataLength;
  }
  offset = 0;
  while (offset < data.size()) {
    const Item * item = findItem(static_cast<uint16_t>(address + offset));
    const int v = item->size == 1 ? data[offset] : data[offset] | (data[offset + 1] << 8);
    setValue(item->address, v);
    offset += item->size;
  }
  return 0;
}

void Servo::reboot(double now_s)
{
  advance(now_s);
  resetRam();
}

uint8_t Servo::factoryReset(uint8_t option, double now_s)
{
  if (option != 0xFF && option != 0x01 && option != 0x02) {
    return kErrDataRange;
  }
  advance(now_s);
  const int id = value(address::kId);
  const int baud = value(address::kBaudRate);
  resetEeprom();
  if (option != 0xFF) {
    setValue(address::kId, id);
  }
  if (option == 0x02) {
    setValue(address::kBaudRate, baud);
  }
  resetRam();
  return 0;
}

uint8_t Servo::alert() const
{
  return value(address::kHardwareErrorStatus) != 0 ? kErrAlert : 0;
}

void Servo::raiseAlarm(uint8_t hardware_error)
{
  setValue(address::kHardwareErrorStatus, hardware_error);
  setValue(address::kTorqueLimit, 0);
}

void Servo::clearAlarm()
{
  setValue(address::kHardwareErrorStatus, 0);
  setValue(address::kTorqueLimit, value(15));
}

bool Servo::poke(uint16_t address, int v, double now_s)
{
  const Item * item = findItem(address);
  if (item == nullptr) {
    return false;
  }
  advance(now_s);
  setValue(address, v);
  if (address == address::kPresentPosition) {
    position_ = v;
  }
  return true;
}

std::optional<int> Servo::peek(uint16_t address, double now_s)
{
  if (findItem(address) == nullptr) {
    return std::nullopt;
  }
  advance(now_s);
  return value(address);
}

}  // namespace servo_bus_sim
