/*
 * Runs the ROS 2 driver node of a four-servo arm: commands in degrees become raw goal positions on
 * the servo bus, and raw readings go out as topics in degrees and radians. A 10 ms timer reads the
 * positions, publishes them, passes them to the motion path, sends the path's next sample and then
 * lets action goals judge their progress. Topic commands, paths and actions share the last
 * commanded angles, because a bus write takes four goals at once. Parameters are declared before
 * the port is opened, and main spins the node in one thread, so the callbacks share state without
 * locks.
 */
#include "veltra_ros2/ArmCore.hpp"

#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <functional>
#include <iostream>
#include <iterator>
#include <limits>
#include <string>

#include "veltra_ros2/help_request.hpp"

namespace veltra_ros2
{

// The order is that of the bus: entry i names the servo with ID i + 1, which is also how
// readAndPublish fills the positions.
const char * const kJointStateNames[4] = {"joint1", "joint2", "joint3", "gripper"};

}  // namespace veltra_ros2

// Sets up parameters, topics and actions first and touches the bus last, so a parameter that
// throws leaves the servos as they were. No callback runs until main spins the node, which is why
// the timers may be created before m_pActions exists and before the port is open.
ArmCore::ArmCore()
: rclcpp::Node("zarez_adiv"),
  m_health(m_servoLink, get_logger())
{
  using std::placeholders::_1;

  // The bus parameters come first because declareHealthParameters copies the device name and baud
  // rate settled here.
  declareBusParameters();
  declareMotionParameters();
  declareHealthParameters();

  m_pJointCmdSub = create_subscription<veltra_interfaces::msg::Joints>(
    "joint_cmd", 10, std::bind(&ArmCore::jointCmdCallback, this, _1));
  m_pGripperCmdSub = create_subscription<veltra_interfaces::msg::Gripper>(
    "gripper_cmd", 10, std::bind(&ArmCore::gripperCmdCallback, this, _1));
  m_pJointPositionPub = create_publisher<veltra_interfaces::msg::Joints>("joint_position", 10);
  m_pGripperPositionPub =
    create_publisher<veltra_interfaces::msg::Gripper>("gripper_position", 10);
  m_pJointStatePub = create_publisher<sensor_msgs::msg::JointState>("joint_states", 10);
  m_pTimer = create_wall_timer(
    std::chrono::milliseconds(10), std::bind(&ArmCore::timerCallback, this));
  // The QoS of every diagnostics publisher in ROS 2: the latest array, reliable.
  m_pDiagnosticsPub = create_publisher<diagnostic_msgs::msg::DiagnosticArray>("/diagnostics", 1);
  m_pDiagnosticsTimer = create_wall_timer(
    std::chrono::seconds(1), std::bind(&ArmCore::publishDiagnostics, this));
  // The actions reach the servos through these three calls, so their goals end up in the same
  // commanded angles as topic commands. The gripper call goes straight to commandGripper: the
  // takeover step belongs to topic commands, and startGripper ends the previous goal itself.
  m_pActions = std::make_unique<veltra_ros2::ArmActions>(
    *this, m_motion, [this](const veltra_ros2::ServoAngles & angles) {holdAt(angles);},
    [this] {return commandedAngles();}, [this](double degrees) {
      commandGripper(static_cast<float>(degrees));
    });

  // An interrupt during start-up has already ended ROS 2: the driver is about to stop, so
  // it leaves the bus untouched instead of switching torque on only to switch it off.
  if (!rclcpp::ok()) {
    return;
  }
  // Set before the first bus access and kept whatever the port then reports: from here on the
  // destructor switches torque off and closes the port.
  m_bBusSetUp = true;
  std::cout << "===Initialization of the Dynamixel Motor communication====" << std::endl;
  // The device name creates the port handler and the protocol version the packet handler. openPort
  // fails without the first, and the torque write returns false if either is missing.
  m_servoLink.setDeviceName(m_sDeviceName);
  m_servoLink.setProtocolVersion(m_fProtocolVersion);
  // Neither a failed open nor a refused rate stops start-up: the node keeps running and publishes
  // no positions until a complete reading succeeds.
  const bool opened = m_servoLink.openPort();
  const bool rate_taken = m_servoLink.setBaudRate(m_iBaudRate);
  // Only a rate given on purpose is worth a word: with the default, the servo link's own
  // line says all there is.
  if (opened && !rate_taken && m_iBaudRate > 0 && m_iBaudRate != kDefaultBaudRate) {
    RCLCPP_ERROR(
      get_logger(), "The serial port '%s' refused the baud rate %d set by parameter 'baud_rate'",
      m_sDeviceName.c_str(), static_cast<int>(m_iBaudRate));
  }
  m_servoLink.enableTorque(true);
  std::cout << std::endl;
}

void ArmCore::declareBusParameters()
{
  rcl_interfaces::msg::ParameterDescriptor port;
  port.description = "serial device of the bus adapter";
  // With read_only set, ROS 2 refuses later changes, which the port opened in the constructor
  // would not follow.
  port.read_only = true;
  m_sDeviceName = declare_parameter<std::string>("port", m_sDeviceName, port);
  if (m_sDeviceName.empty()) {
    RCLCPP_ERROR(get_logger(), "Parameter 'port' is empty: there is no serial device to open");
  }

  rcl_interfaces::msg::ParameterDescriptor rate;
  rate.description = "bus speed in baud";
  rate.read_only = true;
  // Declared with 64 bits, the width of ROS 2 integer parameters, so that a value too large for
  // the 32-bit member is noticed before it is narrowed: 3000000000 is logged and becomes 0, while
  // -5 is logged and stays -5.
  const int64_t baud_rate = declare_parameter<int64_t>("baud_rate", m_iBaudRate, rate);
  if (baud_rate <= 0 || baud_rate > std::numeric_limits<int32_t>::max()) {
    RCLCPP_ERROR(
      get_logger(), "Parameter 'baud_rate' is %" PRId64 ": no serial port runs at that rate",
      baud_rate);
  }
  // A rate beyond 32 bits goes to the port as 0, which it refuses like any other non-rate.
  m_iBaudRate = baud_rate < std::numeric_limits<int32_t>::min() ||
    baud_rate > std::numeric_limits<int32_t>::max() ? 0 : static_cast<int32_t>(baud_rate);
}

void ArmCore::declareMotionParameters()
{
  rcl_interfaces::msg::ParameterDescriptor limit;
  limit.description =
    "speed limit of commanded moves in degrees per second: the three joints start and arrive "
    "together, none faster than this; 0 sends commands to the servos at once";
  rcl_interfaces::msg::FloatingPointRange range;
  range.from_value = 0.0;
  range.to_value = kHighestMaxVelocity;
  // ROS 2 checks this range at start-up and again when the parameter is set, so the callback below
  // passes the value on without a test of its own.
  limit.floating_point_range.push_back(range);
  // A double parameter does not accept an integer: max_velocity:=30 throws
  // InvalidParameterTypeException, which main reports, whereas 30.0 has the right type.
  m_motion.setMaxVelocity(declare_parameter<double>("max_velocity", 0.0, limit));
  // Taken for the next command; a move under way keeps the speed it started with.
  m_pMotionParameterCheck = add_on_set_parameters_callback(
    [this](const std::vector<rclcpp::Parameter> & parameters) {
      for (const auto & parameter : parameters) {
        if (parameter.get_name() == "max_velocity" &&
        parameter.get_type() == rclcpp::ParameterType::PARAMETER_DOUBLE)
        {
          m_motion.setMaxVelocity(parameter.as_double());
        }
      }
      rcl_interfaces::msg::SetParametersResult result;
      result.successful = true;
      return result;
    });
}

void ArmCore::declareHealthParameters()
{
  rcl_interfaces::msg::ParameterDescriptor period;
  period.description =
    "seconds between rounds of health reads (hardware error, temperature, voltage, load, "
    "torque of every servo, one group per read cycle); 0 reads nothing beyond the positions";
  rcl_interfaces::msg::FloatingPointRange period_range;
  period_range.from_value = 0.0;
  period_range.to_value = kLongestHealthPeriod;
  period.floating_point_range.push_back(period_range);

  rcl_interfaces::msg::ParameterDescriptor recover;
  recover.description =
    "bring back a lost port, a servo whose torque went off, a servo in alarm shutdown";

  rcl_interfaces::msg::ParameterDescriptor reboots;
  reboots.description =
    "reboots of one servo in alarm shutdown within a minute, beyond which it stays off";
  rcl_interfaces::msg::IntegerRange reboots_range;
  reboots_range.from_value = 1;
  reboots_range.to_value = 60;
  reboots_range.step = 1;
  reboots.integer_range.push_back(reboots_range);

  // configure takes the whole set at once, so the two bus values travel along with the three
  // health parameters.
  veltra_ros2::HealthSettings settings;
  settings.port = m_sDeviceName;
  settings.baudRate = m_iBaudRate;
  settings.healthPeriod = declare_parameter<double>("health_period", 0.0, period);
  settings.recover = declare_parameter<bool>("recover", false, recover);
  settings.maxRebootsPerMinute = static_cast<int>(
    declare_parameter<int64_t>("max_reboots_per_minute", 3, reboots));
  m_health.configure(settings);

  // Values outside the ranges never get here: the descriptors refuse them first.
  m_pHealthParameterCheck = add_on_set_parameters_callback(
    [this](const std::vector<rclcpp::Parameter> & parameters) {
      // Starts from the settings in force, because a request may carry just one of the three
      // parameters. Fields it does not name keep their values, the device name and baud rate among
      // them.
      veltra_ros2::HealthSettings changed = m_health.settings();
      for (const auto & parameter : parameters) {
        if (parameter.get_name() == "health_period" &&
        parameter.get_type() == rclcpp::ParameterType::PARAMETER_DOUBLE)
        {
          changed.healthPeriod = parameter.as_double();
        } else if (parameter.get_name() == "recover" &&
        parameter.get_type() == rclcpp::ParameterType::PARAMETER_BOOL)
        {
          changed.recover = parameter.as_bool();
        } else if (parameter.get_name() == "max_reboots_per_minute" &&
        parameter.get_type() == rclcpp::ParameterType::PARAMETER_INTEGER)
        {
          changed.maxRebootsPerMinute = static_cast<int>(parameter.as_int());
        }
      }
      m_health.configure(changed);
      rcl_interfaces::msg::SetParametersResult result;
      result.successful = true;
      return result;
    });
}

// The order is joint 1, joint 2, joint 3, gripper, the same as servo IDs 1 to 4; code that indexes
// ServoAngles relies on it.
veltra_ros2::ServoAngles ArmCore::commandedAngles() const
{
  return {m_fCmdQ1, m_fCmdQ2, m_fCmdQ3, m_fCmdGripper};
}

void ArmCore::setCommandedAngles(const veltra_ros2::ServoAngles & angles)
{
  m_fCmdQ1 = static_cast<float>(angles[0]);
  m_fCmdQ2 = static_cast<float>(angles[1]);
  m_fCmdQ3 = static_cast<float>(angles[2]);
  m_fCmdGripper = static_cast<float>(angles[3]);
}

// Advances the path by one step. The motion works on a local copy of the commanded angles, which
// is written back before sending, so that a later command for the joints or the gripper builds on
// it. When the path yields no goals, nothing is written to the bus and the servos keep their last
// ones.
void ArmCore::sendPathSamples()
{
  veltra_ros2::ServoAngles commanded = commandedAngles();
  const auto goals_now = m_motion.sample(veltra_ros2::steadySeconds(), commanded);
  setCommandedAngles(commanded);
  if (goals_now) {
    sendAngles(*goals_now);
  }
}

// Stores the angles before sending them, so the next gripper command repeats the held joint goals
// and the next joint command the held gripper goal. It does not stop a path: callers do that
// first, or the next sample would overwrite the hold.
void ArmCore::holdAt(const veltra_ros2::ServoAngles & angles)
{
  setCommandedAngles(angles);
  sendAngles(angles);
}

// The servo link refuses a list that does not have exactly four goals. Its result is not used
// here; a failed write is counted in the link's transfer record of that servo.
void ArmCore::sendAngles(const veltra_ros2::ServoAngles & angles)
{
  std::vector<uint16_t> goals;
  for (double angle : angles) {
    goals.push_back(convertAnglesToJointCmd(static_cast<float>(angle)));
  }
  m_servoLink.sendTargetJointPosition(goals);
}

// The order matters: the reading becomes the motion's present position, then the path sample goes
// out, then the actions compare the path with the reading. On a missed reading the path still
// advances and cancel requests are still served, but no tolerance is judged.
void ArmCore::afterReading(const std::optional<veltra_ros2::ServoAngles> & reading)
{
  if (reading) {
    m_motion.setPresent(*reading);
  }
  sendPathSamples();
  m_pActions->update(veltra_ros2::steadySeconds(), reading);
}

// Torque goes off before the port closes, since that write needs the open port. With m_bBusSetUp
// false the constructor returned early and there is nothing to undo.
ArmCore::~ArmCore()
{
  if (!m_bBusSetUp) {
    return;
  }
  m_servoLink.enableTorque(false);
  m_servoLink.closePort();
}

// Under a speed limit the command becomes a path that the timer samples. Without one, the four
// goals are written at once, with the gripper's last commanded angle as the fourth.
void ArmCore::jointCmdCallback(std::shared_ptr<veltra_interfaces::msg::Joints> msg)
{
  // The newest command wins over a path or a goal under way.
  m_bJointsCommanded = true;
  m_pActions->jointCommandTookOver();
  if (m_motion.speedLimited()) {
    // moveJoints is given the commanded angles from before this command, so the members must be
    // overwritten after the call.
    m_motion.moveJoints(
      {msg->q1, msg->q2, msg->q3}, commandedAngles(), veltra_ros2::steadySeconds());
    m_fCmdQ1 = msg->q1;
    m_fCmdQ2 = msg->q2;
    m_fCmdQ3 = msg->q3;
    return;
  }
  // Drops a joint path still under way, whose next sample would otherwise overwrite these goals.
  m_motion.stopJoints();
  std::vector<uint16_t> goals;
  goals.push_back(convertAnglesToJointCmd(msg->q1));
  goals.push_back(convertAnglesToJointCmd(msg->q2));
  goals.push_back(convertAnglesToJointCmd(msg->q3));
  goals.push_back(convertAnglesToJointCmd(m_fCmdGripper));

  // Stored before the write and kept whatever it reports, so that the next gripper
  // command sends these joint goals again.
  m_fCmdQ1 = msg->q1;
  m_fCmdQ2 = msg->q2;
  m_fCmdQ3 = msg->q3;

  m_servoLink.sendTargetJointPosition(goals);
}

void ArmCore::gripperCmdCallback(std::shared_ptr<veltra_interfaces::msg::Gripper> msg)
{
  m_pActions->gripperCommandTookOver();
  commandGripper(msg->gripper);
}

// Shared by the gripper_cmd topic and the gripper action. Under a speed limit it starts a path;
// otherwise it writes at once and repeats the stored joint angles, because the bus write needs
// four goals.
void ArmCore::commandGripper(float degrees)
{
  if (m_motion.speedLimited()) {
    // Joints never commanded hold where they are instead of heading for 0 degrees.
    if (!m_bJointsCommanded && m_motion.present()) {
      const auto & present = *m_motion.present();
      // The gripper entry keeps its commanded value as the state before this move. Setting the
      // flag makes this a one-time step: later gripper commands use the stored joint angles.
      setCommandedAngles({present[0], present[1], present[2], m_fCmdGripper});
      m_bJointsCommanded = true;
    }
    m_motion.moveGripper(degrees, commandedAngles(), veltra_ros2::steadySeconds());
    m_fCmdGripper = degrees;
    return;
  }
  m_motion.stopGripper();
  std::vector<uint16_t> goals;
  goals.push_back(convertAnglesToJointCmd(m_fCmdQ1));
  goals.push_back(convertAnglesToJointCmd(m_fCmdQ2));
  goals.push_back(convertAnglesToJointCmd(m_fCmdQ3));
  goals.push_back(convertAnglesToJointCmd(degrees));

  m_fCmdGripper = degrees;

  m_servoLink.sendTargetJointPosition(goals);
}

// When beginCycle returns false, nothing is read and the path and actions stand still for this
// cycle, but endCycle runs all the same. A change is published at once instead of waiting for the
// one-second timer.
void ArmCore::timerCallback()
{
  if (m_health.beginCycle(veltra_ros2::steadySeconds())) {
    readAndPublish();
  }
  m_health.endCycle(veltra_ros2::steadySeconds());
  if (m_health.takeChange()) {
    publishDiagnostics();
  }
}

void ArmCore::publishDiagnostics()
{
  diagnostic_msgs::msg::DiagnosticArray array = m_health.diagnostics();
  array.header.stamp = now();
  m_pDiagnosticsPub->publish(array);
}

// Turns one complete reading into three topics and then runs the motion step. An incomplete
// reading publishes nothing, yet afterReading still runs, with an empty value.
void ArmCore::readAndPublish()
{
  // The servos sample their positions as the read request reaches them, so the time just
  // before it is the reading's time.
  const rclcpp::Time read_time = now();
  std::vector<uint16_t> positions;
  // A reading with a servo missing has its values shifted down, so only a complete one
  // can be mapped onto the joints.
  if (!m_servoLink.readCurrentJointPosition(positions) || positions.size() < 4) {
    afterReading(std::nullopt);
    return;
  }

  veltra_interfaces::msg::Joints joints;
  veltra_interfaces::msg::Gripper gripper;
  // The link appends values in ID order, so in a complete reading positions[i] belongs to servo ID
  // i + 1.
  joints.q1 = convertJointCmdToAngles(static_cast<float>(static_cast<int>(positions[0])));
  joints.q2 = convertJointCmdToAngles(static_cast<float>(static_cast<int>(positions[1])));
  joints.q3 = convertJointCmdToAngles(static_cast<float>(static_cast<int>(positions[2])));
  gripper.gripper = convertJointCmdToAngles(static_cast<float>(static_cast<int>(positions[3])));

  sensor_msgs::msg::JointState joint_state;
  joint_state.header.stamp = read_time;
  joint_state.name.assign(
    std::begin(veltra_ros2::kJointStateNames), std::end(veltra_ros2::kJointStateNames));
  // JointState uses radians while the arm's own messages use degrees: 90 degrees goes out as about
  // 1.571.
  joint_state.position = {
    veltra_ros2::degreesToRadians(joints.q1), veltra_ros2::degreesToRadians(joints.q2),
    veltra_ros2::degreesToRadians(joints.q3), veltra_ros2::degreesToRadians(gripper.gripper)};
  // The effort list stays empty when there is nothing to report, which JointState allows.
  if (m_health.reportsEffort()) {
    const auto efforts = m_health.efforts();
    joint_state.effort.assign(efforts.begin(), efforts.end());
  }

  m_pJointPositionPub->publish(joints);
  m_pGripperPositionPub->publish(gripper);
  m_pJointStatePub->publish(joint_state);

  // Comes after publishing, so that the bus writes it may cause do not delay the topics.
  afterReading(veltra_ros2::ServoAngles{joints.q1, joints.q2, joints.q3, gripper.gripper});
}

// Uses the same four limits as convertJointCmdToAngles, which keeps goals and readings on one
// scale; change the two together.
uint16_t ArmCore::convertAnglesToJointCmd(float angle)
{
  return veltra_ros2::angleToRawPosition(
    angle, m_fMinJointCmd, m_fMaxJointCmd, m_fMinJointAngle, m_fMaxJointAngle);
}

float ArmCore::convertJointCmdToAngles(float raw)
{
  return veltra_ros2::rawPositionToAngle(
    raw, m_fMinJointCmd, m_fMaxJointCmd, m_fMinJointAngle, m_fMaxJointAngle);
}

// The unit tests link this file against their own main.
#ifndef ARM_CORE_WITHOUT_MAIN
namespace
{

// States topics, defaults and ranges that are set in code elsewhere, such as the 1 to 60 reboots,
// so a change there has to be repeated here.
const char kArmCoreHelp[] =
  "usage: arm_core [--ros-args ...]\n"
  "\n"
  "Driver node zarez_adiv of the Veltra arm. Joint and gripper commands in degrees become\n"
  "goal positions of the four XL-320 servos (joint 1, joint 2, joint 3 and gripper on bus\n"
  "IDs 1 to 4); their present positions are published as angles every 10 ms. Torque is on\n"
  "while it runs and switched off when it stops (Ctrl-C).\n"
  "\n"
  "Topics:\n"
  "  joint_cmd         subscribed  veltra_interfaces/msg/Joints   q1 q2 q3 in degrees\n"
  "  gripper_cmd       subscribed  veltra_interfaces/msg/Gripper  gripper in degrees\n"
  "  joint_position    published   veltra_interfaces/msg/Joints   q1 q2 q3 in degrees\n"
  "  gripper_position  published   veltra_interfaces/msg/Gripper  gripper in degrees\n"
  "  joint_states      published   sensor_msgs/msg/JointState     the four, in radians\n"
  "  /diagnostics      published   diagnostic_msgs/msg/DiagnosticArray  servos and bus\n"
  "\n"
  "Device: /dev/ttyUSB0 at 1000000 bps, protocol 2.0, unless the read-only parameters say\n"
  "otherwise (arm_core --ros-args -p port:=/dev/veltra_servo_bus -p baud_rate:=1000000).\n"
  "`servo_setup check` tells whether the servos are ready for it; `servo_setup assign` sets\n"
  "up new ones.\n"
  "\n"
  "Health and recovery (parameters, off by default):\n"
  "  health_period:=SECONDS     read hardware error, temperature, voltage, load and torque\n"
  "                             of every servo each period (0 = off)\n"
  "  recover:=true              reopen a lost port, hold and re-enable a servo whose torque\n"
  "                             went off, reboot a servo in alarm shutdown\n"
  "  max_reboots_per_minute:=N  alarm reboots of one servo per minute (1-60, default 3)\n";

}  // namespace

// The exit code is 0 after help or a normal stop, and 1 when ROS arguments or parameters are
// refused.
int main(int argc, char * argv[])
{
  // Answered before anything else, so that asking for help never opens the port.
  if (veltra_ros2::helpRequested(argc, argv)) {
    std::cout << kArmCoreHelp;
    return 0;
  }
  try {
    rclcpp::init(argc, argv);
  } catch (const rclcpp::exceptions::RCLInvalidROSArgsError & error) {
    // A malformed ROS argument (`-p port:=` without a value): the bus was never touched.
    std::cerr << "arm_core: " << error.what() << std::endl;
    return 1;
  } catch (const rclcpp::exceptions::UnknownROSArgsError & error) {
    std::cerr << "arm_core: " << error.what() << std::endl;
    return 1;
  }
  std::shared_ptr<ArmCore> node;
  try {
    // If the constructor throws, the destructor does not run, so the error exits below send no
    // torque write.
    node = std::make_shared<ArmCore>();
  } catch (const rclcpp::exceptions::InvalidParameterTypeException & error) {
    // A port or rate of the wrong type: nothing was sent on the bus.
    std::cerr << "arm_core: " << error.what() << std::endl;
    rclcpp::shutdown();
    return 1;
  } catch (const rclcpp::exceptions::InvalidParameterValueException & error) {
    // A value outside a parameter's range, refused before anything touched the bus.
    std::cerr << "arm_core: " << error.what() << std::endl;
    rclcpp::shutdown();
    return 1;
  }
  rclcpp::spin(node);
  // Dropping the last reference runs the destructor here, which switches torque off and closes the
  // port before the final shutdown call.
  node.reset();
  rclcpp::shutdown();
  return 0;
}
#endif
