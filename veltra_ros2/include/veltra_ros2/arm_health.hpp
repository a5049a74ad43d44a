// What the arm driver knows of its servos and its bus, for /diagnostics, and the recovery
// from the faults it sees: a lost port, a servo that lost power, an alarm shutdown.
#ifndef VELTRA_ROS2__ARM_HEALTH_HPP_
#define VELTRA_ROS2__ARM_HEALTH_HPP_

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "diagnostic_msgs/msg/diagnostic_array.hpp"
#include "rclcpp/logger.hpp"
#include "veltra_ros2/ServoLink.hpp"

namespace veltra_ros2
{

struct HealthSettings
{
  // Seconds from the start of one round of health reads to the next; 0: no health reads.
  double healthPeriod = 0.0;
  bool recover = false;
  // Alarm reboots of one servo within any 60 s; beyond them it stays off.
  int maxRebootsPerMinute = 3;
  std::string port;
  int baudRate = 0;
};

// What the health reads told of one servo; empty until read.
struct ServoReadings
{
  std::optional<uint8_t> torqueEnable;
  std::optional<uint16_t> goalPosition;
  std::optional<uint16_t> torqueLimit;
  std::optional<uint16_t> presentPosition;
  std::optional<uint16_t> load;         // raw: bits 0-9 magnitude, bit 10 clockwise
  std::optional<uint8_t> voltage;       // 0.1 V
  std::optional<uint8_t> temperature;   // degrees Celsius
  std::optional<uint8_t> hardwareError;
};

// The two register groups a health read takes in one transfer each.
constexpr uint16_t kTorqueGroupAddress = 24;   // torque enable .. present position
constexpr uint16_t kTorqueGroupLength = 15;
constexpr uint16_t kStatusGroupAddress = 41;   // present load .. hardware error status
constexpr uint16_t kStatusGroupLength = 10;

// Fill the readings from a group's bytes; a block of another length changes nothing.
void decodeTorqueGroup(const std::vector<uint8_t> & block, ServoReadings & readings);
void decodeStatusGroup(const std::vector<uint8_t> & block, ServoReadings & readings);

// Present Load in per mille of the servo's maximum torque, positive towards rising
// positions (counter-clockwise), negative clockwise.
double loadPerMille(uint16_t raw);

// Not thread-safe; the driver calls it from its read cycle only.
class ArmHealth
{
public:
  ArmHealth(ServoLink & link, rclcpp::Logger logger);

  void configure(const HealthSettings & settings);
  const HealthSettings & settings() const {return m_settings;}

  // Start of a read cycle. False while a lost port is being reopened (with recovery on):
  // the cycle then leaves the bus alone.
  bool beginCycle(double now_s);
  // End of a read cycle: takes what the transfers since the last call gave, then sends at
  // most one health read or one recovery step.
  void endCycle(double now_s);

  // True once after a servo's or the bus's level or message changed.
  bool takeChange();
  // One status per servo, then the bus; the header is the caller's.
  diagnostic_msgs::msg::DiagnosticArray diagnostics() const;

  // With health reads on, joint_states carries the loads as effort.
  bool reportsEffort() const {return m_settings.healthPeriod > 0.0;}
  // Per mille of maximum torque, NaN for a servo whose load is not known.
  std::array<double, 4> efforts() const;

private:
  enum class Recovery { kNone, kCheck, kHold, kReboot, kRebooting, kGivenUp };

  struct Servo
  {
    ServoReadings readings;
    uint64_t seenTransfers = 0;
    int lastResult = 0;
    uint8_t lastError = 0;
    bool answered = false;          // at least once
    double silentSince = -1.0;
    bool mayHaveLostPower = false;
    Recovery recovery = Recovery::kNone;
    double rebootedAt = 0.0;
    std::deque<double> reboots;
    uint8_t level = 0;
    std::string message;
  };

  void observe(double now_s);
  void portLost(double now_s);
  bool recoveryStep(double now_s);
  void healthStep(double now_s);
  bool readTorqueGroup(int index);
  // Whether the latest status from the servo carried the alert bit.
  bool alerting(int index) const;
  void settle();
  std::string servoName(int index) const;
  void describe(int index, uint8_t & level, std::string & message) const;
  void describeBus(uint8_t & level, std::string & message) const;

  ServoLink & m_link;
  rclcpp::Logger m_logger;
  HealthSettings m_settings;
  std::array<Servo, 4> m_servos{};

  bool m_bPortLost{false};
  std::string m_sPortLostReason;
  double m_fNextReopen{0.0};

  std::deque<double> m_cycles;

  // Health rounds: 8 steps (two groups of four servos), one per cycle.
  int m_iHealthStep{8};
  double m_fRoundStart{-1.0};

  uint8_t m_busLevel{0};
  std::string m_sBusMessage;
  bool m_bChanged{true};
};

}  // namespace veltra_ros2

#endif  // VELTRA_ROS2__ARM_HEALTH_HPP_
