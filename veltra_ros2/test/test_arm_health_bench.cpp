// Benchmark of arm_core's health reads and recovery on the simulated bus in wire-time
// mode: read cycles per second with and without health reads, side by side; how long
// /diagnostics takes to show a fault; how long recovery takes until joint_position is
// published again. Prints figures; asserts nothing.
//
// usage: bench_arm_health [--seconds S]   (S per run, default 60)

#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "diagnostic_msgs/msg/diagnostic_array.hpp"
#include "rclcpp/rclcpp.hpp"
#include "servo_bus_sim/sim_process.hpp"
#include "bench_support.hpp"
#include "test_arm_core_graph.hpp"
#include "test_diagnostics_probe.hpp"
#include "veltra_test_support/child_process.hpp"

using arm_core_test::BusRecord;
using arm_core_test::DiagnosticsProbe;
using veltra_test::ChildProcess;
using arm_core_test::Probe;
using diagnostic_msgs::msg::DiagnosticStatus;

using bench::besideMe;
using bench::monotonicNow;
using bench::percentile;

namespace
{

// Address that tells the two kinds of read apart in the bus log: a read here on servo 1 marks the
// start of a cycle, and a read at a different address counts as a health read.
constexpr int kPresentPosition = 37;

// Seconds until the status shows the level with the text, or -1 after 10 s.
double secondsUntil(
  DiagnosticsProbe & probe, const std::string & name, uint8_t level, const std::string & text)
{
  // The clock starts once the caller's command has returned, so the time that command took is not
  // part of the figure. A timeout comes out as -1.0, which the callers print as -1000 ms.
  const double start = monotonicNow();
  return probe.waitFor(name, level, text, std::chrono::seconds(10)) ? monotonicNow() - start :
         -1.0;
}

// Paths shared by the runs. The simulator and the namespace wrapper must be given the same link,
// so one Setup serves one simulator at a time.
struct Setup
{
  std::string arm_core = besideMe("arm_core");
  std::string sim = SERVO_BUS_SIM_EXECUTABLE;
  std::string ns = SERVO_BUS_NS_EXECUTABLE;
  std::string dir;
  std::string link;
};

std::unique_ptr<servo_bus_sim::SimProcess> startSim(const Setup & setup)
{
  // The path is reused by each run, so a link left by the previous one is removed first. On the
  // first run there is nothing to remove and the failure is ignored.
  unlink(setup.link.c_str());
  return std::make_unique<servo_bus_sim::SimProcess>(
    setup.sim, std::vector<std::string>{"--wire-time", "--link", setup.link});
}

std::vector<std::string> armCore(const Setup & setup, const std::vector<std::string> & ros)
{
  // Everything after "--" is the program to run and its arguments. With {"-p",
  // "health_period:=1.0"} the command ends in: arm_core --ros-args -p health_period:=1.0. An empty
  // list leaves --ros-args out as well.
  std::vector<std::string> argv{setup.ns, "--link", setup.link, "--", setup.arm_core};
  if (!ros.empty()) {
    argv.push_back("--ros-args");
    argv.insert(argv.end(), ros.begin(), ros.end());
  }
  return argv;
}

// Results of one run. They stay zero when the simulator or arm_core does not come up, so a failed
// run prints a rate of 0.000 and counts as missed.
struct CycleFigures
{
  double rate = 0.0;
  double p99_ms = 0.0;
  double max_ms = 0.0;
  size_t health_reads = 0;
};

// Lets arm_core run for the given time and takes the figures from the simulator's log rather than
// from the arrival of messages, so delays in ROS delivery do not affect them.
CycleFigures readCycles(const Setup & setup, const std::vector<std::string> & ros, double seconds)
{
  CycleFigures figures;
  auto sim = startSim(setup);
  if (!sim->ready()) {
    return figures;
  }
  Probe probe;
  ChildProcess arm(armCore(setup, ros), veltra_test::kStderrInLog);
  // Ten readings must arrive before the window opens, which keeps start-up traffic out of the
  // figures.
  if (!probe.waitFor([](const auto & joints, const auto &) {return joints.size() >= 10;})) {
    return figures;
  }
  const double from = monotonicNow();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double to = monotonicNow();
  std::vector<double> starts;
  for (const BusRecord & r : arm_core_test::parseBusLog(sim->logLines())) {
    // The log also holds start-up and whatever followed the window while it was being fetched.
    // Record times can be compared with these bounds because both come from the monotonic clock.
    if (r.time < from || r.time > to) {
      continue;
    }
    if (r.instruction == "read" && r.address == kPresentPosition && r.id == 1) {
      starts.push_back(r.time);
    } else if (r.instruction == "read" && r.address != kPresentPosition) {
      ++figures.health_reads;
    }
  }
  std::vector<double> intervals_ms;
  for (size_t i = 1; i < starts.size(); ++i) {
    intervals_ms.push_back((starts[i] - starts[i - 1]) * 1e3);
  }
  // N starts enclose N - 1 cycles: 101 starts spread over 1.0 s give 100 / 1.0 = 100 Hz. With
  // fewer than two there is no interval, and max_element would return an end iterator that must
  // not be dereferenced.
  if (starts.size() >= 2) {
    figures.rate = static_cast<double>(starts.size() - 1) / (starts.back() - starts.front());
    figures.p99_ms = percentile(intervals_ms, 99);
    figures.max_ms = *std::max_element(intervals_ms.begin(), intervals_ms.end());
  }
  arm.signal(SIGINT);
  arm.wait();
  return figures;
}

// Seconds from a cause going away to the next joint_position, or -1 after 10 s.
double secondsToReading(Probe & probe)
{
  const auto after = std::chrono::steady_clock::now();
  const bool seen = probe.waitFor(
    [&](const auto & joints, const auto &) {
      // Without the time check, a reading received before the call would satisfy the wait at once
      // and the result would be close to zero.
      return !joints.empty() && joints.back().received > after;
    }, std::chrono::seconds(10));
  return seen ? std::chrono::duration<double>(std::chrono::steady_clock::now() - after).count() :
         -1.0;
}

}  // namespace

int main(int argc, char ** argv)
{
  double seconds = 60.0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else {
      seconds = -1.0;
      break;
    }
  }
  // Written as a negation so that NaN is rejected too. Text that is not a number becomes 0 through
  // atof and also ends here.
  if (!(seconds > 0.0)) {
    std::fprintf(stderr, "usage: bench_arm_health [--seconds S]\n");
    return 2;
  }
  arm_core_test::isolateDds();
  // Only the program name is passed on, so ROS does not see --seconds.
  rclcpp::init(1, argv);
  Setup setup;
  // Must be a writable array, since mkdtemp replaces the X characters in place.
  char dir[] = "/tmp/arm_health_bench_XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    std::fprintf(stderr, "health: no temporary directory\n");
    return 1;
  }
  setup.dir = dir;
  setup.link = setup.dir + "/bus";

  // The two runs go one after the other, because both use the same link.
  const CycleFigures plain = readCycles(setup, {}, seconds);
  const CycleFigures health = readCycles(setup, {"-p", "health_period:=1.0"}, seconds);
  std::printf(
    "health: wire-time simulator at 1000000 baud, Return Delay 500 us; %.0f s per run\n",
    seconds);
  // The goal is met from 99.5 to 100.5 cycles per second, both included; a rate that is too high
  // misses it as well.
  std::printf(
    "health: read cycles per second: without health reads %.3f, with health_period 1.0 %.3f "
    "(goal 100 Hz within 0.5 %%: %s)\n", plain.rate, health.rate,
    std::abs(health.rate - 100.0) <= 0.5 ? "met" : "missed");
  std::printf(
    "health: cycle interval p99 %.3f ms / %.3f ms, max %.3f ms / %.3f ms; health reads "
    "%zu / %zu (%.1f a second with health reads)\n", plain.p99_ms, health.p99_ms, plain.max_ms,
    health.max_ms, plain.health_reads, health.health_reads,
    static_cast<double>(health.health_reads) / seconds);

  // Missed goals do not change the exit status. It reflects whether the runs could start and how
  // the last arm_core ended.
  int status = 0;
  const std::string servo2 = "arm_core: servo 2 (joint2)";
  // Faults as reported, with health reads and without recovery (which would answer some
  // of them before they were seen).
  {
    auto sim = startSim(setup);
    Probe probe;
    DiagnosticsProbe watch;
    ChildProcess arm(
      armCore(setup, {"-p", "health_period:=1.0"}), veltra_test::kStderrInLog);
    if (!sim->ready() ||
      !probe.waitFor([](const auto & joints, const auto &) {return joints.size() >= 10;}))
    {
      std::fprintf(stderr, "health: arm_core publishes nothing\n");
      return 1;
    }
    struct Fault
    {
      const char * command;
      const char * clearing;
      uint8_t level;
      const char * text;
    };
    // Each row holds the command that causes a fault, the one that undoes it, and the level and
    // text expected for servo 2. Different causes may share a text, so each fault has to be
    // cleared before the next is set.
    const Fault faults[] = {
      {"fault 2 silent", "clear 2", DiagnosticStatus::ERROR, "no answer"},
      {"fault 2 crc", "clear 2", DiagnosticStatus::ERROR, "garbled answer"},
      {"fault 2 garbage", "clear 2", DiagnosticStatus::ERROR, "garbled answer"},
      {"fault 2 alarm", "clear 2", DiagnosticStatus::ERROR, "hardware error: overload"},
      {"disconnect #2", "connect #2", DiagnosticStatus::ERROR, "no answer"},
      {"set 2 24 0", "set 2 24 1", DiagnosticStatus::ERROR, "torque off"},
      {"set 2 46 70", "set 2 46 35", DiagnosticStatus::WARN, "hot"},
    };
    for (const Fault & f : faults) {
      sim->command(f.command);
      const double shown = secondsUntil(watch, servo2, f.level, f.text);
      sim->command(f.clearing);
      if (std::string(f.command) == "disconnect #2") {
        // Powered up again with torque off: that is the next fault; its clearing is this.
        secondsUntil(watch, servo2, DiagnosticStatus::ERROR, "torque off");
        sim->command("set 2 24 1");
      }
      // For the disconnect row this starts after torque has been switched back on, so the wait for
      // "torque off" is not included.
      const double cleared = secondsUntil(watch, servo2, DiagnosticStatus::OK, "ok");
      std::printf(
        "health: %-16s on /diagnostics after %6.0f ms, OK again %6.0f ms after clearing "
        "(goal 1100 ms)\n", f.command, shown * 1e3, cleared * 1e3);
    }
    // Comes last because nothing plugs the bus back in here; the next block starts a new
    // simulator.
    sim->command("unplug");
    const double unplug_shown =
      secondsUntil(watch, "arm_core: bus", DiagnosticStatus::ERROR, "port lost");
    std::printf("health: unplug          on /diagnostics after %6.0f ms (goal 1100 ms)\n",
      unplug_shown * 1e3);
    arm.signal(SIGINT);
    arm.wait();
  }
  {
    auto sim = startSim(setup);
    Probe probe;
    ChildProcess arm(armCore(setup, {"-p", "recover:=true"}), veltra_test::kStderrInLog);
    if (!sim->ready() ||
      !probe.waitFor([](const auto & joints, const auto &) {return joints.size() >= 10;}))
    {
      std::fprintf(stderr, "health: arm_core publishes nothing\n");
      return 1;
    }
    sim->command("fault 2 alarm");
    const double alarm_back = secondsToReading(probe);
    sim->command("disconnect #2");
    // Silent long enough to be noticed, and without power it holds nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // With torque cleared while the servo is away, a later "ok 1" can only mean that arm_core
    // switched it on again.
    sim->command("set #2 24 0");
    sim->command("connect #2");
    // It answers at once, with torque off: back is when its torque is on again.
    const double connected = monotonicNow();
    double power_back = -1.0;
    // Asks the simulator directly, about every 2 ms, which is also the resolution of the figure.
    // If torque stays off for 10 s, power_back keeps its -1.0.
    while (monotonicNow() - connected < 10.0) {
      if (sim->command("get 2 24") == "ok 1") {
        power_back = monotonicNow() - connected;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    sim->command("unplug");
    // Until the driver has seen it go.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sim->command("plug");
    const double plug_back = secondsToReading(probe);
    std::printf(
      "health: with recover: joint_position again %.0f ms after the alarm, torque on "
      "%.0f ms after power came back, joint_position again %.0f ms after the replug "
      "(goal 2000 ms)\n", alarm_back * 1e3, power_back * 1e3,
      plug_back * 1e3);
    arm.signal(SIGINT);
    status = arm.wait() == 0 ? 0 : 1;
  }
  // The link has to go first, since rmdir removes only an empty directory.
  unlink(setup.link.c_str());
  rmdir(setup.dir.c_str());
  rclcpp::shutdown();
  return status;
}
