#include "veltra_ros2/servo_setup/bus_report.hpp"

#include <algorithm>

#include "veltra_ros2/servo_setup/xl320.hpp"

namespace servo_setup
{
namespace
{

std::string rateText(int rate)
{
  return std::to_string(rate) + " bps";
}

}  // namespace

std::string foundServoLine(const FoundServo & servo)
{
  std::string line = "ID " + std::to_string(servo.id) + ": model " + modelName(servo.model);
  if (servo.firmware) {
    line += ", firmware " + std::to_string(*servo.firmware);
  }
  return line + ", " + rateText(servo.rate);
}

std::vector<std::string> scanProblems(
  const std::vector<FoundServo> & found, const std::vector<GarbledId> & garbled,
  bool driver_rate_scanned, uint8_t first_id, uint8_t last_id)
{
  if (!driver_rate_scanned) {
    return {"not scanned at " + rateText(kDriverRate) + ", the rate arm_core uses "
            "(scan --baud all)"};
  }
  std::vector<std::string> problems;
  for (const GarbledId & g : garbled) {
    problems.push_back("several servos answer as ID " + std::to_string(g.id) + " at " +
      rateText(g.rate) + ": connect them one at a time with servo_setup assign");
  }
  for (uint8_t id = std::max(kDriverFirstId, first_id);
    id <= std::min(kDriverLastId, last_id); ++id)
  {
    const bool collided = std::any_of(garbled.begin(), garbled.end(),
        [&](const GarbledId & g) {return g.id == id && g.rate == kDriverRate;});
    bool at_driver_rate = false;
    bool elsewhere = false;
    for (const FoundServo & s : found) {
      if (s.id != id) {
        continue;
      }
      if (s.rate == kDriverRate) {
        at_driver_rate = true;
        if (s.model != xl320::kModel) {
          problems.push_back("ID " + std::to_string(id) + " is model " + modelName(s.model));
        }
      } else {
        elsewhere = true;
        problems.push_back("ID " + std::to_string(id) + " answers at " + rateText(s.rate) +
          ", not " + rateText(kDriverRate) + ": servo_setup --baud " + std::to_string(s.rate) +
          " set-baud " + std::to_string(id) + " " + std::to_string(kDriverRate));
      }
    }
    if (!at_driver_rate && !collided && !elsewhere) {
      problems.push_back("no servo with ID " + std::to_string(id) + " at " +
        rateText(kDriverRate));
    }
  }
  return problems;
}

std::vector<std::string> driverNotes(const DriverServoState & state)
{
  if (state.ping_result != 0 || !state.return_delay || *state.return_delay == 0) {
    return {};
  }
  const std::string id = std::to_string(state.id);
  return {"ID " + id + ": note: return delay " + std::to_string(2 * *state.return_delay) +
          " us, each of the driver's transfers waits it (servo_setup set-return-delay " + id +
          " 0)"};
}

std::vector<std::string> driverProblems(const DriverServoState & state)
{
  const std::string who = "ID " + std::to_string(state.id) + ": ";
  if (state.ping_result == kCommRxTimeout) {
    return {who + "no answer at " + rateText(kDriverRate) +
            " (check power and cable; servo_setup scan finds it at any rate and ID)"};
  }
  if (state.ping_result == kCommRxCorrupt) {
    return {who + "garbled answers: several servos may share this ID "
            "(connect them one at a time with servo_setup assign)"};
  }
  if (state.ping_result != 0) {
    return {who + commResultText(state.ping_result)};
  }
  std::vector<std::string> problems;
  if (state.model != xl320::kModel) {
    problems.push_back(who + "model " + modelName(state.model));
  }
  if (!state.hardware_error) {
    problems.push_back(who + "hardware error status could not be read");
  } else if (*state.hardware_error != 0) {
    problems.push_back(who + "hardware error: " + hardwareErrorText(*state.hardware_error) +
      " (fix the cause, then servo_setup reboot " + std::to_string(state.id) + ")");
  }
  if (!state.status_return_level) {
    problems.push_back(who + "status return level could not be read");
  } else if (*state.status_return_level != 2) {
    problems.push_back(who + "status return level " +
      statusReturnLevelText(*state.status_return_level) + ", arm_core needs 2 "
      "(servo_setup factory-reset " + std::to_string(state.id) + " --keep-id-and-baud)");
  }
  return problems;
}

}  // namespace servo_setup
