#include "veltra_ros2/servo_setup/command_line.hpp"

#include <algorithm>
#include <map>

#include "veltra_ros2/servo_setup/xl320.hpp"

namespace servo_setup
{
namespace
{

const char kUsageLine[] =
  "usage: servo_setup [--port PATH] [--baud RATE] [--yes] COMMAND [ARGS] (see servo_setup --help)";

const char kHelp[] =
  "usage: servo_setup [--port PATH] [--baud RATE] [--yes] COMMAND [ARGS]\n"
  "\n"
  "Finds, checks and configures the XL-320 servos of the arm on its serial bus.\n"
  "arm_core needs IDs 1 to 4 (joint 1, joint 2, joint 3, gripper) at 1000000 bps.\n"
  "\n"
  "Commands:\n"
  "  scan [--baud RATE|all] [--ids A-B]  list every servo that answers (default: all rates)\n"
  "  check                      exit 0 when IDs 1-4 answer at 1000000 bps without error\n"
  "  assign [--keep-return-delay] [--baud RATE,...]\n"
  "                             first set-up: connect the servos one at a time; each gets\n"
  "                             the next ID of 1-4 at 1000000 bps and a return delay of 0\n"
  "                             (the factory's 500 us cost 2 ms of every 10 ms read cycle)\n"
  "                             unless --keep-return-delay; new servos are looked for at\n"
  "                             the rates given (default: all four; 9600 is slow)\n"
  "  info ID                    the servo's settings and state\n"
  "  ping ID                    whether the servo answers, and its model\n"
  "  set-id OLD NEW             give a servo another ID\n"
  "  set-baud ID RATE           give a servo another baud rate\n"
  "  set-return-delay ID US     return delay in microseconds (even, 0 to 508)\n"
  "  led ID on|off              switch the servo's LED\n"
  "  torque ID on|off           switch the servo's torque\n"
  "  reboot ID                  restart the servo (clears an overload alarm)\n"
  "  factory-reset ID [--keep-id|--keep-id-and-baud]\n"
  "                             back to factory settings (ID 1, 1000000 bps)\n"
  "  udev-rule                  print the udev rule for the adapter and where it goes\n"
  "\n"
  "Options:\n"
  "  --port PATH   the serial port (default /dev/ttyUSB0)\n"
  "  --baud RATE   the rate the servo is reached at (default 1000000); XL-320 rates are\n"
  "                9600, 57600, 115200 and 1000000\n"
  "  --yes         change settings without asking first\n"
  "  --help        this text\n"
  "\n"
  "IDs are 0 to 252. Changes switch the servo's torque off first, then write the setting\n"
  "and read it back.\n"
  "\n"
  "Exit status: 0 done and fine, 1 a problem was found or a change was not made,\n"
  "2 bad command line or the port cannot be used.\n";

struct VerbInfo
{
  Verb verb;
  size_t arguments;
};

const std::map<std::string, VerbInfo> & verbs()
{
  static const std::map<std::string, VerbInfo> table = {
    {"scan", {Verb::kScan, 0}},
    {"info", {Verb::kInfo, 1}},
    {"set-id", {Verb::kSetId, 2}},
    {"set-baud", {Verb::kSetBaud, 2}},
    {"set-return-delay", {Verb::kSetReturnDelay, 2}},
    {"assign", {Verb::kAssign, 0}},
    {"check", {Verb::kCheck, 0}},
    {"ping", {Verb::kPing, 1}},
    {"led", {Verb::kLed, 2}},
    {"torque", {Verb::kTorque, 2}},
    {"reboot", {Verb::kReboot, 1}},
    {"factory-reset", {Verb::kFactoryReset, 1}},
    {"udev-rule", {Verb::kUdevRule, 0}},
  };
  return table;
}

// Decimal digits only: "+1", "0x10", "1e3" and "" are not numbers here.
std::optional<long> parseNumber(const std::string & text)
{
  if (text.empty() || text.size() > 9) {
    return std::nullopt;
  }
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + (c - '0');
  }
  return value;
}

bool parseId(const std::string & text, uint8_t & out, std::string & error)
{
  const std::optional<long> value = parseNumber(text);
  if (!value) {
    error = "ID '" + text + "' is not a number";
    return false;
  }
  if (*value > xl320::kMaxId) {
    error = "ID " + text + " is out of range 0-252";
    return false;
  }
  out = static_cast<uint8_t>(*value);
  return true;
}

bool parseRate(const std::string & text, int & out, std::string & error)
{
  const std::optional<long> value = parseNumber(text);
  if (!value) {
    error = "rate '" + text + "' is not a number";
    return false;
  }
  if (!rateCode(static_cast<int>(*value))) {
    error = "rate " + text + " is not an XL-320 rate (9600, 57600, 115200 or 1000000)";
    return false;
  }
  out = static_cast<int>(*value);
  return true;
}

bool parseOnOff(const std::string & text, bool & out, std::string & error)
{
  if (text != "on" && text != "off") {
    error = "expected on or off, not '" + text + "'";
    return false;
  }
  out = text == "on";
  return true;
}

ParseResult failure(const std::string & error)
{
  return {std::nullopt, error};
}

}  // namespace

const char * usageLine() {return kUsageLine;}
const char * helpText() {return kHelp;}

ParseResult parseCommandLine(const std::vector<std::string> & args)
{
  Command command;
  std::vector<std::string> positional;
  std::optional<std::string> baud;
  std::optional<std::string> ids;
  std::optional<uint8_t> reset_option;
  bool help = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::optional<std::string> value;
    const size_t eq = arg.find('=');
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    }
    const bool takes_value = arg == "--port" || arg == "--baud" || arg == "--ids";
    if (takes_value && !value) {
      if (i + 1 >= args.size()) {
        return failure(arg + " needs a value");
      }
      value = args[++i];
    } else if (!takes_value && value) {
      return failure(arg + " takes no value");
    }
    if (arg == "--help" || arg == "-h") {
      help = true;
    } else if (arg == "--yes" || arg == "-y") {
      command.yes = true;
    } else if (arg == "--port") {
      if (value->empty()) {
        return failure("--port needs a path");
      }
      command.port = *value;
    } else if (arg == "--baud") {
      baud = value;
    } else if (arg == "--ids") {
      ids = value;
    } else if (arg == "--keep-return-delay") {
      command.keep_return_delay = true;
    } else if (arg == "--keep-id" || arg == "--keep-id-and-baud") {
      const uint8_t option = arg == "--keep-id" ? 0x01 : 0x02;
      if (reset_option && *reset_option != option) {
        return failure("give only one of --keep-id and --keep-id-and-baud");
      }
      reset_option = option;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return failure("unknown option '" + arg + "'");
    } else {
      positional.push_back(arg);
    }
  }
  if (help) {
    command.verb = Verb::kHelp;
    return {command, ""};
  }
  if (positional.empty()) {
    return failure("no command given");
  }
  const auto found = verbs().find(positional[0]);
  if (found == verbs().end()) {
    return failure("unknown command '" + positional[0] + "'");
  }
  command.verb = found->second.verb;
  const std::vector<std::string> operands(positional.begin() + 1, positional.end());
  if (operands.size() != found->second.arguments) {
    return failure(positional[0] + " takes " + std::to_string(found->second.arguments) +
             " argument" + (found->second.arguments == 1 ? "" : "s") + ", not " +
             std::to_string(operands.size()));
  }
  if (ids && command.verb != Verb::kScan) {
    return failure("--ids is for scan only");
  }
  if (command.keep_return_delay && command.verb != Verb::kAssign) {
    return failure("--keep-return-delay is for assign only");
  }
  if (reset_option && command.verb != Verb::kFactoryReset) {
    return failure("--keep-id and --keep-id-and-baud are for factory-reset only");
  }
  if (baud && command.verb == Verb::kAssign) {
    std::string error;
    for (size_t start = 0; start <= baud->size(); ) {
      const size_t end = std::min(baud->find(',', start), baud->size());
      int rate = 0;
      if (!parseRate(baud->substr(start, end - start), rate, error)) {
        return failure(error);
      }
      if (std::find(command.search_rates.begin(), command.search_rates.end(), rate) ==
        command.search_rates.end())
      {
        command.search_rates.push_back(rate);
      }
      start = end + 1;
    }
    baud.reset();
  }
  if (baud && (command.verb == Verb::kCheck || command.verb == Verb::kUdevRule)) {
    return failure("--baud does not apply to " + positional[0]);
  }
  std::string error;
  command.all_rates = command.verb == Verb::kScan;
  if (baud) {
    if (command.verb == Verb::kScan && *baud == "all") {
      command.all_rates = true;
    } else if (!parseRate(*baud, command.rate, error)) {
      return failure(error);
    } else {
      command.all_rates = false;
    }
  }
  if (ids) {
    const size_t dash = ids->find('-');
    const std::string first = ids->substr(0, dash);
    const std::string last = dash == std::string::npos ? first : ids->substr(dash + 1);
    if (!parseId(first, command.first_id, error) || !parseId(last, command.last_id, error)) {
      return failure("--ids: " + error);
    }
    if (command.first_id > command.last_id) {
      return failure("--ids: " + first + " is above " + last);
    }
  }
  if (reset_option) {
    command.reset_option = *reset_option;
  }
  if (!operands.empty() && !parseId(operands[0], command.id, error)) {
    return failure(error);
  }
  switch (command.verb) {
    case Verb::kSetId:
      if (!parseId(operands[1], command.new_id, error)) {
        return failure(error);
      }
      if (command.new_id == command.id) {
        return failure("set-id: the servo already has ID " + operands[1]);
      }
      break;
    case Verb::kSetBaud:
      if (!parseRate(operands[1], command.new_rate, error)) {
        return failure(error);
      }
      break;
    case Verb::kSetReturnDelay: {
        const std::optional<long> us = parseNumber(operands[1]);
        if (!us) {
          return failure("return delay '" + operands[1] + "' is not a number");
        }
        if (*us > xl320::kMaxReturnDelayUs || *us % 2 != 0) {
          return failure("return delay " + operands[1] +
                   " us is not an even number of microseconds from 0 to 508");
        }
        command.return_delay_us = static_cast<int>(*us);
        break;
      }
    case Verb::kLed:
    case Verb::kTorque:
      if (!parseOnOff(operands[1], command.on, error)) {
        return failure(error);
      }
      break;
    default:
      break;
  }
  return {command, ""};
}

}  // namespace servo_setup
