// Moves that take time, on the real arm_core and the simulated bus: the speed limit of
// commands, seen in the goal positions the servos receive.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "rclcpp/rclcpp.hpp"
#include "servo_bus_sim/sim_process.hpp"
#include "test_arm_core_graph.hpp"
#include "veltra_test_support/child_process.hpp"
#include "veltra_ros2/ArmCore.hpp"

using arm_core_test::BusRecord;
using veltra_test::ChildProcess;
using arm_core_test::Probe;
using arm_core_test::isWrite;
using arm_core_test::parseBusLog;
using arm_core_test::pollUntil;
using arm_core_test::writtenWord;

namespace
{

constexpr int kGoalPosition = 30;
constexpr double kDegreesPerRaw = 300.0 / 1023.0;

int toRaw(float angle)
{
  return veltra_ros2::angleToRawPosition(angle, 0.0f, 1023.0f, -150.0f, 150.0f);
}

float toAngle(int raw)
{
  return veltra_ros2::rawPositionToAngle(static_cast<float>(raw), 0.0f, 1023.0f, -150.0f, 150.0f);
}

struct GoalWrite
{
  double time;
  int id;
  int value;
};

std::vector<GoalWrite> goalWritesFrom(const servo_bus_sim::SimProcess & sim, size_t from)
{
  const auto log = parseBusLog(sim.logLines());
  std::vector<GoalWrite> writes;
  for (size_t i = from; i < log.size(); ++i) {
    if (isWrite(log[i], kGoalPosition)) {
      writes.push_back({log[i].time, log[i].id, writtenWord(log[i])});
    }
  }
  return writes;
}

std::vector<std::string> armCore(const servo_bus_sim::SimProcess & sim, std::vector<std::string> ros)
{
  std::vector<std::string> argv{
    SERVO_BUS_NS_EXECUTABLE, "--ready-file", sim.readyFile(), "--", ARM_CORE_EXECUTABLE};
  if (!ros.empty()) {
    argv.push_back("--ros-args");
    argv.insert(argv.end(), ros.begin(), ros.end());
  }
  return argv;
}

bool readingShows(Probe & probe, float q1, float q2, float q3)
{
  return probe.waitFor(
    [&](const auto & joints, const auto &) {
      return !joints.empty() && joints.back().msg.q1 == q1 && joints.back().msg.q2 == q2 &&
      joints.back().msg.q3 == q3;
    });
}

void stop(ChildProcess & arm)
{
  arm.signal(SIGINT);
  EXPECT_EQ(arm.wait(), 0);
}

TEST(ArmMotionProcess, SpeedLimitedCommandMovesTheJointsTogetherAtTheLimit)
{
  servo_bus_sim::SimProcess sim(SERVO_BUS_SIM_EXECUTABLE, {"--position", "512"});
  ASSERT_TRUE(sim.ready());
  Probe probe;
  ChildProcess arm(armCore(sim, {"-p", "max_velocity:=30.0"}), veltra_test::kStderrInLog);
  ASSERT_TRUE(readingShows(probe, toAngle(512), toAngle(512), toAngle(512)));
  ASSERT_TRUE(pollUntil([&] {return probe.commandersMatched();}));

  const size_t mark = parseBusLog(sim.logLines()).size();
  probe.publishJoints(90.0f, -45.0f, 30.0f);
  const std::vector<int> target{toRaw(90.0f), toRaw(-45.0f), toRaw(30.0f), toRaw(0.0f)};
  ASSERT_TRUE(pollUntil([&] {
      const auto writes = goalWritesFrom(sim, mark);
      return std::count_if(writes.begin(), writes.end(), [&](const GoalWrite & w) {
        return w.id == 1 && w.value == target[0];
      }) > 0;
    }, std::chrono::seconds(60)));
  ASSERT_TRUE(readingShows(probe, toAngle(target[0]), toAngle(target[1]), toAngle(target[2])));
  const auto writes = goalWritesFrom(sim, mark);

  // Every cycle writes all four, in ID order; the gripper keeps its goal.
  ASSERT_EQ(writes.size() % 4, 0u);
  std::map<int, std::vector<GoalWrite>> by_id;
  for (size_t i = 0; i < writes.size(); ++i) {
    ASSERT_EQ(writes[i].id, static_cast<int>(i % 4) + 1) << "write " << i;
    by_id[writes[i].id].push_back(writes[i]);
  }
  for (const GoalWrite & w : by_id[4]) {
    EXPECT_EQ(w.value, target[3]);
  }

  std::vector<double> arrivals;
  for (int id = 1; id <= 3; ++id) {
    const auto & joint = by_id[id];
    const auto first_at_target = std::find_if(
      joint.begin(), joint.end(), [&](const GoalWrite & w) {return w.value == target[id - 1];});
    ASSERT_NE(first_at_target, joint.end()) << "servo " << id;
    arrivals.push_back(first_at_target->time);
    // Goals never go back nor beyond the target: a straight way there.
    for (size_t i = 1; i < joint.size(); ++i) {
      const int step = joint[i].value - joint[i - 1].value;
      EXPECT_TRUE(target[id - 1] > 512 ? step >= 0 : step <= 0) << "servo " << id << " write " << i;
    }
    // No faster than the limit over any second of the way, with a raw unit of rounding and
    // room for writes that a loaded machine delays.
    for (size_t i = 0; i < joint.size(); ++i) {
      for (size_t k = i + 1; k < joint.size(); ++k) {
        const double span = joint[k].time - joint[i].time;
        if (span < 1.0) {
          continue;
        }
        const double speed = std::abs(joint[k].value - joint[i].value) * kDegreesPerRaw / span;
        EXPECT_LT(speed, 30.0 * 1.1 + kDegreesPerRaw) << "servo " << id << " from write " << i;
        break;
      }
    }
  }
  // Joint 1 has 90 degrees to go at 30 degrees per second: three seconds, whatever the load.
  const double started = writes.front().time;
  EXPECT_GT(arrivals[0] - started, 2.9);
  // All three arrive in the same cycle.
  const auto [earliest, latest] = std::minmax_element(arrivals.begin(), arrivals.end());
  EXPECT_LT(*latest - *earliest, 0.05);
  stop(arm);
}

TEST(ArmMotionProcess, WithALimitAFirstGripperCommandLeavesTheJointsWhereTheyAre)
{
  servo_bus_sim::SimProcess sim(SERVO_BUS_SIM_EXECUTABLE, {"--position", "600"});
  ASSERT_TRUE(sim.ready());
  Probe probe;
  ChildProcess arm(armCore(sim, {"-p", "max_velocity:=200.0"}), veltra_test::kStderrInLog);
  ASSERT_TRUE(readingShows(probe, toAngle(600), toAngle(600), toAngle(600)));
  ASSERT_TRUE(pollUntil([&] {return probe.commandersMatched();}));

  const size_t mark = parseBusLog(sim.logLines()).size();
  probe.publishGripper(-20.0f);
  const int gripper_target = toRaw(-20.0f);
  ASSERT_TRUE(pollUntil([&] {
      const auto writes = goalWritesFrom(sim, mark);
      return !writes.empty() && writes.back().id == 4 && writes.back().value == gripper_target;
    }));
  const auto writes = goalWritesFrom(sim, mark);
  for (const GoalWrite & w : writes) {
    if (w.id != 4) {
      EXPECT_EQ(w.value, 600) << "servo " << w.id << " sent away from where it stood";
    }
  }
  // The gripper went there in steps, not in one write.
  EXPECT_GT(writes.size(), 8u);
  stop(arm);
}

}  // namespace

int main(int argc, char ** argv)
{
  testing::InitGoogleTest(&argc, argv);
  arm_core_test::isolateDds();
  rclcpp::init(argc, argv, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
  const int result = RUN_ALL_TESTS();
  rclcpp::shutdown();
  return result;
}
