#include "veltra_ros2/kinematics.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{

constexpr double kPi = 3.14159265358979323846;

// A point given exactly at full stretch (or fully folded) arrives rounded to float, up to
// about 1e-7 of its distance beyond it. Such points still count as reachable and are
// reached with the arm straight (or folded); the error stays far below 1e-4 of a length unit.
constexpr double kReachTolerance = 1e-6;

struct JointAngles
{
  double q1;
  double q2;
  double q3;
};

// A point reached exactly at the end of a joint's travel comes back from the arithmetic a
// few ulps beyond it; such a solution is accepted and its angle put back on the limit. The
// margin moves the tool point by less than 1e-5 of the arm's length unit.
constexpr double kTravelTolerance = 5e-7;

bool withinTravel(double angle)
{
  return std::fabs(angle) <= static_cast<double>(kJointLimitRad) + kTravelTolerance;
}

bool withinTravel(const JointAngles & q)
{
  return withinTravel(q.q1) && withinTravel(q.q2) && withinTravel(q.q3);
}

double clampToTravel(double angle)
{
  const double limit = kJointLimitRad;
  return std::clamp(angle, -limit, limit);
}

// Brings an angle into (-pi, pi].
double wrapAngle(double angle)
{
  double wrapped = std::remainder(angle, 2.0 * kPi);
  if (wrapped <= -kPi) {
    wrapped += 2.0 * kPi;
  }
  return wrapped;
}

double clampToTravel(double angle);

// Angles leave as floats that never exceed the travel limit.
std::vector<float> result(float flag, const JointAngles & q)
{
  return {flag, static_cast<float>(clampToTravel(q.q1)), static_cast<float>(clampToTravel(q.q2)),
    static_cast<float>(clampToTravel(q.q3))};
}

// Joint 1's two ways of bringing the point into the arm's plane: facing it (reach > 0 in
// front of the shoulder) or facing away from it (reach < 0, the arm leaning back).
struct BaseChoice
{
  double q1;
  double reach;  // signed horizontal distance of the point along the direction q1 faces
};

}  // namespace

std::vector<float> computeInverseKinematics(
  float x, float y, float z, float a1, float a2, float a3)
{
  const JointAngles zero_pose{0.0, 0.0, 0.0};
  const bool finite_input = std::isfinite(x) && std::isfinite(y) && std::isfinite(z) &&
    std::isfinite(a1) && std::isfinite(a2) && std::isfinite(a3);
  if (!finite_input || !(a1 > 0.0F) || !(a2 > 0.0F) || !(a3 > 0.0F)) {
    return result(kIkUnsolvable, zero_pose);
  }

  const double upper = a2;
  const double fore = a3;
  const double horizontal = std::hypot(static_cast<double>(x), static_cast<double>(y));
  const double height = static_cast<double>(z) - a1;  // of the point above the shoulder
  const double heading = horizontal > 0.0 ? std::atan2(static_cast<double>(y), x) : 0.0;

  const BaseChoice facing{heading, horizontal};
  const BaseChoice away{wrapAngle(heading + kPi), -horizontal};

  const double distance = std::hypot(horizontal, height);
  const double cos_elbow =
    (distance * distance - upper * upper - fore * fore) / (2.0 * upper * fore);
  const bool reachable = std::isfinite(cos_elbow) &&
    distance <= (upper + fore) * (1.0 + kReachTolerance) &&
    distance >= std::fabs(upper - fore) * (1.0 - kReachTolerance);

  if (reachable) {
    const double elbow = std::acos(std::clamp(cos_elbow, -1.0, 1.0));
    for (const BaseChoice & base : {facing, away}) {
      // Direction of the point from the shoulder, measured from vertical towards where
      // joint 1 faces: the angle q2 would have with the arm stretched.
      const double direction = std::atan2(base.reach, height);
      JointAngles candidates[2];
      for (int i = 0; i < 2; ++i) {
        const double q3 = i == 0 ? elbow : -elbow;
        const double q2 =
          direction - std::atan2(fore * std::sin(q3), upper + fore * std::cos(q3));
        candidates[i] = JointAngles{base.q1, wrapAngle(q2), q3};
      }
      // The two elbows mirror each other across the line from the shoulder to the point,
      // so the higher one is the one above that line. A vertical line leaves them level;
      // the positive bend then goes first.
      const double elbow_height_0 = std::cos(candidates[0].q2);
      const double elbow_height_1 = std::cos(candidates[1].q2);
      if (elbow_height_1 > elbow_height_0) {
        std::swap(candidates[0], candidates[1]);
      }
      for (const JointAngles & q : candidates) {
        if (withinTravel(q)) {
          return result(kIkSolved, q);
        }
      }
    }
  }

  // No solution within travel: stretch the arm from the shoulder towards the point, as far
  // as the travel of joints 1 and 2 lets it point that way.
  const BaseChoice & base = withinTravel(facing.q1) ? facing : away;
  const double direction = std::atan2(base.reach, height);
  return result(kIkUnsolvable, JointAngles{clampToTravel(base.q1), clampToTravel(direction), 0.0});
}

std::array<std::array<double, 3>, 4> computeArmPose(
  double q1, double q2, double q3, double a1, double a2, double a3)
{
  const double elbow_reach = a2 * std::sin(q2);
  const double elbow_height = a1 + a2 * std::cos(q2);
  const double tool_reach = elbow_reach + a3 * std::sin(q2 + q3);
  const double tool_height = elbow_height + a3 * std::cos(q2 + q3);
  const double c1 = std::cos(q1);
  const double s1 = std::sin(q1);
  return {{
    {0.0, 0.0, 0.0},
    {0.0, 0.0, a1},
    {elbow_reach * c1, elbow_reach * s1, elbow_height},
    {tool_reach * c1, tool_reach * s1, tool_height},
  }};
}

std::array<double, 3> computeForwardKinematics(
  double q1, double q2, double q3, double a1, double a2, double a3)
{
  return computeArmPose(q1, q2, q3, a1, a2, a3)[3];
}

float rad2deg(float rad)
{
  return static_cast<float>(static_cast<double>(rad) * (180.0 / kPi));
}

int8_t truncateSolutionFlag(float indicator)
{
  if (std::isnan(indicator)) {
    return static_cast<int8_t>(kIkUnsolvable);
  }
  const float truncated = std::trunc(indicator);
  const float low = std::numeric_limits<int8_t>::min();
  const float high = std::numeric_limits<int8_t>::max();
  return static_cast<int8_t>(std::clamp(truncated, low, high));
}
