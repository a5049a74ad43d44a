// The interpolation of joint paths, checked against the conditions each kind of segment
// must meet at its ends rather than against its own formulas.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "veltra_ros2/joint_trajectory.hpp"

using veltra_ros2::JointTrajectory;
using veltra_ros2::TrajectoryPoint;
using veltra_ros2::checkTrajectoryPoints;
using veltra_ros2::synchronizedMove;

namespace
{

// Velocities and accelerations left out stay empty vectors, which is how a test says that a
// waypoint doesn't give them. The vectors are taken by value and moved into the point.
TrajectoryPoint point(
  double time, std::vector<double> positions, std::vector<double> velocities = {},
  std::vector<double> accelerations = {})
{
  return {time, std::move(positions), std::move(velocities), std::move(accelerations)};
}

// Velocity and acceleration by central differences of the sampled positions.
double velocityAt(const JointTrajectory & path, double t, size_t joint)
{
  // The difference reads 1e-5 s to each side of t, so callers keep t further than that from a
  // waypoint; otherwise it would mix two segments.
  const double h = 1e-5;
  return (path.sample(t + h).positions[joint] - path.sample(t - h).positions[joint]) / (2 * h);
}

double accelerationAt(const JointTrajectory & path, double t, size_t joint)
{
  // The second difference divides by h squared, 4e-10 here, which magnifies rounding in the
  // positions, so this step is wider than the one for velocity. Callers stay 4e-5 s from a
  // waypoint, leaving t - h and t + h within one segment.
  const double h = 2e-5;
  return (path.sample(t + h).positions[joint] - 2 * path.sample(t).positions[joint] +
         path.sample(t - h).positions[joint]) / (h * h);
}

}  // namespace

TEST(JointTrajectory, PositionsOnlyGoInStraightLinesAndHoldAtTheEnds)
{
  // Neither the start nor the waypoints carry velocities. At 2.5 s, halfway through the second
  // segment, joint 1 is midway between 10 and 4, at 7, and joint 2 midway between 10 and 0, at 5.
  // Times -1 and 9 lie outside the path and must give its first and last positions.
  const JointTrajectory path(point(0, {0.0, 10.0}), {point(2, {10.0, 10.0}), point(3, {4.0, 0.0})});
  struct Case {double t; double q1; double q2;};
  const Case cases[] = {
    {-1.0, 0.0, 10.0}, {0.0, 0.0, 10.0}, {0.5, 2.5, 10.0}, {2.0, 10.0, 10.0},
    {2.5, 7.0, 5.0}, {3.0, 4.0, 0.0}, {9.0, 4.0, 0.0}};
  for (const Case & c : cases) {
    const auto sample = path.sample(c.t);
    EXPECT_NEAR(sample.positions[0], c.q1, 1e-12) << "t = " << c.t;
    EXPECT_NEAR(sample.positions[1], c.q2, 1e-12) << "t = " << c.t;
  }
  // Joint 1 goes from 10 to 4 in one second, hence -6.
  EXPECT_NEAR(path.sample(2.5).velocities[0], -6.0, 1e-12);
  EXPECT_EQ(path.duration(), 3.0);
}

TEST(JointTrajectory, SegmentsMeetTheStatesTheirEndsGive)
{
  // From rest at 0 through two waypoints; each segment kind must reach its end's position,
  // and its velocity (cubic) or also its acceleration (quintic), from the start's.
  struct Case
  {
    const char * name;
    TrajectoryPoint first;
    TrajectoryPoint second;
    bool velocities;
    bool accelerations;
  };
  const Case cases[] = {
    {"cubic", point(1.0, {30.0}, {20.0}), point(2.5, {-10.0}, {0.0}), true, false},
    {"quintic", point(1.0, {30.0}, {20.0}, {-40.0}), point(2.5, {-10.0}, {0.0}, {5.0}), true,
      true},
  };
  const double eps = 1e-6;
  for (const Case & c : cases) {
    // The start gives no velocities or accelerations, yet the checks below expect both to be zero
    // there.
    const JointTrajectory path(point(0, {0.0}), {c.first, c.second});
    const double t1 = c.first.time;
    const double t2 = c.second.time;
    // Positions continuous at the waypoints.
    EXPECT_NEAR(path.sample(t1 - eps).positions[0], c.first.positions[0], 1e-3) << c.name;
    EXPECT_NEAR(path.sample(t1 + eps).positions[0], c.first.positions[0], 1e-3) << c.name;
    EXPECT_NEAR(path.sample(t2 - eps).positions[0], c.second.positions[0], 1e-3) << c.name;
    // Velocities: from rest, through the waypoint's, to the last one's.
    EXPECT_NEAR(velocityAt(path, 1e-4, 0), 0.0, 0.05) << c.name;
    // The tolerance has to cover the change over the 1e-4 s offset. In the cubic case the first
    // segment ends decelerating at 100, which shifts the velocity by only 0.01.
    EXPECT_NEAR(velocityAt(path, t1 - 1e-4, 0), c.first.velocities[0], 0.05) << c.name;
    EXPECT_NEAR(velocityAt(path, t1 + 1e-4, 0), c.first.velocities[0], 0.05) << c.name;
    EXPECT_NEAR(velocityAt(path, t2 - 1e-4, 0), c.second.velocities[0], 0.05) << c.name;
    // This reads the velocity that sample() itself reports, where the checks above derive it from
    // positions.
    EXPECT_NEAR(path.sample(t1 + eps).velocities[0], c.first.velocities[0], 1e-3) << c.name;
    if (c.accelerations) {
      EXPECT_NEAR(accelerationAt(path, 4e-5, 0), 0.0, 0.5) << c.name;
      EXPECT_NEAR(accelerationAt(path, t1 - 4e-5, 0), c.first.accelerations[0], 0.5) << c.name;
      EXPECT_NEAR(accelerationAt(path, t2 - 4e-5, 0), c.second.accelerations[0], 0.5) << c.name;
    }
  }
}

TEST(JointTrajectory, AWaypointWithoutVelocitiesMakesItsSegmentStraight)
{
  // The last point has no velocities, so the 5.0 at the waypoint before it must not bend the
  // second segment. A cubic ending at rest would pass 16.25 at 2 s instead of 15.
  const JointTrajectory path(
    point(0, {0.0}), {point(1.0, {10.0}, {5.0}), point(3.0, {20.0})});
  EXPECT_NEAR(path.sample(2.0).positions[0], 15.0, 1e-12);
  // The first segment, cubic, is not the straight line.
  EXPECT_GT(std::fabs(path.sample(0.5).positions[0] - 5.0), 0.1);
}

TEST(JointTrajectory, PointsThatMakeNoPathAreNamed)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {const char * name; std::vector<TrajectoryPoint> points; std::string expected;};
  // Messages count points from 0 but joints from 1: the 151 at index 1 is reported as joint 2.
  const std::vector<Case> cases = {
    {"empty", {}, "the trajectory has no points"},
    {"short", {point(1, {0.0, 0.0})}, "point 0 has 2 positions for 3 joints"},
    {"velocities", {point(1, {0, 0, 0}, {1, 1})}, "point 0 has 2 velocities for 3 joints"},
    {"accelerations", {point(1, {0, 0, 0}, {0, 0, 0}, {1})},
      "point 0 has 1 accelerations for 3 joints"},
    {"same time", {point(1, {0, 0, 0}), point(1, {1, 1, 1})},
      "point 1 is not later than the point before it"},
    {"earlier", {point(2, {0, 0, 0}), point(1, {1, 1, 1})},
      "point 1 is not later than the point before it"},
    {"negative time", {point(-0.5, {0, 0, 0})},
      "point 0 has a time from start that is negative or not finite"},
    {"beyond travel", {point(1, {0, 151, 0})},
      "point 0 puts joint 2 at 151, outside its travel of -150 to 150"},
    {"not a number", {point(1, {0, 0, nan})},
      "point 0 puts joint 3 at nan, outside its travel of -150 to 150"},
    {"velocity nan", {point(1, {0, 0, 0}, {0, nan, 0})},
      "point 0 has a velocity or acceleration that is not finite"},
  };
  for (const Case & c : cases) {
    EXPECT_EQ(checkTrajectoryPoints(c.points, 3, -150.0, 150.0), c.expected) << c.name;
  }
  // Both travel limits are themselves allowed, and so is a first point at time 0. An empty string
  // means the points are accepted.
  EXPECT_EQ(
    checkTrajectoryPoints({point(0, {150, -150, 0}), point(0.5, {1, 2, 3})}, 3, -150, 150), "");
}

TEST(JointTrajectory, SynchronizedMoveArrivesTogetherAtTheLimit)
{
  // The joint with the longest way sets the duration: 90 at 30 per second takes 3 s. The others
  // slow down to match, 45 / 3 = 15 and 30 / 3 = 10.
  const auto move = synchronizedMove({0.0, 0.0, 0.0}, {90.0, -45.0, 30.0}, 30.0);
  EXPECT_DOUBLE_EQ(move.duration(), 3.0);
  const auto middle = move.sample(1.5);
  EXPECT_DOUBLE_EQ(middle.positions[0], 45.0);
  EXPECT_DOUBLE_EQ(middle.positions[1], -22.5);
  EXPECT_DOUBLE_EQ(middle.positions[2], 15.0);
  EXPECT_DOUBLE_EQ(middle.velocities[0], 30.0);
  EXPECT_DOUBLE_EQ(middle.velocities[1], -15.0);
  EXPECT_DOUBLE_EQ(middle.velocities[2], 10.0);
  EXPECT_EQ(move.sample(3.0).positions, (std::vector<double>{90.0, -45.0, 30.0}));

  // No way to go, or no limit: the end at once.
  for (const auto & still : {synchronizedMove({5.0, 6.0}, {5.0, 6.0}, 30.0),
      synchronizedMove({0.0, 0.0}, {5.0, 6.0}, 0.0)})
  {
    EXPECT_EQ(still.duration(), 0.0);
    // In the second case the joint starts at 0, so reading 6 at time 0 shows that the end, not the
    // start, is held.
    EXPECT_EQ(still.sample(0.0).positions[1], 6.0);
  }
}
