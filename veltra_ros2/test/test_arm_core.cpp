// Unit tests of the driver node, linked against a scripted servo link. Commands and
// readings travel over real topics between the node and a probe node in this process.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "rclcpp/rclcpp.hpp"
#include "sensor_msgs/msg/joint_state.hpp"
#include "test_arm_core_fake_servo_link.hpp"
#include "veltra_test_support/test_domain.hpp"
#include "veltra_interfaces/msg/gripper.hpp"
#include "veltra_interfaces/msg/joints.hpp"
#include "veltra_ros2/ArmCore.hpp"

using sensor_msgs::msg::JointState;
using veltra_interfaces::msg::Gripper;
using veltra_interfaces::msg::Joints;
using veltra_ros2::angleToRawPosition;
using veltra_ros2::kUndefinedRawPosition;
using veltra_ros2::rawPositionToAngle;

namespace
{

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

uint16_t toRaw(float angle)
{
  return angleToRawPosition(angle, 0.0f, 1023.0f, -150.0f, 150.0f);
}

float toAngle(uint16_t raw)
{
  return rawPositionToAngle(static_cast<float>(raw), 0.0f, 1023.0f, -150.0f, 150.0f);
}

TEST(ArmCoreConversion, WorkedValuesInBothDirections)
{
  struct
  {
    float angle;
    uint16_t raw;
  } const to_raw[] = {
    {-160.0f, 65502}, {-151.0f, 65533}, {-150.1f, 0}, {-150.0f, 0}, {-100.0f, 170},
    {-45.0f, 358}, {0.0f, 511}, {45.0f, 664}, {90.0f, 818}, {150.0f, 1023}, {200.0f, 1193},
    {10.0f, 545}, {20.0f, 579}, {30.0f, 613},
    // Truncation toward zero: a value between -1 and 0 gives 0, not 65535.
    {-150.2f, 0},
  };
  for (const auto & c : to_raw) {
    EXPECT_EQ(toRaw(c.angle), c.raw) << "angle " << c.angle;
  }

  // Exact comparison on purpose: a fused multiply-add or wider intermediate moves several
  // of these by one or more units in the last place.
  struct
  {
    uint16_t raw;
    float angle;
  } const to_angle[] = {
    {0, -150.0f}, {1, -149.70674f}, {3, -149.12024f}, {511, -0.14663696f},
    {512, 0.14662170f}, {1023, 150.0f},
  };
  for (const auto & c : to_angle) {
    EXPECT_EQ(toAngle(c.raw), c.angle) << "raw " << c.raw;
  }

  // A read-back angle sent back as a command can land one unit lower.
  EXPECT_EQ(toRaw(toAngle(3)), 2);
}

TEST(ArmCoreConversion, AngleWithoutIntegerValueGivesTheUndefinedRaw)
{
  const float undefined[] = {
    kNaN, -kNaN, kInf, -kInf, 6.3e8f, -6.3e8f, 1e20f, -1e20f,
    std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest(),
  };
  for (float angle : undefined) {
    EXPECT_EQ(toRaw(angle), kUndefinedRawPosition) << "angle " << angle;
  }
  // Just inside the 32-bit range the value still truncates and wraps like any other.
  EXPECT_NE(toRaw(6.2e8f), kUndefinedRawPosition);
  EXPECT_NE(toRaw(-6.2e8f), kUndefinedRawPosition);
}

TEST(ArmCoreConversion, IntegersOutsideSixteenBitsNeverWrapIntoTheGoalRange)
{
  // The low 16 bits of the intermediate integer repeat every 65536 units (about 19,219
  // degrees); wherever they would fall into 0 to 1023 the servo would accept them and
  // move, so those angles give the undefined raw instead. Every other raw value, the
  // refused ones included, is kept. The angles sit on the bands' edges: the first and
  // last single-precision angle of each integer named in the comment.
  struct
  {
    float angle;
    uint16_t raw;
  } const cases[] = {
    {19068.47265625f, 65534},      // 65534: still 16 bits
    {19068.765625f, 65535},        // 65535
    {19068.767578125f, 65535},     // 65536, low bits 0
    {19300.0f, 65535},             // 66324, low bits 788
    {19368.767578125f, 65535},     // 66559, low bits 1023
    {19369.060546875f, 1024},      // 66560, low bits 1024: refused by the servo anyway
    {38287.53125f, 65535},         // 131071, low bits 65535
    {38287.53515625f, 65535},      // 131072, low bits 0
    {38587.828125f, 1024},         // 132096
    {-19068.765625f, 1024},        // -64512
    {-19069.05859375f, 65535},     // -64513, low bits 1023
    {-19200.0f, 65535},            // -64960, low bits 576
    {-19369.05859375f, 65535},     // -65536, low bits 0
    {-19369.353515625f, 65534},    // -65538
    {-38587.82421875f, 65535},     // -131072, low bits 0
    {629741248.0f, 65535},         // 2147418240, low bits 128
  };
  for (const auto & c : cases) {
    EXPECT_EQ(toRaw(c.angle), c.raw) << "angle " << c.angle;
  }
}

// The node under test, a probe node that talks to it over the topics, and an executor
// that spins both on the test's thread (so the fake servo link needs no locking).
class Harness
{
public:
  Harness()
  {
    fake_servo_link::reset();
    arm_ = std::make_shared<ArmCore>();
    probe_ = std::make_shared<rclcpp::Node>("arm_core_probe");
    joint_cmd_ = probe_->create_publisher<Joints>("joint_cmd", 10);
    gripper_cmd_ = probe_->create_publisher<Gripper>("gripper_cmd", 10);
    joint_position_ = probe_->create_subscription<Joints>(
      "joint_position", 10, [this](std::shared_ptr<Joints> msg) {joints.push_back(*msg);});
    gripper_position_ = probe_->create_subscription<Gripper>(
      "gripper_position", 10, [this](std::shared_ptr<Gripper> msg) {grippers.push_back(*msg);});
    joint_states_sub_ = probe_->create_subscription<JointState>(
      "joint_states", 10, [this](std::shared_ptr<JointState> msg) {joint_states.push_back(*msg);});
    executor_.add_node(arm_);
    executor_.add_node(probe_);
  }

  ~Harness()
  {
    executor_.remove_node(probe_);
    executor_.remove_node(arm_);
  }

  // Spins until done() holds; false when it did not within a generous bound.
  bool spinUntil(const std::function<bool()> & done)
  {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up) {
        return false;
      }
      executor_.spin_once(std::chrono::milliseconds(20));
    }
    return true;
  }

  bool waitForCommandSubscribers()
  {
    return spinUntil(
      [this] {
        return joint_cmd_->get_subscription_count() > 0 &&
        gripper_cmd_->get_subscription_count() > 0;
      });
  }

  // Publishes one command and waits until the node has written the goals it produced.
  bool command(const std::function<void()> & publish)
  {
    const size_t before = fake_servo_link::callsOf("sendTargetJointPosition").size();
    publish();
    return spinUntil(
      [before] {return fake_servo_link::callsOf("sendTargetJointPosition").size() > before;});
  }

  std::vector<uint16_t> lastGoals() const
  {
    const auto writes = fake_servo_link::callsOf("sendTargetJointPosition");
    return writes.empty() ? std::vector<uint16_t>{} : writes.back().values;
  }

  void publishJoints(float q1, float q2, float q3)
  {
    Joints msg;
    msg.q1 = q1;
    msg.q2 = q2;
    msg.q3 = q3;
    joint_cmd_->publish(msg);
  }

  void publishGripper(float angle)
  {
    Gripper msg;
    msg.gripper = angle;
    gripper_cmd_->publish(msg);
  }

  std::vector<Joints> joints;
  std::vector<Gripper> grippers;
  std::vector<JointState> joint_states;

private:
  std::shared_ptr<ArmCore> arm_;
  rclcpp::executors::SingleThreadedExecutor executor_;
  rclcpp::Node::SharedPtr probe_;
  rclcpp::Publisher<Joints>::SharedPtr joint_cmd_;
  rclcpp::Publisher<Gripper>::SharedPtr gripper_cmd_;
  rclcpp::Subscription<Joints>::SharedPtr joint_position_;
  rclcpp::Subscription<Gripper>::SharedPtr gripper_position_;
  rclcpp::Subscription<JointState>::SharedPtr joint_states_sub_;
};

TEST(ArmCoreNode, SetsTheBusUpInOrderAndTearsItDown)
{
  fake_servo_link::reset();
  testing::internal::CaptureStdout();
  auto arm = std::make_shared<ArmCore>();
  const std::string startup_output = testing::internal::GetCapturedStdout();

  EXPECT_EQ(startup_output, "===Initialization of the Dynamixel Motor communication====\n\n");
  const auto & calls = fake_servo_link::state().calls;
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].operation, "setDeviceName");
  EXPECT_EQ(calls[0].text, "/dev/ttyUSB0");
  EXPECT_EQ(calls[1].operation, "setProtocolVersion");
  EXPECT_EQ(calls[1].number, 2.0f);
  EXPECT_EQ(calls[2].operation, "openPort");
  EXPECT_EQ(calls[3].operation, "setBaudRate");
  EXPECT_EQ(calls[3].number, 1000000.0f);
  EXPECT_EQ(calls[4].operation, "enableTorque");
  EXPECT_TRUE(calls[4].flag);
  EXPECT_STREQ(arm->get_name(), "zarez_adiv");

  fake_servo_link::state().calls.clear();
  testing::internal::CaptureStdout();
  arm.reset();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].operation, "enableTorque");
  EXPECT_FALSE(calls[0].flag);
  EXPECT_EQ(calls[1].operation, "closePort");
}

// A command and the four goals it must produce.
struct CommandStep
{
  bool joints;              // a Joints on "joint_cmd", else a Gripper on "gripper_cmd"
  float a, b, c;            // q1, q2, q3, or the gripper angle in a
  std::vector<uint16_t> goals;
};

struct CommandScenario
{
  const char * name;
  std::vector<CommandStep> steps;
};

const CommandScenario kCommandScenarios[] = {
  {"joints_then_gripper", {
      // The gripper was never commanded, so it goes to 0 degrees.
      {true, 10.0f, 20.0f, 30.0f, {545, 579, 613, 511}},
      {false, 20.0f, 0, 0, {545, 579, 613, 579}},
      {true, -45.0f, 0.0f, 150.0f, {358, 511, 1023, 579}},
    }},
  {"gripper_first", {
      {false, 45.0f, 0, 0, {511, 511, 511, 664}},
      {true, 90.0f, -100.0f, -150.0f, {818, 170, 0, 664}},
      {false, -45.0f, 0, 0, {818, 170, 0, 358}},
    }},
  {"out_of_range_and_undefined_angles_still_send_four_goals", {
      {true, 200.0f, -151.0f, kNaN, {1193, 65533, kUndefinedRawPosition, 511}},
      {false, kInf, 0, 0, {1193, 65533, kUndefinedRawPosition, kUndefinedRawPosition}},
      {true, 0.0f, 0.0f, 0.0f, {511, 511, 511, kUndefinedRawPosition}},
    }},
  // A stored angle that has no valid goal is sent again as the undefined raw, never as a
  // goal the servo would accept.
  {"wrapping_angles_stay_refused_when_sent_again", {
      {true, 19300.0f, -19200.0f, 38287.53515625f, {65535, 65535, 65535, 511}},
      {false, 19368.767578125f, 0, 0, {65535, 65535, 65535, 65535}},
      {true, 0.0f, 0.0f, 0.0f, {511, 511, 511, 65535}},
    }},
};

class ArmCoreCommands : public testing::TestWithParam<bool> {};

// Run once with writes that succeed and once with writes that fail: the stored angles
// must not depend on the outcome.
TEST_P(ArmCoreCommands, EveryCommandSendsAllFourGoalsFromTheStoredAngles)
{
  for (const auto & scenario : kCommandScenarios) {
    SCOPED_TRACE(scenario.name);
    Harness harness;
    fake_servo_link::state().write_result = GetParam();
    ASSERT_TRUE(harness.waitForCommandSubscribers());
    for (size_t i = 0; i < scenario.steps.size(); ++i) {
      const auto & step = scenario.steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      ASSERT_TRUE(
        harness.command(
          [&] {
            if (step.joints) {
              harness.publishJoints(step.a, step.b, step.c);
            } else {
              harness.publishGripper(step.a);
            }
          }));
      EXPECT_EQ(harness.lastGoals(), step.goals);
    }
    EXPECT_EQ(fake_servo_link::callsOf("sendTargetJointPosition").size(), scenario.steps.size());
  }
}

INSTANTIATE_TEST_SUITE_P(
  WriteOutcome, ArmCoreCommands, testing::Values(true, false),
  [](const testing::TestParamInfo<bool> & info) {
    return info.param ? std::string("writes_succeed") : std::string("writes_fail");
  });

TEST(ArmCoreNode, PublishesOnlyCompleteReadingsInServoOrder)
{
  Harness harness;
  // Until the topics are matched, every tick publishes this reading; it is told apart
  // from the readings under test by its values.
  const fake_servo_link::Reading warm_up{true, {1, 1, 1, 1}};
  fake_servo_link::state().idle_reading = warm_up;
  ASSERT_TRUE(harness.spinUntil([&] {return !harness.joints.empty() && !harness.grippers.empty();}));

  // None of these may be published; the complete reading after them must be the next
  // one to arrive on each topic.
  fake_servo_link::state().idle_reading = fake_servo_link::Reading{false, {}};
  fake_servo_link::state().readings = {
    {false, {}},
    {false, {7, 7, 7, 7}},          // values present but the read reported failure
    {true, {9, 9, 9}},              // one servo missing
    {true, {}},
    {true, {0, 511, 1023, 512}},
    {true, {512, 1023, 511, 0, 300}},   // entries past the fourth are ignored
  };
  const size_t scripted = fake_servo_link::state().readings.size();
  harness.joints.clear();
  harness.grippers.clear();

  testing::internal::CaptureStdout();
  const bool all_served = harness.spinUntil(
    [&] {
      return fake_servo_link::state().readings_served == scripted &&
      std::count_if(
        harness.joints.begin(), harness.joints.end(),
        [](const Joints & j) {return j.q1 != toAngle(1);}) >= 2 &&
      std::count_if(
        harness.grippers.begin(), harness.grippers.end(),
        [](const Gripper & g) {return g.gripper != toAngle(1);}) >= 2;
    });
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(all_served);

  std::vector<Joints> joints;
  for (const auto & j : harness.joints) {
    if (j.q1 != toAngle(1)) {
      joints.push_back(j);
    }
  }
  std::vector<Gripper> grippers;
  for (const auto & g : harness.grippers) {
    if (g.gripper != toAngle(1)) {
      grippers.push_back(g);
    }
  }
  ASSERT_EQ(joints.size(), 2u);
  ASSERT_EQ(grippers.size(), 2u);
  EXPECT_EQ(joints[0].q1, -150.0f);
  EXPECT_EQ(joints[0].q2, -0.14663696f);
  EXPECT_EQ(joints[0].q3, 150.0f);
  EXPECT_EQ(grippers[0].gripper, 0.14662170f);
  EXPECT_EQ(joints[1].q1, 0.14662170f);
  EXPECT_EQ(joints[1].q2, 150.0f);
  EXPECT_EQ(joints[1].q3, -0.14663696f);
  EXPECT_EQ(grippers[1].gripper, -150.0f);

  // Reading back never touches the commanded angles: the next command still sends the
  // gripper's initial 0 degrees.
  ASSERT_TRUE(harness.waitForCommandSubscribers());
  ASSERT_TRUE(harness.command([&] {harness.publishJoints(0.0f, 0.0f, 0.0f);}));
  EXPECT_EQ(harness.lastGoals(), (std::vector<uint16_t>{511, 511, 511, 511}));
}

// joint_states carries each complete reading once more, for robot_state_publisher: the same
// angles as joint_position and gripper_position in radians, under the robot description's
// joint names, stamped with the time the read was made.
TEST(ArmCoreNode, JointStatesCarryTheSameReadingsInRadiansStampedAtTheRead)
{
  Harness harness;
  const fake_servo_link::Reading warm_up{true, {1, 1, 1, 1}};
  fake_servo_link::state().idle_reading = warm_up;
  ASSERT_TRUE(
    harness.spinUntil(
      [&] {
        return !harness.joints.empty() && !harness.grippers.empty() &&
        !harness.joint_states.empty();
      }));

  fake_servo_link::state().idle_reading = fake_servo_link::Reading{false, {}};
  fake_servo_link::state().readings = {
    {true, {0, 511, 1023, 512}},
    {false, {7, 7, 7, 7}},
    {true, {9, 9, 9}},
    {true, {512, 1023, 511, 0}},
    {true, {100, 200, 300, 400}},
  };
  // The scripted readings that are complete, and so published.
  const std::vector<size_t> published_readings = {0, 3, 4};
  const size_t scripted = fake_servo_link::state().readings.size();
  // Every message of the warm-up carries raw 1 everywhere; the readings under test do not.
  const double warm_up_radians = static_cast<double>(toAngle(1)) * M_PI / 180.0;
  const auto under_test = [&](const JointState & state) {
      return state.position.empty() || std::fabs(state.position[0] - warm_up_radians) > 1e-9;
    };

  bool complete = harness.spinUntil(
    [&] {
      return fake_servo_link::state().readings_served == scripted &&
      std::count_if(
        harness.joint_states.begin(), harness.joint_states.end(), under_test) >= 3 &&
      std::count_if(
        harness.joints.begin(), harness.joints.end(),
        [](const Joints & j) {return j.q1 != toAngle(1);}) >= 3 &&
      std::count_if(
        harness.grippers.begin(), harness.grippers.end(),
        [](const Gripper & g) {return g.gripper != toAngle(1);}) >= 3;
    });
  ASSERT_TRUE(complete);

  std::vector<JointState> states;
  std::copy_if(
    harness.joint_states.begin(), harness.joint_states.end(), std::back_inserter(states),
    under_test);
  std::vector<Joints> joints;
  std::copy_if(
    harness.joints.begin(), harness.joints.end(), std::back_inserter(joints),
    [](const Joints & j) {return j.q1 != toAngle(1);});
  std::vector<Gripper> grippers;
  std::copy_if(
    harness.grippers.begin(), harness.grippers.end(), std::back_inserter(grippers),
    [](const Gripper & g) {return g.gripper != toAngle(1);});
  ASSERT_EQ(states.size(), published_readings.size());
  ASSERT_EQ(joints.size(), published_readings.size());
  ASSERT_EQ(grippers.size(), published_readings.size());

  const auto radians = [](float degrees) {return static_cast<double>(degrees) * M_PI / 180.0;};
  const auto & read_times = fake_servo_link::state().reading_times;
  ASSERT_EQ(read_times.size(), scripted);
  for (size_t i = 0; i < states.size(); ++i) {
    SCOPED_TRACE("reading " + std::to_string(published_readings[i]));
    const JointState & state = states[i];
    EXPECT_EQ(state.name, (std::vector<std::string>{"joint1", "joint2", "joint3", "gripper"}));
    ASSERT_EQ(state.position.size(), 4u);
    EXPECT_NEAR(state.position[0], radians(joints[i].q1), 1e-12);
    EXPECT_NEAR(state.position[1], radians(joints[i].q2), 1e-12);
    EXPECT_NEAR(state.position[2], radians(joints[i].q3), 1e-12);
    EXPECT_NEAR(state.position[3], radians(grippers[i].gripper), 1e-12);
    EXPECT_TRUE(state.velocity.empty());
    EXPECT_TRUE(state.effort.empty());

    const int64_t stamp = rclcpp::Time(state.header.stamp).nanoseconds();
    const int64_t read = std::chrono::duration_cast<std::chrono::nanoseconds>(
      read_times[published_readings[i]].time_since_epoch()).count();
    EXPECT_LE(std::llabs(stamp - read), 1000000) << "stamp " << stamp << ", read at " << read;
  }
  // The first scripted reading is raw 0, 511, 1023, 512: the ends and the middle of travel.
  EXPECT_NEAR(states[0].position[0], -150.0 * M_PI / 180.0, 1e-6);
  EXPECT_NEAR(states[0].position[2], 150.0 * M_PI / 180.0, 1e-6);
  // Stamps follow the reads, so they increase.
  EXPECT_LT(rclcpp::Time(states[0].header.stamp), rclcpp::Time(states[1].header.stamp));
  EXPECT_LT(rclcpp::Time(states[1].header.stamp), rclcpp::Time(states[2].header.stamp));
}

}  // namespace

int main(int argc, char ** argv)
{
  testing::InitGoogleTest(&argc, argv);
  // Keep DDS on the loopback interface and away from other tests' participants.
  setenv("ROS_LOCALHOST_ONLY", "1", 1);
  setenv("ROS_DOMAIN_ID", std::to_string(veltra_test::claim_test_domain()).c_str(), 1);
  rclcpp::init(argc, argv);
  const int result = RUN_ALL_TESTS();
  rclcpp::shutdown();
  return result;
}
