// servo_setup's subcommands on the bus: each one a sequence of transfers, with what it prints
// and its exit status. Results go to `out`, errors and progress to `err`, answers to
// prompts come from `in`.
#ifndef VELTRA_ROS2__SERVO_SETUP__SETUP_TOOL_HPP_
#define VELTRA_ROS2__SERVO_SETUP__SETUP_TOOL_HPP_

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "veltra_ros2/servo_setup/bus_report.hpp"
#include "veltra_ros2/servo_setup/command_line.hpp"
#include "veltra_ros2/servo_setup/servo_bus.hpp"

namespace servo_setup
{

constexpr int kExitOk = 0;
constexpr int kExitProblem = 1;
constexpr int kExitUsage = 2;

class SetupTool
{
public:
  SetupTool(const Command & command, std::istream & in, std::ostream & out, std::ostream & err);
  ~SetupTool();

  // Runs the command; returns the exit status.
  int run();

private:
  int scan();
  int info();
  int setId();
  int setBaud();
  int setReturnDelay();
  int assign();
  int check();
  int ping();
  int switchItem(uint16_t address, uint8_t value, const std::string & what);
  int reboot();
  int factoryReset();
  int udevRule();

  bool openBus(int rate);
  // Pings the servo; prints why on standard error and returns false unless it answers.
  bool reach(uint8_t id, uint16_t * model = nullptr);
  // False (with a line on standard error) when the ID already answers at the rate.
  bool idIsFree(uint8_t id, int rate);
  bool confirm(const std::string & question);
  bool torqueOff(uint8_t id);
  // Writes one EEPROM item with torque off and reads it back, after the prompt.
  int changeItem(uint8_t id, uint16_t address, uint8_t value, const std::string & question,
    const std::string & done);
  // Found servos and garbled IDs at the bus's current rate, within [first, last].
  void survey(uint8_t first, uint8_t last, std::vector<FoundServo> & found,
    std::vector<GarbledId> & garbled);
  std::vector<std::string> driverCheck();
  // Prints the problems of the driver's IDs, or that the bus is ready; the exit status.
  int reportDriverCheck();
  bool blink(uint8_t id);
  std::string at() const;

  Command command_;
  std::istream & in_;
  std::ostream & out_;
  std::ostream & err_;
  std::unique_ptr<ServoBus> bus_;
};

}  // namespace servo_setup

#endif  // VELTRA_ROS2__SERVO_SETUP__SETUP_TOOL_HPP_
