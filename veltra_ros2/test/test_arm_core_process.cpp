// The real arm_core program on the simulated servo bus, seen from outside: its standard
// output, the instructions on the bus, what it publishes, and how it ends.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "rclcpp/rclcpp.hpp"
#include "servo_bus_sim/sim_process.hpp"
#include "veltra_test_support/child_process.hpp"
#include "test_arm_core_graph.hpp"
#include "veltra_ros2/servo_conversions.hpp"

using arm_core_test::BusRecord;
using veltra_test::ChildProcess;
using arm_core_test::Probe;
using arm_core_test::isWrite;
using arm_core_test::parseBusLog;
using arm_core_test::pollUntil;
using arm_core_test::writtenWord;

namespace
{

constexpr int kTorqueEnable = 24;
constexpr int kGoalPosition = 30;
constexpr int kPresentPosition = 37;

const char kBanner[] = "===Initialization of the Dynamixel Motor communication====";
const char kOpened[] = "[INFO](ServoLink::openPort) Succeeded to open the port!";
const char kBaudRate[] = "[INFO](ServoLink::setBaudRate) Succeeded to change the baudrate!";
const char kClosed[] = "[INFO](ServoLink::closePort) Succeeded to close the port!";
const char kOpenFailed[] = "[ERROR](ServoLink::openPort) Failed to open the port!";


float toAngle(int raw)
{
  return veltra_ros2::rawPositionToAngle(static_cast<float>(raw), 0.0f, 1023.0f, -150.0f, 150.0f);
}

std::vector<BusRecord> busLog(const servo_bus_sim::SimProcess & sim)
{
  return parseBusLog(sim.logLines());
}

// Goal writes from index `from` of the log on, as (id, value) pairs.
std::vector<std::pair<int, int>> goalWritesFrom(const std::vector<BusRecord> & log, size_t from)
{
  std::vector<std::pair<int, int>> writes;
  for (size_t i = from; i < log.size(); ++i) {
    if (isWrite(log[i], kGoalPosition)) {
      writes.emplace_back(log[i].id, writtenWord(log[i]));
    }
  }
  return writes;
}

std::vector<std::pair<int, int>> expectedGoals(std::vector<int> values)
{
  std::vector<std::pair<int, int>> goals;
  for (size_t i = 0; i < values.size(); ++i) {
    goals.emplace_back(static_cast<int>(i) + 1, values[i]);
  }
  return goals;
}

size_t countFrom(const std::vector<BusRecord> & log, size_t from, int id, int address)
{
  return static_cast<size_t>(std::count_if(
           log.begin() + static_cast<std::ptrdiff_t>(std::min(from, log.size())), log.end(),
           [&](const BusRecord & r) {return r.id == id && r.address == address;}));
}

std::vector<std::string> armCoreCommand(const std::vector<std::string> & device_args)
{
  std::vector<std::string> argv{SERVO_BUS_NS_EXECUTABLE};
  argv.insert(argv.end(), device_args.begin(), device_args.end());
  argv.push_back("--");
  argv.push_back(ARM_CORE_EXECUTABLE);
  return argv;
}

// Waits until the latest reading shows the four raw positions.
bool waitForReading(Probe & probe, std::vector<int> raw)
{
  return probe.waitFor(
    [&](const auto & joints, const auto & grippers) {
      return !joints.empty() && !grippers.empty() &&
      joints.back().msg.q1 == toAngle(raw[0]) && joints.back().msg.q2 == toAngle(raw[1]) &&
      joints.back().msg.q3 == toAngle(raw[2]) && grippers.back().gripper == toAngle(raw[3]);
    });
}

class ArmCoreProcess : public testing::TestWithParam<int> {};

TEST_P(ArmCoreProcess, DrivesTheSimulatedBusAndStopsCleanly)
{
  servo_bus_sim::SimProcess sim(SERVO_BUS_SIM_EXECUTABLE, {"--position", "512"});
  ASSERT_TRUE(sim.ready());
  Probe probe;
  ChildProcess arm(armCoreCommand({"--ready-file", sim.readyFile()}), veltra_test::kStderrInLog);

  // Start-up: the banner, the servo link's lines, the closing empty line.
  ASSERT_TRUE(arm.waitForLine(""));
  const std::vector<std::string> startup{kBanner, kOpened, kBaudRate, ""};
  EXPECT_EQ(arm.lines(), startup);

  // Torque on for IDs 1 to 4 is the first thing on the bus.
  ASSERT_TRUE(pollUntil([&] {return busLog(sim).size() >= 4;}));
  {
    const auto log = busLog(sim);
    for (int i = 0; i < 4; ++i) {
      EXPECT_TRUE(isWrite(log[i], kTorqueEnable)) << "record " << i;
      EXPECT_EQ(log[i].id, i + 1);
      EXPECT_EQ(log[i].data, std::vector<int>{1});
    }
  }

  // Present positions arrive as angles, read no faster than the 10 ms period allows. The
  // spacing is taken from the bus, where each read arrives only after the one before it
  // was answered. A slow machine can only stretch it, so the upper bound is loose: it
  // catches a period far from 10 ms, not jitter.
  ASSERT_TRUE(waitForReading(probe, {512, 512, 512, 512}));
  {
    const size_t from = busLog(sim).size();
    ASSERT_TRUE(pollUntil([&] {return countFrom(busLog(sim), from, 1, kPresentPosition) >= 200;}));
    std::vector<double> read_times;
    const auto log = busLog(sim);
    for (size_t i = from; i < log.size(); ++i) {
      if (log[i].id == 1 && log[i].address == kPresentPosition) {
        read_times.push_back(log[i].time);
      }
    }
    ASSERT_GE(read_times.size(), 200u);
    // 199 periods of 10 ms, with room for a timer that fires a little early.
    EXPECT_GT(read_times[199] - read_times[0], 1.5);
    // The same periods at 17.5 ms each on average.
    EXPECT_LT(read_times[199] - read_times[0], 3.5);
  }

  // A joint command, then a gripper command: four goal writes each, in ID order.
  ASSERT_TRUE(pollUntil([&] {return probe.commandersMatched();}));
  size_t mark = busLog(sim).size();
  probe.publishJoints(10.0f, 20.0f, 30.0f);
  ASSERT_TRUE(pollUntil([&] {return goalWritesFrom(busLog(sim), mark).size() >= 4;}));
  EXPECT_EQ(goalWritesFrom(busLog(sim), mark), expectedGoals({545, 579, 613, 511}));

  mark = busLog(sim).size();
  probe.publishGripper(20.0f);
  ASSERT_TRUE(pollUntil([&] {return goalWritesFrom(busLog(sim), mark).size() >= 4;}));
  EXPECT_EQ(goalWritesFrom(busLog(sim), mark), expectedGoals({545, 579, 613, 579}));

  // The servos get there, and the readings show it.
  ASSERT_TRUE(waitForReading(probe, {545, 579, 613, 579}));

  // Servo 3 falls silent: readings stop, while commands still reach the others.
  ASSERT_EQ(sim.command("fault 3 silent").rfind("ok", 0), 0u);
  const size_t seen_before_fault = probe.joints().size();
  mark = busLog(sim).size();
  probe.publishJoints(45.0f, 20.0f, 0.0f);
  ASSERT_TRUE(pollUntil([&] {return goalWritesFrom(busLog(sim), mark).size() >= 4;}));
  EXPECT_EQ(goalWritesFrom(busLog(sim), mark), expectedGoals({664, 579, 511, 579}));
  ASSERT_TRUE(pollUntil([&] {return sim.command("get 1 37") == "ok 664";}));
  // Many more read cycles, none of them complete.
  mark = busLog(sim).size();
  ASSERT_TRUE(pollUntil([&] {return countFrom(busLog(sim), mark, 4, kPresentPosition) >= 30;}));
  {
    const auto joints = probe.joints();
    for (size_t i = seen_before_fault; i < joints.size(); ++i) {
      // Only readings taken before the fault may still have been on their way.
      EXPECT_EQ(joints[i].msg.q1, toAngle(545)) << "reading " << i << " published during the fault";
    }
  }

  // Back again: readings resume; servo 3 ignored the goal it did not hear.
  ASSERT_EQ(sim.command("clear 3").rfind("ok", 0), 0u);
  ASSERT_TRUE(waitForReading(probe, {664, 579, 613, 579}));

  // Stopping: torque off for all four, port closed, exit status 0.
  arm.signal(GetParam());
  EXPECT_EQ(arm.wait(), 0);
  const auto lines = arm.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), kClosed), lines.end());
  const auto log = busLog(sim);
  ASSERT_GE(log.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    const BusRecord & r = log[log.size() - 4 + static_cast<size_t>(i)];
    EXPECT_TRUE(isWrite(r, kTorqueEnable)) << "record " << i << " from the end";
    EXPECT_EQ(r.id, i + 1);
    EXPECT_EQ(r.data, std::vector<int>{0});
  }
}

INSTANTIATE_TEST_SUITE_P(
  Signal, ArmCoreProcess, testing::Values(SIGINT, SIGTERM),
  [](const testing::TestParamInfo<int> & info) {
    return info.param == SIGINT ? std::string("sigint") : std::string("sigterm");
  });

// Nanoseconds to add to a system-clock (ROS time) reading to get the monotonic clock the
// simulator's log uses, taken as the middle of a short bracket.
int64_t systemToMonotonicOffset()
{
  using std::chrono::duration_cast;
  using std::chrono::nanoseconds;
  const auto before = std::chrono::steady_clock::now();
  const auto system = std::chrono::system_clock::now();
  const auto after = std::chrono::steady_clock::now();
  const int64_t monotonic =
    duration_cast<nanoseconds>(before.time_since_epoch()).count() / 2 +
    duration_cast<nanoseconds>(after.time_since_epoch()).count() / 2;
  return monotonic - duration_cast<nanoseconds>(system.time_since_epoch()).count();
}

TEST(ArmCoreProcessJointStates, SameReadingsInRadiansStampedWhenTheReadGoesOut)
{
  servo_bus_sim::SimProcess sim(SERVO_BUS_SIM_EXECUTABLE, {"--position", "512"});
  ASSERT_TRUE(sim.ready());
  Probe probe;
  ChildProcess arm(armCoreCommand({"--ready-file", sim.readyFile()}), veltra_test::kStderrInLog);
  ASSERT_TRUE(pollUntil([&] {return probe.commandersMatched();}));
  probe.publishJoints(10.0f, 20.0f, 30.0f);
  ASSERT_TRUE(pollUntil([&] {return sim.command("get 3 37") == "ok 613";}));
  probe.publishGripper(-20.0f);
  ASSERT_TRUE(waitForReading(probe, {545, 579, 613, 443}));

  // Once joint_position shows the reading, joint_states shows it too, in radians.
  const auto radians = [](int raw) {return static_cast<double>(toAngle(raw)) * M_PI / 180.0;};
  const std::vector<double> expected = {radians(545), radians(579), radians(613), radians(443)};
  const auto shows_expected = [&](const sensor_msgs::msg::JointState & state) {
      if (state.position.size() != expected.size()) {
        return false;
      }
      for (size_t i = 0; i < expected.size(); ++i) {
        if (std::fabs(state.position[i] - expected[i]) > 1e-9) {
          return false;
        }
      }
      return true;
    };
  ASSERT_TRUE(
    pollUntil(
      [&] {
        const auto states = probe.jointStates();
        return !states.empty() && shows_expected(states.back());
      }));
  const auto latest = probe.jointStates().back();
  EXPECT_EQ(latest.name, (std::vector<std::string>{"joint1", "joint2", "joint3", "gripper"}));

  // Each stamp precedes the first read request of its cycle on the bus. The request takes
  // some microseconds through the pseudo-terminal, more when the machine is busy, so the
  // median delay is what is held to the millisecond.
  const size_t from = probe.jointStates().size();
  ASSERT_TRUE(pollUntil([&] {return probe.jointStates().size() >= from + 100;}));
  const int64_t offset = systemToMonotonicOffset();
  const auto states = probe.jointStates();
  std::vector<double> first_reads;
  for (const BusRecord & r : busLog(sim)) {
    if (r.id == 1 && r.address == kPresentPosition && r.instruction == "read") {
      first_reads.push_back(r.time);
    }
  }
  std::vector<double> delays;
  for (size_t i = from; i < states.size(); ++i) {
    const double stamp =
      static_cast<double>(rclcpp::Time(states[i].header.stamp).nanoseconds() + offset) * 1e-9;
    // Clocks read a few microseconds apart may put the request just before the stamp.
    const auto read = std::lower_bound(first_reads.begin(), first_reads.end(), stamp - 200e-6);
    ASSERT_NE(read, first_reads.end()) << "no read request after stamp " << stamp;
    delays.push_back(*read - stamp);
  }
  std::sort(delays.begin(), delays.end());
  EXPECT_LT(delays[delays.size() / 2], 1e-3) << "median delay from stamp to read request";
  // Stamps are one per cycle, in order.
  for (size_t i = from + 1; i < states.size(); ++i) {
    EXPECT_LT(rclcpp::Time(states[i - 1].header.stamp), rclcpp::Time(states[i].header.stamp));
  }

  arm.signal(SIGINT);
  EXPECT_EQ(arm.wait(), 0);
}

TEST(ArmCoreProcessWithoutDevice, ReportsSpinsPublishesNothingAndExitsCleanly)
{
  Probe probe;
  ChildProcess arm(armCoreCommand({"--no-device"}), veltra_test::kStderrInLog);

  ASSERT_TRUE(arm.waitForLine(""));
  const auto lines = arm.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), kBanner);
  EXPECT_NE(std::find(lines.begin(), lines.end(), kOpenFailed), lines.end());
  EXPECT_EQ(std::find(lines.begin(), lines.end(), kOpened), lines.end());

  // The node is up and its publishers are seen; it still publishes nothing. A silence
  // has no end to wait for, so it is observed for a fixed while.
  ASSERT_TRUE(pollUntil([&] {return probe.readersMatched() && probe.commandersMatched();}));
  probe.publishJoints(10.0f, 20.0f, 30.0f);
  probe.publishGripper(20.0f);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_TRUE(probe.joints().empty());
  EXPECT_TRUE(probe.grippers().empty());

  arm.signal(SIGINT);
  EXPECT_EQ(arm.wait(), 0);
}

TEST(ArmCoreProcessHelp, PrintsWhatItDoesAndLeavesTheBusUntouched)
{
  for (const char * flag : {"--help", "-h"}) {
    servo_bus_sim::SimProcess sim(SERVO_BUS_SIM_EXECUTABLE, {});
    ASSERT_TRUE(sim.ready());
    std::vector<std::string> argv = armCoreCommand({"--ready-file", sim.readyFile()});
    argv.push_back(flag);
    ChildProcess arm(argv, veltra_test::kStderrInLog);
    EXPECT_EQ(arm.wait(), 0) << flag;
    // Returns once the output has ended: the predicate is never satisfied.
    arm.waitForLines([](const std::vector<std::string> &) {return false;});
    const std::vector<std::string> lines = arm.lines();
    ASSERT_FALSE(lines.empty()) << flag;
    EXPECT_EQ(lines.front(), "usage: arm_core [--ros-args ...]");
    std::string text;
    for (const std::string & line : lines) {
      text += line + "\n";
    }
    for (const char * needed : {"joint_cmd", "gripper_cmd", "joint_position", "gripper_position",
        "/dev/ttyUSB0"})
    {
      EXPECT_NE(text.find(needed), std::string::npos) << needed;
    }
    EXPECT_EQ(std::find(lines.begin(), lines.end(), kBanner), lines.end());
    EXPECT_TRUE(sim.logLines().empty()) << flag;
  }
}

// Whether the process has a handler of its own for the signal now (after exec, only a
// handler that the program installed counts).
bool catchesSignal(pid_t pid, int signum)
{
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigCgt:", 0) == 0) {
      const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      return (mask >> (signum - 1)) & 1u;
    }
  }
  return false;
}

TEST(ArmCoreStartUp, AnInterruptAtAnyMomentOfStartUpEndsItCleanly)
{
  servo_bus_sim::SimProcess sim(SERVO_BUS_SIM_EXECUTABLE, {"--position", "512"});
  ASSERT_TRUE(sim.ready());
  const std::vector<std::string> command = armCoreCommand({"--ready-file", sim.readyFile()});

  // When the handler appears depends on the build (an instrumented one starts several
  // times slower), so one run finds it and the sweep begins 10 ms before.
  std::chrono::microseconds first_offset{0};
  {
    const auto start = std::chrono::steady_clock::now();
    ChildProcess arm(command, veltra_test::kStderrInLog);
    ASSERT_TRUE(pollUntil([&] {return catchesSignal(arm.pid(), SIGINT);}));
    const auto handled_after = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
    first_offset = std::max(
      std::chrono::microseconds(0), handled_after - std::chrono::milliseconds(10));
    arm.signal(SIGINT);
    ASSERT_EQ(arm.wait(), 0);
  }

  // One run per offset from the start of the process, 0.5 ms apart over 50 ms. Before
  // rclcpp::init has installed its handler the interrupt ends the process as it ends any
  // program; from then on it must run to its normal end: exit status 0, and torque off and
  // the port closed for whatever the start-up did on the bus.
  int killed_early = 0, quiet = 0, with_bus = 0;
  for (int step = 0; step < 100; ++step) {
    const auto offset = first_offset + std::chrono::microseconds(500 * step);
    SCOPED_TRACE("signal " + std::to_string(offset.count()) + " us after the start");
    const size_t mark = busLog(sim).size();
    const auto start = std::chrono::steady_clock::now();
    ChildProcess arm(command, veltra_test::kStderrInLog);
    std::this_thread::sleep_until(start + offset);
    const bool handled = catchesSignal(arm.pid(), SIGINT);
    arm.signal(SIGINT);
    const int status = arm.wait(std::chrono::seconds(10));
    ASSERT_NE(status, -1) << "still running 10 s after the interrupt";
    const auto log = busLog(sim);
    const auto lines = arm.lines();

    if (arm.killedBy(SIGINT) && !handled) {
      ++killed_early;
      EXPECT_EQ(log.size(), mark) << "killed by the signal after using the bus";
      continue;
    }
    ASSERT_EQ(status, 0);
    if (log.size() == mark) {
      ++quiet;
      EXPECT_EQ(std::find(lines.begin(), lines.end(), kOpened), lines.end());
      continue;
    }
    ++with_bus;
    ASSERT_GE(log.size() - mark, 4u);
    for (int i = 0; i < 4; ++i) {
      const BusRecord & r = log[log.size() - 4 + static_cast<size_t>(i)];
      EXPECT_TRUE(isWrite(r, kTorqueEnable)) << "record " << i << " from the end";
      EXPECT_EQ(r.id, i + 1);
      EXPECT_EQ(r.data, std::vector<int>{0});
    }
    EXPECT_NE(std::find(lines.begin(), lines.end(), kClosed), lines.end());
  }
  // Between the handler's installation and the port's opening lie the node's entities and
  // their discovery set-up, many sweep steps long: interrupts there leave the bus alone.
  EXPECT_GT(quiet, 0) << "no interrupt before the port was opened left the bus untouched";
  std::cout << "start-up interrupts from " << first_offset.count() << " us on: " << killed_early <<
    " before the handler, " << quiet <<
    " ended without bus traffic, " << with_bus << " with torque off and port closed\n";
}

}  // namespace

int main(int argc, char ** argv)
{
  testing::InitGoogleTest(&argc, argv);
  arm_core_test::isolateDds();
  // No signal handler in the test itself: a child interrupted between fork and exec must
  // end as any program does, not run on with a handler whose thread it does not have.
  rclcpp::init(argc, argv, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
  const int result = RUN_ALL_TESTS();
  rclcpp::shutdown();
  return result;
}
