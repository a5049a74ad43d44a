#ifndef VELTRA_ROS2__KINEMATICS_HPP_
#define VELTRA_ROS2__KINEMATICS_HPP_

// Closed-form kinematics of the Veltra arm.
//
// Geometry. The arm stands on a flat base; the frame is right-handed with its origin on the
// base plane, directly below the shoulder:
//   +z  up, along the axis of joint 1;
//   +x  the direction the arm faces when joint 1 is at 0;
//   +y  to the left of +x.
// Lengths are in whatever unit the three dimensions are given in:
//   a1  base height: from the base plane up to the axis of joint 2 (the shoulder);
//   a2  upper arm: from the axis of joint 2 to the axis of joint 3 (the elbow);
//   a3  forearm: from the axis of joint 3 to the tool point.
// Joint 1 turns the whole arm about +z; joints 2 and 3 are parallel horizontal axes that move
// the upper arm and forearm in the vertical plane that joint 1 selects.
//
// Angles (radians here; the topics carry the same angles in degrees). They follow the arm
// driver's conventions: 0 is the middle of a servo's travel and the travel is -150..150
// degrees, so an angle from here, converted to degrees, is a joint command as it stands.
//   Zero pose: joint 1 faces +x, the upper arm points straight up, the forearm continues it
//   straight up; the tool point is then at (0, 0, a1 + a2 + a3).
//   q1  positive turns the arm counter-clockwise seen from above (from +x towards +y).
//   q2  tilt of the upper arm away from vertical; positive leans it forward, towards the
//       direction joint 1 faces.
//   q3  bend of the forearm relative to the upper arm; positive bends it further forward,
//       in the same sense as q2.
// A servo mounted the other way round has its sign flipped in the mechanics, not here.

#include <array>
#include <cstdint>
#include <vector>

// Values of element 0 of computeInverseKinematics's result.
constexpr float kIkSolved = 1.0F;
constexpr float kIkUnsolvable = -1.0F;

// Joint travel of every servo, either side of its middle, in radians: 150 degrees, rounded
// to the float below it, which rad2deg turns back into exactly 150 degrees. Returned angles
// never exceed it in magnitude.
constexpr float kJointLimitRad = static_cast<float>(150.0 * 3.14159265358979323846 / 180.0);

// Inverse kinematics: the joint angles that put the tool point at (x, y, z).
//
// Returns four elements: the solution flag (kIkSolved or kIkUnsolvable), then q1, q2, q3 in
// radians. A point is solved only when a solution exists with all three joints within
// +-150 degrees. Of the candidate solutions the first within travel is taken, in this order:
//   1. joint 1 facing the point, elbow up;
//   2. joint 1 facing the point, elbow down;
//   3. joint 1 facing away from the point (turned by 180 degrees), the arm reaching back
//      over the top, elbow up;
//   4. the same, elbow down.
// "Elbow up" is the elbow above the line from the shoulder to the point. Joint 1 can face a
// point directly only within +-150 degrees of +x, so points behind the arm are reached by
// the third candidate. A point on the axis of joint 1 is approached with q1 = 0.
// With the travel symmetric about the zero pose, the elbow-up solution is within travel
// whenever the elbow-down one is (the upper arm's angle to the line to the point never
// exceeds the elbow's bend), so candidates 2 and 4 are never the answer today; they keep
// the order complete should the travel ever become asymmetric.
//
// Unsolvable point (out of reach, too close to the shoulder, or reachable only outside
// travel): the flag is kIkUnsolvable and the angles stretch the arm (q3 = 0) from the
// shoulder towards the point, with q1 and q2 limited to the travel, so that a caller who
// sends them anyway moves the arm to the nearest sensible pose in that direction.
//
// Non-finite input, or dimensions that are not positive and finite: kIkUnsolvable with all
// three angles 0 (the zero pose). No NaN or infinite angle is ever returned.
//
// Collisions with the base or the table are not considered.
std::vector<float> computeInverseKinematics(
  float x, float y, float z, float a1, float a2, float a3);

// Forward kinematics: the tool point (x, y, z) of the joint angles q1, q2, q3 (radians),
// under the geometry and conventions above.
std::array<double, 3> computeForwardKinematics(
  double q1, double q2, double q3, double a1, double a2, double a3);

// The arm's pose as four points, for drawing: the base (origin), the shoulder, the elbow and
// the tool point, each (x, y, z).
std::array<std::array<double, 3>, 4> computeArmPose(
  double q1, double q2, double q3, double a1, double a2, double a3);

// Radians to degrees.
float rad2deg(float rad);

// The solution flag carried in the service response: element 0 of the result truncated
// toward zero (1.9 -> 1, -0.5 -> 0). Values beyond the int8 range are limited to it and a
// NaN reads as -1 (unsolvable), so that a misbehaving routine cannot produce a value the
// conversion leaves undefined.
int8_t truncateSolutionFlag(float indicator);

#endif  // VELTRA_ROS2__KINEMATICS_HPP_
