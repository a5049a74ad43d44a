#ifndef TEST_ARM_ACTIONS_PROBE_HPP_
#define TEST_ARM_ACTIONS_PROBE_HPP_

// Clients of arm_core's trajectory and gripper actions for the process tests and the
// benchmark, and helpers to write trajectory goals in degrees.

#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "control_msgs/action/follow_joint_trajectory.hpp"
#include "control_msgs/action/gripper_command.hpp"
#include "rclcpp/rclcpp.hpp"
#include "rclcpp_action/rclcpp_action.hpp"

namespace arm_core_test
{

using FollowJointTrajectory = control_msgs::action::FollowJointTrajectory;
using GripperCommand = control_msgs::action::GripperCommand;

constexpr double kRadiansPerDegree = 3.14159265358979323846 / 180.0;

// Action clients on a node of their own, spun on a thread of their own.
class ActionProbe
{
public:
  ActionProbe()
  : node_(std::make_shared<rclcpp::Node>("arm_motion_probe"))
  {
    trajectory_ = rclcpp_action::create_client<FollowJointTrajectory>(
      node_, "/arm_controller/follow_joint_trajectory");
    gripper_ = rclcpp_action::create_client<GripperCommand>(
      node_, "/gripper_controller/gripper_cmd");
    executor_.add_node(node_);
    spinner_ = std::thread([this] {executor_.spin(); spun_out_.set_value();});
  }

  ~ActionProbe()
  {
    auto spun_out = spun_out_.get_future();
    do {
      executor_.cancel();
    } while (spun_out.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready);
    spinner_.join();
  }

  bool serversReady()
  {
    return trajectory_->wait_for_action_server(std::chrono::seconds(30)) &&
           gripper_->wait_for_action_server(std::chrono::seconds(30));
  }

  // Sends a goal and waits for its handle (null when it was rejected).
  template<typename ActionT>
  typename rclcpp_action::ClientGoalHandle<ActionT>::SharedPtr send(
    typename rclcpp_action::Client<ActionT>::SharedPtr client,
    const typename ActionT::Goal & goal,
    std::function<void(std::shared_ptr<const typename ActionT::Feedback>)> on_feedback = nullptr)
  {
    typename rclcpp_action::Client<ActionT>::SendGoalOptions options;
    if (on_feedback) {
      options.feedback_callback =
        [on_feedback](typename rclcpp_action::ClientGoalHandle<ActionT>::SharedPtr,
          const std::shared_ptr<const typename ActionT::Feedback> feedback) {
          on_feedback(feedback);
        };
    }
    auto future = client->async_send_goal(goal, options);
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      return nullptr;
    }
    return future.get();
  }

  template<typename ActionT>
  std::optional<typename rclcpp_action::ClientGoalHandle<ActionT>::WrappedResult> result(
    typename rclcpp_action::Client<ActionT>::SharedPtr client,
    typename rclcpp_action::ClientGoalHandle<ActionT>::SharedPtr handle,
    std::chrono::seconds bound = std::chrono::seconds(60))
  {
    auto future = client->async_get_result(handle);
    if (future.wait_for(bound) != std::future_status::ready) {
      return std::nullopt;
    }
    return future.get();
  }

  rclcpp::Node::SharedPtr node_;
  rclcpp_action::Client<FollowJointTrajectory>::SharedPtr trajectory_;
  rclcpp_action::Client<GripperCommand>::SharedPtr gripper_;

private:
  rclcpp::executors::SingleThreadedExecutor executor_;
  std::promise<void> spun_out_;
  std::thread spinner_;
};

inline trajectory_msgs::msg::JointTrajectoryPoint waypoint(
  double seconds, std::vector<double> degrees, std::vector<double> velocities = {},
  std::vector<double> accelerations = {})
{
  trajectory_msgs::msg::JointTrajectoryPoint point;
  for (double d : degrees) {point.positions.push_back(d * kRadiansPerDegree);}
  for (double v : velocities) {point.velocities.push_back(v * kRadiansPerDegree);}
  for (double a : accelerations) {point.accelerations.push_back(a * kRadiansPerDegree);}
  point.time_from_start.sec = static_cast<int32_t>(seconds);
  point.time_from_start.nanosec = static_cast<uint32_t>(std::lround((seconds - std::floor(seconds)) * 1e9));
  return point;
}

inline FollowJointTrajectory::Goal trajectoryGoal(
  std::vector<trajectory_msgs::msg::JointTrajectoryPoint> points,
  std::vector<std::string> names = {"joint1", "joint2", "joint3"})
{
  FollowJointTrajectory::Goal goal;
  goal.trajectory.joint_names = std::move(names);
  goal.trajectory.points = std::move(points);
  return goal;
}

// The goal with its trajectory stamped at `seconds` after 1970.
inline FollowJointTrajectory::Goal stamped(FollowJointTrajectory::Goal goal, int32_t seconds)
{
  goal.trajectory.header.stamp.sec = seconds;
  return goal;
}

}  // namespace arm_core_test

#endif  // TEST_ARM_ACTIONS_PROBE_HPP_
