// servo_setup's pure parts: the command line, the XL-320 facts, and what it concludes
// from what answered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "veltra_ros2/servo_setup/bus_report.hpp"
#include "veltra_ros2/servo_setup/command_line.hpp"
#include "veltra_ros2/servo_setup/xl320.hpp"

using servo_setup::Command;
using servo_setup::Verb;

namespace
{

// For arguments that must be accepted. A refusal is recorded as a test failure with its message,
// and a default Command is returned so that the caller's checks can go on without reading an empty
// optional.
Command parsed(const std::vector<std::string> & args)
{
  const servo_setup::ParseResult result = servo_setup::parseCommandLine(args);
  EXPECT_TRUE(result.command) << result.error;
  return result.command.value_or(Command{});
}

// Looks for the text anywhere in any line, so the tests depend neither on the order of the
// problems nor on their full wording.
bool mentions(const std::vector<std::string> & lines, const std::string & text)
{
  for (const std::string & line : lines) {
    if (line.find(text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

TEST(ServoSetupCommandLine, ReadsSubcommandsWithOptionsAnywhere)
{
  Command c = parsed({"set-id", "--port", "/dev/ttyACM0", "1", "7", "--yes"});
  EXPECT_EQ(c.verb, Verb::kSetId);
  EXPECT_EQ(c.port, "/dev/ttyACM0");
  EXPECT_TRUE(c.yes);
  EXPECT_EQ(c.id, 1);
  EXPECT_EQ(c.new_id, 7);
  EXPECT_EQ(c.rate, 1000000);

  // rate is the speed used to talk to the servo and new_rate the one to store in it, so both
  // appear in one command. ID 0 is a valid servo ID, not a missing one.
  c = parsed({"--baud=57600", "set-baud", "0", "1000000"});
  EXPECT_EQ(c.rate, 57600);
  EXPECT_EQ(c.id, 0);
  EXPECT_EQ(c.new_rate, 1000000);
  EXPECT_FALSE(c.yes);
  EXPECT_EQ(c.port, "/dev/ttyUSB0");

  // A plain scan tries all rates and IDs 0 to 252; naming a rate limits it to that one.
  c = parsed({"scan"});
  EXPECT_TRUE(c.all_rates);
  EXPECT_EQ(c.first_id, 0);
  EXPECT_EQ(c.last_id, 252);
  c = parsed({"scan", "--baud", "115200", "--ids", "3-9"});
  EXPECT_FALSE(c.all_rates);
  EXPECT_EQ(c.rate, 115200);
  EXPECT_EQ(c.first_id, 3);
  EXPECT_EQ(c.last_id, 9);
  EXPECT_EQ(parsed({"scan", "--ids", "252"}).first_id, 252);
  EXPECT_TRUE(parsed({"assign"}).search_rates.empty());
  // Repeated rates are dropped and the order of first mention is kept, so three entries become
  // two.
  EXPECT_EQ(parsed({"assign", "--baud", "57600,1000000,57600"}).search_rates,
    (std::vector<int>{57600, 1000000}));

  // 508 us is accepted while 510 is refused in the next test: the register counts steps of 2 us,
  // and 508 is step 254.
  EXPECT_EQ(parsed({"set-return-delay", "4", "508"}).return_delay_us, 508);
  EXPECT_TRUE(parsed({"led", "2", "on"}).on);
  EXPECT_FALSE(parsed({"torque", "2", "off"}).on);
  // The option byte of the factory reset instruction: 0xFF resets everything, 0x01 keeps the ID,
  // 0x02 keeps ID and baud rate. The flag may stand before or after the ID.
  EXPECT_EQ(parsed({"factory-reset", "5"}).reset_option, 0xFF);
  EXPECT_EQ(parsed({"factory-reset", "5", "--keep-id"}).reset_option, 0x01);
  EXPECT_EQ(parsed({"factory-reset", "--keep-id-and-baud", "5"}).reset_option, 0x02);
  // Help wins over the subcommand, even though check was named first.
  EXPECT_EQ(parsed({"check", "--help"}).verb, Verb::kHelp);
  EXPECT_EQ(parsed({"-h"}).verb, Verb::kHelp);
}

TEST(ServoSetupCommandLine, RefusesBadInputWithOneLine)
{
  struct Case
  {
    std::vector<std::string> args;
    const char * reason;
  };
  // Each reason is only a part of the message. Some refusals are easy to break: "-1" counts as an
  // option because of its dash, "0x01" is not read as hexadecimal, a trailing comma leaves an
  // empty entry that is not a number, and setting the ID a servo already has is an error.
  const Case cases[] = {
    {{}, "no command"},
    {{"frobnicate"}, "unknown command 'frobnicate'"},
    {{"ping", "253"}, "out of range 0-252"},
    {{"ping", "-1"}, "unknown option '-1'"},
    {{"ping", "abc"}, "not a number"},
    {{"ping", "0x01"}, "not a number"},
    {{"ping", ""}, "not a number"},
    {{"ping"}, "takes 1 argument, not 0"},
    {{"ping", "1", "2"}, "takes 1 argument, not 2"},
    {{"set-id", "3", "3"}, "already has ID 3"},
    {{"set-id", "3", "999"}, "out of range"},
    {{"set-baud", "1", "38400"}, "not an XL-320 rate"},
    {{"set-baud", "1", "fast"}, "not a number"},
    {{"ping", "--baud", "2000000", "1"}, "not an XL-320 rate"},
    {{"ping", "1", "--baud"}, "--baud needs a value"},
    {{"scan", "--baud", "any"}, "not a number"},
    {{"scan", "--ids", "9-3"}, "above"},
    {{"scan", "--ids", "1-300"}, "out of range"},
    {{"ping", "1", "--ids", "1-4"}, "for scan only"},
    {{"check", "--baud", "57600"}, "does not apply"},
    {{"assign", "--baud", "1000000,38400"}, "not an XL-320 rate"},
    {{"assign", "--baud", "1000000,"}, "not a number"},
    {{"set-return-delay", "1", "7"}, "even number"},
    {{"set-return-delay", "1", "510"}, "even number"},
    {{"led", "1", "blue"}, "expected on or off"},
    {{"factory-reset", "1", "--keep-id", "--keep-id-and-baud"}, "only one"},
    {{"reboot", "1", "--keep-id"}, "factory-reset only"},
    {{"ping", "1", "--port"}, "needs a value"},
    {{"ping", "1", "--yes=no"}, "takes no value"},
  };
  for (const Case & c : cases) {
    const servo_setup::ParseResult result = servo_setup::parseCommandLine(c.args);
    std::string joined;
    for (const std::string & a : c.args) {
      joined += a + " ";
    }
    // A refusal means no command at all, so a caller cannot act on a half-read one, and the
    // message has to fit on one line.
    EXPECT_FALSE(result.command) << joined;
    EXPECT_NE(result.error.find(c.reason), std::string::npos) << joined << ": " << result.error;
    EXPECT_EQ(result.error.find('\n'), std::string::npos) << joined;
  }
}

TEST(ServoSetupXl320, RatesCodesAndErrorBitsInWords)
{
  // Each supported rate must survive the way to its register code and back.
  for (int rate : servo_setup::xl320Rates()) {
    ASSERT_TRUE(servo_setup::rateCode(rate));
    EXPECT_EQ(servo_setup::codeRate(*servo_setup::rateCode(rate)), rate);
  }
  // The list has to begin with the rate the driver uses.
  EXPECT_EQ(servo_setup::xl320Rates().front(), servo_setup::kDriverRate);
  EXPECT_EQ(servo_setup::rateCode(1000000), 3);
  EXPECT_EQ(servo_setup::rateCode(9600), 0);
  EXPECT_FALSE(servo_setup::rateCode(38400));
  EXPECT_FALSE(servo_setup::codeRate(4));

  EXPECT_EQ(servo_setup::hardwareErrorText(0), "none");
  // Each bit has its own name, listed from the lowest: 0x05 is bits 0 and 2. A bit without a name
  // is still reported by number, as with bit 4 in 0x12.
  EXPECT_EQ(servo_setup::hardwareErrorText(0x05), "overload, input voltage out of range");
  EXPECT_EQ(servo_setup::hardwareErrorText(0x12), "overheating, unknown bit 4");
  EXPECT_EQ(servo_setup::statusErrorText(0), "");
  // The top bit is the hardware alert and the lower seven are an error number, so 0x87 is error 7
  // plus an alert.
  EXPECT_EQ(servo_setup::statusErrorText(0x87), "access error, hardware alert");
  EXPECT_EQ(servo_setup::statusErrorText(0x80), "hardware alert");
  EXPECT_EQ(servo_setup::commResultText(servo_setup::kCommRxTimeout), "no answer");
  EXPECT_EQ(servo_setup::ledText(7), "white");
}

TEST(ServoSetupReport, ScanSaysWhetherTheBusIsReadyAndWhatToDo)
{
  using servo_setup::FoundServo;
  using servo_setup::GarbledId;
  // IDs 1 to 4 with model 350 at 1000000 bps make the bus ready. ID 9 at another rate is there to
  // show that further servos are not a problem.
  const std::vector<FoundServo> ready = {
    {1, 1000000, 350, 29}, {2, 1000000, 350, 29}, {3, 1000000, 350, 29}, {4, 1000000, 350, 29},
    {9, 57600, 350, 29}};
  EXPECT_TRUE(servo_setup::scanProblems(ready, {}, true).empty());

  std::vector<FoundServo> off = ready;
  // Index 1 is ID 2 and index 2 is ID 3; the erase removes ID 4. That makes one problem for each
  // of the three, and none for ID 9.
  off[1].rate = 57600;
  off[2].model = 1030;
  off.erase(off.begin() + 3);
  std::vector<std::string> problems = servo_setup::scanProblems(off, {}, true);
  EXPECT_EQ(problems.size(), 3u);
  EXPECT_TRUE(mentions(problems, "ID 2 answers at 57600 bps"));
  // The suggested command has to speak at 57600, because that is where the servo still listens.
  EXPECT_TRUE(mentions(problems, "servo_setup --baud 57600 set-baud 2 1000000"));
  EXPECT_TRUE(mentions(problems, "ID 3 is model 1030"));
  EXPECT_TRUE(mentions(problems, "no servo with ID 4"));

  // A garbled answer proves that something is there, so ID 1 is reported as shared and not also as
  // missing.
  problems = servo_setup::scanProblems({}, {GarbledId{1, 1000000}}, true);
  EXPECT_TRUE(mentions(problems, "several servos answer as ID 1"));
  EXPECT_FALSE(mentions(problems, "no servo with ID 1"));
  EXPECT_TRUE(mentions(problems, "no servo with ID 2"));

  // A scan of some IDs speaks of those alone.
  problems = servo_setup::scanProblems({ready[1], ready[2]}, {}, true, 2, 3);
  // The streamed problems[0] is evaluated only when the check fails, which means the list has an
  // element.
  EXPECT_TRUE(problems.empty()) << problems[0];
  problems = servo_setup::scanProblems({ready[1]}, {}, true, 2, 3);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_TRUE(mentions(problems, "no servo with ID 3"));

  // The flag says whether the driver's rate was scanned at all. If not, that is the one problem
  // named, even with four good servos in the list.
  problems = servo_setup::scanProblems(ready, {}, false);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_TRUE(mentions(problems, "not scanned at 1000000 bps"));
}

TEST(ServoSetupReport, DriverCheckNamesEachProblemOfAServo)
{
  using servo_setup::DriverServoState;
  struct Case
  {
    DriverServoState state;
    std::vector<const char *> expected;
  };
  // The fields are ID, communication result, model, hardware error, status return level and return
  // delay in register units; nullopt marks a value that could not be read. An unread hardware
  // error is itself a problem, as the row with model 1030 shows.
  const Case cases[] = {
    {{1, 0, 350, 0, 2, 0}, {}},
    {{2, servo_setup::kCommRxTimeout, 0, std::nullopt, std::nullopt, std::nullopt},
      {"ID 2: no answer at 1000000 bps"}},
    {{2, servo_setup::kCommRxCorrupt, 0, std::nullopt, std::nullopt, std::nullopt},
      {"several servos may share this ID"}},
    {{3, 0, 350, 1, 2, 0}, {"ID 3: hardware error: overload", "servo_setup reboot 3"}},
    {{4, 0, 350, 0, 1, 0}, {"status return level 1", "arm_core needs 2"}},
    {{4, 0, 1030, std::nullopt, 2, 0}, {"model 1030", "hardware error status could not be read"}},
    // A return delay works, at a cost: a note, not a problem.
    {{1, 0, 350, 0, 2, 250}, {}},
  };
  for (const Case & c : cases) {
    const std::vector<std::string> problems = servo_setup::driverProblems(c.state);
    // The expected texts need not be complete, but a state without any must yield no problem, and
    // one with some must yield at least one.
    EXPECT_EQ(problems.empty(), c.expected.empty()) << int(c.state.id);
    for (const char * text : c.expected) {
      EXPECT_TRUE(mentions(problems, text)) << text;
    }
  }
  // Register value 250 in steps of 2 us is the 500 us of the note.
  const std::vector<std::string> notes = servo_setup::driverNotes({1, 0, 350, 0, 2, 250});
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(mentions(notes, "ID 1: note: return delay 500 us")) << notes[0];
  EXPECT_TRUE(mentions(notes, "servo_setup set-return-delay 1 0")) << notes[0];
  EXPECT_TRUE(servo_setup::driverNotes({1, 0, 350, 0, 2, 0}).empty());
  // A delay that could not be read gives no note, just like a delay of 0.
  EXPECT_TRUE(servo_setup::driverNotes({1, 0, 350, 0, 2, std::nullopt}).empty());
}
