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

bool SetupTool::reach(uint8_t id, uint16_t * model)
{
  const Transfer t = bus_->ping(id, model);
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
  const Transfer t = bus_->ping(id);
  const bool free = t.result == kCommRxTimeout;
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
  const Transfer t = bus_->write1(id, xl320::kTorqueEnable, 0);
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
      t = bus_->read2(id, r.address, r.value);
    } else {
      uint8_t byte = 0;
      t = bus_->read1(id, r.address, byte);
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
  const Transfer write = bus_->write1(id, address, value);
  if (!write.ok()) {
    err_ << "servo_setup: " << idText(id) << ": the servo refused the change: " <<
      transferText(write) << std::endl;
    return kExitProblem;
  }
  uint8_t read_back = 0;
  const Transfer read = bus_->read1(id, address, read_back);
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
  if (!confirm("Change " + idText(from) + " to " + idText(to) + at() + "?") || !torqueOff(from)) {
    return kExitProblem;
  }
  const Transfer write = bus_->write1(from, xl320::kId, to);
  if (writeRefused(write)) {
    err_ << "servo_setup: " << idText(from) << ": the servo refused the new ID: " <<
      transferText(write) << std::endl;
    return kExitProblem;
  }
  uint8_t read_back = 0;
  const Transfer read = bus_->read1(to, xl320::kId, read_back);
  if (!read.ok() || read_back != to) {
    err_ << "servo_setup: " << idText(from) << ": no answer as " << idText(to) <<
      " after the change (" << transferText(read) << ")" << std::endl;
    return kExitProblem;
  }
  out_ << idText(from) << " is now " << idText(to) << at() << std::endl;
  return kExitOk;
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
  const uint8_t code = *rateCode(to);
  const Transfer write = bus_->write1(id, xl320::kBaudRate, code);
  if (writeRefused(write)) {
    err_ << "servo_setup: " << idText(id) << ": the servo refused the new rate: " <<
      transferText(write) << std::endl;
    return kExitProblem;
  }
  if (!bus_->setRate(to)) {
    err_ << "servo_setup: the port refuses " << to << " bps" << std::endl;
    return kExitProblem;
  }
  uint8_t read_back = 0;
  const Transfer read = bus_->read1(id, xl320::kBaudRate, read_back);
  if (!read.ok() || read_back != code) {
    err_ << "servo_setup: " << idText(id) << ": no answer at " << to <<
      " bps after the change (" << transferText(read) << ")" << std::endl;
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
  const Transfer t = bus_->write1(command_.id, address, value);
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
  const Transfer check = bus_->ping(id_after);
  if (!check.answered()) {
    err_ << "servo_setup: " << idText(id) << ": no answer as " << after << " after the reset (" <<
      transferText(check) << ")" << std::endl;
    return kExitProblem;
  }
  out_ << idText(id) << " reset to factory settings: now " << after << std::endl;
  return kExitOk;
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
  std::vector<uint8_t> candidates;
  std::vector<uint8_t> answered;
  const Transfer broadcast = bus_->broadcastPing(answered);
  if (broadcast.answered()) {
    for (uint8_t id : answered) {
      if (id >= first && id <= last) {
        candidates.push_back(id);
      }
    }
    // A broadcast ping lists the IDs that answered cleanly and says nothing of those whose
    // answers collided; the driver's IDs are the ones that matter, so they are asked alone.
    for (int id = std::max<int>(first, kDriverFirstId); id <= std::min<int>(last, kDriverLastId);
      ++id)
    {
      if (std::find(answered.begin(), answered.end(), id) == answered.end()) {
        candidates.push_back(static_cast<uint8_t>(id));
      }
    }
    std::sort(candidates.begin(), candidates.end());
  } else if (broadcast.result != kCommRxTimeout) {
    err_ << "  broadcast ping" << at() << ": " << transferText(broadcast) << "; pinging IDs " <<
      int(first) << "-" << int(last) << " one by one" << std::endl;
    for (int id = first; id <= last; ++id) {
      candidates.push_back(static_cast<uint8_t>(id));
    }
  }
  for (uint8_t id : candidates) {
    uint16_t model = 0;
    const Transfer t = bus_->ping(id, &model);
    if (t.answered()) {
      uint8_t firmware = 0;
      const Transfer f = bus_->read1(id, xl320::kFirmware, firmware);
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
  const std::vector<std::string> problems = scanProblems(found, garbled, driver_rate_scanned);
  if (problems.empty()) {
    out_ << "ready for arm_core: IDs 1-4 at 1000000 bps" << std::endl;
    return kExitOk;
  }
  out_ << "not ready for arm_core:" << std::endl;
  for (const std::string & problem : problems) {
    out_ << "  " << problem << std::endl;
  }
  return kExitProblem;
}

std::vector<std::string> SetupTool::driverCheck()
{
  std::vector<std::string> problems;
  for (uint8_t id = kDriverFirstId; id <= kDriverLastId; ++id) {
    DriverServoState state{id, 0, 0, std::nullopt, std::nullopt};
    state.ping_result = bus_->ping(id, &state.model).result;
    if (state.ping_result == kCommSuccess) {
      uint8_t value = 0;
      if (bus_->read1(id, xl320::kHardwareErrorStatus, value).ok()) {
        state.hardware_error = value;
      }
      if (bus_->read1(id, xl320::kStatusReturnLevel, value).ok()) {
        state.status_return_level = value;
      }
    }
    const std::vector<std::string> found = driverProblems(state);
    problems.insert(problems.end(), found.begin(), found.end());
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
  const std::vector<std::string> problems = driverCheck();
  for (const std::string & problem : problems) {
    out_ << problem << std::endl;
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
    if (!bus_->write1(id, xl320::kLed, xl320::kLedOn).ok()) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (!bus_->write1(id, xl320::kLed, 0).ok()) {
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
      for (int rate : xl320Rates()) {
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
      uint8_t read_back = 0;
      if (servo.id != parking) {
        const Transfer write = bus_->write1(servo.id, xl320::kId, parking);
        if (writeRefused(write) || !bus_->read1(parking, xl320::kId, read_back).ok() ||
          read_back != parking)
        {
          err_ << "servo_setup: " << idText(servo.id) << ": could not give it " <<
            idText(parking) << " (" << transferText(write) << ")" << std::endl;
          return kExitProblem;
        }
      }
      if (servo.rate != kDriverRate) {
        const Transfer write = bus_->write1(parking, xl320::kBaudRate, *rateCode(kDriverRate));
        if (writeRefused(write) || !bus_->setRate(kDriverRate) ||
          !bus_->read1(parking, xl320::kBaudRate, read_back).ok() ||
          read_back != *rateCode(kDriverRate))
        {
          err_ << "servo_setup: " << idText(parking) << ": could not move it to 1000000 bps (" <<
            transferText(write) << ")" << std::endl;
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
    const Transfer write = bus_->write1(parking, xl320::kId, k);
    uint8_t read_back = 0;
    if (writeRefused(write) || !bus_->read1(k, xl320::kId, read_back).ok() || read_back != k) {
      err_ << "servo_setup: " << idText(parking) << ": could not give it " << idText(k) << " (" <<
        transferText(write) << ")" << std::endl;
      return kExitProblem;
    }
  }
  return reportDriverCheck();
}

}  // namespace servo_setup
