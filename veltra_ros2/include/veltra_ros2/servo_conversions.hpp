// The driver's conversions between angles and the servos' raw positions, apart from the
// node so that tools and tests use exactly the driver's arithmetic without ROS 2.
#ifndef VELTRA_ROS2__SERVO_CONVERSIONS_HPP_
#define VELTRA_ROS2__SERVO_CONVERSIONS_HPP_

#include <cstdint>

namespace veltra_ros2
{

// The raw goal value sent for an angle whose scaled value has no 32-bit integer
// (not a number, infinite, or beyond about +/-6.3e8 degrees), or whose integer would
// wrap into the servos' goal range. 0xFFFF lies outside the
// servos' goal range of 0 to 1023, so a servo refuses it and keeps its previous goal,
// instead of driving to an end stop as the low bits of the usual "integer indefinite"
// result of a hardware conversion (0x80000000, i.e. raw 0) would make it do.
constexpr uint16_t kUndefinedRawPosition = 0xFFFF;

// The highest goal position the servos accept; they refuse every raw value above it.
constexpr uint16_t kHighestServoGoal = 1023;

// Degrees as the driver's topics carry them to radians as joint_states carries them, in
// double precision from the float.
double degreesToRadians(float degrees);

// Maps an angle onto the raw position scale given by the two range ends, in single
// precision, each operation rounded in turn (slope, offset, product, sum), then truncated
// toward zero to a 32-bit signed integer whose low 16 bits are returned. There is no
// clamping: angles outside the range give raw values outside it, and negative integers
// wrap (-3 becomes 65533). An angle whose value does not fit a 32-bit integer yields
// kUndefinedRawPosition, and so does one whose integer lies outside 0 to 65535 but whose
// low 16 bits would fall into 0 to kHighestServoGoal (19300 degrees would give 788): no
// angle beyond the 16-bit range turns into a goal that the servo accepts.
uint16_t angleToRawPosition(
  float angle, float min_raw, float max_raw, float min_angle, float max_angle);

// The inverse mapping, in single precision with each operation rounded in turn; neither
// rounded to whole degrees nor clamped.
float rawPositionToAngle(
  float raw, float min_raw, float max_raw, float min_angle, float max_angle);

}  // namespace veltra_ros2

#endif  // VELTRA_ROS2__SERVO_CONVERSIONS_HPP_
