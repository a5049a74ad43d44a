// The whole chain as a user runs it: the simulated servo bus, arm_core on it as
// /dev/ttyUSB0, reach_solver, then goal_sender 6 9 0. The goals must arrive on the bus as
// the driver's conversion of the solved angles, and the arm must report reaching them.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "rclcpp/rclcpp.hpp"
#include "test_end_to_end_support.hpp"
#include "veltra_interfaces/msg/joints.hpp"
#include "veltra_ros2/kinematics.hpp"

namespace
{

using Joints = veltra_interfaces::msg::Joints;
using veltra_test::ChildProcess;
using namespace std::chrono_literals;

// The driver's documented conversions, written out here step by step in single precision
// so that the test does not take them from the code under test.
uint16_t angleToRaw(float angle)
{
  volatile float slope = (1023.0F - 0.0F) / (150.0F - -150.0F);
  volatile float offset = 0.0F - -150.0F * slope;
  volatile float scaled = slope * angle;
  volatile float value = scaled + offset;
  return static_cast<uint16_t>(static_cast<int32_t>(value));
}

float rawToAngle(uint16_t raw)
{
  volatile float slope = (150.0F - -150.0F) / (1023.0F - 0.0F);
  volatile float offset = -150.0F - 0.0F * slope;
  volatile float scaled = slope * static_cast<float>(raw);
  return scaled + offset;
}

struct GoalWrite
{
  int id;
  uint16_t goal;
};

// Goal-position writes (address 30, two data bytes) found in the simulator's log.
std::vector<GoalWrite> goalWrites(const std::string & log_path)
{
  static const std::regex id(R"re("id":(\d+))re");
  static const std::regex instruction(R"re("instruction":"([a-z_]+)")re");
  static const std::regex address(R"re("address":(\d+))re");
  static const std::regex data(R"re("data":\[(\d+),\s*(\d+)\])re");
  std::vector<GoalWrite> writes;
  std::ifstream in(log_path);
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m_id, m_ins, m_addr, m_data;
    if (std::regex_search(line, m_ins, instruction) && m_ins[1] == "write" &&
      std::regex_search(line, m_addr, address) && m_addr[1] == "30" &&
      std::regex_search(line, m_id, id) && std::regex_search(line, m_data, data))
    {
      writes.push_back({std::stoi(m_id[1]),
          static_cast<uint16_t>(std::stoi(m_data[1]) | (std::stoi(m_data[2]) << 8))});
    }
  }
  return writes;
}

// Polls a condition that has no event to wait on (a file another process appends to).
template<typename Predicate>
bool pollUntil(Predicate done, std::chrono::seconds bound = 60s)
{
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {return false;}
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class JointPositionWatcher
{
public:
  JointPositionWatcher()
  : node_(rclcpp::Node::make_shared("end_to_end_watcher"))
  {
    sub_ = node_->create_subscription<Joints>(
      "joint_position", 10, [this](Joints::SharedPtr m) {
        std::lock_guard<std::mutex> lock(mutex_);
        last_ = *m;
        ++count_;
        changed_.notify_all();
      });
    executor_.add_node(node_);
    spinner_ = std::thread(
      [this]() {
        executor_.spin();
        spun_out_.set_value();
      });
  }

  ~JointPositionWatcher()
  {
    // A cancel that comes before spin() has started is lost, so repeat it until it lands.
    auto spun_out = spun_out_.get_future();
    do {
      executor_.cancel();
    } while (spun_out.wait_for(10ms) != std::future_status::ready);
    spinner_.join();
  }

  // Waits until a sample reports exactly these angles; returns the last sample seen.
  bool waitFor(float q1, float q2, float q3, Joints & last)
  {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool seen = changed_.wait_for(lock, 60s, [&]() {
          return count_ > 0 && last_.q1 == q1 && last_.q2 == q2 && last_.q3 == q3;
        });
    last = last_;
    return seen;
  }

  bool waitForAny()
  {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 60s, [&]() {return count_ > 0;});
  }

private:
  rclcpp::Node::SharedPtr node_;
  rclcpp::Subscription<Joints>::SharedPtr sub_;
  rclcpp::executors::SingleThreadedExecutor executor_;
  std::promise<void> spun_out_;
  std::thread spinner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Joints last_;
  size_t count_ = 0;
};

TEST(EndToEnd, goal_sender_moves_the_simulated_arm_to_the_solved_angles)
{
  char dir_template[] = "/tmp/veltra_end_to_end_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const std::string ready = dir + "/bus.pty";
  const std::string log = dir + "/bus.jsonl";

  ChildProcess bus({SERVO_BUS_SIM_EXE, "--ready-file", ready, "--log", log});
  ASSERT_TRUE(pollUntil([&]() {return access(ready.c_str(), R_OK) == 0;})) << bus.err();

  ChildProcess arm({SERVO_BUS_NS_EXE, "--ready-file", ready, "--", ARM_CORE_EXE});
  ChildProcess solver({REACH_SOLVER_EXE});
  JointPositionWatcher watcher;
  ASSERT_TRUE(watcher.waitForAny()) << arm.out() << arm.err();
  ASSERT_TRUE(solver.waitForStderr("IK server launched..."));
  const size_t writes_before = goalWrites(log).size();

  ChildProcess sender({GOAL_SENDER_EXE, "6", "9", "0"});
  ASSERT_EQ(sender.wait(), 0) << sender.err();

  const std::vector<float> ik = computeInverseKinematics(6.0F, 9.0F, 0.0F, 4.0F, 7.0F, 12.0F);
  ASSERT_EQ(ik[0], kIkSolved);
  const float degrees[3] = {rad2deg(ik[1]), rad2deg(ik[2]), rad2deg(ik[3])};
  // The first command after start drives the gripper to its 0-degree default.
  const uint16_t expected[4] = {
    angleToRaw(degrees[0]), angleToRaw(degrees[1]), angleToRaw(degrees[2]), angleToRaw(0.0F)};

  ASSERT_TRUE(pollUntil([&]() {return goalWrites(log).size() >= writes_before + 4;}))
    << "no goal writes on the bus after goal_sender; arm_core said:\n" << arm.out();
  const std::vector<GoalWrite> writes = goalWrites(log);
  ASSERT_EQ(writes.size(), writes_before + 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(writes[writes_before + i].id, i + 1);
    EXPECT_EQ(writes[writes_before + i].goal, expected[i]) << "servo " << i + 1;
  }

  // The simulated servos travel there, and the driver reports the goals as reached.
  Joints last;
  EXPECT_TRUE(
    watcher.waitFor(
      rawToAngle(expected[0]), rawToAngle(expected[1]), rawToAngle(expected[2]), last))
    << "last joint_position: " << last.q1 << " " << last.q2 << " " << last.q3;
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(rawToAngle(expected[i]), degrees[i], 0.3) << "joint " << i + 1;
  }

  solver.signal(SIGINT);
  arm.signal(SIGINT);
  EXPECT_EQ(solver.wait(), 0);
  EXPECT_EQ(arm.wait(), 0) << arm.out();
  bus.signal(SIGINT);
  EXPECT_EQ(bus.wait(), 0);
  std::remove(log.c_str());
  rmdir(dir.c_str());
}

}  // namespace

int main(int argc, char ** argv)
{
  testing::InitGoogleTest(&argc, argv);
  test_support::useIsolatedDomain();
  rclcpp::init(argc, argv);
  const int result = RUN_ALL_TESTS();
  rclcpp::shutdown();
  return result;
}
