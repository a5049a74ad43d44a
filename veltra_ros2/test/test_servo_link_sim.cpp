// ServoLink through the real SDK against the simulated bus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "sdk_stand_in.hpp"
#include "servo_bus_sim/sim_process.hpp"
#include "veltra_ros2/ServoLink.hpp"

namespace
{

// Each test gets its own simulator process, which ServoLink reaches through a pseudo-terminal as
// if it were the serial device. The simulator's command channel is the second way in: tests use it
// to set registers, inject faults and check what the servos really hold.
class ServoLinkOnSimulatedBus : public ::testing::Test
{
protected:
  void SetUp() override
  {
    sim_ = std::make_unique<servo_bus_sim::SimProcess>(SERVO_BUS_SIM_EXE,
        std::vector<std::string>{"--return-delay", "0"});
    // A failed assertion here skips the test body, but TearDown() still runs; closePort() then
    // only prints that there is no handler.
    ASSERT_TRUE(sim_->ready());
    ::testing::internal::CaptureStdout();
    link_.setDeviceName(sim_->pty());
    link_.setProtocolVersion(2.0f);
    ASSERT_TRUE(link_.openPort());
    ASSERT_TRUE(link_.setBaudRate(1000000));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
      "[INFO](ServoLink::openPort) Succeeded to open the port!\n"
      "[INFO](ServoLink::setBaudRate) Succeeded to change the baudrate!\n");
  }

  void TearDown() override
  {
    // The port is closed while the simulator still holds the other end of the terminal.
    link_.closePort();
    sim_.reset();
  }

  // Returns the whole reply, not just the number: a register holding 1 gives "ok 1".
  std::string get(int id, int address) const
  {
    return sim_->command("get " + std::to_string(id) + " " + std::to_string(address));
  }

  std::unique_ptr<servo_bus_sim::SimProcess> sim_;
  ServoLink link_;
};

TEST_F(ServoLinkOnSimulatedBus, TorqueGoalsAndReadBack)
{
  ASSERT_TRUE(link_.enableTorque(true));
  for (int id = 1; id <= 4; ++id) {
    EXPECT_EQ(get(id, 24), "ok 1");
  }
  std::vector<uint16_t> goals = {100, 400, 700, 1000};
  ASSERT_TRUE(link_.sendTargetJointPosition(goals));
  for (int id = 1; id <= 4; ++id) {
    EXPECT_EQ(get(id, 30), "ok " + std::to_string(goals[id - 1]));
  }
  // The servos travel at bounded speed; read until they arrived (each reading complete).
  std::vector<uint16_t> positions;
  // The vector starts empty, so at least one read happens. Reads append, hence the clear in each
  // pass; without it the size would be 8 the second time. The attempt limit turns a servo that
  // never arrives into a failure instead of an endless loop.
  for (int attempt = 0; attempt < 100000 && positions != goals; ++attempt) {
    positions.clear();
    ASSERT_TRUE(link_.readCurrentJointPosition(positions));
    ASSERT_EQ(positions.size(), 4u);
  }
  EXPECT_EQ(positions, goals);

  ASSERT_EQ(sim_->command("set 2 41 1300"), "ok");
  std::vector<uint16_t> loads = {5};
  ASSERT_TRUE(link_.readCurrentJointTorque(loads));
  // The 5 was there before the call. The four loads follow in ID order and unscaled, so the 1300
  // set on servo 2 is the third element.
  EXPECT_EQ(loads, std::vector<uint16_t>({5, 0, 1300, 0, 0}));

  ASSERT_TRUE(link_.enableTorque(false));
  for (int id = 1; id <= 4; ++id) {
    EXPECT_EQ(get(id, 24), "ok 0");
  }

  // The bus saw the four writes of each operation in ID order.
  std::vector<std::string> goal_writes;
  for (const std::string & line : sim_->logLines()) {
    // Filtering on address 30 leaves out the torque writes, which go to address 24.
    if (line.find("\"instruction\":\"write\"") != std::string::npos &&
      line.find("\"address\":30") != std::string::npos)
    {
      // Seven characters hold the key, a one-digit ID and the comma, which is enough for IDs 1 to
      // 4.
      goal_writes.push_back(line.substr(line.find("\"id\":"), 7));
    }
  }
  EXPECT_EQ(goal_writes, std::vector<std::string>({"\"id\":1,", "\"id\":2,", "\"id\":3,", "\"id\":4,"}));
}

TEST_F(ServoLinkOnSimulatedBus, FaultyServosAreLeftOutAndTheRestStillServed)
{
  SKIP_UNLESS_SDK_STAND_IN("its quick answer for a faulty servo, within the test's time");
  // Four different positions, so that the values left in a short list show which servo is missing.
  ASSERT_EQ(sim_->command("set 1 37 11"), "ok");
  ASSERT_EQ(sim_->command("set 2 37 22"), "ok");
  ASSERT_EQ(sim_->command("set 3 37 33"), "ok");
  ASSERT_EQ(sim_->command("set 4 37 44"), "ok");
  struct Case
  {
    const char * fault;
    std::vector<uint16_t> values;
  };
  // A fault that costs the answer removes that servo's value and makes the read fail. Noise does
  // not: all four values must still come through, and the expected result follows from the list
  // having four entries.
  const Case cases[] = {
    {"fault 2 silent", {11, 33, 44}},
    {"fault 3 alarm", {11, 22, 44}},
    {"fault 1 crc", {22, 33, 44}},
    {"fault 4 wrong-length", {11, 22, 33}},
    {"fault 2 noise", {11, 22, 33, 44}},
  };
  for (const Case & c : cases) {
    ASSERT_EQ(sim_->command(c.fault), "ok");
    std::vector<uint16_t> values;
    ::testing::internal::CaptureStdout();
    const bool result = link_.readCurrentJointPosition(values);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << c.fault;
    EXPECT_EQ(result, c.values.size() == 4) << c.fault;
    EXPECT_EQ(values, c.values) << c.fault;
    // Faults last until cleared. The read after it must be complete again, so one bad exchange
    // leaves no lasting failure in the link.
    ASSERT_EQ(sim_->command("clear"), "ok");
    values.clear();
    EXPECT_TRUE(link_.readCurrentJointPosition(values)) << "after " << c.fault;
  }

  // A refused goal fails the write, but the other servos still get theirs.
  ASSERT_TRUE(link_.enableTorque(true));
  // 1024 is one above the XL-320's highest goal position, 1023. Servo 2 refuses it and keeps the
  // 512 it had, while servos 1 and 4 take their new goals.
  std::vector<uint16_t> goals = {300, 1024, 301, 302};
  EXPECT_FALSE(link_.sendTargetJointPosition(goals));
  EXPECT_EQ(get(1, 30), "ok 300");
  EXPECT_EQ(get(2, 30), "ok 512");
  EXPECT_EQ(get(4, 30), "ok 302");
}

TEST_F(ServoLinkOnSimulatedBus, UnplugMidRunFailsEverythingWithoutHanging)
{
  SKIP_UNLESS_SDK_STAND_IN("its failure of every transfer once the device is gone");
  std::vector<uint16_t> values;
  ASSERT_TRUE(link_.readCurrentJointPosition(values));
  ASSERT_EQ(sim_->command("unplug"), "ok");
  std::vector<uint16_t> goals = {1, 2, 3, 4};
  // Several rounds, so that a failed call is also shown not to change how the later ones behave.
  for (int round = 0; round < 3; ++round) {
    values.clear();
    EXPECT_FALSE(link_.readCurrentJointPosition(values));
    EXPECT_TRUE(values.empty());
    EXPECT_FALSE(link_.readCurrentJointTorque(values));
    EXPECT_FALSE(link_.sendTargetJointPosition(goals));
    EXPECT_FALSE(link_.enableTorque(false));
  }
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(link_.setBaudRate(1000000));
  // The link still counts the port as open although the device is gone, so closing succeeds; only
  // the new open meets the missing device.
  link_.closePort();
  EXPECT_FALSE(link_.openPort());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
    "[ERROR](ServoLink::setBaudRate) Failed to change the baudrate!\n"
    "[INFO](ServoLink::closePort) Succeeded to close the port!\n"
    "[ERROR](ServoLink::openPort) Failed to open the port!\n");
}

}  // namespace
