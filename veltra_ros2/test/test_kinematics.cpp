#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "veltra_ros2/kinematics.hpp"

namespace
{

// The dimensions reach_solver passes: base height, upper arm, forearm.
constexpr float kA1 = 4.0F;
constexpr float kA2 = 7.0F;
constexpr float kA3 = 12.0F;
constexpr double kPi = 3.14159265358979323846;
constexpr double kTolerance = 1e-4;  // in the arm's length unit

double deg(double d) {return d * kPi / 180.0;}

std::vector<float> solve(double x, double y, double z)
{
  return computeInverseKinematics(
    static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), kA1, kA2, kA3);
}

double distanceFromShoulder(double x, double y, double z)
{
  return std::sqrt(x * x + y * y + (z - kA1) * (z - kA1));
}

// Checks a solved answer: the arm reaches the point, every joint is within travel and the
// elbow is not below the line from the shoulder to the point.
void expectReaches(const std::vector<float> & r, double x, double y, double z)
{
  ASSERT_EQ(r.size(), 4U);
  ASSERT_EQ(r[0], kIkSolved) << "(" << x << ", " << y << ", " << z << ")";
  for (int i = 1; i <= 3; ++i) {
    ASSERT_LE(std::fabs(r[i]), kJointLimitRad) << "joint " << i;
    ASSERT_LE(std::fabs(rad2deg(r[i])), 150.0F) << "joint " << i;
  }
  const auto pose = computeArmPose(r[1], r[2], r[3], kA1, kA2, kA3);
  const auto & tool = pose[3];
  const double target[3] = {
    static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
  for (int k = 0; k < 3; ++k) {
    ASSERT_NEAR(tool[k], target[k], kTolerance)
      << "axis " << k << " of (" << x << ", " << y << ", " << z << ")";
  }
  // Elbow up: the elbow is on the upper side of the shoulder-to-point line. In the arm's
  // plane that is a non-negative cross product of (point - shoulder) and (elbow - shoulder)
  // once the plane is oriented with the horizontal axis pointing at the point.
  const auto & shoulder = pose[1];
  const auto & elbow = pose[2];
  const double point_h = std::hypot(target[0], target[1]);
  const double point_v = target[2] - shoulder[2];
  const double elbow_h = (elbow[0] * target[0] + elbow[1] * target[1]) /
    (point_h > 0.0 ? point_h : 1.0);
  const double elbow_v = elbow[2] - shoulder[2];
  ASSERT_GE(point_h * elbow_v - point_v * elbow_h, -1e-3)
    << "elbow below the line for (" << x << ", " << y << ", " << z << ")";
}

TEST(Kinematics, every_pose_within_travel_is_found_again_from_its_tool_point)
{
  // Independent of how the solver picks its candidates: any point that some configuration
  // within travel reaches must come back solved, and the answer must reach it.
  for (double q1 = -150.0; q1 <= 150.0; q1 += 25.0) {
    for (double q2 = -150.0; q2 <= 150.0; q2 += 7.5) {
      for (double q3 = -150.0; q3 <= 150.0; q3 += 7.5) {
        const auto p = computeForwardKinematics(deg(q1), deg(q2), deg(q3), kA1, kA2, kA3);
        expectReaches(solve(p[0], p[1], p[2]), p[0], p[1], p[2]);
        if (HasFatalFailure()) {
          ADD_FAILURE() << "from joints (" << q1 << ", " << q2 << ", " << q3 << ") degrees";
          return;
        }
      }
    }
  }
}

TEST(Kinematics, grid_through_the_workspace)
{
  // Smallest shoulder distance within travel: the forearm folded by 150 degrees.
  const double folded = std::sqrt(
    kA2 * kA2 + kA3 * kA3 + 2.0 * kA2 * kA3 * std::cos(deg(150.0)));
  int solved = 0;
  int unsolved = 0;
  for (double x = -21.0; x <= 21.0; x += 0.75) {
    for (double y = -21.0; y <= 21.0; y += 0.75) {
      for (double z = -17.0; z <= 25.0; z += 0.75) {
        const auto r = solve(x, y, z);
        ASSERT_EQ(r.size(), 4U);
        for (int i = 1; i <= 3; ++i) {
          ASSERT_TRUE(std::isfinite(r[i]));
          ASSERT_LE(std::fabs(r[i]), kJointLimitRad);
        }
        const double d = distanceFromShoulder(x, y, z);
        if (d > kA2 + kA3 + 1e-4 || d < folded - 1e-4) {
          ASSERT_EQ(r[0], kIkUnsolvable) << "(" << x << ", " << y << ", " << z << ")";
        }
        if (r[0] == kIkSolved) {
          ++solved;
          expectReaches(r, x, y, z);
          if (HasFatalFailure()) {return;}
        } else {
          ASSERT_EQ(r[0], kIkUnsolvable);
          ++unsolved;
        }
      }
    }
  }
  // The grid really covers both sides of the boundary.
  EXPECT_GT(solved, 10000);
  EXPECT_GT(unsolved, 10000);
}

TEST(Kinematics, points_behind_the_arm_are_reached_leaning_back)
{
  // Joint 1 cannot turn to face these (beyond 150 degrees), so it faces away and joint 2
  // leans the arm back over the top.
  for (const double heading : {155.0, 180.0, -170.0}) {
    const double x = 10.0 * std::cos(deg(heading));
    const double y = 10.0 * std::sin(deg(heading));
    const auto r = solve(x, y, 6.0);
    expectReaches(r, x, y, 6.0);
    EXPECT_LT(std::cos(r[1] - deg(heading)), 0.0) << heading;
  }
}

TEST(Kinematics, demo_point_is_solved_facing_it_with_the_elbow_up)
{
  const auto r = solve(6.0, 9.0, 0.0);
  expectReaches(r, 6.0, 9.0, 0.0);
  EXPECT_NEAR(r[1], std::atan2(9.0, 6.0), 1e-6);
  EXPECT_GT(r[2], 0.0F);  // leaning towards the point
  EXPECT_GT(r[3], 0.0F);  // forearm bent down towards it
}

TEST(Kinematics, unsolvable_points_stretch_the_arm_towards_them)
{
  struct Case
  {
    double x, y, z;
    double q1_deg, q2_deg;  // expected direction of the stretched arm
  };
  const Case cases[] = {
    {30.0, 0.0, 4.0, 0.0, 90.0},        // far in front, level with the shoulder
    {0.0, 0.0, 40.0, 0.0, 0.0},         // far above
    {0.0, 25.0, 4.0, 90.0, 90.0},       // far to the left
    {-30.0, 0.0, 4.0, 0.0, -90.0},      // far behind: joint 1 faces away, arm leans back
    {0.0, 0.0, -30.0, 0.0, 150.0},      // straight below: joint 2 stops at its travel
    {30.0, 30.0, 4.0 + 30.0 * std::sqrt(2.0), 45.0, 45.0},
    {1.0, 0.0, 5.0, 0.0, 45.0},         // too close to the shoulder
  };
  for (const Case & c : cases) {
    const auto r = solve(c.x, c.y, c.z);
    ASSERT_EQ(r.size(), 4U);
    EXPECT_EQ(r[0], kIkUnsolvable) << c.x << ", " << c.y << ", " << c.z;
    EXPECT_NEAR(rad2deg(r[1]), c.q1_deg, 1e-3) << c.x << ", " << c.y << ", " << c.z;
    EXPECT_NEAR(rad2deg(r[2]), c.q2_deg, 1e-3) << c.x << ", " << c.y << ", " << c.z;
    EXPECT_EQ(r[3], 0.0F);
  }
}

TEST(Kinematics, non_finite_or_degenerate_input_is_unsolvable_with_finite_angles)
{
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case
  {
    float x, y, z, a1, a2, a3;
  };
  const Case cases[] = {
    {nan, 9, 0, kA1, kA2, kA3}, {6, nan, 0, kA1, kA2, kA3}, {6, 9, nan, kA1, kA2, kA3},
    {inf, 9, 0, kA1, kA2, kA3}, {6, -inf, 0, kA1, kA2, kA3}, {6, 9, inf, kA1, kA2, kA3},
    {6, 9, 0, nan, kA2, kA3}, {6, 9, 0, kA1, inf, kA3}, {6, 9, 0, kA1, kA2, nan},
    {6, 9, 0, kA1, 0, kA3}, {6, 9, 0, kA1, kA2, -12},
    {3e38F, 3e38F, 3e38F, kA1, kA2, kA3},  // finite but far: squares overflow float
  };
  for (const Case & c : cases) {
    const auto r = computeInverseKinematics(c.x, c.y, c.z, c.a1, c.a2, c.a3);
    ASSERT_EQ(r.size(), 4U);
    EXPECT_EQ(r[0], kIkUnsolvable) << c.x << " " << c.y << " " << c.z << " / " << c.a1 <<
      " " << c.a2 << " " << c.a3;
    for (int i = 1; i <= 3; ++i) {
      EXPECT_TRUE(std::isfinite(r[i])) << c.x << " " << c.y << " " << c.z;
      EXPECT_LE(std::fabs(r[i]), kJointLimitRad);
    }
  }
}

TEST(Kinematics, solution_flag_truncates_toward_zero)
{
  const struct
  {
    float in;
    int out;
  } cases[] = {
    {1.0F, 1}, {1.9F, 1}, {0.5F, 0}, {-0.5F, 0}, {-1.0F, -1}, {-1.9F, -1},
    {127.9F, 127}, {-128.5F, -128}, {1000.0F, 127}, {-1e30F, -128},
    {std::numeric_limits<float>::infinity(), 127},
    {std::numeric_limits<float>::quiet_NaN(), -1},
  };
  for (const auto & c : cases) {
    EXPECT_EQ(truncateSolutionFlag(c.in), c.out) << c.in;
  }
}

TEST(Kinematics, rad2deg_converts)
{
  const struct
  {
    float rad;
    float deg;
  } cases[] = {
    {0.0F, 0.0F}, {static_cast<float>(kPi), 180.0F}, {static_cast<float>(-kPi / 2), -90.0F},
    {kJointLimitRad, 150.0F}, {-kJointLimitRad, -150.0F},
  };
  for (const auto & c : cases) {
    EXPECT_FLOAT_EQ(rad2deg(c.rad), c.deg) << c.rad;
  }
  EXPECT_EQ(rad2deg(kJointLimitRad), 150.0F);  // the travel limit converts exactly
}

}  // namespace
