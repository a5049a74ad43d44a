// Benchmark of arm_core's trajectory action on the simulated bus in wire-time mode: how far
// the arm is from the path while it follows trajectories (the feedback's error, each read
// cycle), and the action round trip from send_goal to accepted beside the invkin service
// round trip on the same machine. Prints figures; asserts nothing.
//
// usage: bench_arm_motion [--trajectories N] [--goals N]

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "rclcpp/rclcpp.hpp"
#include "servo_bus_sim/sim_process.hpp"
#include "test_arm_actions_probe.hpp"
#include "bench_support.hpp"
#include "test_arm_core_graph.hpp"
#include "veltra_test_support/child_process.hpp"
#include "veltra_interfaces/srv/invkin.hpp"

using arm_core_test::ActionProbe;
using veltra_test::ChildProcess;
using arm_core_test::FollowJointTrajectory;
using arm_core_test::Probe;
using arm_core_test::trajectoryGoal;
using arm_core_test::waypoint;

using bench::besideMe;
using bench::percentile;

namespace
{

// An empty list prints a maximum of 0.0, because max_element would return end() there, which must
// not be dereferenced. The sample count at the end tells such a line from a real measurement.
void printLatencies(const char * what, const std::vector<double> & ms)
{
  std::printf(
    "motion: %s: median %.3f ms, p99 %.3f ms, max %.3f ms over %zu\n", what,
    percentile(ms, 50), percentile(ms, 99),
    ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()), ms.size());
}

}  // namespace

int main(int argc, char ** argv)
{
  int trajectories = 6;
  int goals = 200;
  // Options come in pairs, and the bound i + 1 < argc keeps argv[i + 1] valid. A lone last word is
  // therefore not visited here but caught by the parity check below: with just "--goals", argc is
  // 2, the loop does not run and the usage text is printed.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--trajectories") {
      trajectories = std::atoi(argv[i + 1]);
    } else if (arg == "--goals") {
      goals = std::atoi(argv[i + 1]);
    } else {
      std::fprintf(stderr, "usage: bench_arm_motion [--trajectories N] [--goals N]\n");
      return 2;
    }
  }
  // atoi yields 0 for text that is not a number, so "--goals abc" ends here as well.
  if (argc % 2 == 0 || trajectories <= 0 || goals <= 0) {
    std::fprintf(stderr, "usage: bench_arm_motion [--trajectories N] [--goals N]\n");
    return 2;
  }
  arm_core_test::isolateDds();
  // Passes on the program name alone, so ROS does not see the benchmark's own options.
  rclcpp::init(1, argv);

  servo_bus_sim::SimProcess sim(SERVO_BUS_SIM_EXECUTABLE, {"--wire-time"});
  if (!sim.ready()) {
    std::fprintf(stderr, "motion: the simulator did not start\n");
    return 1;
  }
  {
    // This block destroys the probes and child processes before rclcpp::shutdown(), while the
    // simulator, declared outside it, outlives them.
    Probe probe;
    ChildProcess arm(
      {SERVO_BUS_NS_EXECUTABLE, "--ready-file", sim.readyFile(), "--", besideMe("arm_core")},
      veltra_test::kStderrInLog);
    ChildProcess solver({besideMe("reach_solver")}, veltra_test::kStderrInLog);
    ActionProbe actions;
    if (!probe.waitFor([](const auto & joints, const auto &) {return joints.size() >= 10;}) ||
      !actions.serversReady())
    {
      std::fprintf(stderr, "motion: arm_core publishes nothing or serves no actions\n");
      return 1;
    }

    // Tracking: 2 s cubic paths through four waypoints, up to 90 degrees per second.
    std::vector<double> errors;
    std::mutex errors_mutex;
    int succeeded = 0;
    for (int k = 0; k < trajectories; ++k) {
      // Odd rounds mirror the path: joint 1 ends at 90 degrees for k = 0 and at -90 for k = 1, so
      // successive rounds do not repeat a path the arm has already finished.
      const double s = k % 2 == 0 ? 1.0 : -1.0;
      const auto goal = trajectoryGoal({
          waypoint(0.5, {s * 20, -s * 10, s * 15}, {s * 60, -s * 30, s * 45}),
          waypoint(1.0, {s * 60, -s * 30, s * 45}, {s * 90, -s * 45, s * 60}),
          waypoint(1.5, {s * 90, -s * 40, s * 60}, {s * 20, 0, 0}),
          waypoint(2.0, {s * 90, -s * 40, s * 60}, {0, 0, 0})});
      auto handle = actions.send<FollowJointTrajectory>(
        actions.trajectory_, goal,
        [&](std::shared_ptr<const FollowJointTrajectory::Feedback> feedback) {
          // One sample per feedback message: the largest absolute joint error, converted from
          // radians to degrees. Errors of 0.01 and -0.03 rad give about 1.7.
          double worst = 0.0;
          for (double e : feedback->error.positions) {
            worst = std::max(worst, std::abs(e) / arm_core_test::kRadiansPerDegree);
          }
          std::lock_guard<std::mutex> lock(errors_mutex);
          errors.push_back(worst);
        });
      // A goal without a handle adds no success but still counts in the printed total of
      // trajectories.
      if (!handle) {
        continue;
      }
      const auto result = actions.result<FollowJointTrajectory>(actions.trajectory_, handle);
      if (result && result->code == rclcpp_action::ResultCode::SUCCEEDED) {
        ++succeeded;
      }
    }
    {
      // The samples pool all rounds, including cycles of accepted goals that did not succeed. The
      // lock keeps a late feedback from growing the vector while it is read.
      std::lock_guard<std::mutex> lock(errors_mutex);
      std::printf(
        "motion: trajectory tracking on the wire-time simulator, %d of %d succeeded: worst joint "
        "error per read cycle median %.3f deg, p99 %.3f deg, max %.3f deg over %zu cycles (the "
        "goal is sent after the read, so the arm trails its path by about one cycle)\n",
        succeeded, trajectories, percentile(errors, 50), percentile(errors, 99),
        errors.empty() ? 0.0 : *std::max_element(errors.begin(), errors.end()), errors.size());
    }

    // Round trips: send_goal to accepted (the goal is a hold where the arm stands), and one
    // invkin call, on the same executor-driven machinery.
    std::vector<double> goal_ms;
    // The single waypoint lies 50 ms ahead, so the default 200 goals add only about 10 s of
    // trajectory time.
    const auto hold = trajectoryGoal({waypoint(0.05, {0, 0, 0})});
    for (int i = 0; i < goals; ++i) {
      const auto start = std::chrono::steady_clock::now();
      auto handle = actions.send<FollowJointTrajectory>(actions.trajectory_, hold);
      const auto end = std::chrono::steady_clock::now();
      if (handle) {
        goal_ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        // Collected after the clock has stopped, so the trajectory's own duration stays out of the
        // figure.
        actions.result<FollowJointTrajectory>(actions.trajectory_, handle);
      }
    }
    printLatencies("FollowJointTrajectory send_goal to accepted", goal_ms);

    auto client = actions.node_->create_client<veltra_interfaces::srv::Invkin>("invkin");
    std::vector<double> call_ms;
    // If the service does not appear within 30 s, the benchmark goes on and reports zero samples.
    if (client->wait_for_service(std::chrono::seconds(30))) {
      for (int i = 0; i < goals; ++i) {
        auto request = std::make_shared<veltra_interfaces::srv::Invkin::Request>();
        request->x = 6.0f;
        request->y = 9.0f;
        const auto start = std::chrono::steady_clock::now();
        auto future = client->async_send_request(request);
        // Nothing in this loop spins the node, so the future completes only while another thread
        // does. A call unanswered after 10 s is left out of the samples, not recorded as 10000 ms.
        if (future.wait_for(std::chrono::seconds(10)) == std::future_status::ready) {
          call_ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
        }
      }
    }
    printLatencies("invkin service call to response", call_ms);
    // Both children are signalled before either is waited for, so they shut down side by side,
    // with the simulator still there for arm_core.
    arm.signal(SIGINT);
    solver.signal(SIGINT);
    arm.wait();
    solver.wait();
  }
  rclcpp::shutdown();
  return 0;
}
