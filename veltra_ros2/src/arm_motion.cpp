/*
 * Plays two independent timed paths, one for the three joints and one for the gripper. Starting a
 * path replaces the running one of the same group. sample turns the current time into goals for
 * all four servos and drops each path once its duration is over.
 */
#include "veltra_ros2/arm_motion.hpp"

#include <utility>
#include <vector>

namespace veltra_ros2
{

void ArmMotion::moveJoints(
  const std::array<double, 3> & target, const ServoAngles & fallback, double now_s)
{
  const ServoAngles from = startFrom(fallback);
  joints_ = Path{
    synchronizedMove({from[0], from[1], from[2]}, {target[0], target[1], target[2]},
      max_velocity_),
    now_s};
}

void ArmMotion::moveGripper(double target, const ServoAngles & fallback, double now_s)
{
  const ServoAngles from = startFrom(fallback);
  gripper_ = Path{synchronizedMove({from[3]}, {target}, max_velocity_), now_s};
}

void ArmMotion::followJoints(JointTrajectory path, double now_s)
{
  joints_ = Path{std::move(path), now_s};
}

// Empty as well once sample has dropped the finished path.
std::optional<TrajectorySample> ArmMotion::jointsAt(double now_s) const
{
  if (!joints_) {
    return std::nullopt;
  }
  return joints_->trajectory.sample(now_s - joints_->start_s);
}

std::optional<ServoAngles> ArmMotion::sample(double now_s, ServoAngles & commanded)
{
  if (!joints_ && !gripper_) {
    return std::nullopt;
  }
  // A group without a path keeps its last commanded angle.
  ServoAngles goals = commanded;
  if (joints_) {
    const double elapsed = now_s - joints_->start_s;
    const auto at = joints_->trajectory.sample(elapsed);
    for (size_t j = 0; j < 3; ++j) {
      goals[j] = at.positions[j];
    }
    // A path of 2.0 s begun at 12.0 ends at the first call from 14.0 on. Its goals are still
    // returned then, and only now reach commanded.
    if (elapsed >= joints_->trajectory.duration()) {
      for (size_t j = 0; j < 3; ++j) {
        commanded[j] = goals[j];
      }
      joints_.reset();
    }
  }
  if (gripper_) {
    const double elapsed = now_s - gripper_->start_s;
    goals[3] = gripper_->trajectory.sample(elapsed).positions[0];
    if (elapsed >= gripper_->trajectory.duration()) {
      commanded[3] = goals[3];
      gripper_.reset();
    }
  }
  return goals;
}

}  // namespace veltra_ros2
