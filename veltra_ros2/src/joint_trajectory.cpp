#include "veltra_ros2/joint_trajectory.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <utility>

namespace veltra_ros2
{

namespace
{

double valueOr(const std::vector<double> & values, size_t index, double fallback)
{
  return index < values.size() ? values[index] : fallback;
}

// Position, velocity and acceleration at `s` seconds into a segment of `span` seconds.
struct State
{
  double position;
  double velocity;
  double acceleration;
};

State linear(double p0, double p1, double span, double s)
{
  const double velocity = (p1 - p0) / span;
  return {p0 + velocity * s, velocity, 0.0};
}

State cubic(double p0, double v0, double p1, double v1, double span, double s)
{
  const double c2 = (3.0 * (p1 - p0) - (2.0 * v0 + v1) * span) / (span * span);
  const double c3 = (2.0 * (p0 - p1) + (v0 + v1) * span) / (span * span * span);
  return {
    p0 + s * (v0 + s * (c2 + s * c3)),
    v0 + s * (2.0 * c2 + s * 3.0 * c3),
    2.0 * c2 + 6.0 * c3 * s};
}

State quintic(
  double p0, double v0, double a0, double p1, double v1, double a1, double span, double s)
{
  const double t2 = span * span;
  const double t3 = t2 * span;
  const double c2 = a0 / 2.0;
  const double c3 =
    (20.0 * (p1 - p0) - (8.0 * v1 + 12.0 * v0) * span - (3.0 * a0 - a1) * t2) / (2.0 * t3);
  const double c4 =
    (30.0 * (p0 - p1) + (14.0 * v1 + 16.0 * v0) * span + (3.0 * a0 - 2.0 * a1) * t2) /
    (2.0 * t3 * span);
  const double c5 =
    (12.0 * (p1 - p0) - 6.0 * (v1 + v0) * span - (a0 - a1) * t2) / (2.0 * t3 * t2);
  return {
    p0 + s * (v0 + s * (c2 + s * (c3 + s * (c4 + s * c5)))),
    v0 + s * (2.0 * c2 + s * (3.0 * c3 + s * (4.0 * c4 + s * 5.0 * c5))),
    2.0 * c2 + s * (6.0 * c3 + s * (12.0 * c4 + s * 20.0 * c5))};
}

}  // namespace

JointTrajectory::JointTrajectory(TrajectoryPoint start, std::vector<TrajectoryPoint> points)
: start_(std::move(start)), points_(std::move(points))
{
  const size_t joints = start_.positions.size();
  start_.time = 0.0;
  start_.velocities.resize(joints, 0.0);
  start_.accelerations.resize(joints, 0.0);
}

double JointTrajectory::duration() const
{
  return points_.empty() ? 0.0 : points_.back().time;
}

TrajectorySample JointTrajectory::sample(double time) const
{
  const size_t joints = jointCount();
  TrajectorySample out;
  out.positions.resize(joints);
  out.velocities.assign(joints, 0.0);
  out.accelerations.assign(joints, 0.0);

  if (points_.empty() || time <= 0.0) {
    out.positions = start_.positions;
    return out;
  }
  if (time >= points_.back().time) {
    const TrajectoryPoint & last = points_.back();
    out.positions = last.positions;
    return out;
  }
  // The segment that holds `time`: from the point before it (or the start) to the first
  // point at or after it.
  const auto next = std::lower_bound(
    points_.begin(), points_.end(), time,
    [](const TrajectoryPoint & point, double t) {return point.time < t;});
  const TrajectoryPoint & to = *next;
  const TrajectoryPoint & from = next == points_.begin() ? start_ : *(next - 1);
  const double span = to.time - from.time;
  const double s = time - from.time;
  const bool with_accelerations =
    from.accelerations.size() == joints && to.accelerations.size() == joints;
  const bool with_velocities = from.velocities.size() == joints && to.velocities.size() == joints;

  for (size_t j = 0; j < joints; ++j) {
    State state;
    if (with_accelerations && with_velocities) {
      state = quintic(
        from.positions[j], from.velocities[j], from.accelerations[j], to.positions[j],
        to.velocities[j], to.accelerations[j], span, s);
    } else if (with_velocities) {
      state = cubic(
        from.positions[j], from.velocities[j], to.positions[j], to.velocities[j], span, s);
    } else {
      state = linear(from.positions[j], to.positions[j], span, s);
    }
    out.positions[j] = state.position;
    out.velocities[j] = state.velocity;
    out.accelerations[j] = state.acceleration;
  }
  return out;
}

std::string checkTrajectoryPoints(
  const std::vector<TrajectoryPoint> & points, size_t joint_count, double lowest,
  double highest)
{
  if (points.empty()) {
    return "the trajectory has no points";
  }
  double previous_time = -1.0;
  for (size_t i = 0; i < points.size(); ++i) {
    const TrajectoryPoint & point = points[i];
    std::ostringstream where;
    where << "point " << i;
    if (point.positions.size() != joint_count) {
      return where.str() + " has " + std::to_string(point.positions.size()) +
             " positions for " + std::to_string(joint_count) + " joints";
    }
    if (!point.velocities.empty() && point.velocities.size() != joint_count) {
      return where.str() + " has " + std::to_string(point.velocities.size()) +
             " velocities for " + std::to_string(joint_count) + " joints";
    }
    if (!point.accelerations.empty() && point.accelerations.size() != joint_count) {
      return where.str() + " has " + std::to_string(point.accelerations.size()) +
             " accelerations for " + std::to_string(joint_count) + " joints";
    }
    if (!point.accelerations.empty() && point.velocities.empty()) {
      return where.str() + " has accelerations without velocities";
    }
    if (!std::isfinite(point.time) || point.time < 0.0) {
      return where.str() + " has a time from start that is negative or not finite";
    }
    if (point.time <= previous_time) {
      return where.str() + " is not later than the point before it";
    }
    previous_time = point.time;
    for (size_t j = 0; j < joint_count; ++j) {
      const double position = point.positions[j];
      if (!std::isfinite(position) || position < lowest || position > highest) {
        std::ostringstream text;
        text << where.str() << " puts joint " << j + 1 << " at " << position
             << ", outside its travel of " << lowest << " to " << highest;
        return text.str();
      }
      if ((!point.velocities.empty() && !std::isfinite(point.velocities[j])) ||
        (!point.accelerations.empty() && !std::isfinite(point.accelerations[j])))
      {
        return where.str() + " has a velocity or acceleration that is not finite";
      }
    }
  }
  return {};
}

JointTrajectory synchronizedMove(
  const std::vector<double> & from, const std::vector<double> & to, double max_velocity)
{
  TrajectoryPoint start;
  start.positions = from;
  TrajectoryPoint end;
  end.positions.resize(from.size());
  double longest = 0.0;
  for (size_t j = 0; j < from.size(); ++j) {
    end.positions[j] = valueOr(to, j, from[j]);
    longest = std::max(longest, std::fabs(end.positions[j] - from[j]));
  }
  // Without a limit (or without a way to go) the move is a jump to its end.
  if (longest == 0.0 || !(max_velocity > 0.0) || !std::isfinite(longest)) {
    return JointTrajectory(end, {});
  }
  end.time = longest / max_velocity;
  return JointTrajectory(start, {end});
}

}  // namespace veltra_ros2
