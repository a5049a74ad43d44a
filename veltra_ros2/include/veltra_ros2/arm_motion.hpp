// The moves of the arm that take time: paths the driver samples at its read cycle and sends
// as goal positions, one set of four per cycle, while a path is under way.
#ifndef VELTRA_ROS2__ARM_MOTION_HPP_
#define VELTRA_ROS2__ARM_MOTION_HPP_

#include <array>
#include <chrono>
#include <optional>

#include "veltra_ros2/joint_trajectory.hpp"

namespace veltra_ros2
{

// The clock every path is timed on, in seconds: the driver and its actions must agree on
// it, and it must not jump.
inline double steadySeconds()
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
         .count();
}

// Angles in degrees, in servo order: joint 1, joint 2, joint 3, gripper.
using ServoAngles = std::array<double, 4>;

// Two paths at most, one for the three joints and one for the gripper; each starts from
// where the servos were last seen. Not thread-safe: the driver calls it from its callbacks.
class ArmMotion
{
public:
  // Degrees per second for the speed-limited moves of commands; 0 or less: no limit, the
  // commands go to the servos at once as they always did.
  void setMaxVelocity(double degrees_per_second) {max_velocity_ = degrees_per_second;}
  double maxVelocity() const {return max_velocity_;}
  bool speedLimited() const {return max_velocity_ > 0.0;}

  // The latest complete reading.
  void setPresent(const ServoAngles & present) {present_ = present;}
  const std::optional<ServoAngles> & present() const {return present_;}

  // Speed-limited moves to a commanded target, from the latest reading, or from
  // `fallback` (the goals last sent) when there was none.
  void moveJoints(
    const std::array<double, 3> & target, const ServoAngles & fallback, double now_s);
  void moveGripper(double target, const ServoAngles & fallback, double now_s);

  // A path for the three joints that starts at `now_s`, replacing any other.
  void followJoints(JointTrajectory path, double now_s);

  // Drops the joints' path, or the gripper's.
  void stopJoints() {joints_.reset();}
  void stopGripper() {gripper_.reset();}
  bool jointsMoving() const {return joints_.has_value();}
  bool gripperMoving() const {return gripper_.has_value();}

  // Where the paths are at `now_s`, over `commanded` (the goals without paths); nothing when
  // no path is under way. A path that has reached its end is sent one last time, then
  // dropped, and its end is written into `commanded`.
  std::optional<ServoAngles> sample(double now_s, ServoAngles & commanded);

  // Where the joints' path is at `now_s`; nothing when there is none.
  std::optional<TrajectorySample> jointsAt(double now_s) const;

private:
  struct Path
  {
    JointTrajectory trajectory;
    double start_s;
  };

  ServoAngles startFrom(const ServoAngles & fallback) const
  {
    return present_.value_or(fallback);
  }

  double max_velocity_{0.0};
  std::optional<ServoAngles> present_;
  std::optional<Path> joints_;
  std::optional<Path> gripper_;
};

}  // namespace veltra_ros2

#endif  // VELTRA_ROS2__ARM_MOTION_HPP_
