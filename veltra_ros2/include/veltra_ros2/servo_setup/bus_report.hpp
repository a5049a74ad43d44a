// What servo_setup concludes from what answered: whether the bus is ready for arm_core,
// and why not. Pure functions of what was seen, so that they are tested without a bus.
#ifndef VELTRA_ROS2__SERVO_SETUP__BUS_REPORT_HPP_
#define VELTRA_ROS2__SERVO_SETUP__BUS_REPORT_HPP_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace servo_setup
{

// A servo that answered a ping cleanly.
struct FoundServo
{
  uint8_t id;
  int rate;
  uint16_t model;
  std::optional<uint8_t> firmware;
};

// An ID whose answers came back garbled, as when several servos share it.
struct GarbledId
{
  uint8_t id;
  int rate;
};

// One line per reason the servos found by a scan are not what arm_core needs (IDs 1 to 4,
// XL-320s, at 1000000 bps, each ID once); empty when they are. `driver_rate_scanned` false
// means the scan did not look at 1000000 bps, which is then the one reason given. Only the
// IDs from `first_id` to `last_id`, the ones scanned, are spoken of.
std::vector<std::string> scanProblems(
  const std::vector<FoundServo> & found, const std::vector<GarbledId> & garbled,
  bool driver_rate_scanned, uint8_t first_id = 0, uint8_t last_id = 252);

// What `check` saw of one of the driver's IDs at the driver's rate.
struct DriverServoState
{
  uint8_t id;
  int ping_result;  // communication result of the ping
  uint16_t model = 0;
  std::optional<uint8_t> hardware_error;       // when it could be read
  std::optional<uint8_t> status_return_level;  // when it could be read
  std::optional<uint8_t> return_delay;         // when it could be read, 2 us per unit
};

// One line per problem, empty when the servo is ready for the driver.
std::vector<std::string> driverProblems(const DriverServoState & state);
// What works but costs the driver time (a return delay other than 0); empty otherwise.
std::vector<std::string> driverNotes(const DriverServoState & state);

// "ID 1: model 350 (XL-320), firmware 29, 1000000 bps"
std::string foundServoLine(const FoundServo & servo);

}  // namespace servo_setup

#endif  // VELTRA_ROS2__SERVO_SETUP__BUS_REPORT_HPP_
