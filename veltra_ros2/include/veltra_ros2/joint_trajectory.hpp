// Joint paths in time: waypoints interpolated segment by segment, as ROS 2's joint
// trajectory controller does it, and the synchronised straight move of the speed limit.
// Pure computation, in whatever unit the caller uses for positions (the driver: degrees).
#ifndef VELTRA_ROS2__JOINT_TRAJECTORY_HPP_
#define VELTRA_ROS2__JOINT_TRAJECTORY_HPP_

#include <cstddef>
#include <string>
#include <vector>

namespace veltra_ros2
{

struct TrajectoryPoint
{
  // Seconds from the start of the trajectory.
  double time{0.0};
  std::vector<double> positions;
  // Empty, or one value per joint; so are the accelerations.
  std::vector<double> velocities;
  std::vector<double> accelerations;
};

struct TrajectorySample
{
  std::vector<double> positions;
  std::vector<double> velocities;
  std::vector<double> accelerations;
};

// A path from a start state through waypoints. Each segment is interpolated with what both
// of its ends carry: a quintic polynomial when both have accelerations, a cubic one when
// both have velocities, a straight line otherwise. The start state always counts as having
// both (zeros where it gives none), so the first segment follows what the first waypoint
// carries. Before time 0 the path is at the start; after its last waypoint it holds there.
class JointTrajectory
{
public:
  // `points` must have strictly increasing times, all at or after 0, and the start's number
  // of joints; checkTrajectoryPoints says whether they do.
  JointTrajectory(TrajectoryPoint start, std::vector<TrajectoryPoint> points);

  TrajectorySample sample(double time) const;
  // Time of the last waypoint (0 without waypoints).
  double duration() const;
  size_t jointCount() const {return start_.positions.size();}

private:
  TrajectoryPoint start_;
  std::vector<TrajectoryPoint> points_;
};

// Empty when the waypoints can make a path for `joint_count` joints: at least one point;
// positions for every joint; velocities and accelerations empty or complete; times finite,
// not negative and strictly increasing; every position within [lowest, highest]. Otherwise
// a sentence saying what is wrong, naming the point by its index.
std::string checkTrajectoryPoints(
  const std::vector<TrajectoryPoint> & points, size_t joint_count, double lowest,
  double highest);

// All joints in a straight line from `from` to `to`, starting and arriving together, the one
// with the longest way at `max_velocity` (position units per second) and the others slower.
// A move of no length has a duration of 0.
JointTrajectory synchronizedMove(
  const std::vector<double> & from, const std::vector<double> & to, double max_velocity);

}  // namespace veltra_ros2

#endif  // VELTRA_ROS2__JOINT_TRAJECTORY_HPP_
