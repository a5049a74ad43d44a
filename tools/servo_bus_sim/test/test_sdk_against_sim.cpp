// The client library and the simulator against each other over a real pseudo-terminal.
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "dynamixel_sdk/dynamixel_sdk.h"
#include "servo_bus_sim/sim_process.hpp"
#include "veltra_test_support/child_process.hpp"

namespace
{

// Runs the servo client library against a simulator process that is started anew for each test and
// joined by a pseudo-terminal. The fixture starts the process, checks that it is ready, opens a
// port on its terminal and sets 1 Mbaud. A test then has two ways in: packets sent with packet_
// over port_, and text commands through command(), which stay off the serial line and serve to
// plant faults or to check what a packet did. The transfer result and the servo's error byte are
// separate outcomes. The log is read last, after a completed transfer.
constexpr uint16_t kGoalPosition = 30;
constexpr uint16_t kPresentPosition = 37;
constexpr uint16_t kTorqueEnable = 24;
constexpr uint16_t kReturnDelayTime = 5;

std::string simExecutable()
{
  const char * env = std::getenv("SERVO_BUS_SIM");
  return env != nullptr ? env : SERVO_BUS_SIM_DEFAULT;
}

// port_ is declared after sim_ and so is destroyed first, before the process object at the other
// end of the terminal. packet_ is a plain pointer to a handler the SDK hands out for protocol 2.0;
// the fixture does not delete it.
class SdkAgainstSim : public ::testing::Test
{
protected:
  void start(const std::vector<std::string> & args = {"--return-delay", "0"})
  {
    // A second start() builds the new process before the assignment destroys the old one. port_
    // still refers to the old terminal at that moment and is replaced just below.
    sim_ = std::make_unique<servo_bus_sim::SimProcess>(simExecutable(), args);
    ASSERT_TRUE(sim_->ready());
    port_.reset(dynamixel::PortHandler::getPortHandler(sim_->pty().c_str()));
    ASSERT_TRUE(port_->openPort());
    ASSERT_TRUE(port_->setBaudRate(1000000));
  }
  void SetUp() override {start();}

  std::string command(const std::string & text) {return sim_->command(text);}

  dynamixel::PacketHandler * packet_ = dynamixel::PacketHandler::getPacketHandler(2.0);
  std::unique_ptr<servo_bus_sim::SimProcess> sim_;
  std::unique_ptr<dynamixel::PortHandler> port_;
};

TEST_F(SdkAgainstSim, PingReadAndWriteEveryServo)
{
  // The goals 100, 200, 300 and 400 differ, so a write or an answer that went to the wrong servo
  // would show. Each goal is checked over the bus and again by a control command.
  for (uint8_t id = 1; id <= 4; ++id) {
    uint16_t model = 0;
    // Starts as 0xFF so that the comparison with 0 also proves the call stored an error byte.
    uint8_t error = 0xFF;
    ASSERT_EQ(packet_->ping(port_.get(), id, &model, &error), COMM_SUCCESS) << int(id);
    EXPECT_EQ(model, 350);
    EXPECT_EQ(error, 0);

    uint16_t position = 0;
    ASSERT_EQ(packet_->read2ByteTxRx(port_.get(), id, kPresentPosition, &position, &error),
      COMM_SUCCESS);
    EXPECT_EQ(position, 512);

    ASSERT_EQ(packet_->write2ByteTxRx(port_.get(), id, kGoalPosition, 100 * id, &error),
      COMM_SUCCESS);
    EXPECT_EQ(error, 0);
    ASSERT_EQ(packet_->read2ByteTxRx(port_.get(), id, kGoalPosition, &position, &error),
      COMM_SUCCESS);
    EXPECT_EQ(position, 100 * id);
    EXPECT_EQ(command("get " + std::to_string(id) + " 30"), "ok " + std::to_string(100 * id));
  }
  uint16_t model = 0;
  EXPECT_EQ(packet_->ping(port_.get(), 9, &model, nullptr), COMM_RX_TIMEOUT);
  EXPECT_EQ(packet_->ping(port_.get(), BROADCAST_ID, &model, nullptr),
    COMM_NOT_AVAILABLE);
}

TEST_F(SdkAgainstSim, BroadcastPingCollectsEveryServoThatAnswers)
{
  // The leftover 77 shows that broadcastPing() empties the list first; with mere appending there
  // would be five entries.
  std::vector<uint8_t> ids = {77};
  ASSERT_EQ(packet_->broadcastPing(port_.get(), ids), COMM_SUCCESS);
  EXPECT_EQ(ids, (std::vector<uint8_t>{1, 2, 3, 4}));

  ASSERT_EQ(command("fault 2 silent"), "ok");
  ASSERT_EQ(packet_->broadcastPing(port_.get(), ids), COMM_SUCCESS);
  EXPECT_EQ(ids, (std::vector<uint8_t>{1, 3, 4}));
  for (uint8_t id : {1, 3, 4}) {
    ASSERT_EQ(command("fault " + std::to_string(id) + " silent"), "ok");
  }
  EXPECT_EQ(packet_->broadcastPing(port_.get(), ids), COMM_RX_TIMEOUT);
  EXPECT_TRUE(ids.empty());
  // The port is free again for the next transfer.
  ASSERT_EQ(command("clear 1"), "ok");
  EXPECT_FALSE(port_->is_using_);
  EXPECT_EQ(packet_->ping(port_.get(), 1), COMM_SUCCESS);
}

TEST_F(SdkAgainstSim, OneAndFourByteItemsSplitTransfersAndBroadcastWrites)
{
  uint8_t error = 0xFF;
  for (uint8_t id = 1; id <= 4; ++id) {
    uint8_t value = 0;
    ASSERT_EQ(packet_->read1ByteTxRx(port_.get(), id, 3, &value, &error), COMM_SUCCESS);
    EXPECT_EQ(value, id);
    EXPECT_EQ(error, 0);
  }
  // Goal position and moving speed side by side, as one 4-byte value.
  ASSERT_EQ(packet_->write4ByteTxRx(port_.get(), 2, kGoalPosition, (300u << 16) | 700u, &error),
    COMM_SUCCESS);
  EXPECT_EQ(error, 0);
  // The low half lands at address 30, the high half at 32: (300 << 16) | 700 is 0x012C02BC, sent
  // low byte first as BC 02 2C 01.
  EXPECT_EQ(command("get 2 30"), "ok 700");
  EXPECT_EQ(command("get 2 32"), "ok 300");
  uint32_t both = 0;
  ASSERT_EQ(packet_->read4ByteTxRx(port_.get(), 2, kGoalPosition, &both, &error), COMM_SUCCESS);
  EXPECT_EQ(both, (300u << 16) | 700u);

  // Request and reply in two calls, and a write nobody answers.
  ASSERT_EQ(packet_->read2ByteTx(port_.get(), 3, kPresentPosition), COMM_SUCCESS);
  // The port stays marked as in use between the two halves, until read2ByteRx() has taken the
  // answer. The transmit-only write further down frees it at once, as no answer is due.
  EXPECT_TRUE(port_->is_using_);
  uint16_t position = 0;
  ASSERT_EQ(packet_->read2ByteRx(port_.get(), 3, &position, &error), COMM_SUCCESS);
  EXPECT_FALSE(port_->is_using_);
  EXPECT_EQ(position, 512);
  ASSERT_EQ(packet_->write2ByteTxOnly(port_.get(), BROADCAST_ID, kGoalPosition, 321),
    COMM_SUCCESS);
  EXPECT_FALSE(port_->is_using_);
  // This read follows the unanswered write on the same line, so its answer means that the write
  // has been handled.
  ASSERT_EQ(packet_->read2ByteTxRx(port_.get(), 3, kGoalPosition, &position, &error),
    COMM_SUCCESS);
  EXPECT_EQ(position, 321);

  // A broadcast write reaches every servo and waits for no answer.
  ASSERT_EQ(packet_->write1ByteTxRx(port_.get(), BROADCAST_ID, 25, 3, &error), COMM_SUCCESS);
  for (uint8_t id = 1; id <= 4; ++id) {
    uint8_t led = 0;
    ASSERT_EQ(packet_->read1ByteTxRx(port_.get(), id, 25, &led, &error), COMM_SUCCESS);
    EXPECT_EQ(led, 3) << int(id);
  }
}

TEST_F(SdkAgainstSim, AReplyRefusedForTheBroadcastIdFreesThePort)
{
  if (!VELTRA_SDK_STAND_IN) {
    GTEST_SKIP() << "rests on this project's servo SDK, not the maker's: its refusal of a "
      "broadcast reply at once (the maker's waits for its timeout)";
  }
  uint8_t error = 0xFF;
  uint16_t position = 0;
  ASSERT_EQ(packet_->read2ByteTx(port_.get(), 3, kPresentPosition), COMM_SUCCESS);
  EXPECT_EQ(packet_->read2ByteRx(port_.get(), BROADCAST_ID, &position, &error),
    COMM_NOT_AVAILABLE);
  EXPECT_FALSE(port_->is_using_);
  // No new request goes out here. The answer to the first one is still waiting in the port, and
  // this succeeds only if the refused call left it there.
  ASSERT_EQ(packet_->read2ByteRx(port_.get(), 3, &position, &error), COMM_SUCCESS);
  EXPECT_EQ(position, 512);
}

TEST_F(SdkAgainstSim, RebootFactoryResetAndRawPacketsReachTheBus)
{
  uint8_t error = 0xFF;
  EXPECT_EQ(packet_->reboot(port_.get(), 2, &error), COMM_SUCCESS);
  EXPECT_EQ(error, 0);
  // Option 0x02 keeps the servo's ID and baud rate, so servo 3 stays reachable at 1 Mbaud.
  EXPECT_EQ(packet_->factoryReset(port_.get(), 3, 0x02, &error), COMM_SUCCESS);

  // A raw ping: ID, LEN and instruction filled in, header and CRC left to the handler.
  uint8_t tx[16] = {};
  // The length of 3 counts the instruction and two CRC bytes; its high byte tx[6] stays 0. The
  // finished packet takes 7 + 3 = 10 of the 16 bytes.
  tx[4] = 4;
  tx[5] = 3;
  tx[7] = INST_PING;
  uint8_t rx[32] = {};
  ASSERT_EQ(packet_->txRxPacket(port_.get(), tx, rx, &error), COMM_SUCCESS);
  EXPECT_EQ(rx[4], 4);
  // A status packet has its instruction at index 7 and the error at 8, so the ping's data starts
  // at 9 with the model number, low byte first: 0x5E, 0x01 is 350.
  EXPECT_EQ(DXL_MAKEWORD(rx[9], rx[10]), 350);

  const std::vector<std::string> lines = sim_->logLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("\"id\":2,\"instruction\":\"reboot\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("\"id\":3,\"instruction\":\"factory_reset\""), std::string::npos)
    << lines[1];
  EXPECT_NE(lines[2].find("\"id\":4,\"instruction\":\"ping\""), std::string::npos) << lines[2];
}

TEST_F(SdkAgainstSim, ServoRefusalsComeBackAsErrorBytes)
{
  uint8_t error = 0;
  // Torque has to be on for the EEPROM case below; with torque off that write would be accepted.
  ASSERT_EQ(packet_->write1ByteTxRx(port_.get(), 1, kTorqueEnable, 1, &error), COMM_SUCCESS);
  ASSERT_EQ(error, 0);
  struct Case
  {
    const char * what;
    uint16_t address;
    uint16_t value;
    bool two_bytes;
    uint8_t error;
  };
  // A refused write still reaches the servo and is answered, so the transfer succeeds and the
  // refusal shows in the error byte alone. 1024 is one past the largest goal; 5 is a valid goal
  // sent with the wrong width.
  const Case cases[] = {
    {"goal above 1023", kGoalPosition, 1024, true, 0x04},
    {"read-only present position", kPresentPosition, 5, true, 0x07},
    {"EEPROM while torque on", kReturnDelayTime, 0, false, 0x07},
    {"one byte to the two-byte goal", kGoalPosition, 5, false, 0x05},
  };
  for (const Case & c : cases) {
    error = 0;
    const int result = c.two_bytes ?
      packet_->write2ByteTxRx(port_.get(), 1, c.address, c.value, &error) :
      packet_->write1ByteTxRx(port_.get(), 1, c.address, static_cast<uint8_t>(c.value), &error);
    EXPECT_EQ(result, COMM_SUCCESS) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
  }
  EXPECT_EQ(command("get 1 30"), "ok 512");

  // A refused read answers without data; the caller's value stays as it was.
  uint16_t value = 4242;
  EXPECT_EQ(packet_->read2ByteTxRx(port_.get(), 1, 10, &value, &error), COMM_SUCCESS);
  EXPECT_EQ(error, 0x07);
  EXPECT_EQ(value, 4242);
}

TEST_F(SdkAgainstSim, EveryFaultGivesItsResultAndTheNextTransferSucceeds)
{
  struct Case
  {
    const char * fault;
    int result;
    uint8_t error;  // when the result is COMM_SUCCESS
  };
  // Noise does not spoil an answer. One with a foreign ID is passed over, so the wait ends in a
  // timeout and not in a corrupt result. The error faults and the alarm deliver a sound packet
  // with its error byte set, so the transfer itself succeeds.
  const Case cases[] = {
    {"silent", COMM_RX_TIMEOUT, 0},
    {"error=0x80", COMM_SUCCESS, 0x80},
    {"error=0x87", COMM_SUCCESS, 0x87},
    {"crc", COMM_RX_CORRUPT, 0},
    {"partial", COMM_RX_CORRUPT, 0},
    {"partial=1", COMM_RX_CORRUPT, 0},
    {"noise", COMM_SUCCESS, 0},
    {"noise=200", COMM_SUCCESS, 0},
    {"garbage", COMM_RX_CORRUPT, 0},
    {"wrong-id", COMM_RX_TIMEOUT, 0},
    {"wrong-length", COMM_RX_CORRUPT, 0},
    {"alarm", COMM_SUCCESS, 0x80},
  };
  // Read and write wait for answers of different lengths: this read gets two bytes of data back, a
  // write gets none.
  for (bool write : {false, true}) {
    for (const Case & c : cases) {
      const std::string what = std::string(c.fault) + (write ? " on a write" : " on a read");
      ASSERT_EQ(command(std::string("fault 2 ") + c.fault), "ok") << what;
      uint8_t error = 0;
      uint16_t value = 0;
      const int result = write ?
        packet_->write2ByteTxRx(port_.get(), 2, kGoalPosition, 600, &error) :
        packet_->read2ByteTxRx(port_.get(), 2, kPresentPosition, &value, &error);
      EXPECT_EQ(result, c.result) << what << ": " << packet_->getTxRxResult(result);
      // Checked before servo 3 is read, as that read overwrites error and value.
      if (result == COMM_SUCCESS) {
        EXPECT_EQ(error, c.error) << what;
      }
      // The other servos are not affected.
      EXPECT_EQ(packet_->read2ByteTxRx(port_.get(), 3, kPresentPosition, &value, &error),
        COMM_SUCCESS) << what;
      ASSERT_EQ(command("clear 2"), "ok");
      // 0xFF makes sure that the 0 comes from this answer. After the alarm, it also shows that the
      // clear command lifted the alert bit.
      error = 0xFF;
      EXPECT_EQ(packet_->read2ByteTxRx(port_.get(), 2, kPresentPosition, &value, &error),
        COMM_SUCCESS) << "after " << what;
      EXPECT_EQ(error, 0) << "after " << what;
    }
  }
}

TEST_F(SdkAgainstSim, LogsEveryInstructionAsJson)
{
  uint8_t error = 0;
  uint16_t value = 0;
  ASSERT_EQ(packet_->write1ByteTxRx(port_.get(), 3, kTorqueEnable, 1, &error), COMM_SUCCESS);
  ASSERT_EQ(packet_->read2ByteTxRx(port_.get(), 4, kPresentPosition, &value, &error),
    COMM_SUCCESS);
  const std::vector<std::string> lines = sim_->logLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("\"id\":3,\"instruction\":\"write\",\"code\":3,\"address\":24,\"data\":[1]"),
    std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("\"id\":4,\"instruction\":\"read\",\"code\":2,\"address\":37,\"length\":2,"
    "\"data\":[]"), std::string::npos) << lines[1];
  // With start 0, rfind() can match at the beginning only, so this is a prefix test; the time
  // itself varies.
  EXPECT_EQ(lines[0].rfind("{\"time\":", 0), 0u);
}

TEST_F(SdkAgainstSim, PortCanBeClosedAndReopened)
{
  port_->closePort();
  uint16_t value = 0;
  EXPECT_EQ(packet_->read2ByteTxRx(port_.get(), 1, kPresentPosition, &value, nullptr),
    COMM_TX_FAIL);
  // setBaudRate() is not called again, so the read below also relies on reopening to bring back 1
  // Mbaud, the servo's rate.
  ASSERT_TRUE(port_->openPort());
  EXPECT_EQ(packet_->read2ByteTxRx(port_.get(), 1, kPresentPosition, &value, nullptr),
    COMM_SUCCESS);
}

TEST_F(SdkAgainstSim, UnplugFailsEveryTransferWithoutHanging)
{
  ASSERT_EQ(command("unplug"), "ok");
  for (int round = 0; round < 3; ++round) {
    for (uint8_t id = 1; id <= 4; ++id) {
      uint8_t error = 0;
      uint16_t value = 0;
      EXPECT_NE(packet_->read2ByteTxRx(port_.get(), id, kPresentPosition, &value, &error),
        COMM_SUCCESS);
      EXPECT_NE(packet_->write2ByteTxRx(port_.get(), id, kGoalPosition, 512, &error),
        COMM_SUCCESS);
      EXPECT_NE(packet_->write1ByteTxRx(port_.get(), id, kTorqueEnable, 0, &error),
        COMM_SUCCESS);
    }
  }
  EXPECT_FALSE(port_->setBaudRate(1000000));
  EXPECT_FALSE(port_->openPort());
}

TEST_F(SdkAgainstSim, WireTimeModeStillAnswersAndStopsCleanly)
{
  // Replaces the simulator from SetUp(). No return delay is given, so the simulator's own default
  // applies.
  start({"--wire-time"});
  uint8_t error = 0;
  uint16_t value = 0;
  for (uint8_t id = 1; id <= 4; ++id) {
    EXPECT_EQ(packet_->read2ByteTxRx(port_.get(), id, kPresentPosition, &value, &error),
      COMM_SUCCESS);
  }
  EXPECT_EQ(sim_->stop(), 0);
}

TEST_F(SdkAgainstSim, ServosFollowThePortRateAndComeAndGoThroughTheControlSocket)
{
  // Servo 2 runs at 57600: at 1 Mbaud it cannot be reached, at 57600 only it answers.
  start({"--return-delay", "0", "--set", "2:4=1"});
  uint16_t model = 0;
  EXPECT_EQ(packet_->ping(port_.get(), 2, &model, nullptr), COMM_RX_TIMEOUT);
  ASSERT_TRUE(port_->setBaudRate(57600));
  EXPECT_EQ(packet_->ping(port_.get(), 2, &model, nullptr), COMM_SUCCESS);
  EXPECT_EQ(packet_->ping(port_.get(), 1, &model, nullptr), COMM_RX_TIMEOUT);
  ASSERT_TRUE(port_->setBaudRate(1000000));
  EXPECT_EQ(packet_->ping(port_.get(), 1, &model, nullptr), COMM_SUCCESS);

  // The number after # is a handle for the simulated device, while the ID is a register value that
  // may change or repeat.
  EXPECT_EQ(command("servos"), "ok #1:id=1,baud=1000000,connected #2:id=2,baud=57600,connected "
    "#3:id=3,baud=1000000,connected #4:id=4,baud=1000000,connected");
  EXPECT_EQ(command("disconnect #1"), "ok");
  EXPECT_EQ(packet_->ping(port_.get(), 1, &model, nullptr), COMM_RX_TIMEOUT);
  // A second servo at ID 3 with the same return delay: the two answers collide.
  EXPECT_EQ(command("add 3"), "ok #5");
  // The handle is needed because ID 3 now names two servos. Address 5 is the return delay; 0
  // matches the start argument, so both answers begin together and overlap.
  EXPECT_EQ(command("set #5 5 0"), "ok");
  EXPECT_EQ(packet_->ping(port_.get(), 3, &model, nullptr), COMM_RX_CORRUPT);
  EXPECT_EQ(command("disconnect #5"), "ok");
  EXPECT_EQ(command("connect #1"), "ok");
  // Servo 2 is left out because it still listens at 57600.
  for (uint8_t id : {1, 3, 4}) {
    EXPECT_EQ(packet_->ping(port_.get(), id, &model, nullptr), COMM_SUCCESS) << int(id);
  }
  // Plugging needs the # form, handles start at 1, no servo has handle 9, and 300 is too large for
  // an ID.
  for (const char * bad : {"connect 1", "connect #9", "disconnect #0", "add 300", "get #9 3"}) {
    EXPECT_EQ(command(bad).rfind("error: ", 0), 0u) << bad;
  }
  EXPECT_EQ(command("get #5 3"), "ok 3");
}

TEST_F(SdkAgainstSim, NamespaceShowsTheTerminalAsTtyUsb0)
{
  const std::string ns = SERVO_BUS_NS_DEFAULT;
  struct stat host_before;
  const bool host_had_device = stat("/dev/ttyUSB0", &host_before) == 0;
  // A ping written through /dev/ttyUSB0 must reach the simulator.
  const std::string probe = ns + " --pty " + sim_->pty() +
    " -- sh -c '[ -c /dev/null ] && [ -d /dev/shm ] && [ -c /dev/ttyUSB0 ] && "
    "printf \"\\377\\377\\375\\000\\001\\003\\000\\001\\031\\116\" > /dev/ttyUSB0'";
  // Two shells read this text: the single quotes keep the inner command whole for the second, and
  // the doubled backslashes leave the octal escapes to printf.
  const int status = veltra_test::run_child({"/bin/sh", "-c", probe}).status;
  // 125 is taken to mean that no namespace could be set up, a limit of the machine, so the test is
  // skipped and not failed.
  if (status == 125) {
    GTEST_SKIP() << "no private mount namespace available here";
  }
  EXPECT_EQ(status, 0);
  const std::string absent = ns + " --no-device -- sh -c '[ ! -e /dev/ttyUSB0 ] && [ -c /dev/null ]'";
  EXPECT_EQ(veltra_test::run_child({"/bin/sh", "-c", absent}).status, 0);
  struct stat host_after;
  EXPECT_EQ(stat("/dev/ttyUSB0", &host_after) == 0, host_had_device);

  // The simulator answered the ping into the terminal; a transfer after it proves the log
  // line was written before.
  uint16_t value = 0;
  ASSERT_EQ(packet_->read2ByteTxRx(port_.get(), 1, kPresentPosition, &value, nullptr),
    COMM_SUCCESS);
  const std::vector<std::string> lines = sim_->logLines();
  ASSERT_GE(lines.size(), 1u);
  // The probe's ping was the first packet on this bus, so it has the first line; the read just
  // above comes later.
  EXPECT_NE(lines[0].find("\"id\":1,\"instruction\":\"ping\""), std::string::npos) << lines[0];
}

}  // namespace
