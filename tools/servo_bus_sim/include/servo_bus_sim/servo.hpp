// One XL-320 as seen from the bus: its control table, the access rules of its items and a
// simple motion model.
#ifndef SERVO_BUS_SIM__SERVO_HPP_
#define SERVO_BUS_SIM__SERVO_HPP_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "servo_bus_sim/wire.hpp"

namespace servo_bus_sim
{

namespace address
{
constexpr uint16_t kModelNumber = 0;
constexpr uint16_t kFirmware = 2;
constexpr uint16_t kId = 3;
constexpr uint16_t kBaudRate = 4;
constexpr uint16_t kReturnDelayTime = 5;
constexpr uint16_t kCwAngleLimit = 6;
constexpr uint16_t kCcwAngleLimit = 8;
constexpr uint16_t kStatusReturnLevel = 17;
constexpr uint16_t kTorqueEnable = 24;
constexpr uint16_t kLed = 25;
constexpr uint16_t kGoalPosition = 30;
constexpr uint16_t kMovingSpeed = 32;
constexpr uint16_t kTorqueLimit = 35;
constexpr uint16_t kPresentPosition = 37;
constexpr uint16_t kPresentSpeed = 39;
constexpr uint16_t kPresentLoad = 41;
constexpr uint16_t kPresentVoltage = 45;
constexpr uint16_t kPresentTemperature = 46;
constexpr uint16_t kMoving = 49;
constexpr uint16_t kHardwareErrorStatus = 50;
}  // namespace address

constexpr uint16_t kModelXl320 = 350;
constexpr size_t kControlTableSize = 53;

struct Item
{
  uint16_t address;
  uint8_t size;
  bool writable;
  bool eeprom;
  int min;
  int max;
  const char * name;
};

// The item that starts at `address`, if any.
const Item * findItem(uint16_t address);

class Servo
{
public:
  // `goal_range_error` answers a goal position above 1023 (the manuals disagree on it).
  Servo(uint8_t id, uint16_t position, uint8_t goal_range_error = kErrDataRange);

  uint8_t id() const {return static_cast<uint8_t>(value(address::kId));}

  // Error number (0 for success) and, on success, the bytes. The alert bit is not included.
  uint8_t read(uint16_t address, uint16_t length, Bytes & data, double now_s);
  // All items covered or none: on any error nothing changes.
  uint8_t write(uint16_t address, const Bytes & data, double now_s);
  // Back to the power-up RAM values; clears an alarm.
  void reboot(double now_s);
  // Factory defaults in EEPROM and RAM. `option` 0xFF resets everything, 0x01 keeps the ID,
  // 0x02 keeps the ID and the baud rate; any other value is refused with kErrDataRange.
  uint8_t factoryReset(uint8_t option, double now_s);

  // The alert bit to OR into every status packet.
  uint8_t alert() const;
  // Alarm shutdown with these Hardware Error Status bits: the XL-320 drops its output by
  // setting Torque Limit to 0 (Torque Enable stays as it was), and reports the alert in
  // every status until a reboot or a power cycle.
  void raiseAlarm(uint8_t hardware_error = 0x01);
  void clearAlarm();

  // Direct access for test set-up and the control socket: no access rules, any item.
  bool poke(uint16_t address, int value, double now_s);
  std::optional<int> peek(uint16_t address, double now_s);

  int value(uint16_t address) const;
  // Microseconds between the end of a request and the start of the reply.
  double returnDelayUs() const {return 2.0 * value(address::kReturnDelayTime);}
  int baudRate() const;

  // Present position moves towards the goal at the moving speed while torque is on.
  void advance(double now_s);

private:
  void setValue(uint16_t address, int value);
  void resetEeprom();
  void resetRam();

  uint8_t table_[kControlTableSize] = {};
  double position_;
  double last_update_s_ = -1.0;
  uint8_t goal_range_error_;
};

}  // namespace servo_bus_sim

#endif  // SERVO_BUS_SIM__SERVO_HPP_
