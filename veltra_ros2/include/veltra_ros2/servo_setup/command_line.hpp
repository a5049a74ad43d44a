// servo_setup's command line: what to do, on which port, with which servo. Pure parsing,
// so that every refusal happens before the port is touched.
#ifndef VELTRA_ROS2__SERVO_SETUP__COMMAND_LINE_HPP_
#define VELTRA_ROS2__SERVO_SETUP__COMMAND_LINE_HPP_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace servo_setup
{

enum class Verb
{
  kHelp,
  kScan,
  kInfo,
  kSetId,
  kSetBaud,
  kSetReturnDelay,
  kAssign,
  kCheck,
  kPing,
  kLed,
  kTorque,
  kReboot,
  kFactoryReset,
  kUdevRule,
};

struct Command
{
  Verb verb = Verb::kHelp;
  std::string port = "/dev/ttyUSB0";
  bool yes = false;            // no confirmation prompt
  int rate = 1000000;          // --baud: the rate the servo is reached at
  bool all_rates = false;      // scan: --baud all (also the default for scan)
  std::vector<int> search_rates;  // assign: --baud RATE,...: where new servos are looked for
                                  // (empty: at every XL-320 rate)
  uint8_t first_id = 0;        // scan: --ids A-B
  uint8_t last_id = 252;
  uint8_t id = 0;              // the servo addressed (OLD for set-id)
  uint8_t new_id = 0;          // set-id
  int new_rate = 0;            // set-baud
  int return_delay_us = 0;     // set-return-delay, an even number of microseconds
  bool on = false;             // led, torque
  uint8_t reset_option = 0xFF; // factory-reset: 0xFF all, 0x01 keep ID, 0x02 keep ID and baud
  bool keep_return_delay = false;  // assign: leave each servo's return delay as it is
};

struct ParseResult
{
  std::optional<Command> command;
  std::string error;  // one line, set when command is empty
};

// `args` without the program name. Options may come before or after the subcommand.
ParseResult parseCommandLine(const std::vector<std::string> & args);

// The one-line usage shown after an error, and the full help.
const char * usageLine();
const char * helpText();

}  // namespace servo_setup

#endif  // VELTRA_ROS2__SERVO_SETUP__COMMAND_LINE_HPP_
