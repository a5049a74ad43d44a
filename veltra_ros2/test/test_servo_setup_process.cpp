// servo_setup on the simulated servo bus: what it prints, its exit status, and exactly which
// packets it puts on the bus.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "rclcpp/rclcpp.hpp"
#include "sdk_stand_in.hpp"
#include "servo_bus_sim/sim_process.hpp"
#include "veltra_test_support/child_process.hpp"
#include "test_arm_core_graph.hpp"

using ToolResult = veltra_test::ChildResult;

namespace
{

using Packets = std::vector<std::string>;

bool contains(const std::string & text, const std::string & part)
{
  return text.find(part) != std::string::npos;
}

// The packet `packet` as often as a transfer that may be repeated is tried without an
// answer, or as an ID is asked before it counts as free.
constexpr int kAttempts = 6;
constexpr int kFreeChecks = 10;
constexpr int kClashChecks = 6;
Packets repeated(int times, const std::string & packet, Packets then = {})
{
  Packets out(static_cast<size_t>(times), packet);
  out.insert(out.end(), then.begin(), then.end());
  return out;
}

Packets operator+(Packets a, const Packets & b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// "write 2 @25 [7]", "read 1 @37", "ping 254", "factory_reset 4 [1]"
std::string packetText(const arm_core_test::BusRecord & r)
{
  std::string text = r.instruction + " " + std::to_string(r.id);
  if (r.address >= 0) {
    text += " @" + std::to_string(r.address);
  }
  if (!r.data.empty()) {
    text += " [";
    for (size_t i = 0; i < r.data.size(); ++i) {
      text += (i > 0 ? "," : "") + std::to_string(r.data[i]);
    }
    text += "]";
  }
  return text;
}

class ServoSetupOnSimulatedBus : public testing::Test
{
protected:
  void start(const std::vector<std::string> & args = {})
  {
    sim_ = std::make_unique<servo_bus_sim::SimProcess>(SERVO_BUS_SIM_EXECUTABLE, args);
    ASSERT_TRUE(sim_->ready());
  }

  std::vector<std::string> toolArgv(const std::vector<std::string> & args) const
  {
    std::vector<std::string> argv = {SERVO_SETUP_EXECUTABLE, "--port", sim_->pty()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  // Runs the tool and returns its result; `sent` gets the packets it put on the bus.
  ToolResult tool(const std::vector<std::string> & args, Packets & sent, const std::string & input = "")
  {
    const size_t before = packets().size();
    ToolResult result = veltra_test::run_child(toolArgv(args), input);
    const Packets all = packets();
    sent.assign(all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())), all.end());
    return result;
  }

  Packets packets() const
  {
    Packets out;
    for (const auto & record : arm_core_test::parseBusLog(sim_->logLines())) {
      out.push_back(packetText(record));
    }
    return out;
  }

  std::string command(const std::string & text) const {return sim_->command(text);}

  std::unique_ptr<servo_bus_sim::SimProcess> sim_;
};

TEST_F(ServoSetupOnSimulatedBus, BadInputGetsAUsageLineAndExit2WithNothingSent)
{
  start();
  const std::vector<std::vector<std::string>> cases = {
    {}, {"frobnicate"}, {"ping", "253"}, {"set-id", "1", "300"}, {"info", "abc"},
    {"set-baud", "1", "38400"}, {"set-baud", "1", "1M"}, {"ping", "--baud", "4800", "1"},
    {"set-return-delay", "1", "five"}, {"led", "1", "bright"}, {"torque", "1"},
    {"scan", "--ids", "0-253"}, {"reboot", "--unknown", "1"},
  };
  for (const auto & args : cases) {
    Packets sent;
    const ToolResult result = tool(args, sent);
    std::string joined;
    for (const std::string & a : args) {
      joined += a + " ";
    }
    EXPECT_EQ(result.status, 2) << joined;
    EXPECT_EQ(result.err.rfind("servo_setup: ", 0), 0u) << joined << result.err;
    EXPECT_TRUE(contains(result.err, "\nusage: servo_setup ")) << joined << result.err;
    EXPECT_EQ(result.out, "") << joined;
    EXPECT_TRUE(sent.empty()) << joined;
  }
  const ToolResult absent = veltra_test::run_child({SERVO_SETUP_EXECUTABLE, "--port", "/nonexistent/tty", "check"});
  EXPECT_EQ(absent.status, 2);
  EXPECT_TRUE(contains(absent.err, "servo_setup: cannot use /nonexistent/tty")) << absent.err;
}

TEST_F(ServoSetupOnSimulatedBus, HelpAndUdevRuleTouchNoBus)
{
  start();
  Packets sent;
  ToolResult result = tool({"--help"}, sent);
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(contains(result.out, "usage: servo_setup"));
  for (const char * verb : {"scan", "info", "set-id", "set-baud", "set-return-delay", "assign",
      "check", "ping", "led", "torque", "reboot", "factory-reset", "udev-rule"})
  {
    EXPECT_TRUE(contains(result.out, std::string("  ") + verb + " ")) << verb;
  }

  result = tool({"udev-rule"}, sent);
  EXPECT_EQ(result.status, 0);
  std::ifstream shipped(UDEV_RULE_FILE);
  std::stringstream rule;
  rule << shipped.rdbuf();
  ASSERT_FALSE(rule.str().empty());
  EXPECT_TRUE(contains(result.out, rule.str())) << result.out;
  EXPECT_TRUE(contains(result.out, "/etc/udev/rules.d/99-veltra-servo-bus.rules"));
  EXPECT_TRUE(contains(rule.str(), "ATTR{latency_timer}=\"1\""));
  EXPECT_TRUE(packets().empty());
}

TEST_F(ServoSetupOnSimulatedBus, SingleServoCommandsSendExactlyTheirPackets)
{
  start({"--position", "1023", "--set", "1:50=5"});
  struct Case
  {
    std::vector<std::string> args;
    int status;
    Packets packets;
    const char * printed;  // on standard output, or standard error when the status is not 0
  };
  const Case cases[] = {
    {{"ping", "2"}, 0, {"ping 2"}, "ID 2 answers at 1000000 bps: model 350 (XL-320)"},
    {{"ping", "9"}, 1, repeated(kAttempts, "ping 9"), "ID 9: no answer at 1000000 bps"},
    {{"--baud", "57600", "ping", "2"}, 1, repeated(kAttempts, "ping 2"), "no answer at 57600 bps"},
    {{"led", "2", "on"}, 0, {"write 2 @25 [7]"}, "ID 2: LED on"},
    {{"led", "2", "off"}, 0, {"write 2 @25 [0]"}, "ID 2: LED off"},
    {{"torque", "3", "on"}, 0, {"write 3 @24 [1]"}, "ID 3: torque on"},
    {{"led", "7", "on"}, 1, repeated(kAttempts, "write 7 @25 [7]"),
      "ID 7: switching the LED failed: no answer"},
    {{"info", "1"}, 0,
      {"ping 1", "read 1 @2", "read 1 @4", "read 1 @5", "read 1 @17", "read 1 @24", "read 1 @25",
        "read 1 @30", "read 1 @37", "read 1 @45", "read 1 @46", "read 1 @50"},
      "  present position:      1023 (150.00 degrees)"},
  };
  for (const Case & c : cases) {
    Packets sent;
    const ToolResult result = tool(c.args, sent);
    EXPECT_EQ(result.status, c.status) << c.args[0] << " " << result.err;
    EXPECT_EQ(sent, c.packets) << c.args[0];
    EXPECT_TRUE(contains(c.status == 0 ? result.out : result.err, c.printed)) <<
      result.out << result.err;
  }
  EXPECT_EQ(command("get 2 25"), "ok 0");
  EXPECT_EQ(command("get 3 24"), "ok 1");

  // One lost answer is asked again, as assign's LED blinks and read-backs are.
  ASSERT_EQ(command("fault 2 silent/1"), "ok");
  Packets retried;
  const ToolResult again = tool({"led", "2", "on"}, retried);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(retried, repeated(2, "write 2 @25 [7]"));

  Packets sent;
  const ToolResult info = tool({"info", "1"}, sent);
  for (const char * line : {"  model:                 350 (XL-320)",
      "  baud rate:             1000000 bps (3)", "  return delay:          500 us (250)",
      "  status return level:   2 (answers every instruction)", "  torque:                off",
      "  goal position:         1023 (150.00 degrees)", "  present voltage:       7.4 V",
      "  hardware error status: 0x05 (overload, input voltage out of range)"})
  {
    EXPECT_TRUE(contains(info.out, std::string(line) + "\n")) << line << "\n" << info.out;
  }
}

TEST_F(ServoSetupOnSimulatedBus, SetIdIsRefusedWhenTakenAskedFirstAndVerified)
{
  start();
  Packets sent;
  ToolResult result = tool({"set-id", "--yes", "1", "2"}, sent);
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(contains(result.err, "ID 2 already answers")) << result.err;
  EXPECT_EQ(sent, Packets({"ping 1", "ping 2"}));

  result = tool({"set-id", "1", "9"}, sent, "n\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(contains(result.out, "Change ID 1 to ID 9 at 1000000 bps? [y/N]"));
  EXPECT_TRUE(contains(result.err, "not confirmed; nothing changed"));
  const Packets asked = Packets{"ping 1"} + repeated(kFreeChecks, "ping 9");
  EXPECT_EQ(sent, asked);
  // No answer at all (end of input) is no confirmation either.
  result = tool({"set-id", "1", "9"}, sent);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(sent, asked);

  // The new ID is read back, and read again to hear whether a second servo answers as 9.
  result = tool({"set-id", "--yes", "1", "9"}, sent);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(contains(result.out, "ID 1 is now ID 9 at 1000000 bps"));
  EXPECT_EQ(sent, (asked + Packets{"write 1 @24 [0]", "write 1 @3 [9]"} +
    repeated(1 + kClashChecks, "read 9 @3")));
  EXPECT_EQ(command("get #1 3"), "ok 9");

  // A servo at the new ID that stays silent while it is asked whether the ID is free (ten
  // pings) is heard once both answer as one: the clash is reported, never a success.
  ASSERT_EQ(command("fault 3 silent/" + std::to_string(kFreeChecks)), "ok");
  result = tool({"set-id", "--yes", "2", "3"}, sent);
  EXPECT_EQ(result.status, 1);
  EXPECT_FALSE(contains(result.out, "is now")) << result.out;
  EXPECT_TRUE(contains(result.err, "garbled answers as ID 3 at 1000000 bps after the change: two "
    "servos share ID 3 now")) << result.err;
  ASSERT_EQ(command("set #2 3 2"), "ok");

  // Several servos sharing the ID would all take the new one: refused.
  EXPECT_EQ(command("add 5"), "ok #5");
  EXPECT_EQ(command("add 5"), "ok #6");
  result = tool({"set-id", "--yes", "5", "6"}, sent);
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(contains(result.err, "ID 5: garbled answer")) << result.err;
  EXPECT_EQ(sent, repeated(kAttempts, "ping 5"));
}

TEST_F(ServoSetupOnSimulatedBus, SetBaudAndReturnDelayTakeEffectAndAreReadBack)
{
  start();
  Packets sent;
  ToolResult result = tool({"set-baud", "--yes", "2", "57600"}, sent);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(contains(result.out, "ID 2 is now at 57600 bps"));
  EXPECT_EQ(sent, (Packets{"ping 2"} + repeated(kFreeChecks, "ping 2") +
    Packets{"write 2 @24 [0]", "write 2 @4 [1]", "read 2 @4"}));
  EXPECT_EQ(tool({"ping", "2"}, sent).status, 1);
  EXPECT_EQ(tool({"--baud", "57600", "ping", "2"}, sent).status, 0);

  result = tool({"--baud", "57600", "set-baud", "2", "57600"}, sent);
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(contains(result.out, "nothing changed"));
  EXPECT_EQ(sent, Packets({"ping 2"}));

  result = tool({"set-return-delay", "3", "0"}, sent, "y\n");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(contains(result.out, "Set the return delay of ID 3 to 0 us? [y/N]"));
  EXPECT_EQ(sent, Packets({"ping 3", "write 3 @24 [0]", "write 3 @5 [0]", "read 3 @5"}));
  EXPECT_EQ(command("get 3 5"), "ok 0");
}

TEST_F(ServoSetupOnSimulatedBus, RebootClearsAnAlarmAndFactoryResetKeepsWhatItIsTold)
{
  start();
  ASSERT_EQ(command("fault 1 alarm"), "ok");
  Packets sent;
  ToolResult result = tool({"reboot", "1"}, sent, "\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(sent, Packets({"ping 1"}));
  result = tool({"reboot", "--yes", "1"}, sent);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(sent, Packets({"ping 1", "reboot 1"}));
  EXPECT_EQ(command("get 1 50"), "ok 0");

  ASSERT_EQ(command("set 4 5 0"), "ok");
  result = tool({"factory-reset", "--yes", "4"}, sent);
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(contains(result.err, "ID 1 already answers")) << result.err;
  EXPECT_EQ(sent, Packets({"ping 4", "ping 1"}));

  // The LED, switched on before the reset, is off after it: proof that the reset happened.
  result = tool({"factory-reset", "--yes", "4", "--keep-id"}, sent);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(contains(result.out, "ID 4 reset to factory settings: now ID 4 at 1000000 bps"));
  EXPECT_EQ(sent, Packets({"ping 4", "write 4 @25 [7]", "factory_reset 4 [1]", "read 4 @25",
    "read 4 @5"}));
  EXPECT_EQ(command("get 4 5"), "ok 250");

  // Keeping ID and rate: found where it was.
  ASSERT_EQ(command("set 3 4 1"), "ok");
  result = tool({"--baud", "57600", "factory-reset", "--yes", "3", "--keep-id-and-baud"}, sent);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(sent, Packets({"ping 3", "write 3 @25 [7]", "factory_reset 3 [2]", "read 3 @25",
    "read 3 @5"}));
  EXPECT_TRUE(contains(command("servos"), "#3:id=3,baud=57600,connected"));

  // Everything: once ID 1 is free, servo 3 comes back as ID 1 at 1000000 bps.
  ASSERT_EQ(command("disconnect #1"), "ok");
  result = tool({"--baud", "57600", "factory-reset", "--yes", "3"}, sent);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(contains(result.out, "now ID 1 at 1000000 bps"));
  EXPECT_EQ(sent, (Packets{"ping 3"} + repeated(kFreeChecks, "ping 1") +
    Packets{"write 3 @25 [7]", "factory_reset 3 [255]", "read 1 @25", "read 1 @5"}));
  EXPECT_TRUE(contains(command("servos"), "#3:id=1,baud=1000000,connected"));
}

TEST_F(ServoSetupOnSimulatedBus, CheckAndScanSayWhetherTheBusIsReadyAndWriteNothing)
{
  start({"--set", "2:4=1"});
  Packets sent;
  ToolResult result = tool({"check"}, sent);
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(contains(result.out, "ID 2: no answer at 1000000 bps")) << result.out;
  EXPECT_TRUE(contains(result.out, "not ready for arm_core: 1 problem"));

  result = tool({"scan", "--ids", "0-6"}, sent);
  EXPECT_EQ(result.status, 1);
  for (const char * line : {"ID 1: model 350 (XL-320), firmware 29, 1000000 bps",
      "ID 3: model 350 (XL-320), firmware 29, 1000000 bps",
      "ID 2: model 350 (XL-320), firmware 29, 57600 bps", "4 servos found",
      "ID 2 answers at 57600 bps, not 1000000 bps: servo_setup --baud 57600 set-baud 2 1000000"})
  {
    EXPECT_TRUE(contains(result.out, line)) << line << "\n" << result.out;
  }
  EXPECT_TRUE(contains(result.err, "scanning IDs 0-6 at 9600 bps..."));
  for (const std::string & packet : sent) {
    EXPECT_EQ(packet.find("write"), std::string::npos) << packet;
  }

  ASSERT_EQ(command("set 2 4 3"), "ok");
  ASSERT_EQ(command("fault 3 alarm"), "ok");
  result = tool({"check"}, sent);
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(contains(result.out, "ID 3: hardware error: overload")) << result.out;
  ASSERT_EQ(command("clear"), "ok");
  ASSERT_EQ(command("set 1 5 0"), "ok");
  result = tool({"check"}, sent);
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_TRUE(contains(result.out, "ready for arm_core"));
  // A return delay costs the driver time but works: a note for the servos that have one.
  EXPECT_FALSE(contains(result.out, "ID 1: note")) << result.out;
  EXPECT_TRUE(contains(result.out, "ID 2: note: return delay 500 us")) << result.out;
  Packets expected;
  for (int id = 1; id <= 4; ++id) {
    const std::string n = std::to_string(id);
    expected.insert(expected.end(),
      {"ping " + n, "read " + n + " @50", "read " + n + " @17", "read " + n + " @5"});
  }
  EXPECT_EQ(sent, expected);
  result = tool({"scan", "--baud", "1000000"}, sent);
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_TRUE(contains(result.out, "ready for arm_core: IDs 1-4 at 1000000 bps"));
}

TEST_F(ServoSetupOnSimulatedBus, ScanTellsServosSharingAnIdApart)
{
  start({"--fresh", "2"});
  Packets sent;
  const ToolResult result = tool({"scan", "--baud", "1000000", "--ids", "0-3"}, sent);
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(contains(result.out, "several servos answer as ID 1 at 1000000 bps")) << result.out;
  EXPECT_TRUE(contains(result.out, "0 servos found"));
  // ID 1 garbles every time it is asked again; the others are silent.
  EXPECT_EQ(sent, (Packets{"ping 254", "ping 0"} + repeated(1 + kAttempts, "ping 1") +
    Packets{"ping 2", "ping 3"}));
}

TEST_F(ServoSetupOnSimulatedBus, ScanFindsSharedIdsAnywhereAndSpeaksOnlyOfTheIdsAsked)
{
  // Two servos share ID 50, beyond the driver's IDs; 1-4 are as the driver needs them.
  start({"--ids", "1,2,3,4,50,50,51"});
  Packets sent;
  ToolResult result = tool({"scan", "--baud", "1000000"}, sent);
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(contains(result.out, "several servos answer as ID 50 at 1000000 bps")) << result.out;
  EXPECT_TRUE(contains(result.out, "ID 51: model 350")) << result.out;
  EXPECT_TRUE(contains(result.out, "5 servos found")) << result.out;
  EXPECT_TRUE(contains(result.out, "not ready for arm_core")) << result.out;
  // The garbled stretch lies between the clean answers of 4 and 51: only 5-50 are asked.
  EXPECT_TRUE(contains(result.err, "garbled answers; pinging IDs 5-50 one by one")) << result.err;

  result = tool({"scan", "--baud", "1000000", "--ids", "2-3"}, sent);
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_FALSE(contains(result.out, "ID 1")) << result.out;
  EXPECT_FALSE(contains(result.out, "ID 4")) << result.out;
  EXPECT_FALSE(contains(result.out, "ID 50")) << result.out;
  EXPECT_TRUE(contains(result.out, "2 servos found")) << result.out;
  EXPECT_TRUE(contains(result.out, "no problem for arm_core among IDs 2-3")) << result.out;
  for (const std::string & packet : sent) {
    EXPECT_TRUE(packet == "ping 254" || packet == "ping 2" || packet == "ping 3" ||
      packet == "read 2 @2" || packet == "read 3 @2") << packet;
  }
}

// A servo that loses half its packets (seeded, so each run is the same): nothing is reported
// done that the bus does not show done, and no ID is handed out twice without a word.
TEST_F(ServoSetupOnSimulatedBus, OnALossyBusChangesAreReportedOnlyWhenReadBack)
{
  for (const int seed : {1, 2, 3}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    start({"--seed", std::to_string(seed), "--fault", "3:drop=50"});
    Packets sent;
    // ID 3 is taken by the lossy servo.
    ToolResult result = tool({"set-id", "--yes", "2", "3"}, sent);
    const std::string servos = command("servos");
    const bool shared = contains(servos, "#2:id=3") && contains(servos, "#3:id=3");
    EXPECT_NE(result.status, 0) << result.out << result.err;
    EXPECT_FALSE(contains(result.out, "now ID 3")) << result.out;
    if (shared) {
      EXPECT_TRUE(contains(result.err, "two servos share ID 3")) << result.err;
    } else {
      EXPECT_TRUE(contains(result.err, "ID 3 already answers")) << result.err;
    }

    if (shared) {
      ASSERT_EQ(command("set #2 3 2"), "ok");
    }

    // Changes of the lossy servo itself: done exactly when the bus shows them done.
    struct Change
    {
      std::vector<std::string> args;
      const char * before;   // sets the item to what the change must alter
      const char * item;     // reads the item back
      const char * changed;  // its value once changed
    };
    const Change changes[] = {
      {{"set-return-delay", "--yes", "3", "20"}, "set #3 5 250", "get #3 5", "ok 10"},
      {{"factory-reset", "--yes", "3", "--keep-id-and-baud"}, "set #3 5 10", "get #3 5",
        "ok 250"},
      {{"set-baud", "--yes", "3", "57600"}, "set #3 4 3", "get #3 4", "ok 1"},
    };
    for (const Change & change : changes) {
      ASSERT_EQ(command(change.before), "ok");
      result = tool(change.args, sent);
      const bool done = command(change.item) == change.changed;
      EXPECT_EQ(result.status == 0, done) << change.args[0] << "\n" << result.out << result.err;
      if (result.status != 0) {
        EXPECT_EQ(result.err.rfind("servo_setup: ", 0), 0u) << result.err;
      }
    }
  }
}

TEST_F(ServoSetupOnSimulatedBus, AssignTurnsFourFreshServosIntoTheArmsBus)
{
  // Four servos as they come from the box, one of them used before (ID 7 at 57600).
  start({"--fresh", "4", "--unplugged"});
  ASSERT_EQ(command("set #3 3 7"), "ok");
  ASSERT_EQ(command("set #3 4 1"), "ok");
  veltra_test::ChildOptions answered;
  answered.feed_stdin = true;
  // The servos here are at 1000000 and 57600 bps: the other rates' long broadcast windows
  // would find nothing.
  veltra_test::ChildProcess assign(toolArgv({"assign", "--baud", "1000000,57600"}), answered);
  for (int k = 1; k <= 4; ++k) {
    const std::string prompt = "Connect servo " + std::to_string(k) + " of 4";
    ASSERT_TRUE(assign.waitForOutput(prompt)) << assign.out() << assign.err();
    if (k == 2) {
      // Enter before the servo is connected: the tool says so and asks again.
      assign.send("\n");
      ASSERT_TRUE(assign.waitForOutput(prompt, 2)) << assign.out();
      EXPECT_TRUE(contains(assign.out(), "no new servo found"));
    }
    ASSERT_EQ(command("connect #" + std::to_string(k)), "ok");
    assign.send("\n");
  }
  EXPECT_EQ(assign.wait(), 0) << assign.out() << assign.err();
  EXPECT_TRUE(contains(assign.out(), "found ID 7: model 350 (XL-320), firmware 29, 57600 bps"));
  EXPECT_TRUE(contains(assign.out(), "ready for arm_core")) << assign.out();
  EXPECT_EQ(command("servos"), "ok #1:id=1,baud=1000000,connected #2:id=2,baud=1000000,connected "
    "#3:id=3,baud=1000000,connected #4:id=4,baud=1000000,connected");
  // Their return delay is 0: the driver's reads no longer wait 500 us for each status.
  for (int k = 1; k <= 4; ++k) {
    EXPECT_EQ(command("get #" + std::to_string(k) + " 5"), "ok 0") << k;
  }
  // Each servo blinked at the ID it waited at.
  const Packets all = packets();
  for (int k = 1; k <= 4; ++k) {
    const std::string on = "write " + std::to_string(100 + k) + " @25 [7]";
    EXPECT_EQ(std::count(all.begin(), all.end(), on), 3) << on;
  }

  Packets sent;
  EXPECT_EQ(tool({"check"}, sent).status, 0);

  // The driver runs on it: readings of all four servos come in.
  arm_core_test::Probe probe;
  veltra_test::ChildProcess arm({SERVO_BUS_NS_EXECUTABLE, "--ready-file", sim_->readyFile(), "--",
      ARM_CORE_EXECUTABLE}, veltra_test::kStderrInLog);
  EXPECT_TRUE(probe.waitFor(
      [](const auto & joints, const auto & grippers) {
        return joints.size() >= 100 && grippers.size() >= 100;
      }, std::chrono::seconds(60)));
  arm.signal(SIGINT);
  EXPECT_EQ(arm.wait(), 0);
}

TEST_F(ServoSetupOnSimulatedBus, APortHeldByTheDriverIsBusyAndGetsNoByte)
{
  SKIP_UNLESS_SDK_STAND_IN("its exclusive open of the port");
  start();
  veltra_test::ChildProcess arm({SERVO_BUS_NS_EXECUTABLE, "--ready-file", sim_->readyFile(), "--",
      ARM_CORE_EXECUTABLE}, veltra_test::kStderrInLog);
  ASSERT_TRUE(arm.waitForLine(""));
  // The driver switched torque on: from here on its reads are all it sends.
  ASSERT_TRUE(arm_core_test::pollUntil([&] {return packets().size() >= 4;}));
  for (const std::vector<std::string> & args : std::vector<std::vector<std::string>>{
      {"check"}, {"set-id", "--yes", "1", "9"}, {"torque", "2", "off"}})
  {
    Packets sent;
    const ToolResult result = tool(args, sent);
    EXPECT_EQ(result.status, 2) << args[0];
    EXPECT_TRUE(contains(result.err, "busy")) << result.err;
    EXPECT_TRUE(contains(result.err, "servo_setup: cannot use " + sim_->pty())) << result.err;
    for (const std::string & packet : sent) {
      EXPECT_EQ(packet.find("write"), std::string::npos) << packet;
      EXPECT_EQ(packet.rfind("ping", 0), std::string::npos) << packet;
    }
  }
  EXPECT_EQ(command("get 1 3"), "ok 1");
  EXPECT_EQ(command("get 2 24"), "ok 1");
  arm.signal(SIGINT);
  EXPECT_NE(arm.wait(), -1);
}

}  // namespace

int main(int argc, char ** argv)
{
  testing::InitGoogleTest(&argc, argv);
  // A tool that exits before reading its input must not take the test down with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  arm_core_test::isolateDds();
  rclcpp::init(argc, argv);
  const int result = RUN_ALL_TESTS();
  rclcpp::shutdown();
  return result;
}
