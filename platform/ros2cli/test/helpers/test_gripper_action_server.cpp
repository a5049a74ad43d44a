// An action server for the command line's tests: /gripper_cmd, control_msgs/GripperCommand.
//
// A goal with a negative position is rejected. Any other goal runs: with a positive
// max_effort it first waits (up to ten seconds) for a feedback subscriber and sends
// feedback a few times; a position of 9 or more runs until cancelled; every other goal
// succeeds with the commanded position reached. Prints "ready" once serving, and one line
// per goal event.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "control_msgs/action/gripper_command.hpp"
#include "rclcpp/rclcpp.hpp"
#include "rclcpp_action/rclcpp_action.hpp"

namespace
{

using Gripper = control_msgs::action::GripperCommand;
using Handle = rclcpp_action::ServerGoalHandle<Gripper>;
using namespace std::chrono_literals;

void execute(const std::shared_ptr<Handle> & handle, rclcpp::Node::SharedPtr node)
{
  const auto goal = handle->get_goal();
  if (goal->command.max_effort > 0) {
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (node->count_subscribers("/gripper_cmd/_action/feedback") == 0 &&
      std::chrono::steady_clock::now() < give_up && rclcpp::ok())
    {
      std::this_thread::sleep_for(10ms);
    }
    auto feedback = std::make_shared<Gripper::Feedback>();
    feedback->position = goal->command.position / 2;
    // Volatile feedback: several, so that one arrives although the reader matched late.
    for (int i = 0; i < 20 && rclcpp::ok(); ++i) {
      handle->publish_feedback(feedback);
      std::this_thread::sleep_for(10ms);
    }
  }
  if (goal->command.position >= 9) {
    while (!handle->is_canceling() && rclcpp::ok()) {
      std::this_thread::sleep_for(5ms);
    }
    if (handle->is_canceling()) {
      handle->canceled(std::make_shared<Gripper::Result>());
      std::printf("canceled\n");
      std::fflush(stdout);
    }
    return;
  }
  auto result = std::make_shared<Gripper::Result>();
  result->position = goal->command.position;
  result->reached_goal = true;
  handle->succeed(result);
  std::printf("succeeded\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char ** argv)
{
  rclcpp::init(argc, argv);
  auto node = std::make_shared<rclcpp::Node>("test_gripper_server");
  std::vector<std::thread> workers;
  auto server = rclcpp_action::create_server<Gripper>(
    node, "gripper_cmd",
    [](const rclcpp_action::GoalUUID &, std::shared_ptr<const Gripper::Goal> goal) {
      return goal->command.position < 0 ? rclcpp_action::GoalResponse::REJECT :
      rclcpp_action::GoalResponse::ACCEPT_AND_EXECUTE;
    },
    [](std::shared_ptr<Handle>) {return rclcpp_action::CancelResponse::ACCEPT;},
    [&workers, node](std::shared_ptr<Handle> handle) {
      std::printf("accepted %s\n", rclcpp_action::to_string(handle->get_goal_id()).c_str());
      std::fflush(stdout);
      workers.emplace_back(execute, handle, node);
    });
  std::printf("ready\n");
  std::fflush(stdout);
  rclcpp::spin(node);
  for (auto & worker : workers) {
    worker.join();
  }
  rclcpp::shutdown();
  return 0;
}
