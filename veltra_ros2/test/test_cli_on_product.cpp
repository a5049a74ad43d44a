// The command line against the running product on the simulated servo bus: what a user
// types to look at the arm and to move it. It runs the `ros2` found on PATH, so that on a
// ROS 2 install the product is checked against the original command line. Commands that
// wait for something named return once they have it, so they get a long --spin-time;
// listings of the whole graph are repeated until the graph shows what the test expects.

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "veltra_ros2/kinematics.hpp"
#include "veltra_test_support/child_process.hpp"
#include "veltra_test_support/test_domain.hpp"

namespace
{

using Child = veltra_test::ChildProcess;
using namespace std::chrono_literals;

// The ros2 command on PATH; empty when there is none.
std::string ros2_on_path()
{
  // A missing PATH is treated like an empty one, since making a string from a null pointer is not
  // allowed.
  const char * path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "";
  // Walks the entries between colons. With "/a:/b", of length 5, the first entry ends at 2 and the
  // next starts at 3. The missing colon after it is capped to 5, and the start of 6 ends the loop.
  for (size_t start = 0; start <= dirs.size(); ) {
    const size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string candidate = dirs.substr(start, end - start) + "/ros2";
    // An empty entry, as in "/a::/b", is passed over. Without this test it would be looked up as
    // "/ros2" in the root directory.
    if (end > start && access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return "";
}

// The search is done once, at the first call, so all tests use the same command and later changes
// to PATH have no effect.
const std::string & ros2()
{
  static const std::string found = ros2_on_path();
  return found;
}

veltra_test::ChildResult run(const std::vector<std::string> & argv)
{
  return veltra_test::run_child(argv);
}

// Runs a listing until its output satisfies `shows` (the graph fills in as discovery goes
// on); the last run's result either way.
template<typename Predicate>
veltra_test::ChildResult run_until(const std::vector<std::string> & argv, Predicate shows)
{
  // The listing always runs at least once. The deadline is looked at only between runs, so a run
  // that began in time may end after it. A failing exit status is retried just like output that is
  // not complete yet.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  veltra_test::ChildResult result = run(argv);
  while (!(result.status == 0 && shows(result.out)) && std::chrono::steady_clock::now() < deadline) {
    result = run(argv);
  }
  return result;
}

bool has(const std::string & text, const std::string & part)
{
  return text.find(part) != std::string::npos;
}

// The driver's documented conversions, in single precision step by step.
uint16_t angle_to_raw(float angle)
{
  // The volatile variables force each step to be stored as a float, so that no extra precision or
  // merged multiply and add changes the last bit. For 20 degrees the slope is 3.41, the scaled
  // value 68.2, the offset 511.5 and the sum 579.7.
  volatile float slope = (1023.0F - 0.0F) / (150.0F - -150.0F);
  volatile float offset = 0.0F - -150.0F * slope;
  volatile float scaled = slope * angle;
  volatile float value = scaled + offset;
  // The cast cuts off the fraction, so 579.7 becomes 579. It goes through int32_t because
  // converting a negative float straight to an unsigned type is undefined.
  return static_cast<uint16_t>(static_cast<int32_t>(value));
}

float raw_to_angle(uint16_t raw)
{
  // Raw 300 gives about 87.98 - 150, or -62.02 degrees. The steps are kept in single precision as
  // above, since the result is compared for equality.
  volatile float slope = (150.0F - -150.0F) / (1023.0F - 0.0F);
  volatile float offset = -150.0F - 0.0F * slope;
  volatile float scaled = slope * static_cast<float>(raw);
  return scaled + offset;
}

// Goal-position writes (address 30) of one servo in the simulator's log.
std::vector<uint16_t> goal_writes(const std::string & log, int servo)
{
  // Depends on the order of the fields in a log line and on exactly two data bytes, so a write of
  // any other length is not counted. The expression is built once and kept, as this function is
  // called in polling loops.
  static const std::regex write(
    R"re("id":(\d+),"instruction":"write".*"address":30,.*"data":\[(\d+),\s*(\d+)\])re");
  std::vector<uint16_t> goals;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line); ) {
    std::smatch m;
    if (std::regex_search(line, m, write) && std::stoi(m[1]) == servo) {
      // The low byte comes first: 579 is logged as 67, 2, which gives 67 + 2 * 256.
      goals.push_back(static_cast<uint16_t>(std::stoi(m[2]) | (std::stoi(m[3]) << 8)));
    }
  }
  return goals;
}

// Tries the condition first and then every 20 ms. It returns false when the time is up instead of
// failing, so each caller can add its own output to the message.
template<typename Predicate>
bool poll_until(Predicate done, std::chrono::seconds bound = 60s)
{
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

double number_after(const std::string & text, const std::string & key)
{
  const auto at = text.find(key);
  // A missing key gives NAN, which equals nothing, so the comparisons in the tests fail without a
  // check of their own. Otherwise strtod reads up to the first character that is no part of a
  // number, such as the comma in "q1=0.5, q2=".
  return at == std::string::npos ? NAN : std::strtod(text.c_str() + at + key.size(), nullptr);
}

// The raw positions the simulated servos start at and hold.
constexpr uint16_t kRaw[3] = {300, 640, 777};

// One bus, one driver and one solver serve all the tests, as starting them takes long. The log and
// the graph are therefore shared: a test that looks for something new has to remember what was
// there before it acted.
class CliOnProduct : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    if (ros2().empty()) {
      // This returns before anything is started. bus_ then stays null, which the teardown checks
      // for.
      GTEST_SKIP() << "no ros2 command on PATH (source the workspace's setup file first)";
    }
    // The environment has to be set before the first child starts, since the children take it
    // over. A domain of its own keeps other ROS programs on the machine out of the listings.
    setenv("ROS_LOCALHOST_ONLY", "1", 1);
    setenv("ROS_DOMAIN_ID", std::to_string(veltra_test::claim_test_domain()).c_str(), 1);
    // The tests compare error output with exact text, which colour codes would break.
    setenv("RCUTILS_COLORIZED_OUTPUT", "0", 1);
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char name[] = "/tmp/cli_on_product_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
    ready_ = dir_ + "/bus.pty";
    log_ = dir_ + "/bus.jsonl";
    std::vector<std::string> bus{SERVO_BUS_SIM_EXE, "--ready-file", ready_, "--log", log_};
    for (int i = 0; i < 3; ++i) {
      // Sets both the goal (30) and the present position (37), for instance "1:30=300" and
      // "1:37=300". With only one of them set, the servo would have somewhere to go and the
      // readings would not stay put.
      for (const char * address : {"30", "37"}) {
        bus.push_back("--set");
        bus.push_back(std::to_string(i + 1) + ":" + address + "=" + std::to_string(kRaw[i]));
      }
    }
    bus_ = new Child(bus);
    // The ready file has to exist before the driver is started, because the driver's command line
    // hands it on.
    ASSERT_TRUE(poll_until([]() {return access(ready_.c_str(), R_OK) == 0;})) << bus_->err();
    arm_ = new Child({SERVO_BUS_NS_EXE, "--ready-file", ready_, "--", ARM_CORE_EXE});
    solver_ = new Child({ros2(), "run", "veltra_ros2", "reach_solver"});
    ASSERT_TRUE(poll_until([]() {
        return solver_->err().find("IK server launched...") != std::string::npos;
      })) << solver_->err();
    // The driver's read cycle runs on its node: once the bus sees reads, its topics exist and
    // the verbs' spin times are left for discovery alone, however slow the start was.
    ASSERT_TRUE(poll_until([]() {
        std::ifstream in(log_);
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        return text.find("\"instruction\":\"read\"") != std::string::npos;
      })) << arm_->err();
  }

  static void TearDownTestSuite()
  {
    // Nothing was started when the suite was skipped or failed before the bus, so there is nothing
    // to stop.
    if (bus_ == nullptr) {
      return;
    }
    // The driver is stopped while the bus still answers, so that its exit status tells about its
    // own shutdown and not about a bus that went away.
    for (Child * child : {solver_, arm_}) {
      child->signal(SIGINT);
      EXPECT_EQ(child->wait(), 0) << child->err();
    }
    bus_->signal(SIGINT);
    EXPECT_EQ(bus_->wait(), 0);
    delete solver_;
    delete arm_;
    delete bus_;
    // Comes last because the simulator keeps its log in this directory.
    std::filesystem::remove_all(dir_);
  }

  // Static because the suite's setup and teardown are static functions, and because every test
  // gets a new fixture object while the processes stay.
  static std::string dir_;
  static std::string ready_;
  static std::string log_;
  static Child * bus_;
  static Child * arm_;
  static Child * solver_;
};

std::string CliOnProduct::dir_;
std::string CliOnProduct::ready_;
std::string CliOnProduct::log_;
Child * CliOnProduct::bus_ = nullptr;
Child * CliOnProduct::arm_ = nullptr;
Child * CliOnProduct::solver_ = nullptr;

TEST_F(CliOnProduct, EchoOnceShowsTheSimulatedAngles)
{
  const auto echo = run({ros2(), "topic", "echo", "--once", "--spin-time", "120", "/joint_position"});
  ASSERT_EQ(echo.status, 0) << echo.err;
  // Matches the whole output, so an extra field, a second message or a stray warning on standard
  // output fails as well.
  const std::regex form(R"(^q1: \S+\nq2: \S+\nq3: \S+\n---\n$)");
  EXPECT_TRUE(std::regex_match(echo.out, form)) << echo.out;
  const char * keys[3] = {"q1: ", "q2: ", "q3: "};
  for (int i = 0; i < 3; ++i) {
    // Exact comparison: the text has to carry enough digits to give back the single precision
    // angle widened to double. A rounded "-62.02" for raw 300 would fail.
    EXPECT_EQ(number_after(echo.out, keys[i]), static_cast<double>(raw_to_angle(kRaw[i])))
      << echo.out;
  }
}

TEST_F(CliOnProduct, PubOnceWritesTheGripperGoalOnTheBus)
{
  // Other tests share this log, so the count from before the command is what shows a new write.
  const size_t before = goal_writes(log_, 4).size();
  const auto pub = run({ros2(), "topic", "pub", "--once", "/gripper_cmd",
      "veltra_interfaces/msg/Gripper", "{gripper: 20.0}"});
  ASSERT_EQ(pub.status, 0) << pub.err;
  EXPECT_NE(pub.out.find("publisher: beginning loop\n"), std::string::npos) << pub.out;
  EXPECT_NE(pub.out.find("publishing #1: veltra_interfaces.msg.Gripper(gripper=20.0)\n"),
    std::string::npos) << pub.out;
  // The command may return before the driver has taken the message and reached the bus, so the
  // write is waited for.
  ASSERT_TRUE(poll_until([&]() {return goal_writes(log_, 4).size() > before;}))
    << arm_->out() << arm_->err();
  EXPECT_EQ(goal_writes(log_, 4).back(), angle_to_raw(20.0F));
}

TEST_F(CliOnProduct, ServiceCallPrintsTheSolutionTheSolverLogs)
{
  const auto call = run({ros2(), "service", "call", "/invkin", "veltra_interfaces/srv/Invkin",
      "{x: 6.1, y: 9, z: 0.0}"});
  ASSERT_EQ(call.status, 0) << call.err;
  // The request as the YAML gave it, as Humble's Python message keeps it (not the float32's
  // 6.099999904632568).
  EXPECT_NE(call.out.find(
      "requester: making request: veltra_interfaces.srv.Invkin_Request(x=6.1, y=9.0, z=0.0)\n"
      "\nresponse:\nveltra_interfaces.srv.Invkin_Response(sol=1, q1="), std::string::npos)
    << call.out;
  // The expected angles come from the library's own function with the request in single precision.
  // The first element is not an angle, which is why the comparison below reads from index 1.
  const std::vector<float> ik = computeInverseKinematics(6.1F, 9.0F, 0.0F, 4.0F, 7.0F, 12.0F);
  const double q[3] = {number_after(call.out, "q1="), number_after(call.out, "q2="),
    number_after(call.out, "q3=")};
  // Builds the line the solver should have logged from the angles in the response, turned into
  // degrees. Finding it ties the two outputs together: the solver logged the same solution that
  // the caller got.
  char logged[256];
  std::snprintf(logged, sizeof(logged), "(6.100000, 9.000000, 0.000000) --> (%f, %f, %f)",
    static_cast<double>(rad2deg(static_cast<float>(q[0]))),
    static_cast<double>(rad2deg(static_cast<float>(q[1]))),
    static_cast<double>(rad2deg(static_cast<float>(q[2]))));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(q[i], static_cast<double>(ik[i + 1])) << call.out;
  }
  // The solver's output comes through another process and can arrive after the response, so it is
  // polled.
  EXPECT_TRUE(poll_until([&]() {return solver_->err().find(logged) != std::string::npos;}))
    << logged << "\n" << solver_->err();

  // The service exists but the type given is wrong. The command has to fail and name the real
  // type, not wait for a service that will never match.
  const auto wrong = run({ros2(), "service", "call", "--spin-time", "120", "/invkin",
      "rosidl_typesupport_tests/srv/Empty", "{}"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.err.find("The service '/invkin' has the type 'veltra_interfaces/srv/Invkin'"),
    std::string::npos) << wrong.err;
}

TEST_F(CliOnProduct, GraphListings)
{
  // The newline is part of each name looked for, so a longer name that merely starts the same way
  // does not count.
  const auto nodes = run_until({ros2(), "node", "list"}, [](const std::string & out) {
        return has(out, "/reach_solver\n") && has(out, "/zarez_adiv\n");
      });
  EXPECT_EQ(nodes.status, 0) << nodes.err;
  EXPECT_TRUE(has(nodes.out, "/reach_solver\n")) << nodes.out;
  EXPECT_TRUE(has(nodes.out, "/zarez_adiv\n")) << nodes.out;
  // The command line takes part in the graph with a node of its own while it runs, and that node
  // must not show up in the list.
  EXPECT_FALSE(has(nodes.out, "_ros2cli")) << nodes.out;

  const std::vector<std::string> topic_lines = {"/gripper_cmd [veltra_interfaces/msg/Gripper]",
    "/gripper_position [veltra_interfaces/msg/Gripper]",
    "/joint_cmd [veltra_interfaces/msg/Joints]",
    "/joint_position [veltra_interfaces/msg/Joints]"};
  const auto topics = run_until({ros2(), "topic", "list", "-t"}, [&](const std::string & out) {
        return std::all_of(topic_lines.begin(), topic_lines.end(),
          [&](const std::string & line) {return has(out, line + "\n");});
      });
  EXPECT_EQ(topics.status, 0) << topics.err;
  for (const std::string & line : topic_lines) {
    EXPECT_TRUE(has(topics.out, line + "\n")) << topics.out;
  }

  const std::string service_line = "/invkin [veltra_interfaces/srv/Invkin]\n";
  const auto services = run_until({ros2(), "service", "list", "-t"},
      [&](const std::string & out) {return has(out, service_line);});
  EXPECT_TRUE(has(services.out, service_line)) << services.out;

  const std::vector<std::string> info_lines = {"    /joint_cmd: veltra_interfaces/msg/Joints\n",
    "  Publishers:\n", "    /joint_position: veltra_interfaces/msg/Joints\n"};
  const auto info = run_until({ros2(), "node", "info", "/zarez_adiv"}, [&](const std::string & out) {
        return std::all_of(info_lines.begin(), info_lines.end(),
          [&](const std::string & line) {return has(out, line);});
      });
  EXPECT_EQ(info.status, 0) << info.err;
  // rfind with position 0 finds only a match at the very start, so this checks how the output
  // begins. The other lines may stand anywhere after that.
  EXPECT_EQ(info.out.rfind("/zarez_adiv\n  Subscribers:\n", 0), 0u) << info.out;
  for (const std::string & line : info_lines) {
    EXPECT_TRUE(has(info.out, line)) << info.out;
  }

  // The count is part of the expected text, so the listing is repeated until discovery has found
  // the driver's publisher. A second publisher on the topic would fail the test.
  const std::string topic_head = "Type: veltra_interfaces/msg/Joints\nPublisher count: 1\n";
  const auto topic_info = run_until({ros2(), "topic", "info", "/joint_position"},
      [&](const std::string & out) {return out.rfind(topic_head, 0) == 0;});
  EXPECT_EQ(topic_info.out.rfind(topic_head, 0), 0u) << topic_info.out;
}

TEST_F(CliOnProduct, PackageCommandsFindAndRunTheProgramsAsInstalled)
{
  const auto executables = run({ros2(), "pkg", "executables", "veltra_ros2"});
  EXPECT_EQ(executables.status, 0);
  for (const std::string name : {"arm_core", "reach_solver", "goal_sender"}) {
    EXPECT_NE(executables.out.find("veltra_ros2 " + name + "\n"), std::string::npos)
      << executables.out;
  }
  // The prefix command runs the executable, and what follows the executable is passed on
  // untouched, "--" and options included.
  const auto prefix = run({ros2(), "pkg", "prefix", "veltra_ros2"});
  ASSERT_EQ(prefix.status, 0);
  // With echo as the prefix, the program's path and arguments are printed and the program itself
  // is not started. The quotes around "wrapped:" have to be gone in the output, which shows that
  // the prefix is split as a shell would split it.
  const auto wrapped = run({ros2(), "run", "--prefix", "echo 'wrapped:'", "veltra_ros2",
      "goal_sender", "--", "-r", "1"});
  EXPECT_EQ(wrapped.status, 0) << wrapped.err;
  // The prefix command's output ends with a newline, which has to come off before the path is put
  // together.
  EXPECT_EQ(wrapped.out, "wrapped: " + prefix.out.substr(0, prefix.out.size() - 1) +
    "/lib/veltra_ros2/goal_sender -- -r 1\n");

}

// Reads of servo 1's present position in the simulator's log between two instants of the
// steady clock (the log's times are CLOCK_MONOTONIC seconds too): one per driver cycle.
size_t position_reads(const std::string & log, double from, double to)
{
  static const std::regex read(
    R"re("time":([0-9.]+),"id":1,"instruction":"read".*"address":37,)re");
  size_t count = 0;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line); ) {
    std::smatch m;
    if (std::regex_search(line, m, read)) {
      const double time = std::stod(m[1]);
      // The start counts and the end does not, so spans that follow each other would not count a
      // read twice.
      count += time >= from && time < to ? 1 : 0;
    }
  }
  return count;
}

double monotonic_seconds()
{
  return std::chrono::duration<double>(
    std::chrono::steady_clock::now().time_since_epoch()).count();
}

TEST_F(CliOnProduct, HzReportsTheRateTheDriverPublishesAt)
{
  // This verb runs until it is interrupted, so it is started as a child whose output can be read
  // meanwhile.
  Child hz({ros2(), "topic", "hz", "--spin-time", "120", "/joint_position"});
  auto reports = [&hz]() {
      const std::string out = hz.out();
      size_t n = 0;
      // Counts the reports printed so far by searching again from just after each match.
      for (auto at = out.find("average rate: "); at != std::string::npos;
        at = out.find("average rate: ", at + 1))
      {
        ++n;
      }
      return n;
    };
  // From the first report on, the subscription is steady; the driver's own rate over the
  // next reports is what hz must come close to (on a loaded machine the driver itself can
  // fall below its 100 Hz, and hz must say so).
  ASSERT_TRUE(poll_until([&]() {return reports() >= 1;})) << hz.out() << hz.err();
  const double from = monotonic_seconds();
  // Waiting for three more reports gives a span long enough for a rate from the log. The two
  // instants enclose only the time when hz was already receiving.
  ASSERT_TRUE(poll_until([&]() {return reports() >= 4;})) << hz.out() << hz.err();
  const double to = monotonic_seconds();
  hz.signal(SIGINT);
  EXPECT_EQ(hz.wait(), 0);
  const std::string out = hz.out();
  // Takes the last report, the one that covers the span measured here best.
  const double rate = number_after(out.substr(out.rfind("average rate: ")), "average rate: ");
  // Reads divided by seconds: 300 reads in 3.0 s give 100 Hz. The driver publishes in its read
  // cycle, so hz should agree to within a tenth.
  const double driver = static_cast<double>(position_reads(log_, from, to)) / (to - from);
  EXPECT_NEAR(rate, driver, 0.1 * driver) << out;
  EXPECT_GT(driver, 50.0);
  EXPECT_TRUE(std::regex_search(out, std::regex(
      R"(average rate: \d+\.\d{3}\n\tmin: \d+\.\d{3}s max: \d+\.\d{3}s std dev: \d+\.\d{5}s window: \d+\n)")))
    << out;
}

struct ParamCase
{
  // The words after "ros2 param": the verb first and then, in these cases, the node's name.
  std::vector<std::string> arguments;
  int status;
  std::string out;
  std::string err;
};

TEST_F(CliOnProduct, ParamVerbsReadAndRefuseAsHumbleDoes)
{
  const std::string file = dir_ + "/params.yaml";
  // The stream is a temporary that is closed at the end of this statement, so the file is complete
  // before a command reads it. The two sections test that load takes both the wildcard's values
  // and the node's own.
  std::ofstream(file) << "/**:\n  ros__parameters:\n    use_sim_time: false\n"
                      << "/zarez_adiv:\n  ros__parameters:\n    port: /dev/ttyACM0\n";
  // The cases run in this order on one driver, and dump comes after the set cases. The sets that
  // succeed write the values already there, false and 0.0, so dump still shows the defaults. A new
  // case that really changes a value would have to restore it.
  const std::vector<ParamCase> cases = {
    {{"list", "/zarez_adiv"}, 0,
      "  baud_rate\n  health_period\n  max_reboots_per_minute\n  max_velocity\n  port\n"
      "  recover\n  use_sim_time\n", ""},
    {{"list", "zarez_adiv", "--param-type"}, 0,
      "  baud_rate (type: integer)\n  health_period (type: double)\n"
      "  max_reboots_per_minute (type: integer)\n  max_velocity (type: double)\n"
      "  port (type: string)\n  recover (type: boolean)\n  use_sim_time (type: boolean)\n", ""},
    {{"get", "/zarez_adiv", "port"}, 0, "String value is: /dev/ttyUSB0\n", ""},
    {{"get", "/zarez_adiv", "baud_rate", "--hide-type"}, 0, "1000000\n", ""},
    {{"get", "/zarez_adiv", "use_sim_time"}, 0, "Boolean value is: False\n", ""},
    {{"get", "/zarez_adiv", "missing"}, 1, "", "Parameter not set\n"},
    {{"get", "/no_such_node", "port"}, 1, "", "Node not found\n"},
    {{"set", "/zarez_adiv", "port", "/dev/ttyACM0"}, 1, "",
      "Setting parameter failed: parameter 'port' cannot be set because it is read-only\n"},
    {{"set", "/zarez_adiv", "use_sim_time", "3"}, 1, "",
      "Setting parameter failed: Wrong parameter type, parameter {use_sim_time} is of type "
      "{bool}, setting it to {integer} is not allowed.\n"},
    {{"set", "/zarez_adiv", "missing", "3"}, 1, "",
      "Setting parameter failed: parameter 'missing' cannot be set because it was not "
      "declared\n"},
    {{"set", "/zarez_adiv", "use_sim_time", "false"}, 0, "Set parameter successful\n", ""},
    {{"set", "/zarez_adiv", "max_velocity", "-5.0"}, 1, "",
      "Setting parameter failed: Parameter {max_velocity} doesn't comply with floating point "
      "range.\n"},
    {{"set", "/zarez_adiv", "max_velocity", "0.0"}, 0, "Set parameter successful\n", ""},
    {{"set", "/zarez_adiv", "health_period", "-1.0"}, 1, "",
      "Setting parameter failed: Parameter {health_period} doesn't comply with floating point "
      "range.\n"},
    {{"set", "/zarez_adiv", "max_reboots_per_minute", "0"}, 1, "",
      "Setting parameter failed: Parameter {max_reboots_per_minute} doesn't comply with "
      "integer range.\n"},
    {{"describe", "/zarez_adiv", "port", "baud_rate"}, 0,
      "Parameter name: port\n  Type: string\n  Description: serial device of the bus adapter\n"
      "  Constraints:\n    Read only: true\n"
      "Parameter name: baud_rate\n  Type: integer\n  Description: bus speed in baud\n"
      "  Constraints:\n    Read only: true\n", ""},
    {{"dump", "/zarez_adiv"}, 0,
      "/zarez_adiv:\n  ros__parameters:\n    baud_rate: 1000000\n    health_period: 0.0\n"
      "    max_reboots_per_minute: 3\n    max_velocity: 0.0\n    port: /dev/ttyUSB0\n"
      "    recover: false\n    use_sim_time: false\n\n", ""},
    {{"load", "/zarez_adiv", file}, 1, "Set parameter use_sim_time successful\n",
      "Set parameter port failed: parameter 'port' cannot be set because it is read-only\n"},
  };
  // Output and error text are compared whole, so a message on the wrong stream fails. The load
  // case needs both: one parameter is set and reported on standard output, the other is refused on
  // standard error, and the status is 1.
  for (const ParamCase & c : cases) {
    std::vector<std::string> argv{ros2(), "param"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    // A verb about one node returns once it has the node, long before this spin time; only
    // a node that is not there costs the wait.
    const bool absent = c.arguments.size() > 1 && c.arguments[1] == "/no_such_node";
    argv.insert(argv.end(), {"--spin-time", absent ? "1" : "600"});
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const auto result = run(argv);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }

  // Every node with its parameters, the solver's included.
  const auto all = run_until({ros2(), "param", "list"}, [](const std::string & out) {
        // Listing all nodes depends on discovery, unlike the verbs above that name one node, so it
        // is repeated until both have appeared.
        return has(out, "/reach_solver:\n") && has(out, "/zarez_adiv:\n");
      });
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_NE(all.out.find("/reach_solver:\n  use_sim_time\n"), std::string::npos) << all.out;
  EXPECT_NE(
    all.out.find(
      "/zarez_adiv:\n  baud_rate\n  health_period\n  max_reboots_per_minute\n  max_velocity\n"
      "  port\n  recover\n  use_sim_time\n"), std::string::npos) << all.out;
}

}  // namespace
