// What the real arm_core says on /diagnostics about the faults of the simulated bus, what
// its health reads and its recovery do, and that with none of them switched on its bus
// traffic and its console stay those of the driver without them.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "diagnostic_msgs/msg/diagnostic_array.hpp"
#include "rclcpp/rclcpp.hpp"
#include "servo_bus_sim/sim_process.hpp"
#include "test_arm_core_graph.hpp"
#include "test_diagnostics_probe.hpp"
#include "veltra_test_support/child_process.hpp"

using arm_core_test::BusRecord;
using arm_core_test::DiagnosticsProbe;
using veltra_test::ChildProcess;
using arm_core_test::Probe;
using arm_core_test::isWrite;
using arm_core_test::parseBusLog;
using arm_core_test::pollUntil;
using arm_core_test::writtenWord;
using diagnostic_msgs::msg::DiagnosticStatus;

namespace
{

constexpr int kTorqueEnable = 24;
constexpr int kGoalPosition = 30;
constexpr int kPresentPosition = 37;

const char kBanner[] = "===Initialization of the Dynamixel Motor communication====";
const char kOpened[] = "[INFO](ServoLink::openPort) Succeeded to open the port!";
const char kBaudRate[] = "[INFO](ServoLink::setBaudRate) Succeeded to change the baudrate!";
const char kClosed[] = "[INFO](ServoLink::closePort) Succeeded to close the port!";

const char * const kServoStatus[4] = {
  "arm_core: servo 1 (joint1)", "arm_core: servo 2 (joint2)", "arm_core: servo 3 (joint3)",
  "arm_core: servo 4 (gripper)"};
const char kBusStatus[] = "arm_core: bus";

double seconds(std::chrono::steady_clock::duration d)
{
  return std::chrono::duration<double>(d).count();
}

// The simulator with its terminal behind a link that comes and goes with 'unplug' and
// 'plug', and arm_core in a namespace where /dev/ttyUSB0 is that link.
class Bench
{
public:
  explicit Bench(std::vector<std::string> sim_args = {})
  {
    char dir[] = "/tmp/arm_health_XXXXXX";
    if (mkdtemp(dir) != nullptr) {
      dir_ = dir;
    }
    link_ = dir_ + "/bus";
    sim_args.insert(sim_args.begin(), {"--link", link_});
    sim_ = std::make_unique<servo_bus_sim::SimProcess>(SERVO_BUS_SIM_EXECUTABLE, sim_args);
  }

  ~Bench()
  {
    sim_.reset();
    unlink(link_.c_str());
    rmdir(dir_.c_str());
  }

  servo_bus_sim::SimProcess & sim() {return *sim_;}

  std::vector<std::string> armCore(const std::vector<std::string> & ros = {}) const
  {
    std::vector<std::string> argv{
      SERVO_BUS_NS_EXECUTABLE, "--link", link_, "--", ARM_CORE_EXECUTABLE};
    if (!ros.empty()) {
      argv.push_back("--ros-args");
      argv.insert(argv.end(), ros.begin(), ros.end());
    }
    return argv;
  }

  bool command(const std::string & text)
  {
    const std::string answer = sim_->command(text);
    EXPECT_EQ(answer.rfind("ok", 0), 0u) << text << ": " << answer;
    return answer.rfind("ok", 0) == 0;
  }

  int present(int id)
  {
    const std::string answer = sim_->command("get " + std::to_string(id) + " 37");
    return answer.rfind("ok ", 0) == 0 ? std::atoi(answer.c_str() + 3) : -1;
  }

private:
  std::string dir_;
  std::string link_;
  std::unique_ptr<servo_bus_sim::SimProcess> sim_;
};

// Waits for a reading of joint_position published after `after`.
bool readingAfter(Probe & probe, std::chrono::steady_clock::time_point after)
{
  return probe.waitFor(
    [&](const auto & joints, const auto &) {
      return !joints.empty() && joints.back().received > after;
    });
}

// The driver's traffic without health reads or recovery: four torque-on writes, then
// position reads of the four and goal writes of the four, each in ID order, and four
// torque-off writes at the end. Returns what breaks that, empty when nothing does.
std::string plainDriverTrafficProblem(const std::vector<BusRecord> & log)
{
  if (log.size() < 12 || log.size() % 4 != 0) {
    return "the log holds " + std::to_string(log.size()) + " instructions";
  }
  for (size_t i = 0; i < log.size(); ++i) {
    const BusRecord & r = log[i];
    const int id = static_cast<int>(i % 4) + 1;
    const size_t group = i / 4;
    const bool first = group == 0;
    const bool last = group == log.size() / 4 - 1;
    bool fits = r.id == id;
    if (first || last) {
      fits = fits && isWrite(r, kTorqueEnable) && r.data == std::vector<int>{first ? 1 : 0};
    } else {
      const bool position_read = r.instruction == "read" && r.address == kPresentPosition &&
        r.data == std::vector<int>{};
      const bool goal_write = isWrite(r, kGoalPosition) && r.data.size() == 2;
      // A group is one operation, never a mix.
      const BusRecord & head = log[group * 4];
      const bool same_as_head = r.instruction == head.instruction && r.address == head.address;
      fits = fits && (position_read || goal_write) && same_as_head;
    }
    if (!fits) {
      return "instruction " + std::to_string(i) + " (" + r.instruction + " to " +
             std::to_string(r.id) + " at " + std::to_string(r.address) + ") is not the driver's";
    }
  }
  return "";
}

TEST(ArmHealthProcess, WithNothingSwitchedOnTheBusAndTheConsoleStayAsTheyWere)
{
  Bench bench({"--position", "512"});
  ASSERT_TRUE(bench.sim().ready());
  Probe probe;
  DiagnosticsProbe diagnostics;
  ChildProcess arm(bench.armCore());
  ASSERT_TRUE(diagnostics.waitFor(kServoStatus[1], DiagnosticStatus::OK, "ok"));
  ASSERT_TRUE(pollUntil([&] {return probe.commandersMatched();}));
  probe.publishJoints(30.0f, -30.0f, 10.0f);
  ASSERT_TRUE(pollUntil([&] {return bench.present(2) != 512;}));

  // The transfers the driver makes anyway tell what is wrong.
  ASSERT_TRUE(bench.command("fault 2 silent"));
  EXPECT_TRUE(diagnostics.waitFor(kServoStatus[1], DiagnosticStatus::ERROR, "no answer"));
  ASSERT_TRUE(bench.command("clear 2"));
  EXPECT_TRUE(diagnostics.waitFor(kServoStatus[1], DiagnosticStatus::OK, "ok"));
  ASSERT_TRUE(bench.command("fault 3 alarm"));
  EXPECT_TRUE(diagnostics.waitFor(kServoStatus[2], DiagnosticStatus::ERROR, "hardware error"));
  ASSERT_TRUE(bench.command("clear 3"));
  EXPECT_TRUE(diagnostics.waitFor(kServoStatus[2], DiagnosticStatus::OK, "ok"));
  EXPECT_EQ(diagnostics.value(kBusStatus, "health reads"), "off");
  probe.publishGripper(20.0f);
  ASSERT_TRUE(pollUntil([&] {return bench.present(4) != 512;}));

  arm.signal(SIGINT);
  EXPECT_EQ(arm.wait(), 0);
  const std::vector<std::string> console{kBanner, kOpened, kBaudRate, "", kClosed};
  EXPECT_EQ(arm.lines(), console);
  // The node's logger said nothing either: only the client library's interrupt line.
  EXPECT_EQ(arm.err().find("[zarez_adiv]"), std::string::npos) << arm.err();
  EXPECT_EQ(plainDriverTrafficProblem(parseBusLog(bench.sim().logLines())), "");
}

// Each fault of the simulated bus, with health reads on, as /diagnostics reports it and as
// it reports its clearing; the time it took is printed, not asserted.
TEST(ArmHealthProcess, EveryFaultShowsWithItsLevelAndMessageAndItsClearingShowsOk)
{
  Bench bench({"--position", "512"});
  ASSERT_TRUE(bench.sim().ready());
  DiagnosticsProbe diagnostics;
  ChildProcess arm(bench.armCore({"-p", "health_period:=0.2"}), veltra_test::kStderrInLog);
  ASSERT_TRUE(pollUntil([&] {return diagnostics.allOk();})) << diagnostics.describe();

  struct Case
  {
    const char * fault;
    const char * clearing;
    uint8_t level;
    const char * message;
  };
  const Case cases[] = {
    {"fault 2 silent", "clear 2", DiagnosticStatus::ERROR, "no answer"},
    {"fault 2 crc", "clear 2", DiagnosticStatus::ERROR, "garbled answer"},
    {"fault 2 garbage", "clear 2", DiagnosticStatus::ERROR, "garbled answer"},
    {"fault 2 alarm", "clear 2", DiagnosticStatus::ERROR, "hardware error: overload"},
    {"fault 2 alarm=0x02", "clear 2", DiagnosticStatus::ERROR, "hardware error: overheating"},
    {"set 2 46 70", "set 2 46 35", DiagnosticStatus::WARN, "hot: 70 C"},
    {"set 2 45 55", "set 2 45 74", DiagnosticStatus::WARN, "supply voltage 5.5 V"},
    // A power cycle: silent while off, then answering with torque off.
    {"disconnect #2", "connect #2", DiagnosticStatus::ERROR, "no answer"},
    {"set 2 24 0", "set 2 24 1", DiagnosticStatus::ERROR, "torque off"},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(c.fault);
    const auto injected = std::chrono::steady_clock::now();
    ASSERT_TRUE(bench.command(c.fault));
    EXPECT_TRUE(diagnostics.waitFor(kServoStatus[1], c.level, c.message)) << diagnostics.describe();
    const auto seen = std::chrono::steady_clock::now();
    ASSERT_TRUE(bench.command(c.clearing));
    if (std::string(c.fault) == "disconnect #2") {
      // Back with its power-on values: torque off, which is the next case's clearing.
      EXPECT_TRUE(diagnostics.waitFor(kServoStatus[1], DiagnosticStatus::ERROR, "torque off"));
      ASSERT_TRUE(bench.command("set 2 24 1"));
    }
    EXPECT_TRUE(diagnostics.waitFor(kServoStatus[1], DiagnosticStatus::OK, "ok"))
      << diagnostics.describe();
    std::printf(
      "[ fault    ] %-20s shown after %5.0f ms, its clearing after %5.0f ms\n", c.fault,
      seconds(seen - injected) * 1e3, seconds(std::chrono::steady_clock::now() - seen) * 1e3);
  }
  EXPECT_NE(diagnostics.value(kServoStatus[0], "temperature (C)"), "");

  // Unplugged: the bus says why, the servos are stale; without recovery it stays so.
  ASSERT_TRUE(bench.command("unplug"));
  EXPECT_TRUE(
    diagnostics.waitFor(
      kBusStatus, DiagnosticStatus::ERROR,
      "port lost: /dev/ttyUSB0 (no such device)")) << diagnostics.describe();
  EXPECT_TRUE(diagnostics.waitFor(kServoStatus[0], DiagnosticStatus::STALE, "port lost"));
  arm.signal(SIGINT);
  EXPECT_EQ(arm.wait(), 0);
}

TEST(ArmHealthProcess, WithoutTheAdapterTheBusSaysWhyAndTheServosAreStale)
{
  DiagnosticsProbe diagnostics;
  ChildProcess arm(
    {SERVO_BUS_NS_EXECUTABLE, "--no-device", "--", ARM_CORE_EXECUTABLE},
    veltra_test::kStderrInLog);
  EXPECT_TRUE(
    diagnostics.waitFor(
      kBusStatus, DiagnosticStatus::ERROR,
      "port not open: /dev/ttyUSB0 (no such device)")) << diagnostics.describe();
  EXPECT_TRUE(diagnostics.waitFor(kServoStatus[3], DiagnosticStatus::STALE, "port not open"));
  arm.signal(SIGINT);
  EXPECT_EQ(arm.wait(), 0);
}

TEST(ArmHealthProcess, HealthReadsPutTheLoadsIntoJointStates)
{
  // Load 100 clockwise on servo 2: bit 10 set.
  Bench bench({"--position", "512", "--set", "2:41=1124", "--set", "3:41=250"});
  ASSERT_TRUE(bench.sim().ready());
  Probe probe;
  ChildProcess arm(bench.armCore({"-p", "health_period:=0.1"}), veltra_test::kStderrInLog);
  ASSERT_TRUE(
    pollUntil(
      [&] {
        const auto states = probe.jointStates();
        return !states.empty() && states.back().effort.size() == 4 &&
        states.back().effort[1] == -100.0 && states.back().effort[2] == 250.0;
      })) << "no joint_states with the loads";
  arm.signal(SIGINT);
  EXPECT_EQ(arm.wait(), 0);
}

// The goal writes to one servo from index `from` of the log on.
std::vector<int> goalsTo(const std::vector<BusRecord> & log, size_t from, int id)
{
  std::vector<int> goals;
  for (size_t i = from; i < log.size(); ++i) {
    if (log[i].id == id && isWrite(log[i], kGoalPosition)) {
      goals.push_back(writtenWord(log[i]));
    }
  }
  return goals;
}

TEST(ArmHealthProcess, RecoveryBringsBackAnAlarmAPowerCycleAndTheAdapter)
{
  Bench bench({"--position", "512"});
  ASSERT_TRUE(bench.sim().ready());
  Probe probe;
  DiagnosticsProbe diagnostics;
  ChildProcess arm(bench.armCore({"-p", "recover:=true", "-p", "max_reboots_per_minute:=2"}));
  ASSERT_TRUE(pollUntil([&] {return diagnostics.allOk();})) << diagnostics.describe();
  ASSERT_TRUE(pollUntil([&] {return probe.commandersMatched();}));
  probe.publishJoints(0.0f, 30.0f, 0.0f);
  ASSERT_TRUE(pollUntil([&] {return bench.present(2) == 613;}));

  // Alarm shutdown: rebooted, then held where it is and switched on again.
  size_t mark = parseBusLog(bench.sim().logLines()).size();
  ASSERT_TRUE(bench.command("fault 2 alarm"));
  auto cause_gone = std::chrono::steady_clock::now();
  ASSERT_TRUE(
    pollUntil([&] {return !goalsTo(parseBusLog(bench.sim().logLines()), mark, 2).empty();}));
  ASSERT_TRUE(readingAfter(probe, std::chrono::steady_clock::now()));
  std::printf(
    "[ recover  ] alarm: joint_position again %.0f ms after the alarm\n",
    seconds(std::chrono::steady_clock::now() - cause_gone) * 1e3);
  auto log = parseBusLog(bench.sim().logLines());
  bool rebooted = false;
  for (size_t i = mark; i < log.size(); ++i) {
    rebooted = rebooted || (log[i].id == 2 && log[i].instruction == "reboot");
  }
  EXPECT_TRUE(rebooted);
  EXPECT_EQ(goalsTo(log, mark, 2), std::vector<int>{613});
  EXPECT_EQ(bench.present(2), 613);
  EXPECT_TRUE(diagnostics.waitFor(kServoStatus[1], DiagnosticStatus::OK, "ok"))
    << diagnostics.describe();

  // Power cycle: it sagged while off; it holds where it sagged to, no jump back.
  mark = parseBusLog(bench.sim().logLines()).size();
  ASSERT_TRUE(bench.command("disconnect #2"));
  EXPECT_TRUE(diagnostics.waitFor(kServoStatus[1], DiagnosticStatus::ERROR, "no answer"));
  // Without power it neither holds nor moves.
  ASSERT_TRUE(bench.command("set #2 24 0"));
  ASSERT_TRUE(bench.command("set #2 37 580"));
  ASSERT_TRUE(bench.command("connect #2"));
  cause_gone = std::chrono::steady_clock::now();
  ASSERT_TRUE(pollUntil([&] {return bench.sim().command("get 2 24") == "ok 1";}))
    << diagnostics.describe();
  ASSERT_TRUE(readingAfter(probe, std::chrono::steady_clock::now()));
  std::printf(
    "[ recover  ] power cycle: joint_position again %.0f ms after power came back\n",
    seconds(std::chrono::steady_clock::now() - cause_gone) * 1e3);
  EXPECT_EQ(goalsTo(parseBusLog(bench.sim().logLines()), mark, 2), std::vector<int>{580});
  EXPECT_EQ(bench.present(2), 580);

  // The next command moves it.
  probe.publishJoints(0.0f, -30.0f, 0.0f);
  EXPECT_TRUE(pollUntil([&] {return bench.present(2) == 409;}));

  // Adapter pulled out and plugged in again.
  ASSERT_TRUE(bench.command("unplug"));
  EXPECT_TRUE(diagnostics.waitFor(kBusStatus, DiagnosticStatus::ERROR, "port lost"));
  ASSERT_TRUE(bench.command("plug"));
  cause_gone = std::chrono::steady_clock::now();
  ASSERT_TRUE(readingAfter(probe, cause_gone));
  std::printf(
    "[ recover  ] unplug/replug: joint_position again %.0f ms after the replug\n",
    seconds(std::chrono::steady_clock::now() - cause_gone) * 1e3);
  EXPECT_TRUE(pollUntil([&] {return diagnostics.allOk();})) << diagnostics.describe();
  probe.publishJoints(0.0f, 0.0f, 0.0f);
  EXPECT_TRUE(pollUntil([&] {return bench.present(2) == 511;}));

  // A second alarm within the minute is rebooted too (limit 2); a third one is not.
  mark = parseBusLog(bench.sim().logLines()).size();
  ASSERT_TRUE(bench.command("fault 2 alarm"));
  // Back once held and switched on again (the reboot switched it off).
  ASSERT_TRUE(
    pollUntil(
      [&] {
        return !goalsTo(parseBusLog(bench.sim().logLines()), mark, 2).empty() &&
        bench.sim().command("get 2 24") == "ok 1";
      }));
  EXPECT_EQ(goalsTo(parseBusLog(bench.sim().logLines()), mark, 2), std::vector<int>{511});
  ASSERT_TRUE(bench.command("fault 2 alarm"));
  EXPECT_TRUE(
    diagnostics.waitFor(kServoStatus[1], DiagnosticStatus::ERROR, "torque stays off"))
    << diagnostics.describe();
  EXPECT_EQ(bench.sim().command("get 2 50"), "ok 1");

  arm.signal(SIGINT);
  EXPECT_EQ(arm.wait(), 0);
  // Recovery speaks on the node's logger only, once a step: standard output has the usual
  // lines.
  const std::vector<std::string> console{kBanner, kOpened, kBaudRate, "", kClosed};
  EXPECT_EQ(arm.lines(), console);
  const std::string logged = arm.err();
  const auto count = [&](const std::string & text) {
      size_t n = 0;
      for (size_t at = logged.find(text); at != std::string::npos; at = logged.find(text, at + 1)) {
        ++n;
      }
      return n;
    };
  EXPECT_EQ(count("rebooting it"), 2u) << logged;
  EXPECT_EQ(count("it stays off"), 1u) << logged;
  EXPECT_EQ(count("holding it at its present position"), 3u) << logged;
  EXPECT_EQ(count("Port lost: /dev/ttyUSB0"), 1u) << logged;
  EXPECT_EQ(count("is back at 1000000 bps"), 1u) << logged;
}

TEST(ArmHealthProcess, WithoutRecoveryAnAlarmedServoStaysOffAndNothingIsSent)
{
  Bench bench({"--position", "512"});
  ASSERT_TRUE(bench.sim().ready());
  DiagnosticsProbe diagnostics;
  ChildProcess arm(bench.armCore(), veltra_test::kStderrInLog);
  ASSERT_TRUE(pollUntil([&] {return diagnostics.allOk();})) << diagnostics.describe();
  ASSERT_TRUE(bench.command("fault 2 alarm"));
  EXPECT_TRUE(diagnostics.waitFor(kServoStatus[1], DiagnosticStatus::ERROR, "hardware error"));
  // Long enough for a recovery to have begun, had it been on.
  const auto mark = parseBusLog(bench.sim().logLines()).size();
  ASSERT_TRUE(pollUntil([&] {return parseBusLog(bench.sim().logLines()).size() > mark + 400;}));
  EXPECT_EQ(bench.sim().command("get 2 50"), "ok 1");
  arm.signal(SIGINT);
  EXPECT_EQ(arm.wait(), 0);
  EXPECT_EQ(plainDriverTrafficProblem(parseBusLog(bench.sim().logLines())), "");
}

TEST(ArmHealthProcess, ValuesOutOfRangeAreRefusedBeforeTheBusIsTouched)
{
  // A speed limit out of range used to end the program with an uncaught exception.
  for (const char * parameter :
    {"health_period:=-1.0", "max_reboots_per_minute:=0", "max_velocity:=-5.0"})
  {
    SCOPED_TRACE(parameter);
    Bench bench;
    ASSERT_TRUE(bench.sim().ready());
    ChildProcess arm(bench.armCore({"-p", parameter}));
    EXPECT_EQ(arm.wait(), 1);
    EXPECT_TRUE(arm.lines().empty());
    std::vector<std::string> lines;
    const std::string err = arm.err();
    for (size_t start = 0; start < err.size(); ) {
      const size_t end = std::min(err.find('\n', start), err.size());
      lines.push_back(err.substr(start, end - start));
      start = end + 1;
    }
    ASSERT_EQ(lines.size(), 1u) << err;
    const std::string name = std::string(parameter).substr(0, std::string(parameter).find(':'));
    EXPECT_EQ(lines[0].rfind("arm_core: parameter '" + name + "' could not be set: ", 0), 0u)
      << lines[0];
    EXPECT_NE(lines[0].find("doesn't comply with"), std::string::npos) << lines[0];
    EXPECT_TRUE(bench.sim().logLines().empty());
  }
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
