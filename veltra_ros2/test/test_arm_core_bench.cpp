// Benchmark of arm_core on the simulated bus in wire-time mode: the rate and regularity of
// its readings, with all servos answering and with one silent, and the delay from a
// joint command to its first goal on the bus. Prints figures; asserts nothing.
//
// usage: bench_arm_core [--steady S] [--silent S] [--commands N] [--return-delay-us US]

#include <limits.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "rclcpp/rclcpp.hpp"
#include "servo_bus_sim/sim_process.hpp"
#include "veltra_test_support/child_process.hpp"
#include "bench_support.hpp"
#include "test_arm_core_graph.hpp"

using arm_core_test::BusRecord;
using veltra_test::ChildProcess;
using arm_core_test::Probe;

using bench::besideMe;
using bench::monotonicNow;
using bench::percentile;

namespace
{

constexpr int kGoalPosition = 30;
constexpr int kPresentPosition = 37;
// One request/response transfer in wire-time mode: 14 + 13 bytes at 10 us and the 500 us
// Return Delay, with some margin.
constexpr double kTransferS = 1.0e-3;

struct Options
{
  double steady_s = 40.0;
  double silent_s = 15.0;
  int commands = 100;
  // The servos' Return Delay Time, as the factory sets it unless told otherwise.
  int return_delay_us = 500;
  std::string arm_core;
  std::string sim = SERVO_BUS_SIM_EXECUTABLE;
  std::string ns = SERVO_BUS_NS_EXECUTABLE;
};

void printIntervals(const char * what, const std::vector<double> & times_s)
{
  if (times_s.size() < 2) {
    std::printf("arm: %s: %zu events, too few for figures\n", what, times_s.size());
    return;
  }
  std::vector<double> intervals_ms;
  for (size_t i = 1; i < times_s.size(); ++i) {
    intervals_ms.push_back((times_s[i] - times_s[i - 1]) * 1e3);
  }
  const double rate = static_cast<double>(intervals_ms.size()) /
    (times_s.back() - times_s.front());
  const double p99 = percentile(intervals_ms, 99);
  std::printf(
    "arm: %s: %.3f Hz (%+.2f %% of 100 Hz, goal within 0.5 %%); interval p50 %.3f ms, "
    "p99 %.3f ms (goal within 1 ms of 10 ms: %s), max %.3f ms; %zu intervals\n",
    what, rate, (rate / 100.0 - 1.0) * 100.0, percentile(intervals_ms, 50), p99,
    std::abs(p99 - 10.0) <= 1.0 ? "met" : "missed",
    *std::max_element(intervals_ms.begin(), intervals_ms.end()), intervals_ms.size());
}

// Arrival times of the read cycles: the position read of servo 1 opens each one.
std::vector<double> readCycleStarts(const std::vector<BusRecord> & log, double from, double to)
{
  std::vector<double> starts;
  for (const auto & r : log) {
    if (r.instruction == "read" && r.address == kPresentPosition && r.id == 1 &&
      r.time >= from && r.time <= to)
    {
      starts.push_back(r.time);
    }
  }
  return starts;
}

bool parse(int argc, char ** argv, Options & options)
{
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) {
      return false;
    }
    if (arg == "--steady") {
      options.steady_s = std::atof(argv[++i]);
    } else if (arg == "--silent") {
      options.silent_s = std::atof(argv[++i]);
    } else if (arg == "--commands") {
      options.commands = std::atoi(argv[++i]);
    } else if (arg == "--return-delay-us") {
      options.return_delay_us = std::atoi(argv[++i]);
    } else {
      return false;
    }
  }
  return options.steady_s > 0 && options.silent_s > 0 && options.commands > 0 &&
         options.return_delay_us >= 0 && options.return_delay_us <= 508 &&
         options.return_delay_us % 2 == 0;
}

// How long each read cycle keeps the bus: from the request to servo 1 to the one to servo 4,
// plus the last transfer, in milliseconds.
std::vector<double> readCycleSpans(
  const std::vector<BusRecord> & log, double from, double to, double transfer_ms)
{
  std::vector<double> spans;
  double start = -1.0;
  for (const auto & r : log) {
    if (r.instruction != "read" || r.address != kPresentPosition || r.time < from || r.time > to) {
      continue;
    }
    if (r.id == 1) {
      start = r.time;
    } else if (r.id == 4 && start >= 0.0) {
      spans.push_back((r.time - start) * 1e3 + transfer_ms);
      start = -1.0;
    }
  }
  return spans;
}

}  // namespace

int main(int argc, char ** argv)
{
  Options options;
  options.arm_core = besideMe("arm_core");
  if (!parse(argc, argv, options)) {
    std::fprintf(
      stderr, "usage: bench_arm_core [--steady S] [--silent S] [--commands N] "
      "[--return-delay-us US]\n");
    return 2;
  }
  arm_core_test::isolateDds();
  rclcpp::init(1, argv);

  servo_bus_sim::SimProcess sim(
    options.sim, {"--wire-time", "--return-delay", std::to_string(options.return_delay_us / 2)});
  if (!sim.ready()) {
    std::fprintf(stderr, "arm: the simulator did not start\n");
    return 1;
  }
  int status = 1;
  {
    Probe probe;
    ChildProcess arm({options.ns, "--ready-file", sim.readyFile(), "--", options.arm_core}, veltra_test::kStderrInLog);
    if (!probe.waitFor([](const auto & joints, const auto &) {return joints.size() >= 10;})) {
      std::fprintf(stderr, "arm: arm_core publishes nothing\n");
      return 1;
    }

    // All servos answering.
    const size_t first = probe.joints().size();
    const double steady_from = monotonicNow();
    std::this_thread::sleep_for(std::chrono::duration<double>(options.steady_s));
    const double steady_to = monotonicNow();
    std::vector<double> published;
    {
      const auto joints = probe.joints();
      for (size_t i = first; i < joints.size(); ++i) {
        published.push_back(
          std::chrono::duration<double>(joints[i].received.time_since_epoch()).count());
      }
    }
    std::printf(
      "arm: wire-time simulator at 1000000 baud, Return Delay %d us; %.0f s steady, "
      "%.0f s with servo 3 silent, %d commands\n", options.return_delay_us, options.steady_s,
      options.silent_s, options.commands);
    printIntervals("joint_position publications", published);
    const auto log_steady = arm_core_test::parseBusLog(sim.logLines());
    const auto steady_cycles = readCycleStarts(log_steady, steady_from, steady_to);
    printIntervals("read cycles on the bus", steady_cycles);
    // A read of two bytes: 14 + 13 bytes at 10 us each, and the return delay.
    const double read_transfer_ms = 0.27 + options.return_delay_us / 1000.0;
    const std::vector<double> spans =
      readCycleSpans(log_steady, steady_from, steady_to, read_transfer_ms);
    std::printf(
      "arm: read cycle on the bus (four position reads) at Return Delay %d us: median %.3f ms, "
      "p99 %.3f ms; %zu cycles\n", options.return_delay_us, percentile(spans, 50),
      percentile(spans, 99), spans.size());
    std::printf(
      "arm: read cycles without a publication (a servo's answer missing or late): %ld of %zu\n",
      static_cast<long>(steady_cycles.size()) - static_cast<long>(published.size()),
      steady_cycles.size());

    // One servo silent: no reading is complete, so nothing is published; the cycles go on.
    sim.command("fault 3 silent");
    const size_t before_silent = probe.joints().size();
    const double silent_from = monotonicNow();
    std::this_thread::sleep_for(std::chrono::duration<double>(options.silent_s));
    const double silent_to = monotonicNow();
    const size_t during_silent = probe.joints().size() - before_silent;
    std::vector<BusRecord> log = arm_core_test::parseBusLog(sim.logLines());
    printIntervals("read cycles with servo 3 silent", readCycleStarts(log, silent_from, silent_to));
    std::printf(
      "arm: joint_position publications with servo 3 silent: %zu (readings in flight when the "
      "fault began included)\n", during_silent);
    sim.command("clear 3");

    // Command to bus: each command moves joint 1, so each shows as a new goal write.
    std::vector<double> published_at;
    while (!probe.commandersMatched()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (int i = 0; i < options.commands; ++i) {
      const float q1 = (i % 2 == 0) ? 10.0f : -10.0f;
      published_at.push_back(monotonicNow());
      probe.publishJoints(q1, 0.0f, 0.0f);
      // Spaced so that a command never queues behind the previous one; off the timer's
      // phase so that commands land at every point of a tick.
      std::this_thread::sleep_for(std::chrono::microseconds(23700));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    log = arm_core_test::parseBusLog(sim.logLines());
    // A command published while a read cycle is on the bus waits for it (the node handles
    // one thing at a time), so the figures are also given apart: the bus counts as idle
    // when the last instruction before the command went to servo 4 and its transfer was over.
    std::vector<double> latencies_ms, idle_ms, behind_ms;
    size_t next = 0;
    for (size_t i = 0; i < published_at.size(); ++i) {
      const double until = i + 1 < published_at.size() ? published_at[i + 1] : 1e300;
      while (next < log.size() && log[next].time < published_at[i]) {
        ++next;
      }
      const bool idle = next > 0 && log[next - 1].id == 4 &&
        published_at[i] - log[next - 1].time > kTransferS;
      for (size_t j = next; j < log.size() && log[j].time < until; ++j) {
        if (log[j].instruction == "write" && log[j].address == kGoalPosition && log[j].id == 1) {
          const double ms = (log[j].time - published_at[i]) * 1e3;
          latencies_ms.push_back(ms);
          (idle ? idle_ms : behind_ms).push_back(ms);
          break;
        }
      }
    }
    std::printf(
      "arm: joint_cmd publication to first goal byte on the bus: median %.3f ms (goal under "
      "1 ms: %s), p99 %.3f ms, max %.3f ms; %zu of %zu commands seen\n",
      percentile(latencies_ms, 50), percentile(latencies_ms, 50) < 1.0 ? "met" : "missed",
      percentile(latencies_ms, 99),
      latencies_ms.empty() ? 0.0 : *std::max_element(latencies_ms.begin(), latencies_ms.end()),
      latencies_ms.size(), published_at.size());
    std::printf(
      "arm:   of which %zu with the bus idle: median %.3f ms, p99 %.3f ms; %zu behind a bus "
      "transfer: median %.3f ms, p99 %.3f ms\n",
      idle_ms.size(), percentile(idle_ms, 50), percentile(idle_ms, 99), behind_ms.size(),
      percentile(behind_ms, 50), percentile(behind_ms, 99));

    arm.signal(SIGINT);
    const int arm_status = arm.wait();
    status = arm_status == 0 ? 0 : 1;
    if (status != 0) {
      std::fprintf(stderr, "arm: arm_core did not exit cleanly\n");
    }
  }
  rclcpp::shutdown();
  return status;
}
