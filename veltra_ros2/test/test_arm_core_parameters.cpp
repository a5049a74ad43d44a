// arm_core's "port" and "baud_rate" parameters, on the simulated servo bus: overrides from
// the command line and from a parameters file reach the bus, and unusable values are
// reported without a crash.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "rclcpp/rclcpp.hpp"
#include "sdk_stand_in.hpp"
#include "servo_bus_sim/sim_process.hpp"
#include "veltra_test_support/child_process.hpp"
#include "test_arm_core_graph.hpp"

using veltra_test::ChildProcess;
using arm_core_test::Probe;
using arm_core_test::parseBusLog;
using arm_core_test::pollUntil;

namespace
{

const char kBanner[] = "===Initialization of the Dynamixel Motor communication====";
const char kOpened[] = "[INFO](ServoLink::openPort) Succeeded to open the port!";
const char kBaudRate[] = "[INFO](ServoLink::setBaudRate) Succeeded to change the baudrate!";
const char kOpenFailed[] = "[ERROR](ServoLink::openPort) Failed to open the port!";
const char kBaudFailed[] = "[ERROR](ServoLink::setBaudRate) Failed to change the baudrate!";

// Servos answering at 57600 baud only (the XL-320's baud rate item, address 4, set to 1).
const std::vector<std::string> kServosAt57600 = {
  "--set", "1:4=1", "--set", "2:4=1", "--set", "3:4=1", "--set", "4:4=1"};

// arm_core inside servo_bus_ns with the terminal as /dev/<device>; standard error joins
// standard output so that the node's log lines are captured too.
std::vector<std::string> armCoreCommand(
  const std::vector<std::string> & bus_args, const std::vector<std::string> & arm_args)
{
  std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1",
    SERVO_BUS_NS_EXECUTABLE};
  argv.insert(argv.end(), bus_args.begin(), bus_args.end());
  argv.push_back("--");
  argv.push_back(ARM_CORE_EXECUTABLE);
  argv.insert(argv.end(), arm_args.begin(), arm_args.end());
  return argv;
}

// Lines that arm_core itself printed (log lines start with "[ERROR] [" and the like).
std::vector<std::string> printedLines(const std::vector<std::string> & lines)
{
  std::vector<std::string> printed;
  for (const std::string & line : lines) {
    if (line.rfind("[ERROR] [", 0) != 0 && line.rfind("[INFO] [", 0) != 0) {
      printed.push_back(line);
    }
  }
  return printed;
}

struct OverrideCase
{
  const char * what;
  std::vector<std::string> arm_args;
};

}  // namespace

TEST(ArmCoreParameters, OverridesChooseTheDeviceAndTheRate)
{
  const std::string params_file = testing::TempDir() + "arm_core_params.yaml";
  std::ofstream(params_file) <<
    "/**:\n  ros__parameters:\n    baud_rate: 1000000\n"
    "zarez_adiv:\n  ros__parameters:\n    port: /dev/ttyACM0\n    baud_rate: 57600\n";
  const std::vector<OverrideCase> cases = {
    {"command line", {"--ros-args", "-p", "port:=/dev/ttyACM0", "-p", "baud_rate:=57600"}},
    {"parameters file", {"--ros-args", "--params-file", params_file}},
  };
  for (const OverrideCase & c : cases) {
    SCOPED_TRACE(c.what);
    servo_bus_sim::SimProcess sim(SERVO_BUS_SIM_EXECUTABLE, kServosAt57600);
    ASSERT_TRUE(sim.ready());
    Probe probe;
    ChildProcess arm(
      armCoreCommand({"--ready-file", sim.readyFile(), "--device", "ttyACM0"}, c.arm_args), veltra_test::kStderrInLog);

    ASSERT_TRUE(arm.waitForLine(""));
    EXPECT_EQ(
      printedLines(arm.lines()), (std::vector<std::string>{kBanner, kOpened, kBaudRate, ""}));
    // Only servos at 57600 baud exist, and only a line at that rate reaches them: readings
    // prove both the device and the rate.
    ASSERT_TRUE(
      probe.waitFor(
        [](const auto & joints, const auto & grippers) {
          return !joints.empty() && !grippers.empty();
        }));
    EXPECT_FALSE(parseBusLog(sim.logLines()).empty());

    arm.signal(SIGINT);
    EXPECT_EQ(arm.wait(), 0);
  }
  std::remove(params_file.c_str());
}

struct BadValueCase
{
  const char * what;
  std::vector<std::string> arm_args;
  std::string reported;
  std::vector<std::string> failures;
};

TEST(ArmCoreParameters, UnusableValuesAreReportedAndTheNodeRuns)
{
  SKIP_UNLESS_SDK_STAND_IN("its lines when an open fails (the maker's prints its own)");
  const std::vector<BadValueCase> cases = {
    {"empty port", {"--ros-args", "-p", "port:=''"},
      "Parameter 'port' is empty: there is no serial device to open", {kOpenFailed, kBaudFailed}},
    {"zero rate", {"--ros-args", "-p", "baud_rate:=0"},
      "Parameter 'baud_rate' is 0: no serial port runs at that rate", {kOpened, kBaudFailed}},
    {"rate beyond 32 bits", {"--ros-args", "-p", "baud_rate:=5000000000"},
      "Parameter 'baud_rate' is 5000000000: no serial port runs at that rate",
      {kOpened, kBaudFailed}},
  };
  for (const BadValueCase & c : cases) {
    SCOPED_TRACE(c.what);
    servo_bus_sim::SimProcess sim(SERVO_BUS_SIM_EXECUTABLE, {});
    ASSERT_TRUE(sim.ready());
    ChildProcess arm(armCoreCommand({"--ready-file", sim.readyFile()}, c.arm_args), veltra_test::kStderrInLog);

    ASSERT_TRUE(arm.waitForLine(""));
    const auto lines = arm.lines();
    EXPECT_EQ(
      std::count_if(
        lines.begin(), lines.end(),
        [&](const std::string & line) {return line.find(c.reported) != std::string::npos;}), 1)
      << testing::PrintToString(lines);
    std::vector<std::string> expected{kBanner};
    expected.insert(expected.end(), c.failures.begin(), c.failures.end());
    expected.push_back("");
    EXPECT_EQ(printedLines(lines), expected);

    arm.signal(SIGINT);
    EXPECT_EQ(arm.wait(), 0);
  }
}

TEST(ArmCoreParameters, WrongTypesEndTheProgramBeforeTheBusIsTouched)
{
  // The one line each prints begins so; a malformed argument's line goes on with where the
  // client library found it.
  const std::vector<std::pair<std::string, std::string>> cases = {
    {"port:=",
      "arm_core: failed to parse ROS arguments: Couldn't parse parameter override rule: "
      "'-p port:=': no value given"},
    {"baud_rate:=fast",
      "arm_core: parameter 'baud_rate' has invalid type: Wrong parameter type, parameter "
      "{baud_rate} is of type {integer}, setting it to {string} is not allowed."},
    {"port:=5",
      "arm_core: parameter 'port' has invalid type: Wrong parameter type, parameter {port} is "
      "of type {string}, setting it to {integer} is not allowed."},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.first);
    servo_bus_sim::SimProcess sim(SERVO_BUS_SIM_EXECUTABLE, {});
    ASSERT_TRUE(sim.ready());
    ChildProcess arm(armCoreCommand({"--ready-file", sim.readyFile()}, {"--ros-args", "-p", c.first}), veltra_test::kStderrInLog);
    EXPECT_EQ(arm.wait(), 1);
    const auto lines = arm.lines();
    ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[0].rfind(c.second, 0), 0u) << lines[0];
    EXPECT_TRUE(parseBusLog(sim.logLines()).empty());
  }
}

int main(int argc, char ** argv)
{
  testing::InitGoogleTest(&argc, argv);
  arm_core_test::isolateDds();
  rclcpp::init(argc, argv);
  const int result = RUN_ALL_TESTS();
  rclcpp::shutdown();
  return result;
}
