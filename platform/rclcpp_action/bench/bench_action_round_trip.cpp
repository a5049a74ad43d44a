// The action round trip (send_goal to the goal response: accepted) against a plain service
// round trip, both between two nodes of one process over DDS, each node on its own executor
// thread.
// Prints "ROUND_TRIP <kind> <n> <median us> <p99 us> <max us>" per kind.
//
// Usage: bench_action_round_trip [count]   (default 2000)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "action_msgs/srv/cancel_goal.hpp"
#include "control_msgs/action/gripper_command.hpp"
#include "rclcpp/executors.hpp"
#include "rclcpp/rclcpp.hpp"
#include "rclcpp_action/rclcpp_action.hpp"

namespace
{

using Gripper = control_msgs::action::GripperCommand;
using Clock = std::chrono::steady_clock;

void report(const char * kind, std::vector<double> & micros)
{
  if (micros.empty()) {
    std::printf("ROUND_TRIP %s 0 ? ? ?\n", kind);
    return;
  }
  std::sort(micros.begin(), micros.end());
  const auto at = [&](double q) {
      return micros[std::min(micros.size() - 1, static_cast<size_t>(q * micros.size()))];
    };
  std::printf("ROUND_TRIP %s %zu %.0f %.0f %.0f\n", kind, micros.size(), at(0.5), at(0.99),
    micros.back());
}

template<typename FutureT>
bool answered(FutureT & future)
{
  return future.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

}  // namespace

int main(int argc, char ** argv)
{
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  rclcpp::init(1, argv);
  auto server_node = std::make_shared<rclcpp::Node>("bench_action_server");
  auto client_node = std::make_shared<rclcpp::Node>("bench_action_client");

  // The goal ends at once, so that the server never holds more than one goal.
  auto server = rclcpp_action::create_server<Gripper>(
    server_node, "bench_gripper",
    [](const rclcpp_action::GoalUUID &, std::shared_ptr<const Gripper::Goal>) {
      return rclcpp_action::GoalResponse::ACCEPT_AND_EXECUTE;
    },
    [](std::shared_ptr<rclcpp_action::ServerGoalHandle<Gripper>>) {
      return rclcpp_action::CancelResponse::ACCEPT;
    },
    [](std::shared_ptr<rclcpp_action::ServerGoalHandle<Gripper>> handle) {
      handle->succeed(std::make_shared<Gripper::Result>());
    });
  auto service = server_node->create_service<action_msgs::srv::CancelGoal>(
    "bench_service",
    [](std::shared_ptr<action_msgs::srv::CancelGoal::Request>,
    std::shared_ptr<action_msgs::srv::CancelGoal::Response> response) {
      response->return_code = 0;
    });
  auto action_client = rclcpp_action::create_client<Gripper>(client_node, "bench_gripper");
  auto service_client = client_node->create_client<action_msgs::srv::CancelGoal>("bench_service");

  // Server and client on executors of their own, as in two processes: the server's work
  // after its response does not delay the client's handling of it.
  rclcpp::executors::SingleThreadedExecutor server_executor;
  rclcpp::executors::SingleThreadedExecutor client_executor;
  server_executor.add_node(server_node);
  client_executor.add_node(client_node);
  std::thread server_spinner([&server_executor] {server_executor.spin();});
  std::thread client_spinner([&client_executor] {client_executor.spin();});
  // cancel() only stops a spin that has begun.
  while (!server_executor.is_spinning() || !client_executor.is_spinning()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  int status = 0;
  if (!action_client->wait_for_action_server(std::chrono::seconds(30)) ||
    !service_client->wait_for_service(std::chrono::seconds(30)))
  {
    std::fprintf(stderr, "bench_action_round_trip: server not found\n");
    status = 1;
  } else {
    std::vector<double> action_us;
    std::vector<double> service_us;
    Gripper::Goal goal;
    auto request = std::make_shared<action_msgs::srv::CancelGoal::Request>();
    // One kind after the other: a goal's own tail (its status and result) stays in its
    // figures instead of delaying the next service call.
    for (int i = 0; i < count && rclcpp::ok(); ++i) {
      const auto start = Clock::now();
      auto goal_future = action_client->async_send_goal(goal);
      if (answered(goal_future) && goal_future.get()) {
        action_us.push_back(
          std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      }
    }
    for (int i = 0; i < count && rclcpp::ok(); ++i) {
      const auto start = Clock::now();
      auto reply = service_client->async_send_request(request);
      if (answered(reply.future)) {
        service_us.push_back(
          std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      }
    }
    report("action_send_goal", action_us);
    report("service_call", service_us);
  }
  server_executor.cancel();
  client_executor.cancel();
  server_spinner.join();
  client_spinner.join();
  rclcpp::shutdown();
  return status;
}
