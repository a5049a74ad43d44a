// The driver's two actions, under the names ros2_control's controllers serve and MoveIt's
// controller managers expect: /arm_controller/follow_joint_trajectory
// (control_msgs/action/FollowJointTrajectory, joints joint1 to joint3) and
// /gripper_controller/gripper_cmd (control_msgs/action/GripperCommand, the joint gripper).
// Positions are radians, as in joint_states.
#ifndef VELTRA_ROS2__ARM_ACTIONS_HPP_
#define VELTRA_ROS2__ARM_ACTIONS_HPP_

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "control_msgs/action/follow_joint_trajectory.hpp"
#include "control_msgs/action/gripper_command.hpp"
#include "rclcpp/rclcpp.hpp"
#include "rclcpp_action/rclcpp_action.hpp"
#include "veltra_ros2/arm_motion.hpp"

namespace veltra_ros2
{

// Goals are accepted as they come and checked when they start: one that cannot run ends at
// once, aborted with the error code and a sentence. A cancel ends the running goal
// (canceled) and the joints hold where they were last seen; a newer goal or a joint_cmd
// preempts it (aborted, INVALID_GOAL, "preempted by ...": a goal ends canceled only on its
// client's request) and takes over.
// A trajectory runs from the latest reading, sampled at the read cycle by ArmMotion; it
// succeeds once its last point's time has passed with every joint within its goal
// tolerance, and is aborted when a joint leaves its path tolerance or has not reached the
// goal tolerance within the goal time tolerance after the end (1 s when the goal gives 0).
// Tolerances are positions only (radians; 0 takes the default, none; a negative one
// switches the check off). The gripper goal ends when the gripper is within one degree of
// the position (reached_goal) or has not moved for half a second short of it (stalled,
// aborted). All of it runs on the node's executor thread.
class ArmActions
{
public:
  using FollowJointTrajectory = control_msgs::action::FollowJointTrajectory;
  using GripperCommand = control_msgs::action::GripperCommand;
  // Sends the goals now and makes them the commanded ones, in degrees.
  using Hold = std::function<void (const ServoAngles &)>;
  // The goals last commanded, in degrees.
  using Commanded = std::function<ServoAngles()>;
  // Moves the gripper to an angle in degrees as gripper_cmd does, at once or at the speed
  // limit, the joints held as that leaves them.
  using MoveGripper = std::function<void (double)>;

  ArmActions(
    rclcpp::Node & node, ArmMotion & motion, Hold hold, Commanded commanded,
    MoveGripper move_gripper);

  // After every read cycle, the paths' samples already sent: feedback, tolerances, ends.
  // `reading` is the reading of this cycle, if it was complete.
  void update(double now_s, const std::optional<ServoAngles> & reading);

  // A joint_cmd or gripper_cmd took over from the goal under way, if any.
  void jointCommandTookOver();
  void gripperCommandTookOver();

private:
  using TrajectoryHandle = rclcpp_action::ServerGoalHandle<FollowJointTrajectory>;
  using GripperHandle = rclcpp_action::ServerGoalHandle<GripperCommand>;

  struct TrajectoryGoal
  {
    std::shared_ptr<TrajectoryHandle> handle;
    // Goal names in the goal's order, and for each the servo index.
    std::vector<std::string> names;
    std::vector<size_t> servo;
    // Degrees, in servo order; negative: not checked.
    std::array<double, 3> path_tolerance{-1.0, -1.0, -1.0};
    std::array<double, 3> goal_tolerance{-1.0, -1.0, -1.0};
    double goal_time_tolerance{1.0};
    double start_s{0.0};
    double end_s{0.0};
  };

  struct GripperGoal
  {
    std::shared_ptr<GripperHandle> handle;
    double target_degrees{0.0};
    double last_moved_s{0.0};
    double last_position{0.0};
  };

  void startTrajectory(const std::shared_ptr<TrajectoryHandle> & handle, double now_s);
  void updateTrajectory(double now_s, const std::optional<ServoAngles> & reading);
  void startGripper(const std::shared_ptr<GripperHandle> & handle, double now_s);
  void updateGripper(double now_s, const std::optional<ServoAngles> & reading);
  enum class Ending {kSucceeded, kAborted, kCanceled};
  void endTrajectory(Ending ending, int32_t code, const std::string & text);
  void endGripper(Ending ending, double position, bool stalled, bool reached);
  void holdJoints();
  ServoAngles lastSeen() const;

  rclcpp::Node & node_;
  ArmMotion & motion_;
  Hold hold_;
  Commanded commanded_;
  MoveGripper move_gripper_;
  rclcpp_action::Server<FollowJointTrajectory>::SharedPtr trajectory_server_;
  rclcpp_action::Server<GripperCommand>::SharedPtr gripper_server_;
  std::optional<TrajectoryGoal> trajectory_;
  std::optional<GripperGoal> gripper_;
};

}  // namespace veltra_ros2

#endif  // VELTRA_ROS2__ARM_ACTIONS_HPP_
