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
  // Asks again while no answer came back (a lost packet, a deadline too short for a busy
  // machine); an answer, with or without an error, is final. Only for transfers that may be
  // repeated without harm.
  template<typename TransferFunction>
  Transfer persist(TransferFunction transfer);
  // Pings the servo; prints why on standard error and returns false unless it answers.
  bool reach(uint8_t id, uint16_t * model = nullptr);
  // False (with a line on standard error) when the ID already answers at the rate. An ID is
  // free only when it stays silent however often it is asked.
  bool idIsFree(uint8_t id, int rate);
  // Gives the servo at `from` the ID `to` and proves it by reading it back there, with no
  // second servo answering as `to`; a write that got lost is made again.
  bool moveId(uint8_t from, uint8_t to);
  void reportClash(uint8_t from, uint8_t to);
  // Moves the servo from the bus's rate to `to` bps, proved by a read-back at the new rate;
  // the bus stays at the new rate on success and at the old one otherwise.
  bool moveRate(uint8_t id, int to);
  bool confirm(const std::string & question);
  bool torqueOff(uint8_t id);
  // Writes one EEPROM item with torque off and reads it back, after the prompt.
  int changeItem(uint8_t id, uint16_t address, uint8_t value, const std::string & question,
    const std::string & done);
  // Found servos and garbled IDs at the bus's current rate, within [first, last].
  void survey(uint8_t first, uint8_t last, std::vector<FoundServo> & found,
    std::vector<GarbledId> & garbled);
  // The problems of the driver's IDs; `notes` gets what works but costs time.
  std::vector<std::string> driverCheck(std::vector<std::string> & notes);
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
