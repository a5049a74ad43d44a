#ifndef VELTRA_ROS2__ARM_CORE_HPP_
#define VELTRA_ROS2__ARM_CORE_HPP_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "diagnostic_msgs/msg/diagnostic_array.hpp"
#include "rclcpp/rclcpp.hpp"
#include "sensor_msgs/msg/joint_state.hpp"
#include "veltra_interfaces/msg/gripper.hpp"
#include "veltra_interfaces/msg/joints.hpp"
#include "veltra_ros2/ServoLink.hpp"
#include "veltra_ros2/arm_health.hpp"
#include "veltra_ros2/arm_actions.hpp"
#include "veltra_ros2/arm_motion.hpp"
#include "veltra_ros2/servo_conversions.hpp"

namespace veltra_ros2
{

// Names of the joints in joint_states, as the robot description (veltra_description) calls
// them, in the order of the servo IDs 1 to 4.
extern const char * const kJointStateNames[4];

}  // namespace veltra_ros2

// Driver node of the arm: turns joint and gripper commands in degrees into goal positions
// of the four servos (joint 1, joint 2, joint 3, gripper on bus IDs 1 to 4) and publishes
// their present positions as angles every 10 ms.
//
// Every command writes all four goals: the servos a command does not mention are sent
// their last commanded angle (0 degrees until they are first commanded). A reading is
// published only when all four servos answered. The same reading also goes out on
// joint_states (sensor_msgs/JointState, radians, stamped with the time the read began).
//
// Output goes to standard output (two lines at start-up); the servo link prints its own.
//
// The serial device and the baud rate are the read-only parameters "port" (default
// /dev/ttyUSB0) and "baud_rate" (default 1000000), read once before the bus is set up. A
// value that cannot work (an empty port, a rate no serial port takes, a rate the port
// refuses) is reported in one error line on the node's logger, and the node goes on as it
// does with any bus failure. An override of the wrong type makes the constructor throw
// rclcpp::exceptions::InvalidParameterTypeException before anything touches the bus.
//
// The parameter "max_velocity" (degrees per second, default 0: none) limits the speed of
// commanded moves: a command then becomes a straight path from the latest reading on which
// the three joints start and arrive together, none faster than the limit, sampled every
// read cycle and sent as four goal positions after the read. Without it, every command is
// written to the servos at once.
//
// /diagnostics (diagnostic_msgs/DiagnosticArray) says, at 1 Hz and at once on a change,
// what the transfers tell of each servo and of the bus; by default it is made from the
// transfers above alone. The parameter "health_period" (seconds, default 0: off) adds
// health reads: every period, hardware error status, temperature, voltage, load and
// torque of each servo, one group of one servo per read cycle after the position read;
// the loads then also go out as joint_states effort (per mille of the servo's maximum
// torque). The parameter "recover" (default false) brings back a lost port, a servo found
// with torque off, and a servo in alarm shutdown (rebooted at most
// "max_reboots_per_minute" times a minute), each step logged on the node's logger.
// The node also serves the actions /arm_controller/follow_joint_trajectory and
// /gripper_controller/gripper_cmd (see ArmActions); a command on joint_cmd or gripper_cmd
// ends the goal under way for the same servos, and the newest always wins.
class ArmCore : public rclcpp::Node
{
public:
  // Creates the topics and the read-back timer, then opens the servo bus and switches
  // torque on. Bus failures are reported only by the servo link's lines; the node runs
  // regardless and publishes nothing while the servos do not answer.
  ArmCore();

  // Switches torque off and closes the port.
  virtual ~ArmCore();

private:
  void jointCmdCallback(std::shared_ptr<veltra_interfaces::msg::Joints> msg);
  void gripperCmdCallback(std::shared_ptr<veltra_interfaces::msg::Gripper> msg);
  // The gripper to this angle, at once or at the speed limit, for the topic and the action.
  void commandGripper(float degrees);
  void timerCallback();
  void declareBusParameters();
  void declareMotionParameters();
  void declareHealthParameters();
  // One read cycle as without health reads: positions read and published.
  void readAndPublish();
  void publishDiagnostics();
  // The last commanded angles, and back.
  veltra_ros2::ServoAngles commandedAngles() const;
  void setCommandedAngles(const veltra_ros2::ServoAngles & angles);
  // Sends where the paths under way are now, if any are.
  void sendPathSamples();
  // What follows every read cycle: the paths' samples, then the actions' bookkeeping.
  void afterReading(const std::optional<veltra_ros2::ServoAngles> & reading);
  // Makes these the commanded angles and sends them.
  void holdAt(const veltra_ros2::ServoAngles & angles);
  // Goals for all four servos in one write, the commanded angles left as they are.
  void sendAngles(const veltra_ros2::ServoAngles & angles);

  uint16_t convertAnglesToJointCmd(float angle);
  float convertJointCmdToAngles(float raw);

  rclcpp::Subscription<veltra_interfaces::msg::Joints>::SharedPtr m_pJointCmdSub;
  rclcpp::Subscription<veltra_interfaces::msg::Gripper>::SharedPtr m_pGripperCmdSub;
  rclcpp::Publisher<veltra_interfaces::msg::Joints>::SharedPtr m_pJointPositionPub;
  rclcpp::Publisher<veltra_interfaces::msg::Gripper>::SharedPtr m_pGripperPositionPub;
  rclcpp::Publisher<sensor_msgs::msg::JointState>::SharedPtr m_pJointStatePub;
  rclcpp::TimerBase::SharedPtr m_pTimer;

  ServoLink m_servoLink;

  static constexpr int32_t kDefaultBaudRate = 1000000;

  // Defaults of the parameters "port" and "baud_rate", replaced by their values.
  std::string m_sDeviceName{"/dev/ttyUSB0"};
  float m_fProtocolVersion{2.0f};
  int32_t m_iBaudRate{kDefaultBaudRate};

  // Last commanded angles in degrees; changed only by the command callbacks.
  float m_fCmdQ1{0.0f};
  float m_fCmdQ2{0.0f};
  float m_fCmdQ3{0.0f};
  float m_fCmdGripper{0.0f};

  // Ends of the servo travel, in raw units and in degrees.
  float m_fMinJointCmd{0.0f};
  float m_fMaxJointCmd{1023.0f};
  float m_fMinJointAngle{-150.0f};
  float m_fMaxJointAngle{150.0f};

  // Speed-limited moves and trajectories, sampled at the read cycle.
  veltra_ros2::ArmMotion m_motion;
  rclcpp::Node::OnSetParametersCallbackHandle::SharedPtr m_pMotionParameterCheck;
  std::unique_ptr<veltra_ros2::ArmActions> m_pActions;
  bool m_bJointsCommanded{false};
  // Beyond the servos' own no-load speed of about 680 degrees per second.
  static constexpr double kHighestMaxVelocity = 1000.0;

  // Diagnostics, health reads and recovery, from the read cycle.
  veltra_ros2::ArmHealth m_health;
  rclcpp::Publisher<diagnostic_msgs::msg::DiagnosticArray>::SharedPtr m_pDiagnosticsPub;
  rclcpp::TimerBase::SharedPtr m_pDiagnosticsTimer;
  rclcpp::Node::OnSetParametersCallbackHandle::SharedPtr m_pHealthParameterCheck;
  static constexpr double kLongestHealthPeriod = 3600.0;

  // Whether the constructor set the bus up, so that the destructor switches torque off and
  // closes the port only then; an interrupt during start-up leaves both undone.
  bool m_bBusSetUp{false};
};

#endif  // VELTRA_ROS2__ARM_CORE_HPP_
