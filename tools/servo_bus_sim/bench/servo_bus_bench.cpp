// Timing of the arm's bus cycles through the client library against the simulator in
// wire-time mode: 4-servo position reads, 4-servo goal writes, and a transfer to a silent
// servo. Prints figures; asserts nothing.
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dynamixel_sdk/dynamixel_sdk.h"
#ifdef WITH_DYNAMIXEL_SDK_STAND_IN
// The deadline figures exist only in the project's own SDK.
#include "dynamixel_sdk_stand_in/port_timing.h"
#endif
#include "servo_bus_sim/sim_process.hpp"

namespace
{

constexpr int kBaud = 1000000;
constexpr double kByteUs = 10.0 * 1e6 / kBaud;
constexpr size_t kRead2Request = 14;
constexpr size_t kRead2Status = 13;
constexpr size_t kWrite2Request = 14;
constexpr size_t kWriteStatus = 11;

std::string simulatorPath()
{
  const char * env = std::getenv("SERVO_BUS_SIM");
  if (env != nullptr) {
    return env;
  }
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n > 0) {
    self[n] = '\0';
    std::string dir(self);
    dir = dir.substr(0, dir.rfind('/'));
    const std::string beside = dir + "/servo_bus_sim";
    if (access(beside.c_str(), X_OK) == 0) {
      return beside;
    }
  }
  return SERVO_BUS_SIM_DEFAULT;
}

struct Stats
{
  double median_us;
  double p99_us;
  double max_us;
};

Stats summarise(std::vector<double> us)
{
  std::sort(us.begin(), us.end());
  const auto at = [&](double q) {
      return us[std::min(us.size() - 1, static_cast<size_t>(q * static_cast<double>(us.size())))];
    };
  return {at(0.5), at(0.99), us.back()};
}

template<typename Body>
std::vector<double> timeRuns(int count, Body body)
{
  std::vector<double> us;
  us.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const auto start = std::chrono::steady_clock::now();
    body();
    us.push_back(std::chrono::duration<double, std::micro>(
        std::chrono::steady_clock::now() - start).count());
  }
  return us;
}

void report(const char * what, int count, const Stats & s, double floor_us)
{
  std::printf("servo %-28s n=%-5d median %8.1f us  p99 %8.1f us  max %8.1f us", what, count,
    s.median_us, s.p99_us, s.max_us);
  if (floor_us > 0.0) {
    std::printf("  wire floor %7.1f us  median/floor %.2f", floor_us, s.median_us / floor_us);
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char ** argv)
{
  int count = 2000;
  if (argc > 1) {
    count = std::max(10, std::atoi(argv[1]));
  }
  // Timed as on a low-latency adapter (1 ms), the port the deadline is designed for, unless
  // the caller chose another latency.
  setenv("DYNAMIXEL_LATENCY_MS", "1", 0);
  servo_bus_sim::SimProcess sim(simulatorPath(), {"--wire-time", "--return-delay", "0"});
  if (!sim.ready()) {
    std::fprintf(stderr, "servo_bus_bench: the simulator did not start (%s)\n",
      simulatorPath().c_str());
    return 1;
  }
  std::unique_ptr<dynamixel::PortHandler> port(
    dynamixel::PortHandler::getPortHandler(sim.pty().c_str()));
  dynamixel::PacketHandler * packet = dynamixel::PacketHandler::getPacketHandler(2.0);
  if (!port->openPort() || !port->setBaudRate(kBaud)) {
    std::fprintf(stderr, "servo_bus_bench: cannot open %s\n", sim.pty().c_str());
    return 1;
  }
#ifdef WITH_DYNAMIXEL_SDK_STAND_IN
  std::printf("servo simulator in wire-time mode, %d baud, return delay 0, assumed adapter "
    "latency %.1f ms\n", kBaud, dynamixel::stand_in::PortAccess::latencyMs(port.get()));
#else
  std::printf("servo simulator in wire-time mode, %d baud, return delay 0\n", kBaud);
#endif

  int failures = 0;
  const std::vector<double> reads = timeRuns(count, [&] {
        for (uint8_t id = 1; id <= 4; ++id) {
          uint16_t value = 0;
          uint8_t error = 0;
          if (packet->read2ByteTxRx(port.get(), id, 37, &value, &error) != COMM_SUCCESS ||
          error != 0)
          {
            ++failures;
          }
        }
      });
  report("read cycle (4 x read2 @37)", count, summarise(reads),
    4 * (kRead2Request + kRead2Status) * kByteUs);

  uint16_t goal = 400;
  const std::vector<double> writes = timeRuns(count, [&] {
        goal = goal == 400 ? 600 : 400;
        for (uint8_t id = 1; id <= 4; ++id) {
          uint8_t error = 0;
          if (packet->write2ByteTxRx(port.get(), id, 30, goal, &error) != COMM_SUCCESS ||
          error != 0)
          {
            ++failures;
          }
        }
      });
  report("goal write (4 x write2 @30)", count, summarise(writes),
    4 * (kWrite2Request + kWriteStatus) * kByteUs);

  if (sim.command("fault 2 silent") != "ok") {
    std::fprintf(stderr, "servo_bus_bench: cannot silence servo 2\n");
    return 1;
  }
  const int silent_count = std::max(10, count / 10);
  int timeouts = 0;
  const std::vector<double> silent = timeRuns(silent_count, [&] {
        uint16_t value = 0;
        uint8_t error = 0;
        if (packet->read2ByteTxRx(port.get(), 2, 37, &value, &error) == COMM_RX_TIMEOUT) {
          ++timeouts;
        }
      });
  report("silent servo (read2 timeout)", silent_count, summarise(silent), 0.0);
#ifdef WITH_DYNAMIXEL_SDK_STAND_IN
  std::printf("servo deadline of that transfer %.3f ms; ",
    dynamixel::stand_in::PortAccess::packetTimeoutMs(port.get()));
#endif
  std::printf("%d of %d timed out as expected; %d failed transfers in the cycles\n",
    timeouts, silent_count, failures);
  return 0;
}
