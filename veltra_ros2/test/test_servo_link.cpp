// ServoLink against a scripted SDK: messages, order of checks, what reaches the SDK.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "servo_link_fake_sdk.hpp"
#include "veltra_ros2/ServoLink.hpp"

namespace fake = servo_link_fake_sdk;

namespace
{

// Communication results for scripted answers that fail. In an answer the first field is such a
// result, or 0 for success, the second is the error byte of the servo, and the third is the value
// it returns.
constexpr int kRxTimeout = -3001;
constexpr int kTxFail = -1001;

// The scripted SDK keeps one global state: the ports created, the transfers made and the answers
// to give. Each test therefore starts and ends with a reset, or records and scripted failures
// would leak into the next one.
class ServoLinkTest : public ::testing::Test
{
protected:
  void SetUp() override {fake::reset();}
  void TearDown() override {fake::reset();}

  // Runs `action` and returns what it printed on standard output.
  template<typename Action>
  std::string output(Action action)
  {
    ::testing::internal::CaptureStdout();
    // GoogleTest allows one capture of standard output at a time, so an action must not call
    // output() itself.
    action();
    return ::testing::internal::GetCapturedStdout();
  }

  // Gives the link both of its handlers but leaves the port closed. After a reset, the port made
  // here is fake::state().ports[0].
  void configure(ServoLink & link)
  {
    link.setDeviceName("/dev/ttyUSB0");
    link.setProtocolVersion(2.0f);
  }

  // Returns the live record, not a copy: clearing it makes the next size check count only later
  // transfers.
  std::vector<fake::Transfer> & transfers() {return fake::state().transfers;}
};

TEST_F(ServoLinkTest, ConstructionAndSetupTouchNothingAndPrintNothing)
{
  // The link lives inside the lambda, so it is already destroyed when the checks below run. The
  // port record outlives the handler, which is how the deletion can be seen.
  const std::string printed = output([&] {
        ServoLink link;
        link.setDeviceName("/dev/ttyUSB0");
        link.setProtocolVersion(2.0f);
      });
  EXPECT_EQ(printed, "");
  ASSERT_EQ(fake::state().ports.size(), 1u);
  const fake::PortRecord & port = fake::state().ports[0];
  EXPECT_EQ(port.name, "/dev/ttyUSB0");
  EXPECT_EQ(port.open_calls, 0);
  // The owner closes the port; destruction does not, but frees the handler it owns.
  EXPECT_EQ(port.close_calls, 0);
  EXPECT_TRUE(port.deleted);
  EXPECT_TRUE(transfers().empty());
}

TEST_F(ServoLinkTest, WithoutPortHandlerEveryOperationFailsWithItsLine)
{
  ServoLink link;
  // Starts as true so that the false checked below has to come from openPort().
  bool result = true;
  EXPECT_EQ(output([&] {result = link.openPort();}),
    "[ERROR](ServoLink::openPort) m_pPortHandler is null!\n");
  EXPECT_FALSE(result);
  EXPECT_EQ(output([&] {link.closePort();}),
    "[ERROR](ServoLink::closePort) m_pPortHandler is null!\n");
  EXPECT_EQ(output([&] {result = link.setBaudRate(1000000);}),
    "[ERROR](ServoLink::setBaudRate) m_pPortHandler is null!\n");
  EXPECT_FALSE(result);

  // The bus operations do not touch a missing handler, and say nothing.
  std::vector<uint16_t> values;
  std::vector<uint16_t> goals = {1, 2, 3, 4};
  link.setProtocolVersion(2.0f);
  EXPECT_EQ(output([&] {
      EXPECT_FALSE(link.enableTorque(true));
      EXPECT_FALSE(link.sendTargetJointPosition(goals));
      EXPECT_FALSE(link.readCurrentJointPosition(values));
      EXPECT_FALSE(link.readCurrentJointTorque(values));
    }), "");
  EXPECT_TRUE(values.empty());
  EXPECT_TRUE(transfers().empty());
}

// The opposite half of the setup is left out here: there is a port handler, but no protocol
// version was chosen. A refused read must leave the caller's vector as it was, so the 7 has to
// survive.
TEST_F(ServoLinkTest, WithoutPacketHandlerBusOperationsFailQuietly)
{
  ServoLink link;
  link.setDeviceName("/dev/ttyUSB0");
  std::vector<uint16_t> values = {7};
  std::vector<uint16_t> goals = {1, 2, 3, 4};
  EXPECT_EQ(output([&] {
      EXPECT_FALSE(link.enableTorque(false));
      EXPECT_FALSE(link.sendTargetJointPosition(goals));
      EXPECT_FALSE(link.readCurrentJointPosition(values));
    }), "");
  EXPECT_EQ(values, std::vector<uint16_t>({7}));
}

// Asking for the state the port is already in is not an error. A second openPort() warns and still
// returns true, a second closePort() only warns, and neither reaches the handler, which the call
// counts of 1 prove.
TEST_F(ServoLinkTest, OpenAndCloseFollowThePortState)
{
  ServoLink link;
  configure(link);
  fake::PortRecord & port = fake::state().ports[0];

  EXPECT_EQ(output([&] {link.closePort();}),
    "[WARNING](ServoLink::closePort) port is already closed!\n");
  EXPECT_EQ(port.close_calls, 0);

  bool result = false;
  EXPECT_EQ(output([&] {result = link.openPort();}),
    "[INFO](ServoLink::openPort) Succeeded to open the port!\n");
  EXPECT_TRUE(result);
  EXPECT_EQ(output([&] {result = link.openPort();}),
    "[WARNING](ServoLink::openPort) port is already opened!\n");
  EXPECT_TRUE(result);
  EXPECT_EQ(port.open_calls, 1);

  EXPECT_EQ(output([&] {link.closePort();}),
    "[INFO](ServoLink::closePort) Succeeded to close the port!\n");
  EXPECT_EQ(port.close_calls, 1);
  EXPECT_EQ(output([&] {link.closePort();}),
    "[WARNING](ServoLink::closePort) port is already closed!\n");
  EXPECT_EQ(port.close_calls, 1);

  // Closed is not final: the same handler opens again.
  EXPECT_TRUE(link.openPort());
  EXPECT_EQ(port.open_calls, 2);
}

TEST_F(ServoLinkTest, FailedOpenLeavesThePortClosed)
{
  ServoLink link;
  configure(link);
  // Makes the handler refuse to open. The link must then go on treating the port as closed, so
  // closePort() warns and close_calls stays 0.
  fake::state().open_result = false;
  bool result = true;
  EXPECT_EQ(output([&] {result = link.openPort();}),
    "[ERROR](ServoLink::openPort) Failed to open the port!\n");
  EXPECT_FALSE(result);
  EXPECT_EQ(output([&] {link.closePort();}),
    "[WARNING](ServoLink::closePort) port is already closed!\n");
  EXPECT_EQ(fake::state().ports[0].close_calls, 0);
  // Not "already opened": the next attempt calls the handler again.
  fake::state().open_result = true;
  EXPECT_TRUE(link.openPort());
  EXPECT_EQ(fake::state().ports[0].open_calls, 2);
}

// The baud rate does not wait for openPort(), and ServoLink does not judge it: 123 is handed over
// unchanged, and the result is whatever the handler answers.
TEST_F(ServoLinkTest, BaudRateGoesToTheHandlerOpenOrNot)
{
  ServoLink link;
  configure(link);
  bool result = false;
  EXPECT_EQ(output([&] {result = link.setBaudRate(1000000);}),
    "[INFO](ServoLink::setBaudRate) Succeeded to change the baudrate!\n");
  EXPECT_TRUE(result);
  fake::state().baud_result = false;
  EXPECT_EQ(output([&] {result = link.setBaudRate(123);}),
    "[ERROR](ServoLink::setBaudRate) Failed to change the baudrate!\n");
  EXPECT_FALSE(result);
  EXPECT_EQ(fake::state().ports[0].baud_calls, std::vector<int>({1000000, 123}));
  EXPECT_EQ(fake::state().ports[0].open_calls, 0);
}

TEST_F(ServoLinkTest, SecondDeviceNameReplacesTheHandler)
{
  ServoLink link;
  link.setDeviceName("/dev/ttyUSB0");
  link.setDeviceName("/dev/ttyUSB1");
  // Port records stay in order of creation, so index 0 is the replaced handler and index 1 the one
  // in use.
  ASSERT_EQ(fake::state().ports.size(), 2u);
  EXPECT_TRUE(fake::state().ports[0].deleted);
  EXPECT_FALSE(fake::state().ports[1].deleted);
  EXPECT_EQ(fake::state().ports[1].name, "/dev/ttyUSB1");
  link.setProtocolVersion(2.0f);
  EXPECT_TRUE(link.openPort());
  EXPECT_EQ(fake::state().ports[1].open_calls, 1);
  std::vector<uint16_t> values;
  // The result is of no interest here, only which port the transfers carry.
  link.readCurrentJointPosition(values);
  for (const fake::Transfer & t : transfers()) {
    EXPECT_EQ(fake::portIndex(static_cast<const dynamixel::PortHandler *>(t.port)), 1);
  }
}

TEST_F(ServoLinkTest, HandlerReplacedWhileOpenIsOpenedOnTheNextOpenPort)
{
  ServoLink link;
  configure(link);
  // The port has to be open before the name changes; otherwise the test could not tell a cleared
  // open state from one that was never set.
  ASSERT_TRUE(link.openPort());
  link.setDeviceName("/dev/ttyUSB1");
  // The open port went with the old handler; claiming "already opened" would be false.
  bool result = false;
  EXPECT_EQ(output([&] {result = link.openPort();}),
    "[INFO](ServoLink::openPort) Succeeded to open the port!\n");
  EXPECT_TRUE(result);
  EXPECT_EQ(fake::state().ports[1].open_calls, 1);
  EXPECT_EQ(output([&] {link.closePort();}),
    "[INFO](ServoLink::closePort) Succeeded to close the port!\n");
  EXPECT_EQ(fake::state().ports[1].close_calls, 1);
}

TEST_F(ServoLinkTest, LatestProtocolVersionIsUsed)
{
  ServoLink link;
  link.setDeviceName("/dev/ttyUSB0");
  link.setProtocolVersion(1.0f);
  link.setProtocolVersion(2.0f);
  EXPECT_TRUE(link.enableTorque(true));
  // One torque write for each of the four servos. Had the first version stuck, they would carry
  // 1.0.
  ASSERT_EQ(transfers().size(), 4u);
  for (const fake::Transfer & t : transfers()) {
    EXPECT_EQ(t.protocol, 2.0f);
  }
}

TEST_F(ServoLinkTest, GoalListOfWrongSizeIsRefusedWithItsLine)
{
  ServoLink link;
  configure(link);
  // Empty, one short and one too many. The size is checked before anything is sent, so a wrong
  // list moves no servo, not even those it has a value for.
  for (size_t size : {0u, 3u, 5u}) {
    std::vector<uint16_t> goals(size, 512);
    bool result = true;
    EXPECT_EQ(output([&] {result = link.sendTargetJointPosition(goals);}),
      "[ERROR] (ServoLink::sendTargetJointPosition): Size of command vector is not correct: " +
      std::to_string(size) + " instead of 4!\n");
    EXPECT_FALSE(result);
    EXPECT_EQ(goals.size(), size);
  }
  EXPECT_TRUE(transfers().empty());
}

TEST_F(ServoLinkTest, WritesGoIdByIdToTheirAddresses)
{
  ServoLink link;
  configure(link);
  // The operation serves twice: it is the SDK call expected in the record, and it selects which
  // ServoLink method the loop calls.
  struct Case
  {
    const char * what;
    std::string operation;
    uint16_t address;
    std::vector<uint16_t> values;  // per ID 1..4
  };
  // The goals must arrive as given. 65533 comes through unchanged, so ServoLink itself neither
  // clamps nor refuses a value; only the length of the list is checked.
  const Case cases[] = {
    {"torque on", "write1ByteTxRx", 24, {1, 1, 1, 1}},
    {"torque off", "write1ByteTxRx", 24, {0, 0, 0, 0}},
    {"goals", "write2ByteTxRx", 30, {11, 1193, 65533, 0}},
  };
  for (const Case & c : cases) {
    // The link and the fake state are shared by all the cases, so without this the count of 4
    // would fail from the second case on.
    transfers().clear();
    std::vector<uint16_t> goals = c.values;
    bool result = false;
    const std::string printed = output([&] {
          // For the torque rows the flag comes from the expected value: 1 switches on, 0 switches
          // off.
          result = c.operation == "write2ByteTxRx" ? link.sendTargetJointPosition(goals) :
          link.enableTorque(c.values[0] == 1);
        });
    EXPECT_EQ(printed, "") << c.what;
    EXPECT_TRUE(result) << c.what;
    ASSERT_EQ(transfers().size(), 4u) << c.what;
    for (size_t i = 0; i < 4; ++i) {
      const fake::Transfer & t = transfers()[i];
      EXPECT_EQ(t.operation, c.operation) << c.what;
      EXPECT_EQ(t.id, i + 1) << c.what;
      EXPECT_EQ(t.address, c.address) << c.what;
      EXPECT_EQ(t.value, c.values[i]) << c.what;
      // The error byte passed to the SDK must be 0 on entry for each servo, so that an earlier
      // servo's error cannot be taken for this one's.
      EXPECT_EQ(t.error_on_entry, 0) << c.what;
      EXPECT_EQ(fake::portIndex(static_cast<const dynamixel::PortHandler *>(t.port)), 0);
    }
  }
}

TEST_F(ServoLinkTest, ReadsAppendOnlySuccessfulValuesInIdOrder)
{
  // One scripted bus and its outcome. IDs missing from answers reply normally with 100 times their
  // ID, as the first row shows; before and after are the caller's vector around the call.
  struct Case
  {
    const char * what;
    std::map<uint8_t, fake::Answer> answers;
    std::vector<uint16_t> before;
    bool result;
    std::vector<uint16_t> after;
  };
  // A value counts only if the transfer succeeded and the error byte is 0, so the 333 sent with
  // error 0x80 is dropped. Nothing marks the gap: with ID 2 silent the list is 100, 300, 400, and
  // after a false return an index no longer tells the ID.
  const Case cases[] = {
    {"all answer", {}, {}, true, {100, 200, 300, 400}},
    {"ID 2 silent", {{2, {kRxTimeout, 0, 0}}}, {}, false, {100, 300, 400}},
    {"ID 3 alert", {{3, {0, 0x80, 333}}}, {}, false, {100, 200, 400}},
    {"ID 1 access error", {{1, {0, 0x07, 5}}}, {}, false, {200, 300, 400}},
    {"appends after existing values", {}, {7, 8}, true, {7, 8, 100, 200, 300, 400}},
    {"none answer", {{1, {kTxFail, 0, 0}}, {2, {kTxFail, 0, 0}}, {3, {kTxFail, 0, 0}},
      {4, {kTxFail, 0, 0}}}, {9}, false, {9}},
  };
  // Position and torque reads follow the same rules and differ only in the address, 37 or 41, so
  // both run through the same table.
  for (bool torque : {false, true}) {
    for (const Case & c : cases) {
      // The link of the previous pass is gone by now, so the reset happens with no link alive, and
      // the new one finds no earlier transfers.
      fake::reset();
      ServoLink link;
      configure(link);
      fake::state().answers = c.answers;
      std::vector<uint16_t> values = c.before;
      // Starts as the opposite of the expected result, so that only the call can make it right.
      bool result = !c.result;
      const std::string printed = output([&] {
            result = torque ? link.readCurrentJointTorque(values) : link.readCurrentJointPosition(values);
          });
      EXPECT_EQ(printed, "") << c.what;
      EXPECT_EQ(result, c.result) << c.what;
      EXPECT_EQ(values, c.after) << c.what;
      // Every servo is asked, whatever the others answered, with fresh outputs.
      ASSERT_EQ(transfers().size(), 4u) << c.what;
      for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(transfers()[i].operation, "read2ByteTxRx");
        EXPECT_EQ(transfers()[i].id, i + 1);
        EXPECT_EQ(transfers()[i].address, torque ? 41 : 37);
        EXPECT_EQ(transfers()[i].value, 0);
        EXPECT_EQ(transfers()[i].error_on_entry, 0);
      }
    }
  }
}

TEST_F(ServoLinkTest, WriteFailureOfOneServoStillWritesTheOthers)
{
  ServoLink link;
  configure(link);
  // Two kinds of failure: ID 1 does not answer at all, while ID 3 answers with an error byte.
  // Either one makes the whole operation return false, but ID 4 must still get its write.
  fake::state().answers = {{1, {kRxTimeout, 0, 0}}, {3, {0, 0x04, 0}}};
  std::vector<uint16_t> goals = {1, 2, 3, 4};
  EXPECT_FALSE(link.sendTargetJointPosition(goals));
  ASSERT_EQ(transfers().size(), 4u);
  EXPECT_EQ(transfers()[3].id, 4);
  EXPECT_FALSE(link.enableTorque(true));
  // The record was not cleared, so these are the four goal writes plus four torque writes.
  EXPECT_EQ(transfers().size(), 8u);
}

}  // namespace
