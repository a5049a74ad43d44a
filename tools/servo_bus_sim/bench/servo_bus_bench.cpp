// Timing of the arm's bus cycles through the client library against the simulator in
// wire-time mode: 4-servo position reads, 4-servo goal writes, and a transfer to a silent
// servo. Prints figures; asserts nothing.
#include <limits.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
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

// One busy process per core, each ending by itself after `seconds` at the latest.
class CpuHogs
{
public:
  explicit CpuHogs(unsigned int seconds)
  {
    const unsigned int cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned int i = 0; i < cores; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        alarm(seconds);
        for (volatile unsigned long spin = 0;; spin = spin + 1) {
        }
      }
      if (pid > 0) {
        pids_.push_back(pid);
      }
    }
  }
  ~CpuHogs()
  {
    for (pid_t pid : pids_) {
      kill(pid, SIGKILL);
    }
    for (pid_t pid : pids_) {
      waitpid(pid, nullptr, 0);
    }
  }
  size_t count() const {return pids_.size();}

private:
  std::vector<pid_t> pids_;
};

// The arm's read cycle, every 10 ms, with every core busy and the simulator at normal
// priority and the servos' shipping return delay: how many replies of healthy servos are
// lost, and what one silent servo costs then.
int underLoad(int cycles)
{
  const int silent_cycles = std::max(100, cycles / 12);
  const double seconds = (cycles + silent_cycles) * 0.010;
  CpuHogs hogs(static_cast<unsigned int>(seconds) + 60);
  servo_bus_sim::SimProcess sim(simulatorPath(), {"--wire-time"});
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
  const char * latency = std::getenv("DYNAMIXEL_LATENCY_MS");
  std::printf("servo under load: %zu busy processes, simulator at normal priority in wire-time "
    "mode, %d baud, return delay 250 (500 us)%s%s\n", hogs.count(), kBaud,
    latency != nullptr ? ", DYNAMIXEL_LATENCY_MS=" : "", latency != nullptr ? latency : "");

  // Returns the cycle's lost replies of servos other than `silent_id`, and the time the
  // read of `silent_id` took; the times of the healthy reads go to `healthy_us`.
  std::vector<double> healthy_us;
  const auto cycle = [&](uint8_t silent_id, double & silent_us) {
      int lost = 0;
      for (uint8_t id = 1; id <= 4; ++id) {
        uint16_t value = 0;
        uint8_t error = 0;
        const auto start = std::chrono::steady_clock::now();
        const int result = packet->read2ByteTxRx(port.get(), id, 37, &value, &error);
        const double took = std::chrono::duration<double, std::micro>(
          std::chrono::steady_clock::now() - start).count();
        if (id == silent_id) {
          silent_us = took;
        } else if (result != COMM_SUCCESS || error != 0) {
          ++lost;
        } else {
          healthy_us.push_back(took);
        }
      }
      return lost;
    };

  int lost = 0;
  std::string lost_at;
  auto tick = std::chrono::steady_clock::now();
  const auto begin = tick;
  for (int i = 0; i < cycles; ++i) {
    double unused = 0.0;
    const int lost_now = cycle(0, unused);
    if (lost_now > 0) {
      lost_at += (lost_at.empty() ? " (in cycles " : ", ") + std::to_string(i);
    }
    lost += lost_now;
    tick += std::chrono::milliseconds(10);
    std::this_thread::sleep_until(tick);
  }
  const double elapsed_s =
    std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  std::printf("servo under load: %d cycles of 4 reads in %.1f s, lost replies from healthy "
    "servos: %d of %d%s (goal 0)\n", cycles, elapsed_s, lost, 4 * cycles,
    lost_at.empty() ? "" : (lost_at + ")").c_str());
  if (!healthy_us.empty()) {
    std::vector<double> sorted(healthy_us);
    std::sort(sorted.begin(), sorted.end());
    const Stats healthy = summarise(sorted);
    std::printf("servo under load: a healthy read took median %.2f ms, p99 %.2f ms, p99.9 "
      "%.2f ms, max %.2f ms\n", healthy.median_us / 1000.0, healthy.p99_us / 1000.0,
      sorted[static_cast<size_t>(0.999 * static_cast<double>(sorted.size() - 1))] / 1000.0,
      healthy.max_us / 1000.0);
  }

  if (sim.command("fault 2 silent") != "ok") {
    std::fprintf(stderr, "servo_bus_bench: cannot silence servo 2\n");
    return 1;
  }
  std::vector<double> silent_us;
  std::vector<double> cycle_us;
  int lost_with_silent = 0;
  for (int i = 0; i < silent_cycles; ++i) {
    double took = 0.0;
    const auto start = std::chrono::steady_clock::now();
    lost_with_silent += cycle(2, took);
    cycle_us.push_back(std::chrono::duration<double, std::micro>(
        std::chrono::steady_clock::now() - start).count());
    silent_us.push_back(took);
  }
  const Stats silent = summarise(silent_us);
  const Stats whole = summarise(cycle_us);
  std::printf("servo under load, servo 2 silent: its read costs median %.2f ms, p99 %.2f ms "
    "(the maker's SDK: about 34 ms); a 4-read cycle median %.2f ms, p99 %.2f ms; lost replies "
    "from the 3 healthy servos: %d of %d\n", silent.median_us / 1000.0, silent.p99_us / 1000.0,
    whole.median_us / 1000.0, whole.p99_us / 1000.0, lost_with_silent, 3 * silent_cycles);
  return 0;
}

}  // namespace

int main(int argc, char ** argv)
{
  if (argc > 1 && std::strcmp(argv[1], "--under-load") == 0) {
    return underLoad(argc > 2 ? std::max(100, std::atoi(argv[2])) : 6000);
  }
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
