/*
 * Judges the state of four servos and their serial port from the transfers made over a ServoLink,
 * and can repair what it finds. Each cycle runs from beginCycle, which answers whether it may go
 * ahead, to endCycle. There observe copies the new transfer results into the per-servo state, then
 * either recoveryStep or healthStep uses the bus, and settle turns the state into levels and
 * messages. The now_s values must come from one clock in seconds, since the reopen, reboot and
 * health timing compare them. takeChange, efforts and diagnostics only hand out what was gathered,
 * without a transfer of their own.
 */
#include "veltra_ros2/arm_health.hpp"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "rclcpp/logging.hpp"
#include "veltra_ros2/servo_setup/xl320.hpp"

namespace veltra_ros2
{

namespace
{

using diagnostic_msgs::msg::DiagnosticStatus;

// The SDK's results for a port that failed under the transfer: nothing could be written
// or read at all, which is what an unplugged adapter gives.
constexpr int kCommTxFail = -1001;
constexpr int kCommRxFail = -1002;
// Bit 7 of a servo's error byte says that it has a hardware alarm; the low seven bits are a
// separate error number.
constexpr uint8_t kAlertBit = 0x80;

constexpr uint16_t kGoalPosition = 30;
constexpr uint16_t kTorqueEnable = 24;

// Above this, an XL-320 is close to its default temperature limit of 65 degrees.
constexpr int kHotCelsius = 60;
// Its default operating voltage limits, 6.0 V and 9.0 V (in 0.1 V).
constexpr int kLowestVoltage = 60;
constexpr int kHighestVoltage = 90;

// How long a rebooted servo gets to answer again before it counts as silent.
constexpr double kRebootPause = 0.1;

// Indexed from 0, while the servo numbers shown to users start at 1.
const char * const kServoNames[4] = {"joint1", "joint2", "joint3", "gripper"};

// Joins two bytes, low byte first: 0x2C, 0x01 gives 0x2C | 0x100 = 300. The caller must make sure
// that offset + 1 is still inside the block.
uint16_t word(const std::vector<uint8_t> & block, size_t offset)
{
  return static_cast<uint16_t>(block[offset] | (block[offset + 1] << 8));
}

// Why the device is gone, in the words the port handler uses when it cannot open it.
std::string portProblem(const std::string & port)
{
  struct stat st;
  // Stays when stat succeeds: the device node is there, yet the port failed.
  std::string reason = "input/output error";
  if (stat(port.c_str(), &st) != 0) {
    reason = errno == ENOENT || errno == ENODEV || errno == ENXIO ? "no such device" :
      std::strerror(errno);
  }
  for (char & c : reason) {
    // The cast to unsigned char matters because tolower is undefined for negative char values.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return reason;
}

std::string hex(unsigned value)
{
  char text[8];
  std::snprintf(text, sizeof(text), "0x%02X", value);
  return text;
}

diagnostic_msgs::msg::KeyValue keyValue(const std::string & key, const std::string & value)
{
  diagnostic_msgs::msg::KeyValue kv;
  kv.key = key;
  kv.value = value;
  return kv;
}

}  // namespace

// Offsets are register addresses minus the address where the group starts. A block of another
// length is ignored, so the earlier readings stay instead of being mixed with a partial one.
void decodeTorqueGroup(const std::vector<uint8_t> & block, ServoReadings & readings)
{
  if (block.size() != kTorqueGroupLength) {
    return;
  }
  readings.torqueEnable = block[0];
  readings.goalPosition = word(block, 30 - kTorqueGroupAddress);
  readings.torqueLimit = word(block, 35 - kTorqueGroupAddress);
  readings.presentPosition = word(block, 37 - kTorqueGroupAddress);
}

void decodeStatusGroup(const std::vector<uint8_t> & block, ServoReadings & readings)
{
  if (block.size() != kStatusGroupLength) {
    return;
  }
  readings.load = word(block, 0);
  readings.voltage = block[45 - kStatusGroupAddress];
  readings.temperature = block[46 - kStatusGroupAddress];
  readings.hardwareError = block[50 - kStatusGroupAddress];
}

// The low ten bits are the size and bit 10 is the direction. Raw 1224 is 0x4C8: the low bits give
// 200 and bit 10 is set, so the result is -200.
double loadPerMille(uint16_t raw)
{
  const double magnitude = static_cast<double>(raw & 0x3FF);
  return (raw & 0x400) != 0 ? -magnitude : magnitude;
}

ArmHealth::ArmHealth(ServoLink & link, rclcpp::Logger logger)
: m_link(link), m_logger(logger)
{
}

// Replaces the settings only; pending recovery steps, reboot times and readings carry on under the
// new ones.
void ArmHealth::configure(const HealthSettings & settings)
{
  m_settings = settings;
}

// The index must be 0 to 3, as it is not checked here. Index 3 gives "servo 4 (gripper)".
std::string ArmHealth::servoName(int index) const
{
  return "servo " + std::to_string(index + 1) + " (" + kServoNames[index] + ")";
}

// Returns false only with recovery on, while the port is lost and has not been reopened; such a
// cycle is not counted either.
bool ArmHealth::beginCycle(double now_s)
{
  // Keeps the cycle starts of the last second, so that the size of the queue is the rate shown in
  // the diagnostics. At 10.0 a start at 9.0 is dropped.
  while (!m_cycles.empty() && m_cycles.front() <= now_s - 1.0) {
    m_cycles.pop_front();
  }
  // Without recovery a lost port does not stop the cycle: its transfers are how observe notices
  // that servos answer again.
  if (!m_settings.recover) {
    m_cycles.push_back(now_s);
    return true;
  }
  if (!m_bPortLost && !m_link.isPortOpen()) {
    // Never opened, or closed under us: the same as a port that went away.
    portLost(now_s);
  }
  if (!m_bPortLost) {
    m_cycles.push_back(now_s);
    return true;
  }
  if (now_s < m_fNextReopen) {
    return false;
  }
  // Set before the attempt, so that a failing one also waits a second before the next.
  m_fNextReopen = now_s + 1.0;
  if (!m_link.reopenPortQuietly()) {
    const std::string reason = portProblem(m_settings.port);
    if (reason != m_sPortLostReason) {
      m_sPortLostReason = reason;
      m_bChanged = true;
    }
    return false;
  }
  RCLCPP_INFO(
    m_logger, "Port %s is back at %d bps: checking the servos", m_settings.port.c_str(),
    m_settings.baudRate);
  m_bPortLost = false;
  // The servos may have lost power along with the port, so each one has its torque read again,
  // even one given up before. The reboot times are kept, so losing the port does not reset the
  // reboot limit.
  for (Servo & servo : m_servos) {
    servo.recovery = Recovery::kCheck;
  }
  // Replaces the "port lost" messages now instead of at the end of the cycle.
  settle();
  m_cycles.push_back(now_s);
  return true;
}

// Both callers check m_bPortLost first, so a loss is logged once and not in each cycle. With
// recovery on, a loss at 10.0 gives the first reopen attempt at 11.0.
void ArmHealth::portLost(double now_s)
{
  m_bPortLost = true;
  m_sPortLostReason = portProblem(m_settings.port);
  // Without recovery only /diagnostics tells: the driver's output stays what it was.
  if (m_settings.recover) {
    RCLCPP_ERROR(
      m_logger, "Port lost: %s (%s): closing it and trying to reopen it every second",
      m_settings.port.c_str(), m_sPortLostReason.c_str());
    m_link.closePortQuietly();
    m_fNextReopen = now_s + 1.0;
  }
}

// Takes over the latest result of each servo that had a transfer since the last call. endCycle
// calls it twice: before its own transfers, so that they build on fresh results, and after them.
// Of several transfers to one servo in between, only the last is seen.
void ArmHealth::observe(double now_s)
{
  bool port_failed = false;
  bool any_answer = false;
  for (int index = 0; index < 4; ++index) {
    Servo & servo = m_servos[static_cast<size_t>(index)];
    const ServoLink::TransferRecord & record = m_link.transferRecord(index);
    // An unchanged count means an old result, which must not pass for a new answer or a new
    // failure.
    if (record.transfers == servo.seenTransfers) {
      continue;
    }
    servo.seenTransfers = record.transfers;
    servo.lastResult = record.lastResult;
    servo.lastError = record.lastError;
    if (record.lastResult == kCommTxFail || record.lastResult == kCommRxFail) {
      // A failed port says nothing about the servo itself, so no silence starts here.
      port_failed = true;
      continue;
    }
    if (record.lastResult != servo_setup::kCommSuccess) {
      // Keeps the start of the silence through repeated failures; a negative value means that the
      // servo is not silent.
      if (servo.silentSince < 0.0) {
        servo.silentSince = now_s;
      }
      continue;
    }
    any_answer = true;
    // Any silence may have been a power cycle; only a read of its torque tells, so the
    // doubt is raised only where health reads or recovery will settle it.
    const bool reads_torque = m_settings.recover || m_settings.healthPeriod > 0.0;
    // A first answer ever is not a return from silence, hence the test of answered. Only kNone
    // moves to kCheck below, so that a step already pending is not replaced.
    if (servo.silentSince >= 0.0 && servo.answered && reads_torque) {
      servo.mayHaveLostPower = true;
      if (m_settings.recover && servo.recovery == Recovery::kNone) {
        RCLCPP_WARN(
          m_logger, "%s answers again after %.0f ms of silence: checking its torque",
          servoName(index).c_str(), (now_s - servo.silentSince) * 1e3);
        servo.recovery = Recovery::kCheck;
      }
    }
    servo.silentSince = -1.0;
    servo.answered = true;
    // An answer without the alert bit shows that the alarm is over, so the stored error is cleared
    // without another read. A servo that was given up gets a new chance for the same reason.
    if ((servo.lastError & kAlertBit) == 0) {
      if (servo.readings.hardwareError.value_or(0) != 0) {
        servo.readings.hardwareError = 0;
      }
      if (servo.recovery == Recovery::kGivenUp) {
        servo.recovery = Recovery::kCheck;
      }
    } else if (m_settings.recover &&
      (servo.recovery == Recovery::kNone || servo.recovery == Recovery::kCheck ||
      servo.recovery == Recovery::kHold))
    {
      // kRebooting and kGivenUp are left out of the condition: the first is judged in recoveryStep
      // once its pause is over, and the second must stay off while its alarm lasts.
      servo.recovery = Recovery::kReboot;
    }
  }
  // Ends a loss when recovery is off, as beginCycle does not reopen the port then.
  if (any_answer && m_bPortLost) {
    m_bPortLost = false;
  }
  // A port that never opened is told apart (see describeBus); only an open one is lost.
  if (port_failed && !m_bPortLost && !any_answer && m_link.isPortOpen()) {
    // One answer in the same pass outweighs a port failure: if servo 2 fails this way and servo 3
    // answers, the port still works.
    portLost(now_s);
  }
}

// On a failed read the old readings and the doubt about lost power both stay, so the caller can
// simply try again later.
bool ArmHealth::readTorqueGroup(int index)
{
  std::vector<uint8_t> block;
  if (!m_link.readBlock(index, kTorqueGroupAddress, kTorqueGroupLength, block)) {
    return false;
  }
  Servo & servo = m_servos[static_cast<size_t>(index)];
  decodeTorqueGroup(block, servo.readings);
  // Whatever step read it, its torque is known now.
  servo.mayHaveLostPower = false;
  return true;
}

// Asks the link's record and not servo.lastError, because observe has not yet copied the transfer
// that was just made.
bool ArmHealth::alerting(int index) const
{
  return (m_link.transferRecord(index).lastError & kAlertBit) != 0;
}

// One recovery transfer (or pair) for the first servo that needs one; false when none did.
bool ArmHealth::recoveryStep(double now_s)
{
  // Lower indexes go first. A servo that is only waiting is passed over with continue, so the next
  // one gets the turn; returning true tells endCycle that the bus was used and health reads must
  // wait.
  for (int index = 0; index < 4; ++index) {
    Servo & servo = m_servos[static_cast<size_t>(index)];
    switch (servo.recovery) {
      case Recovery::kNone:
      case Recovery::kGivenUp:
        continue;
      case Recovery::kCheck:
        // A silent servo would only cost a time-out per cycle; it is checked once it answers.
        if (servo.lastResult != servo_setup::kCommSuccess) {
          continue;
        }
        if (readTorqueGroup(index)) {
          // An alarm comes before torque, since a servo with one has to be rebooted first. An
          // unknown torque value counts as on, so no hold starts on a guess. If the read fails,
          // kCheck stays for the next cycle.
          servo.recovery = alerting(index) ? Recovery::kReboot :
            servo.readings.torqueEnable.value_or(1) == 0 ? Recovery::kHold : Recovery::kNone;
        }
        return true;
      case Recovery::kHold: {
          // Its goal is its present position first, so that torque on holds it where it is
          // instead of driving it back to a goal it sagged away from.
          if (!readTorqueGroup(index) || !servo.readings.presentPosition) {
            // Without a fresh position there is nothing to hold at; kHold stays and the next cycle
            // tries again.
            return true;
          }
          if (alerting(index)) {
            // After the reboot the servo comes back to kHold if its torque is still off.
            servo.recovery = Recovery::kReboot;
            return true;
          }
          const uint16_t here = *servo.readings.presentPosition;
          // Torque is switched on only if the goal was written. If either write fails, kHold stays
          // and the position is read anew, as the joint may have moved meanwhile.
          if (m_link.writeWord(index, kGoalPosition, here) &&
            m_link.writeByte(index, kTorqueEnable, 1))
          {
            // Stored by hand so that describe stops reporting "torque off" before the next read.
            servo.readings.torqueEnable = 1;
            servo.readings.goalPosition = here;
            servo.recovery = Recovery::kNone;
            RCLCPP_INFO(
              m_logger, "%s: torque was off; holding it at its present position %u, torque on",
              servoName(index).c_str(), static_cast<unsigned>(here));
          }
          return true;
        }
      case Recovery::kReboot: {
          // The reboots older than a minute are already dropped: endCycle does it first.
          const std::string what = servo.readings.hardwareError.value_or(0) != 0 ?
            servo_setup::hardwareErrorText(*servo.readings.hardwareError) : "alarm";
          // With a limit of 3, three alarms in a minute are each answered by a reboot and the
          // fourth gives up. A limit of 0 gives up at the first.
          if (static_cast<int>(servo.reboots.size()) >= m_settings.maxRebootsPerMinute) {
            servo.recovery = Recovery::kGivenUp;
            RCLCPP_ERROR(
              m_logger, "%s: hardware error (%s) again after %zu reboots within a minute: "
              "it stays off", servoName(index).c_str(), what.c_str(), servo.reboots.size());
            settle();
            // No transfer was made, so the next servo may still use this step.
            continue;
          }
          // Counted before it is sent, so a reboot that fails uses up the limit too.
          servo.reboots.push_back(now_s);
          RCLCPP_WARN(
            m_logger, "%s: hardware error (%s): rebooting it (%zu of at most %d a minute)",
            servoName(index).c_str(), what.c_str(), servo.reboots.size(),
            m_settings.maxRebootsPerMinute);
          m_link.reboot(index);
          servo.rebootedAt = now_s;
          servo.recovery = Recovery::kRebooting;
          return true;
        }
      // A servo rebooted at 20.0 is passed over until 20.1 and then read in each step that reaches
      // it. If a read still fails after 23.0, it goes back to kCheck.
      case Recovery::kRebooting:
        if (now_s - servo.rebootedAt < kRebootPause) {
          continue;
        }
        if (readTorqueGroup(index)) {
          // An alarm again at once is one more reboot, within the limit.
          if (alerting(index)) {
            servo.recovery = Recovery::kReboot;
            return true;
          }
          // The value read before the reboot is out of date, and the alert bit is now clear.
          servo.readings.hardwareError = 0;
          servo.recovery = servo.readings.torqueEnable.value_or(1) == 0 ||
            servo.readings.torqueLimit.value_or(1) == 0 ? Recovery::kHold : Recovery::kNone;
        } else if (now_s - servo.rebootedAt > 3.0) {
          // Checked again once it answers.
          servo.recovery = Recovery::kCheck;
        }
        return true;
    }
  }
  return false;
}

// Makes at most one block read per call, so that a round of eight steps, two for each of the four
// servos, is spread over many cycles. endCycle calls it only when recovery left the bus free.
void ArmHealth::healthStep(double now_s)
{
  if (m_settings.healthPeriod <= 0.0) {
    return;
  }
  // A servo back from a silence is asked about its torque at once, not at the next round.
  for (int index = 0; index < 4; ++index) {
    Servo & servo = m_servos[static_cast<size_t>(index)];
    // If this read fails, the next observe records the failure, so the servo is not asked here
    // again until it answers.
    if (servo.mayHaveLostPower && servo.lastResult == servo_setup::kCommSuccess) {
      readTorqueGroup(index);
      return;
    }
  }
  // Step 8 means that the round is finished. The period counts from the start of a round: with 5
  // s, a round begun at 100 is followed by one at 105. A negative start means that none has begun
  // yet.
  if (m_iHealthStep >= 8) {
    if (m_fRoundStart >= 0.0 && now_s < m_fRoundStart + m_settings.healthPeriod) {
      return;
    }
    m_fRoundStart = now_s;
    m_iHealthStep = 0;
  }
  // Steps to a servo that did not answer its last transfer are skipped: a time-out would
  // stretch the cycle, and there is nothing to read.
  while (m_iHealthStep < 8) {
    // Even steps read the torque group and odd ones the status group: step 5 is index 2, joint3,
    // status group.
    const int index = m_iHealthStep / 2;
    const bool torque_group = m_iHealthStep % 2 == 0;
    // Advanced before the read, so a failed one waits for the next round instead of holding up the
    // others.
    ++m_iHealthStep;
    Servo & servo = m_servos[static_cast<size_t>(index)];
    if (servo.lastResult != servo_setup::kCommSuccess) {
      continue;
    }
    if (torque_group) {
      if (readTorqueGroup(index)) {
        // Only a servo with no step pending is moved to kHold; recoveryStep acts on it from the
        // next cycle on.
        if (m_settings.recover && servo.recovery == Recovery::kNone &&
          servo.readings.torqueEnable.value_or(1) == 0)
        {
          RCLCPP_WARN(m_logger, "%s: torque found off", servoName(index).c_str());
          servo.recovery = Recovery::kHold;
        }
      }
    } else {
      std::vector<uint8_t> block;
      if (m_link.readBlock(index, kStatusGroupAddress, kStatusGroupLength, block)) {
        decodeStatusGroup(block, servo.readings);
      }
    }
    return;
  }
}

void ArmHealth::endCycle(double now_s)
{
  for (Servo & servo : m_servos) {
    // A reboot at 100.0 stops counting at 160.0.
    while (!servo.reboots.empty() && servo.reboots.front() <= now_s - 60.0) {
      servo.reboots.pop_front();
    }
  }
  // Must come before recoveryStep, which relies on the results and the recovery states set here.
  observe(now_s);
  if (m_bPortLost) {
    // The device may go only after the transfers failed, or come back before it answers.
    m_sPortLostReason = portProblem(m_settings.port);
  } else {
    // A recovery step takes the place of the health read, so one cycle does not pay for both.
    const bool recovered = m_settings.recover && recoveryStep(now_s);
    if (!recovered) {
      healthStep(now_s);
    }
    // What those transfers gave counts at once.
    observe(now_s);
  }
  settle();
}

// The first matching case wins, from causes that hide everything else, such as a lost port, down
// to mere warnings. A servo that is hot and has its torque off is reported as "torque off".
void ArmHealth::describe(int index, uint8_t & level, std::string & message) const
{
  const Servo & servo = m_servos[static_cast<size_t>(index)];
  const ServoReadings & r = servo.readings;
  const std::string hardware = r.hardwareError.value_or(0) != 0 ?
    "hardware error: " + servo_setup::hardwareErrorText(*r.hardwareError) :
    std::string("hardware error (alert bit; health reads tell which)");
  if (m_bPortLost) {
    level = DiagnosticStatus::STALE;
    message = "port lost";
  } else if (!m_link.isPortOpen()) {
    level = DiagnosticStatus::STALE;
    message = "port not open";
  } else if (servo.seenTransfers == 0) {
    level = DiagnosticStatus::STALE;
    message = "not addressed yet";
  } else if (servo.recovery == Recovery::kGivenUp) {
    // Tested before the transfer result, so a servo that was given up keeps this message even if
    // it falls silent.
    level = DiagnosticStatus::ERROR;
    message = hardware + "; rebooted " + std::to_string(m_settings.maxRebootsPerMinute) +
      " times within a minute, torque stays off";
  } else if (servo.lastResult != servo_setup::kCommSuccess) {
    level = DiagnosticStatus::ERROR;
    message = servo_setup::commResultText(servo.lastResult);
  } else if ((servo.lastError & kAlertBit) != 0) {
    level = DiagnosticStatus::ERROR;
    message = hardware;
    if (servo.recovery == Recovery::kReboot || servo.recovery == Recovery::kRebooting) {
      message += "; rebooting";
    }
  } else if ((servo.lastError & 0x7F) != 0) {
    // The servo did answer, but with an error number in the low seven bits, so this is a warning
    // and not an error.
    level = DiagnosticStatus::WARN;
    message = "refused: " + servo_setup::statusErrorText(servo.lastError);
  } else if (servo.recovery == Recovery::kRebooting) {
    level = DiagnosticStatus::WARN;
    message = "rebooted; bringing it back";
  } else if (r.torqueEnable.value_or(1) == 0) {
    // A value not read yet counts as on, here and for the torque limit below, so no error shows
    // before the first read.
    level = DiagnosticStatus::ERROR;
    message = "torque off";
  } else if (r.torqueLimit.value_or(1) == 0) {
    level = DiagnosticStatus::ERROR;
    message = "torque limit 0: no holding force";
  } else if (servo.mayHaveLostPower) {
    level = DiagnosticStatus::WARN;
    message = "answers again after a silence: torque may be off";
  } else if (r.temperature && *r.temperature >= kHotCelsius) {
    level = DiagnosticStatus::WARN;
    message = "hot: " + std::to_string(*r.temperature) + " C";
  } else if (r.voltage && (*r.voltage < kLowestVoltage || *r.voltage > kHighestVoltage)) {
    char text[48];
    // A raw 57 gives "5.7 V"; 60 and 90 themselves are still within the limits.
    std::snprintf(text, sizeof(text), "supply voltage %.1f V", *r.voltage / 10.0);
    level = DiagnosticStatus::WARN;
    message = text;
  } else {
    level = DiagnosticStatus::OK;
    message = "ok";
  }
}

// Covers the port alone: silent or alarmed servos leave the bus at OK.
void ArmHealth::describeBus(uint8_t & level, std::string & message) const
{
  if (m_bPortLost) {
    level = DiagnosticStatus::ERROR;
    message = "port lost: " + m_settings.port + " (" + m_sPortLostReason + ")";
  } else if (!m_link.isPortOpen()) {
    level = DiagnosticStatus::ERROR;
    message = "port not open: " + m_settings.port + " (" + portProblem(m_settings.port) + ")";
  } else {
    level = DiagnosticStatus::OK;
    message = "ok";
  }
}

// Stores level and message for diagnostics and flags a change when either differs. A new number in
// the text is enough: "hot: 61 C" turning into "hot: 62 C" counts.
void ArmHealth::settle()
{
  for (int index = 0; index < 4; ++index) {
    Servo & servo = m_servos[static_cast<size_t>(index)];
    uint8_t level = 0;
    std::string message;
    describe(index, level, message);
    if (level != servo.level || message != servo.message) {
      servo.level = level;
      servo.message = message;
      m_bChanged = true;
    }
  }
  uint8_t level = 0;
  std::string message;
  describeBus(level, message);
  if (level != m_busLevel || message != m_sBusMessage) {
    m_busLevel = level;
    m_sBusMessage = message;
    m_bChanged = true;
  }
}

// Reading the flag clears it, so it suits a single caller: a second call returns false until
// something changes again.
bool ArmHealth::takeChange()
{
  const bool changed = m_bChanged;
  m_bChanged = false;
  return changed;
}

// NaN stands for a load that was never read, so that it is not taken for zero. Later the last
// value stays, even while the servo is silent.
std::array<double, 4> ArmHealth::efforts() const
{
  std::array<double, 4> out{};
  for (size_t i = 0; i < 4; ++i) {
    const auto & load = m_servos[i].readings.load;
    out[i] = load ? loadPerMille(*load) : std::numeric_limits<double>::quiet_NaN();
  }
  return out;
}

// Gives one status per servo and then one for the bus. Levels and messages are those of the last
// settle, while the transfer counters come straight from the link; readings never obtained are
// left out.
diagnostic_msgs::msg::DiagnosticArray ArmHealth::diagnostics() const
{
  diagnostic_msgs::msg::DiagnosticArray array;
  for (int index = 0; index < 4; ++index) {
    const Servo & servo = m_servos[static_cast<size_t>(index)];
    const ServoLink::TransferRecord & record = m_link.transferRecord(index);
    DiagnosticStatus status;
    status.name = "arm_core: " + servoName(index);
    status.hardware_id = std::to_string(index + 1);
    status.level = servo.level;
    status.message = servo.message;
    status.values.push_back(
      keyValue(
        "last result", servo_setup::commResultText(servo.lastResult) + " (" +
        std::to_string(servo.lastResult) + ")"));
    const std::string error_text = servo_setup::statusErrorText(servo.lastError);
    status.values.push_back(
      keyValue(
        "error byte",
        hex(servo.lastError) + (error_text.empty() ? "" : " (" + error_text + ")")));
    status.values.push_back(keyValue("transfers", std::to_string(record.transfers)));
    status.values.push_back(keyValue("failed transfers", std::to_string(record.failures)));
    const ServoReadings & r = servo.readings;
    if (r.hardwareError) {
      status.values.push_back(
        keyValue(
          "hardware error status",
          hex(*r.hardwareError) + " (" + servo_setup::hardwareErrorText(*r.hardwareError) + ")"));
    }
    if (r.torqueEnable) {
      status.values.push_back(keyValue("torque", *r.torqueEnable != 0 ? "on" : "off"));
    }
    if (r.torqueLimit) {
      status.values.push_back(keyValue("torque limit", std::to_string(*r.torqueLimit)));
    }
    if (r.temperature) {
      status.values.push_back(keyValue("temperature (C)", std::to_string(*r.temperature)));
    }
    if (r.voltage) {
      char text[16];
      std::snprintf(text, sizeof(text), "%.1f", *r.voltage / 10.0);
      status.values.push_back(keyValue("voltage (V)", text));
    }
    if (r.load) {
      char text[16];
      std::snprintf(text, sizeof(text), "%.0f", loadPerMille(*r.load));
      status.values.push_back(keyValue("load (per mille of max torque)", text));
    }
    if (m_settings.recover) {
      status.values.push_back(keyValue("reboots in the last minute",
        std::to_string(servo.reboots.size())));
    }
    array.status.push_back(status);
  }
  DiagnosticStatus bus;
  bus.name = "arm_core: bus";
  bus.hardware_id = m_settings.port;
  bus.level = m_busLevel;
  bus.message = m_sBusMessage;
  bus.values.push_back(keyValue("port", m_settings.port));
  bus.values.push_back(keyValue("baud rate", std::to_string(m_settings.baudRate)));
  // Only beginCycle drops old entries, so the figure is as of its last call.
  bus.values.push_back(keyValue("read cycles per second", std::to_string(m_cycles.size())));
  uint64_t failed_transfers = 0;
  for (int index = 0; index < 4; ++index) {
    failed_transfers += m_link.transferRecord(index).failures;
  }
  bus.values.push_back(keyValue("failed transfers", std::to_string(failed_transfers)));
  char period[32];
  std::snprintf(period, sizeof(period), "every %g s", m_settings.healthPeriod);
  bus.values.push_back(
    keyValue("health reads", m_settings.healthPeriod > 0.0 ? period : "off"));
  bus.values.push_back(keyValue("recovery", m_settings.recover ? "on" : "off"));
  array.status.push_back(bus);
  return array;
}

}  // namespace veltra_ros2
