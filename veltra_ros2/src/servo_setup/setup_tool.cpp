#include "veltra_ros2/servo_setup/setup_tool.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#include "veltra_ros2/servo_conversions.hpp"
#include "veltra_ros2/servo_setup/udev_rule.hpp"
#include "veltra_ros2/servo_setup/xl320.hpp"

namespace servo_setup
{
namespace
{

// The driver's travel: raw 0 to 1023 is -150 to 150 degrees.
constexpr float kMinRaw = 0.0f;
constexpr float kMaxRaw = 1023.0f;
constexpr float kMinDegrees = -150.0f;
constexpr float kMaxDegrees = 150.0f;

// During assign, servo k waits at ID kParkingId + k until all four are found, so that the
// next factory-fresh servo (ID 1) never shares an ID with one already done.
constexpr uint8_t kParkingId = 100;

// Return Delay Time as it comes from the factory: 250 units of 2 us.
constexpr uint8_t kFactoryReturnDelay = 250;

// Transfers that may be repeated are tried this often before a missing answer counts.
constexpr int kAttempts = 6;
// An ID counts as free after this many unanswered pings: a servo that loses half its
// packets still answers one of them but once in a thousand runs.
constexpr int kFreeChecks = 10;
// Reads at a newly given ID that must all come back clean: two servos sharing it would
// garble the answers whenever both hear the same request.
constexpr int kClashChecks = 6;

const char * const kRoles[] = {"", "joint 1", "joint 2", "joint 3", "gripper"};

std::string degrees(uint16_t raw)
{
  const float angle = veltra_ros2::rawPositionToAngle(
    static_cast<float>(raw), kMinRaw, kMaxRaw, kMinDegrees, kMaxDegrees);
  char text[32];
  std::snprintf(text, sizeof(text), "%.2f", static_cast<double>(angle));
  return text;
}

std::string idText(uint8_t id)
{
  return "ID " + std::to_string(id);
}

// A write of the ID or the baud rate is answered as the servo was before, or after, or
// (on some firmware) not at all: only the read-back decides.
bool writeRefused(const Transfer & t)
{
  return t.answered() && !t.ok();
}

}  // namespace

SetupTool::SetupTool(
  const Command & command, std::istream & in, std::ostream & out, std::ostream & err)
: command_(command), in_(in), out_(out), err_(err)
{
}

SetupTool::~SetupTool() = default;

int SetupTool::run()
{
  switch (command_.verb) {
    case Verb::kHelp: out_ << helpText(); return kExitOk;
    case Verb::kScan: return scan();
    case Verb::kInfo: return info();
    case Verb::kSetId: return setId();
    case Verb::kSetBaud: return setBaud();
    case Verb::kSetReturnDelay: return setReturnDelay();
    case Verb::kAssign: return assign();
    case Verb::kCheck: return check();
    case Verb::kPing: return ping();
    case Verb::kLed:
      return switchItem(xl320::kLed, command_.on ? xl320::kLedOn : 0, "LED");
    case Verb::kTorque: return switchItem(xl320::kTorqueEnable, command_.on ? 1 : 0, "torque");
    case Verb::kReboot: return reboot();
    case Verb::kFactoryReset: return factoryReset();
    case Verb::kUdevRule: return udevRule();
  }
  return kExitUsage;
}

std::string SetupTool::at() const
{
  return " at " + std::to_string(bus_->rate()) + " bps";
}

bool SetupTool::openBus(int rate)
{
  bus_ = std::make_unique<ServoBus>(command_.port);
  if (!bus_->open(rate)) {
    err_ << "servo_setup: cannot use " << command_.port << " at " << rate << " bps (adapter "
      "plugged in? user in the dialout group? another program on the port?)" << std::endl;
    return false;
  }
  return true;
}

template<typename TransferFunction>
Transfer SetupTool::persist(TransferFunction transfer)
{
  Transfer t;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    t = transfer();
    if (t.answered()) {
      break;
    }
  }
  return t;
}

bool SetupTool::reach(uint8_t id, uint16_t * model)
{
  const Transfer t = persist([&] {return bus_->ping(id, model);});
  if (t.answered()) {
    return true;
  }
  std::string hint;
  if (t.result == kCommRxTimeout) {
    hint = " (servo_setup scan finds servos at any rate and ID)";
  } else if (t.result == kCommRxCorrupt) {
    hint = " (several servos may share this ID: connect them one at a time)";
  }
  err_ << "servo_setup: " << idText(id) << ": " << transferText(t) << at() << hint << std::endl;
  return false;
}

bool SetupTool::idIsFree(uint8_t id, int rate)
{
  const int rate_before = bus_->rate();
  if (rate != rate_before && !bus_->setRate(rate)) {
    err_ << "servo_setup: the port refuses " << rate << " bps" << std::endl;
    return false;
  }
  Transfer t;
  bool free = true;
  for (int i = 0; free && i < kFreeChecks; ++i) {
    t = bus_->ping(id);
    free = t.result == kCommRxTimeout;
  }
  if (!free) {
    err_ << "servo_setup: " << idText(id) << " already answers" << at() << " (" <<
      transferText(t) << "): refusing to give a second servo that ID; nothing changed" <<
      std::endl;
  }
  if (rate != rate_before && !bus_->setRate(rate_before)) {
    err_ << "servo_setup: the port refuses " << rate_before << " bps" << std::endl;
    return false;
  }
  return free;
}

bool SetupTool::confirm(const std::string & question)
{
  if (command_.yes) {
    return true;
  }
  out_ << question << " [y/N] " << std::flush;
  std::string answer;
  if (std::getline(in_, answer) && (answer == "y" || answer == "Y" || answer == "yes")) {
    return true;
  }
  err_ << "servo_setup: not confirmed; nothing changed" << std::endl;
  return false;
}

bool SetupTool::torqueOff(uint8_t id)
{
  const Transfer t = persist([&] {return bus_->write1(id, xl320::kTorqueEnable, 0);});
  if (!t.ok()) {
    err_ << "servo_setup: " << idText(id) << ": switching torque off failed: " <<
      transferText(t) << std::endl;
  }
  return t.ok();
}

int SetupTool::ping()
{
  if (!openBus(command_.rate)) {
    return kExitUsage;
  }
  uint16_t model = 0;
  if (!reach(command_.id, &model)) {
    return kExitProblem;
  }
  out_ << idText(command_.id) << " answers" << at() << ": model " << modelName(model) << std::endl;
  return kExitOk;
}

int SetupTool::info()
{
  if (!openBus(command_.rate)) {
    return kExitUsage;
  }
  const uint8_t id = command_.id;
  uint16_t model = 0;
  if (!reach(id, &model)) {
    return kExitProblem;
  }
  struct Reading
  {
    const char * name;
    uint16_t address;
    bool two_bytes;
    uint16_t value;
  };
  Reading readings[] = {
    {"firmware", xl320::kFirmware, false, 0},
    {"baud rate", xl320::kBaudRate, false, 0},
    {"return delay", xl320::kReturnDelayTime, false, 0},
    {"status return level", xl320::kStatusReturnLevel, false, 0},
    {"torque", xl320::kTorqueEnable, false, 0},
    {"LED", xl320::kLed, false, 0},
    {"goal position", xl320::kGoalPosition, true, 0},
    {"present position", xl320::kPresentPosition, true, 0},
    {"present voltage", xl320::kPresentVoltage, false, 0},
    {"present temperature", xl320::kPresentTemperature, false, 0},
    {"hardware error status", xl320::kHardwareErrorStatus, false, 0},
  };
  for (Reading & r : readings) {
    Transfer t;
    if (r.two_bytes) {
      t = persist([&] {return bus_->read2(id, r.address, r.value);});
    } else {
      uint8_t byte = 0;
      t = persist([&] {return bus_->read1(id, r.address, byte);});
      r.value = byte;
    }
    if (!t.ok()) {
      err_ << "servo_setup: " << idText(id) << ": reading the " << r.name << " failed: " <<
        transferText(t) << std::endl;
      return kExitProblem;
    }
  }
  auto value = [&](size_t i) {return readings[i].value;};
  const std::optional<int> rate = codeRate(static_cast<uint8_t>(value(1)));
  char voltage[16];
  std::snprintf(voltage, sizeof(voltage), "%.1f", value(8) / 10.0);
  char hardware[8];
  std::snprintf(hardware, sizeof(hardware), "0x%02X", value(10));
  out_ << idText(id) << at() << "\n"
       << "  model:                 " << modelName(model) << "\n"
       << "  firmware:              " << value(0) << "\n"
       << "  baud rate:             " << (rate ? std::to_string(*rate) + " bps" : "unknown") <<
    " (" << value(1) << ")\n"
       << "  return delay:          " << 2 * value(2) << " us (" << value(2) << ")\n"
       << "  status return level:   " << statusReturnLevelText(static_cast<uint8_t>(value(3))) <<
    "\n"
       << "  torque:                " << (value(4) != 0 ? "on" : "off") << "\n"
       << "  LED:                   " << ledText(static_cast<uint8_t>(value(5))) << "\n"
       << "  goal position:         " << value(6) << " (" << degrees(value(6)) << " degrees)\n"
       << "  present position:      " << value(7) << " (" << degrees(value(7)) << " degrees)\n"
       << "  present voltage:       " << voltage << " V\n"
       << "  present temperature:   " << value(9) << " C\n"
       << "  hardware error status: " << hardware << " (" <<
    hardwareErrorText(static_cast<uint8_t>(value(10))) << ")" << std::endl;
  return kExitOk;
}

int SetupTool::changeItem(
  uint8_t id, uint16_t address, uint8_t value, const std::string & question,
  const std::string & done)
{
  if (!confirm(question)) {
    return kExitProblem;
  }
  if (!torqueOff(id)) {
    return kExitProblem;
  }
  const Transfer write = persist([&] {return bus_->write1(id, address, value);});
  if (!write.ok()) {
    err_ << "servo_setup: " << idText(id) << ": the servo refused the change: " <<
      transferText(write) << std::endl;
    return kExitProblem;
  }
  uint8_t read_back = 0;
  const Transfer read = persist([&] {return bus_->read1(id, address, read_back);});
  if (!read.ok() || read_back != value) {
    err_ << "servo_setup: " << idText(id) << ": the change did not hold (" <<
      (read.ok() ? "read back " + std::to_string(read_back) : transferText(read)) << ")" <<
      std::endl;
    return kExitProblem;
  }
  out_ << done << std::endl;
  return kExitOk;
}

int SetupTool::setId()
{
  if (!openBus(command_.rate)) {
    return kExitUsage;
  }
  const uint8_t from = command_.id;
  const uint8_t to = command_.new_id;
  if (!reach(from) || !idIsFree(to, bus_->rate())) {
    return kExitProblem;
  }
  if (!confirm("Change " + idText(from) + " to " + idText(to) + at() + "?") || !torqueOff(from) ||
    !moveId(from, to))
  {
    return kExitProblem;
  }
  out_ << idText(from) << " is now " << idText(to) << at() << std::endl;
  return kExitOk;
}

void SetupTool::reportClash(uint8_t from, uint8_t to)
{
  err_ << "servo_setup: " << idText(from) << ": garbled answers as " << idText(to) << at() <<
    " after the change: two servos share " << idText(to) << " now; connect them one at a "
    "time with servo_setup assign" << std::endl;
}

bool SetupTool::moveId(uint8_t from, uint8_t to)
{
  bool moved = false;
  for (int attempt = 0; attempt < kAttempts && !moved; ++attempt) {
    const Transfer write = bus_->write1(from, xl320::kId, to);
    if (writeRefused(write)) {
      err_ << "servo_setup: " << idText(from) << ": the servo refused the new ID: " <<
        transferText(write) << std::endl;
      return false;
    }
    uint8_t read_back = 0;
    bool garbled = false;
    const Transfer read = persist([&] {
          const Transfer t = bus_->read1(to, xl320::kId, read_back);
          garbled = garbled || t.result == kCommRxCorrupt;
          return t;
        });
    if (garbled) {
      reportClash(from, to);
      return false;
    }
    if (read.ok() && read_back == to) {
      moved = true;
      break;
    }
    // Not there: the write may never have reached the servo, which then still has its ID.
    uint8_t old = 0;
    const Transfer still = persist([&] {return bus_->read1(from, xl320::kId, old);});
    if (!still.ok() || old != from) {
      err_ << "servo_setup: " << idText(from) << ": no answer as " << idText(to) <<
        " after the change (" << transferText(read) << "), nor as " << idText(from) << " (" <<
        transferText(still) << "); servo_setup scan finds it" << std::endl;
      return false;
    }
  }
  if (!moved) {
    err_ << "servo_setup: " << idText(from) << ": the new ID did not take; it is still " <<
      idText(from) << at() << std::endl;
    return false;
  }
  for (int i = 0; i < kClashChecks; ++i) {
    uint8_t read_back = 0;
    const Transfer check = bus_->read1(to, xl320::kId, read_back);
    if (check.result == kCommRxCorrupt) {
      reportClash(from, to);
      return false;
    }
  }
  return true;
}

bool SetupTool::moveRate(uint8_t id, int to)
{
  const int from = bus_->rate();
  const uint8_t code = *rateCode(to);
  const uint8_t old_code = *rateCode(from);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const Transfer write = bus_->write1(id, xl320::kBaudRate, code);
    if (writeRefused(write)) {
      err_ << "servo_setup: " << idText(id) << ": the servo refused the new rate: " <<
        transferText(write) << std::endl;
      return false;
    }
    if (!bus_->setRate(to)) {
      err_ << "servo_setup: the port refuses " << to << " bps" << std::endl;
      return false;
    }
    uint8_t read_back = 0;
    const Transfer read = persist([&] {return bus_->read1(id, xl320::kBaudRate, read_back);});
    if (read.ok() && read_back == code) {
      return true;
    }
    // Not there: the write may never have reached the servo, which then is where it was.
    if (!bus_->setRate(from)) {
      err_ << "servo_setup: the port refuses " << from << " bps" << std::endl;
      return false;
    }
    uint8_t old = 0;
    const Transfer still = persist([&] {return bus_->read1(id, xl320::kBaudRate, old);});
    if (!still.ok() || old != old_code) {
      err_ << "servo_setup: " << idText(id) << ": no answer at " << to <<
        " bps after the change (" << transferText(read) << "), nor at " << from << " bps (" <<
        transferText(still) << "); servo_setup scan finds it" << std::endl;
      return false;
    }
  }
  err_ << "servo_setup: " << idText(id) << ": the new rate did not take; it is still at " <<
    from << " bps" << std::endl;
  return false;
}

int SetupTool::setBaud()
{
  if (!openBus(command_.rate)) {
    return kExitUsage;
  }
  const uint8_t id = command_.id;
  const int from = command_.rate;
  const int to = command_.new_rate;
  if (!reach(id)) {
    return kExitProblem;
  }
  if (from == to) {
    out_ << idText(id) << " is at " << to << " bps already; nothing changed" << std::endl;
    return kExitOk;
  }
  if (!idIsFree(id, to)) {
    return kExitProblem;
  }
  if (!confirm("Change " + idText(id) + " from " + std::to_string(from) + " to " +
    std::to_string(to) + " bps?") || !torqueOff(id))
  {
    return kExitProblem;
  }
  if (!moveRate(id, to)) {
    return kExitProblem;
  }
  out_ << idText(id) << " is now at " << to << " bps" << std::endl;
  return kExitOk;
}

int SetupTool::setReturnDelay()
{
  if (!openBus(command_.rate)) {
    return kExitUsage;
  }
  const uint8_t id = command_.id;
  if (!reach(id)) {
    return kExitProblem;
  }
  const std::string us = std::to_string(command_.return_delay_us);
  return changeItem(id, xl320::kReturnDelayTime,
           static_cast<uint8_t>(command_.return_delay_us / 2),
           "Set the return delay of " + idText(id) + " to " + us + " us?",
           idText(id) + ": return delay is now " + us + " us");
}

int SetupTool::switchItem(uint16_t address, uint8_t value, const std::string & what)
{
  if (!openBus(command_.rate)) {
    return kExitUsage;
  }
  const Transfer t = persist([&] {return bus_->write1(command_.id, address, value);});
  if (!t.ok()) {
    err_ << "servo_setup: " << idText(command_.id) << ": switching the " << what << " failed: " <<
      transferText(t) << at() << std::endl;
    return kExitProblem;
  }
  out_ << idText(command_.id) << ": " << what << (command_.on ? " on" : " off") << std::endl;
  return kExitOk;
}

int SetupTool::reboot()
{
  if (!openBus(command_.rate)) {
    return kExitUsage;
  }
  const uint8_t id = command_.id;
  if (!reach(id) || !confirm("Reboot " + idText(id) + "? Its torque goes off.")) {
    return kExitProblem;
  }
  const Transfer t = bus_->reboot(id);
  if (!t.ok()) {
    err_ << "servo_setup: " << idText(id) << ": reboot failed: " << transferText(t) << std::endl;
    return kExitProblem;
  }
  out_ << idText(id) << " rebooted" << std::endl;
  return kExitOk;
}

int SetupTool::factoryReset()
{
  if (!openBus(command_.rate)) {
    return kExitUsage;
  }
  const uint8_t id = command_.id;
  const uint8_t option = command_.reset_option;
  const uint8_t id_after = option == 0xFF ? 1 : id;
  const int rate_after = option == 0x02 ? command_.rate : kDriverRate;
  if (!reach(id)) {
    return kExitProblem;
  }
  if ((id_after != id || rate_after != command_.rate) && !idIsFree(id_after, rate_after)) {
    return kExitProblem;
  }
  const std::string after = idText(id_after) + " at " + std::to_string(rate_after) + " bps";
  if (!confirm("Reset " + idText(id) + " to factory settings? It will then be " + after + ".")) {
    return kExitProblem;
  }
  // A mark that only a reset takes away: the LED, off again once the servo restarts. A
  // servo that answers where the reset puts it proves nothing by itself when it was there
  // before (its ID and rate kept).
  const Transfer mark = persist([&] {return bus_->write1(id, xl320::kLed, xl320::kLedOn);});
  if (!mark.ok()) {
    err_ << "servo_setup: " << idText(id) << ": switching its LED on before the reset failed: " <<
      transferText(mark) << "; nothing changed" << std::endl;
    return kExitProblem;
  }
  const int rate_before = bus_->rate();
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const Transfer reset = bus_->factoryReset(id, option);
    if (writeRefused(reset)) {
      err_ << "servo_setup: " << idText(id) << ": the servo refused the reset: " <<
        transferText(reset) << std::endl;
      return kExitProblem;
    }
    // The servo restarts after a reset; give it the time a real one needs.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (rate_after != bus_->rate() && !bus_->setRate(rate_after)) {
      err_ << "servo_setup: the port refuses " << rate_after << " bps" << std::endl;
      return kExitProblem;
    }
    uint8_t led = 0;
    const Transfer check = persist([&] {return bus_->read1(id_after, xl320::kLed, led);});
    if (check.ok() && led == 0) {
      uint8_t delay = 0;
      const Transfer defaults =
        persist([&] {return bus_->read1(id_after, xl320::kReturnDelayTime, delay);});
      if (!defaults.ok() || delay != kFactoryReturnDelay) {
        err_ << "servo_setup: " << idText(id) << ": after the reset, as " << after << ", its "
          "return delay reads " << (defaults.ok() ? std::to_string(2 * delay) + " us" :
          transferText(defaults)) << ", not the factory's " << 2 * kFactoryReturnDelay << " us" <<
          std::endl;
        return kExitProblem;
      }
      out_ << idText(id) << " reset to factory settings: now " << after << std::endl;
      return kExitOk;
    }
    // Still marked, or not where the reset puts it: did the reset reach the servo at all?
    if (rate_before != bus_->rate() && !bus_->setRate(rate_before)) {
      err_ << "servo_setup: the port refuses " << rate_before << " bps" << std::endl;
      return kExitProblem;
    }
    const Transfer before = persist([&] {return bus_->read1(id, xl320::kLed, led);});
    if (!before.ok() || led != xl320::kLedOn) {
      err_ << "servo_setup: " << idText(id) << ": no answer as " << after << " after the reset (" <<
        transferText(check) << "), and it is not as it was either (" <<
        (before.ok() ? "LED " + ledText(led) : transferText(before)) << "); servo_setup scan "
        "finds it" << std::endl;
      return kExitProblem;
    }
  }
  err_ << "servo_setup: " << idText(id) << ": the reset did not take; the servo is as it was" <<
    std::endl;
  return kExitProblem;
}

int SetupTool::udevRule()
{
  out_ << "# Save as " << kUdevRuleInstallPath << " (the package ships it as\n"
       << "# share/veltra_ros2/udev/" << kUdevRuleFileName << "), then run\n"
       << "#   sudo udevadm control --reload-rules && sudo udevadm trigger\n"
       << "# and plug the adapter in again.\n"
       << kUdevRuleText << std::flush;
  return kExitOk;
}

void SetupTool::survey(
  uint8_t first, uint8_t last, std::vector<FoundServo> & found, std::vector<GarbledId> & garbled)
{
  const int rate = bus_->rate();
  // IDs that answered cleanly, which are asked again until they answer; and IDs that may
  // hide behind garbled answers, asked once (again only when garbled).
  std::vector<uint8_t> answered_ids;
  std::vector<uint8_t> suspects;
  BroadcastAnswers answers;
  const Transfer broadcast = bus_->broadcastPing(answers);
  for (uint8_t id : answers.ids) {
    if (id >= first && id <= last) {
      answered_ids.push_back(id);
    }
  }
  auto suspect = [&](int id) {
      const bool known = std::find(answered_ids.begin(), answered_ids.end(), id) !=
        answered_ids.end() || std::find(suspects.begin(), suspects.end(), id) != suspects.end();
      if (id >= first && id <= last && !known) {
        suspects.push_back(static_cast<uint8_t>(id));
      }
    };
  // Answers come in ID order, so a garbled stretch lies between the clean answers around it:
  // the servos sharing an ID are among the IDs in between.
  for (const auto & between : answers.garbled_between) {
    const int from = std::max<int>(between.first + 1, first);
    const int to = std::min<int>(between.second - 1, last);
    if (from > to) {
      continue;
    }
    err_ << "  broadcast ping" << at() << ": garbled answers; pinging IDs " << from << "-" << to <<
      " one by one" << std::endl;
    for (int id = from; id <= to; ++id) {
      suspect(id);
    }
  }
  if (broadcast.answered() || broadcast.result == kCommRxCorrupt ||
    broadcast.result == kCommRxTimeout)
  {
    // The driver's IDs are the ones that matter most: a servo there whose answer to the
    // broadcast got lost is still found.
    for (int id = kDriverFirstId; id <= kDriverLastId; ++id) {
      suspect(id);
    }
  } else {
    err_ << "  broadcast ping" << at() << ": " << transferText(broadcast) << "; pinging IDs " <<
      int(first) << "-" << int(last) << " one by one" << std::endl;
    for (int id = first; id <= last; ++id) {
      suspect(id);
    }
  }
  std::vector<std::pair<uint8_t, bool>> candidates;
  for (uint8_t id : answered_ids) {
    candidates.push_back({id, true});
  }
  for (uint8_t id : suspects) {
    candidates.push_back({id, false});
  }
  std::sort(candidates.begin(), candidates.end());
  for (const auto & candidate : candidates) {
    const uint8_t id = candidate.first;
    uint16_t model = 0;
    Transfer t = candidate.second ? persist([&] {return bus_->ping(id, &model);}) :
      bus_->ping(id, &model);
    if (!candidate.second && t.result == kCommRxCorrupt) {
      // One garbled answer may be a lost byte; servos sharing the ID garble every one.
      t = persist([&] {return bus_->ping(id, &model);});
    }
    if (t.answered()) {
      uint8_t firmware = 0;
      const Transfer f = persist([&] {return bus_->read1(id, xl320::kFirmware, firmware);});
      found.push_back({id, rate, model, f.ok() ? std::optional<uint8_t>(firmware) : std::nullopt});
    } else if (t.result == kCommRxCorrupt) {
      garbled.push_back({id, rate});
    }
  }
}

int SetupTool::scan()
{
  const std::vector<int> rates =
    command_.all_rates ? xl320Rates() : std::vector<int>{command_.rate};
  if (!openBus(rates.front())) {
    return kExitUsage;
  }
  std::vector<FoundServo> found;
  std::vector<GarbledId> garbled;
  for (int rate : rates) {
    if (!bus_->setRate(rate)) {
      err_ << "servo_setup: the port refuses " << rate << " bps" << std::endl;
      return kExitUsage;
    }
    err_ << "scanning IDs " << int(command_.first_id) << "-" << int(command_.last_id) << at() <<
      "..." << std::endl;
    const size_t before = found.size();
    survey(command_.first_id, command_.last_id, found, garbled);
    for (size_t i = before; i < found.size(); ++i) {
      out_ << foundServoLine(found[i]) << std::endl;
    }
  }
  for (const GarbledId & g : garbled) {
    out_ << idText(g.id) << ": garbled answers at " << g.rate << " bps" << std::endl;
  }
  out_ << found.size() << (found.size() == 1 ? " servo" : " servos") << " found" << std::endl;
  bool driver_rate_scanned = false;
  for (int rate : rates) {
    driver_rate_scanned = driver_rate_scanned || rate == kDriverRate;
  }
  const std::vector<std::string> problems = scanProblems(
    found, garbled, driver_rate_scanned, command_.first_id, command_.last_id);
  const bool whole_arm = command_.first_id <= kDriverFirstId && command_.last_id >= kDriverLastId;
  if (problems.empty() && whole_arm) {
    out_ << "ready for arm_core: IDs 1-4 at 1000000 bps" << std::endl;
    return kExitOk;
  }
  if (problems.empty()) {
    out_ << "no problem for arm_core among IDs " << int(command_.first_id) << "-" <<
      int(command_.last_id) << " (scan --ids 1-4 checks all of the arm's)" << std::endl;
    return kExitOk;
  }
  out_ << "not ready for arm_core:" << std::endl;
  for (const std::string & problem : problems) {
    out_ << "  " << problem << std::endl;
  }
  return kExitProblem;
}

std::vector<std::string> SetupTool::driverCheck(std::vector<std::string> & notes)
{
  std::vector<std::string> problems;
  for (uint8_t id = kDriverFirstId; id <= kDriverLastId; ++id) {
    DriverServoState state{id, 0, 0, std::nullopt, std::nullopt, std::nullopt};
    state.ping_result = persist([&] {return bus_->ping(id, &state.model);}).result;
    if (state.ping_result == kCommSuccess) {
      struct Item
      {
        uint16_t address;
        std::optional<uint8_t> & value;
      };
      const Item items[] = {
        {xl320::kHardwareErrorStatus, state.hardware_error},
        {xl320::kStatusReturnLevel, state.status_return_level},
        {xl320::kReturnDelayTime, state.return_delay},
      };
      for (const Item & item : items) {
        uint8_t value = 0;
        if (persist([&] {return bus_->read1(id, item.address, value);}).ok()) {
          item.value = value;
        }
      }
    }
    const std::vector<std::string> found = driverProblems(state);
    problems.insert(problems.end(), found.begin(), found.end());
    const std::vector<std::string> noted = driverNotes(state);
    notes.insert(notes.end(), noted.begin(), noted.end());
  }
  return problems;
}

int SetupTool::check()
{
  if (!openBus(kDriverRate)) {
    return kExitUsage;
  }
  return reportDriverCheck();
}

int SetupTool::reportDriverCheck()
{
  std::vector<std::string> notes;
  const std::vector<std::string> problems = driverCheck(notes);
  for (const std::string & problem : problems) {
    out_ << problem << std::endl;
  }
  for (const std::string & note : notes) {
    out_ << note << std::endl;
  }
  if (!problems.empty()) {
    out_ << "not ready for arm_core: " << problems.size() <<
      (problems.size() == 1 ? " problem" : " problems") << std::endl;
    return kExitProblem;
  }
  out_ << "ready for arm_core: IDs 1-4 answer at 1000000 bps, no hardware error" << std::endl;
  return kExitOk;
}

bool SetupTool::blink(uint8_t id)
{
  for (int i = 0; i < 3; ++i) {
    if (!persist([&] {return bus_->write1(id, xl320::kLed, xl320::kLedOn);}).ok()) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (!persist([&] {return bus_->write1(id, xl320::kLed, 0);}).ok()) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return true;
}

int SetupTool::assign()
{
  if (!openBus(kDriverRate)) {
    return kExitUsage;
  }
  out_ << "Assigning IDs 1-4 at 1000000 bps (joint 1, joint 2, joint 3, gripper).\n"
       << "Connect the servos one at a time, each to the end of the chain; keep the ones done\n"
       << "connected." << std::endl;
  // Servos left waiting by an interrupted run count as done.
  bool done[kDriverLastId + 1] = {};
  {
    std::vector<FoundServo> waiting;
    std::vector<GarbledId> garbled;
    survey(kParkingId + kDriverFirstId, kParkingId + kDriverLastId, waiting, garbled);
    for (const FoundServo & s : waiting) {
      done[s.id - kParkingId] = true;
      out_ << "servo " << s.id - kParkingId << " (" << kRoles[s.id - kParkingId] <<
        ") is done already" << std::endl;
    }
  }
  for (uint8_t k = kDriverFirstId; k <= kDriverLastId; ++k) {
    while (!done[k]) {
      out_ << "Connect servo " << int(k) << " of 4 (" << kRoles[k] << "), then press Enter." <<
        std::endl;
      std::string line;
      if (!std::getline(in_, line)) {
        err_ << "servo_setup: assign stopped before servo " << int(k) << "; run it again to go "
          "on (servos done so far wait at IDs 101-104)" << std::endl;
        return kExitProblem;
      }
      std::vector<FoundServo> found;
      std::vector<GarbledId> garbled;
      const std::vector<int> & rates =
        command_.search_rates.empty() ? xl320Rates() : command_.search_rates;
      for (int rate : rates) {
        if (!bus_->setRate(rate)) {
          err_ << "servo_setup: the port refuses " << rate << " bps" << std::endl;
          return kExitUsage;
        }
        err_ << "  looking" << at() << "..." << std::endl;
        survey(0, xl320::kMaxId, found, garbled);
      }
      std::vector<FoundServo> fresh;
      for (const FoundServo & s : found) {
        const bool waiting = s.rate == kDriverRate && s.id > kParkingId &&
          s.id <= kParkingId + kDriverLastId && done[s.id - kParkingId];
        if (!waiting) {
          fresh.push_back(s);
        }
      }
      if (!garbled.empty()) {
        out_ << "  answers collide (" << idText(garbled[0].id) << " at " << garbled[0].rate <<
          " bps): more than one new servo? Leave only one new servo connected." << std::endl;
        continue;
      }
      if (fresh.empty()) {
        out_ << "  no new servo found: check its cable and the power supply." << std::endl;
        continue;
      }
      if (fresh.size() > 1) {
        out_ << "  " << fresh.size() << " new servos found:";
        for (const FoundServo & s : fresh) {
          out_ << " " << idText(s.id) << " at " << s.rate << " bps;";
        }
        out_ << " leave only one new servo connected." << std::endl;
        continue;
      }
      const FoundServo servo = fresh[0];
      const uint8_t parking = static_cast<uint8_t>(kParkingId + k);
      out_ << "  found " << foundServoLine(servo) << std::endl;
      if (!bus_->setRate(servo.rate) || !torqueOff(servo.id)) {
        return kExitProblem;
      }
      if (servo.id != parking && !moveId(servo.id, parking)) {
        err_ << "servo_setup: " << idText(servo.id) << ": could not give it " <<
          idText(parking) << std::endl;
        return kExitProblem;
      }
      if (servo.rate != kDriverRate && !moveRate(parking, kDriverRate)) {
        err_ << "servo_setup: " << idText(parking) << ": could not move it to 1000000 bps" <<
          std::endl;
        return kExitProblem;
      }
      if (!command_.keep_return_delay && !bus_->setRate(kDriverRate)) {
        err_ << "servo_setup: the port refuses " << kDriverRate << " bps" << std::endl;
        return kExitProblem;
      }
      // Every status packet waits the return delay: at the factory's 500 us, four of them
      // take 2 ms of each of the driver's reads.
      if (!command_.keep_return_delay) {
        const Transfer write =
          persist([&] {return bus_->write1(parking, xl320::kReturnDelayTime, 0);});
        uint8_t delay = 0xFF;
        const Transfer read =
          persist([&] {return bus_->read1(parking, xl320::kReturnDelayTime, delay);});
        if (!write.ok() || !read.ok() || delay != 0) {
          err_ << "servo_setup: " << idText(parking) << ": could not set its return delay to 0 (" <<
            (!write.ok() ? transferText(write) : read.ok() ? "read back " +
            std::to_string(2 * delay) + " us" : transferText(read)) << ")" << std::endl;
          return kExitProblem;
        }
      }
      if (!bus_->setRate(kDriverRate) || !blink(parking)) {
        err_ << "servo_setup: " << idText(parking) << ": could not blink its LED" << std::endl;
        return kExitProblem;
      }
      out_ << "  servo " << int(k) << " is set (its LED blinked): it is the " << kRoles[k] <<
        ", label it " << int(k) << std::endl;
      done[k] = true;
    }
  }
  out_ << "All four servos found; giving them IDs 1-4." << std::endl;
  for (uint8_t k = kDriverFirstId; k <= kDriverLastId; ++k) {
    const uint8_t parking = static_cast<uint8_t>(kParkingId + k);
    if (!moveId(parking, k)) {
      err_ << "servo_setup: " << idText(parking) << ": could not give it " << idText(k) <<
        std::endl;
      return kExitProblem;
    }
  }
  return reportDriverCheck();
}

}  // namespace servo_setup
