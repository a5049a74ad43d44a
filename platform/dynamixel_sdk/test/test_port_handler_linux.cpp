#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dynamixel_sdk/packet_handler.h"
#include "dynamixel_sdk/port_handler_linux.h"
#include "dynamixel_sdk_stand_in/protocol2_packet.h"
#include "dynamixel_sdk_stand_in/port_timing.h"

namespace
{

// The far end of a pseudo-terminal, standing in for the servo bus.
class Pty
{
public:
  Pty()
  {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) {
      path_ = ptsname(master_);
    }
  }
  ~Pty() {unplug();}
  const std::string & path() const {return path_;}
  void unplug()
  {
    if (master_ >= 0) {
      close(master_);
      master_ = -1;
    }
  }
  void send(const std::vector<uint8_t> & bytes) {ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));}
  // True when nothing arrives within a tenth of a second.
  bool quiet()
  {
    struct pollfd p {master_, POLLIN, 0};
    return poll(&p, 1, 100) == 0;
  }
  std::vector<uint8_t> receive(size_t count)
  {
    std::vector<uint8_t> out;
    while (out.size() < count) {
      struct pollfd p {master_, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) {
        break;
      }
      uint8_t buf[64];
      const ssize_t n = read(master_, buf, sizeof(buf));
      if (n <= 0) {
        break;
      }
      out.insert(out.end(), buf, buf + n);
    }
    return out;
  }

private:
  int master_ = -1;
  std::string path_;

public:
  int master() const {return master_;}
};

// Servos behind a pseudo-terminal that answer every 2-byte read `delay` after it arrived,
// with their ID times ten as the value; silent while `silent` is set.
class SlowServos
{
public:
  SlowServos(int master, std::chrono::milliseconds delay)
  : master_(master), delay_(delay), thread_([this] {run();}) {}
  ~SlowServos()
  {
    stop_ = true;
    thread_.join();
  }
  std::atomic<bool> silent{false};

private:
  void run()
  {
    std::vector<uint8_t> pending;
    while (!stop_) {
      struct pollfd p {master_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) {
        continue;
      }
      uint8_t buf[64];
      const ssize_t n = read(master_, buf, sizeof(buf));
      if (n <= 0) {
        continue;
      }
      pending.insert(pending.end(), buf, buf + n);
      constexpr size_t kRead2Request = 14;
      while (pending.size() >= kRead2Request) {
        const uint8_t id = pending[4];
        pending.erase(pending.begin(), pending.begin() + kRead2Request);
        if (silent) {
          continue;
        }
        std::this_thread::sleep_for(delay_);
        const uint8_t params[] = {0x00, static_cast<uint8_t>(10 * id), 0x00};
        uint8_t status[32];
        const size_t size = dynamixel::protocol2::buildInstructionPacket(
          id, 0x55, params, sizeof(params), status, sizeof(status));
        if (write(master_, status, size) != static_cast<ssize_t>(size)) {
          return;
        }
      }
    }
  }

  int master_;
  std::chrono::milliseconds delay_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Reads until `count` bytes arrived or the handler's own deadline passed.
std::vector<uint8_t> readUntil(dynamixel::PortHandler & port, size_t count)
{
  std::vector<uint8_t> out;
  port.setPacketTimeout(1000.0);
  while (out.size() < count && !port.isPacketTimeout()) {
    uint8_t buf[64];
    const int n = port.readPort(buf, sizeof(buf));
    if (n < 0) {
      break;
    }
    out.insert(out.end(), buf, buf + n);
    if (n == 0) {
      dynamixel::stand_in::PortAccess::waitForInput(&port);
    }
  }
  return out;
}

}  // namespace

TEST(PortHandlerLinux, OpensAPseudoTerminalRawAtKernelAndArbitraryRates)
{
  Pty pty;
  ASSERT_FALSE(pty.path().empty());
  std::unique_ptr<dynamixel::PortHandler> port(
    dynamixel::PortHandler::getPortHandler(pty.path().c_str()));
  EXPECT_EQ(port->getBaudRate(), 57600);
  ASSERT_TRUE(port->openPort());
  for (int rate : {1000000, 250000, 9600, 57600}) {
    ASSERT_TRUE(port->setBaudRate(rate)) << rate;
    EXPECT_EQ(port->getBaudRate(), rate);
    // Flow-control, line-ending and interrupt characters must pass untouched both ways.
    std::vector<uint8_t> bytes = {0x11, 0x13, 0x0D, 0x0A, 0x03, 0x7F, 0x00, 0xFF, 0x1A};
    ASSERT_EQ(port->writePort(bytes.data(), static_cast<int>(bytes.size())),
      static_cast<int>(bytes.size()));
    EXPECT_EQ(pty.receive(bytes.size()), bytes) << rate;
    pty.send(bytes);
    EXPECT_EQ(readUntil(*port, bytes.size()), bytes) << rate;
  }
}

// What a call printed on standard error.
template<typename Action>
std::string standardError(Action action)
{
  ::testing::internal::CaptureStderr();
  action();
  return ::testing::internal::GetCapturedStderr();
}

TEST(PortHandlerLinux, FailedOpenNamesThePathTheReasonAndTheRemedyOnce)
{
  std::unique_ptr<dynamixel::PortHandler> missing(
    dynamixel::PortHandler::getPortHandler("/nonexistent/ttyUSB7"));
  bool opened = true;
  const std::string first = standardError([&] {opened = missing->openPort();});
  EXPECT_FALSE(opened);
  EXPECT_EQ(first,
    "[PortHandlerLinux::openPort] /nonexistent/ttyUSB7: no such device; check the USB adapter "
    "and its cable, then run 'servo_setup scan'\n");
  // A driver opens and then sets the rate: the same reason is not said twice.
  EXPECT_EQ(standardError([&] {opened = missing->setBaudRate(1000000);}), "");
  EXPECT_FALSE(opened);
}

TEST(PortHandlerLinux, PermissionDeniedTellsToJoinDialout)
{
  Pty pty;
  ASSERT_FALSE(pty.path().empty());
  // Root opens anything: the attempt is made as nobody then; otherwise the device is made
  // unreadable to its owner.
  const bool root = geteuid() == 0;
  ASSERT_EQ(chmod(pty.path().c_str(), root ? 0600 : 0000), 0);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(out[1], STDERR_FILENO);
    if (root && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
      _exit(3);
    }
    std::unique_ptr<dynamixel::PortHandler> port(
      dynamixel::PortHandler::getPortHandler(pty.path().c_str()));
    _exit(port->openPort() ? 1 : 0);
  }
  close(out[1]);
  std::string printed;
  char buf[512];
  for (ssize_t n; (n = read(out[0], buf, sizeof(buf))) > 0; ) {
    printed.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 3) << "could not become nobody";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "opened a device it may not read";
  EXPECT_EQ(printed,
    "[PortHandlerLinux::openPort] " + pty.path() + ": permission denied; add the user to the "
    "dialout group (sudo usermod -aG dialout $USER) and log in again\n");
}

TEST(PortHandlerLinux, SecondOpenerIsRefusedWithTheHolderAndTouchesNothing)
{
  Pty pty;
  std::unique_ptr<dynamixel::PortHandler> first(
    dynamixel::PortHandler::getPortHandler(pty.path().c_str()));
  ASSERT_TRUE(first->setBaudRate(1000000));

  std::unique_ptr<dynamixel::PortHandler> second(
    dynamixel::PortHandler::getPortHandler(pty.path().c_str()));
  bool opened = true;
  const std::string printed = standardError([&] {opened = second->setBaudRate(9600);});
  EXPECT_FALSE(opened);
  const std::string holder = "busy, held by process " + std::to_string(getpid()) + " (";
  EXPECT_EQ(printed.rfind("[PortHandlerLinux::openPort] " + pty.path() + ": " + holder, 0), 0u)
    << printed;
  EXPECT_NE(printed.find("); stop it first\n"), std::string::npos) << printed;
  uint8_t byte = 0x55;
  EXPECT_EQ(second->writePort(&byte, 1), -1);

  // The line keeps the holder's settings, and nothing reached the far end.
  const int observer = open(pty.path().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(observer, 0);
  struct termios settings;
  ASSERT_EQ(tcgetattr(observer, &settings), 0);
  EXPECT_EQ(cfgetospeed(&settings), static_cast<speed_t>(B1000000));
  close(observer);
  EXPECT_TRUE(pty.quiet());

  // Once the holder lets go, the device is free.
  first->closePort();
  EXPECT_EQ(standardError([&] {opened = second->setBaudRate(9600);}), "");
  EXPECT_TRUE(opened);
}

TEST(PortHandlerLinux, ChangingTheRateKeepsTheDeviceClaimed)
{
  Pty pty;
  dynamixel::PortHandlerLinux port(pty.path().c_str());
  ASSERT_TRUE(port.setBaudRate(1000000));
  // Another opener trying as fast as it can, as a second driver started at that moment.
  std::atomic<bool> stop{false};
  std::atomic<int> taken{0};
  std::thread rival([&] {
      while (!stop) {
        const int fd = open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) {
          continue;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
          ++taken;
        }
        close(fd);
      }
    });
  int refused = 0;
  for (int i = 0; i < 2000; ++i) {
    refused += port.setBaudRate(i % 2 == 0 ? 57600 : 1000000) ? 0 : 1;
  }
  stop = true;
  rival.join();
  EXPECT_EQ(taken, 0);
  EXPECT_EQ(refused, 0);

  // A new name is a new device: the old one is let go.
  Pty other;
  port.setPortName(other.path().c_str());
  ASSERT_TRUE(port.setBaudRate(9600));
  const int fd = open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  close(fd);
}

TEST(PortHandlerLinux, AConfiguredLatencyFixesTheDeadline)
{
  Pty pty;
  dynamixel::PortHandlerLinux port(pty.path().c_str());
  setenv("DYNAMIXEL_LATENCY_MS", "2", 1);
  ASSERT_TRUE(port.setBaudRate(1000000));
  unsetenv("DYNAMIXEL_LATENCY_MS");
  dynamixel::PacketHandler * packet = dynamixel::PacketHandler::getPacketHandler(2.0);
  // Replies far slower than the configured latency, some of them late: learning would
  // stretch the deadline to them, the configured figure keeps it where it was asked.
  SlowServos servos(pty.master(), std::chrono::milliseconds(6));
  for (int i = 0; i < 6; ++i) {
    uint16_t value = 0;
    packet->read2ByteTxRx(&port, 1, 37, &value);
  }
  port.setPacketTimeout(static_cast<uint16_t>(27));
  EXPECT_NEAR(dynamixel::stand_in::PortAccess::packetTimeoutMs(&port),
    0.27 + dynamixel::stand_in::kMaxReturnDelayMs + 2.0 + dynamixel::stand_in::kSchedulingMarginMs,
    1e-9);
}

TEST(PortHandlerLinux, DeadlineGrowsToRepliesThatCameLateAndStaysBelowTheMakersCeiling)
{
  unsetenv("DYNAMIXEL_LATENCY_MS");
  Pty pty;
  std::unique_ptr<dynamixel::PortHandler> port(
    dynamixel::PortHandler::getPortHandler(pty.path().c_str()));
  ASSERT_TRUE(port->setBaudRate(1000000));
  dynamixel::PacketHandler * packet = dynamixel::PacketHandler::getPacketHandler(2.0);
  // Slower than a pseudo-terminal is expected to be (3 ms), as on a loaded machine.
  SlowServos servos(pty.master(), std::chrono::milliseconds(6));

  // The first replies miss their deadline; seeing them come in late teaches the port.
  int lost = 0;
  for (int i = 0; i < 8; ++i) {
    const uint8_t id = static_cast<uint8_t>(1 + i % 2);
    uint16_t value = 0;
    lost += packet->read2ByteTxRx(port.get(), id, 37, &value) == COMM_SUCCESS ? 0 : 1;
  }
  EXPECT_GE(lost, 1);
  // Then they arrive in time: every one with a fixed deadline of 3 ms would be lost; a
  // hiccup of a loaded test machine may still cost one or two.
  int lost_after = 0;
  for (int i = 0; i < 40; ++i) {
    const uint8_t id = static_cast<uint8_t>(1 + i % 2);
    uint16_t value = 0;
    if (packet->read2ByteTxRx(port.get(), id, 37, &value) != COMM_SUCCESS) {
      ++lost_after;
      continue;
    }
    EXPECT_EQ(value, 10 * id) << i;
  }
  EXPECT_LE(lost_after, 2);
  const double learnt = dynamixel::stand_in::PortAccess::packetTimeoutMs(port.get());
  EXPECT_GT(learnt, 6.0);
  EXPECT_LE(learnt, 0.27 + 34.0);

  // A servo that does not answer costs the learnt deadline, not more.
  servos.silent = true;
  uint16_t value = 0;
  // One exchange for a reply that was still on its way when the servos fell silent.
  packet->read2ByteTxRx(port.get(), 2, 37, &value);
  EXPECT_EQ(packet->read2ByteTxRx(port.get(), 1, 37, &value), COMM_RX_TIMEOUT);
  EXPECT_LE(dynamixel::stand_in::PortAccess::packetTimeoutMs(port.get()), 0.27 + 34.0);
}

TEST(PortHandlerLinux, RefusesWhatCannotBeOpened)
{
  std::unique_ptr<dynamixel::PortHandler> missing(
    dynamixel::PortHandler::getPortHandler("/nonexistent/ttyUSB0"));
  EXPECT_FALSE(missing->openPort());
  uint8_t byte = 0;
  EXPECT_EQ(missing->readPort(&byte, 1), -1);
  EXPECT_EQ(missing->writePort(&byte, 1), -1);
  missing->clearPort();
  missing->closePort();

  std::unique_ptr<dynamixel::PortHandler> unnamed(dynamixel::PortHandler::getPortHandler(nullptr));
  EXPECT_STREQ(unnamed->getPortName(), "");
  EXPECT_FALSE(unnamed->openPort());

  Pty pty;
  std::unique_ptr<dynamixel::PortHandler> port(
    dynamixel::PortHandler::getPortHandler(pty.path().c_str()));
  EXPECT_FALSE(port->setBaudRate(0));
  EXPECT_FALSE(port->setBaudRate(-9600));
}

TEST(PortHandlerLinux, ClearPortDropsStaleInput)
{
  Pty pty;
  std::unique_ptr<dynamixel::PortHandler> port(
    dynamixel::PortHandler::getPortHandler(pty.path().c_str()));
  ASSERT_TRUE(port->setBaudRate(1000000));
  pty.send({0xAA, 0xBB});
  ASSERT_EQ(readUntil(*port, 1).size() > 0, true);
  pty.send({0x01, 0x02, 0x03});
  // Make sure the bytes reached the line before flushing them.
  while (port->getBytesAvailable() < 3) {
    port->setPacketTimeout(1.0);
    dynamixel::stand_in::PortAccess::waitForInput(port.get());
  }
  port->clearPort();
  uint8_t buf[8];
  EXPECT_EQ(port->readPort(buf, sizeof(buf)), 0);
}

TEST(PortHandlerLinux, DeadlineFollowsRateAndStaysShortOnALowLatencyLine)
{
  Pty pty;
  dynamixel::PortHandlerLinux port(pty.path().c_str());
  ASSERT_TRUE(port.setBaudRate(1000000));
  // A pseudo-terminal has no latency timer, only the kernel's own scheduling.
  EXPECT_DOUBLE_EQ(dynamixel::stand_in::PortAccess::latencyMs(&port), 3.0);
  // A low-latency adapter reports 1 ms: a read of two bytes (14-byte request plus 13-byte
  // status) must then give up within 3 ms, so one silent servo cannot break a 10 ms cycle.
  setenv("DYNAMIXEL_LATENCY_MS", "1", 1);
  ASSERT_TRUE(port.setBaudRate(1000000));
  port.setPacketTimeout(static_cast<uint16_t>(27));
  const double fast = dynamixel::stand_in::PortAccess::packetTimeoutMs(&port);
  EXPECT_LE(fast, 3.0);
  EXPECT_GE(fast, 0.27 + dynamixel::stand_in::kMaxReturnDelayMs);
  ASSERT_TRUE(port.setBaudRate(9600));
  unsetenv("DYNAMIXEL_LATENCY_MS");
  port.setPacketTimeout(static_cast<uint16_t>(27));
  // 27 bytes at 9600 baud take 28 ms on the wire alone.
  EXPECT_GT(dynamixel::stand_in::PortAccess::packetTimeoutMs(&port), 28.0);
  EXPECT_LT(dynamixel::stand_in::PortAccess::packetTimeoutMs(&port), 28.0 + fast);

  // An explicit latency replaces the estimate; nonsense is ignored.
  for (const char * bad : {"", "fast", "-1", "5ms"}) {
    setenv("DYNAMIXEL_LATENCY_MS", bad, 1);
    ASSERT_TRUE(port.setBaudRate(1000000));
    EXPECT_DOUBLE_EQ(dynamixel::stand_in::PortAccess::latencyMs(&port), 3.0) << bad;
  }
  setenv("DYNAMIXEL_LATENCY_MS", "40", 1);
  ASSERT_TRUE(port.setBaudRate(1000000));
  unsetenv("DYNAMIXEL_LATENCY_MS");
  EXPECT_DOUBLE_EQ(dynamixel::stand_in::PortAccess::latencyMs(&port), 40.0);
  port.setPacketTimeout(static_cast<uint16_t>(27));
  EXPECT_GT(dynamixel::stand_in::PortAccess::packetTimeoutMs(&port), 40.0);
}

TEST(PortHandlerLinux, UnpluggedDeviceReadsNothingAndFailsWrites)
{
  Pty pty;
  std::unique_ptr<dynamixel::PortHandler> port(
    dynamixel::PortHandler::getPortHandler(pty.path().c_str()));
  ASSERT_TRUE(port->setBaudRate(1000000));
  pty.unplug();
  uint8_t buf[8] = {1, 2, 3};
  EXPECT_LE(port->readPort(buf, sizeof(buf)), 0);
  EXPECT_EQ(port->writePort(buf, 3), -1);
  // Waiting for input on a hung-up line returns at the deadline rather than hanging.
  port->setPacketTimeout(2.0);
  while (!port->isPacketTimeout()) {
    dynamixel::stand_in::PortAccess::waitForInput(port.get());
  }
  port->closePort();
  EXPECT_FALSE(port->openPort());
}

TEST(PortHandlerLinux, DeadlinesBeyondAnyClockStillWaitAndANaNDeadlineHasPassed)
{
  for (const double timeout_ms : {std::numeric_limits<double>::infinity(), 1e300}) {
    SCOPED_TRACE(timeout_ms);
    Pty pty;
    dynamixel::PortHandlerLinux port(pty.path().c_str());
    ASSERT_TRUE(port.setBaudRate(1000000));
    port.setPacketTimeout(timeout_ms);
    std::thread sender([&] {pty.send({0x55});});
    while (port.getBytesAvailable() == 0 && !port.isPacketTimeout()) {
      dynamixel::stand_in::PortAccess::waitForInput(&port);
    }
    sender.join();
    EXPECT_FALSE(port.isPacketTimeout());
    EXPECT_EQ(port.getBytesAvailable(), 1);
  }
  Pty pty;
  dynamixel::PortHandlerLinux port(pty.path().c_str());
  port.setPacketTimeout(std::numeric_limits<double>::quiet_NaN());
  EXPECT_TRUE(port.isPacketTimeout());
  dynamixel::stand_in::PortAccess::waitForInput(&port);
}
