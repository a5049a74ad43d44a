#include "veltra_ros2/servo_conversions.hpp"

#include <cfloat>

// The conversions must give the same raw values on every machine, so every float
// operation has to be rounded to single precision on its own. That rules out evaluation
// in a wider format and fused multiply-adds (the build passes -ffp-contract=off), and the
// check for values without an integer needs NaN and infinities to behave as IEEE says.
static_assert(FLT_EVAL_METHOD == 0, "float arithmetic must be evaluated in single precision");
#if defined(__FAST_MATH__) || (defined(__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__)
#error "the angle conversions need IEEE float semantics; do not build them with fast math"
#endif
#ifdef __clang__
#pragma STDC FP_CONTRACT OFF
#endif

namespace veltra_ros2
{

uint16_t angleToRawPosition(
  float angle, float min_raw, float max_raw, float min_angle, float max_angle)
{
  const float slope = (max_raw - min_raw) / (max_angle - min_angle);
  const float offset = min_raw - min_angle * slope;
  const float value = slope * angle + offset;
  // Converting a float outside the int32 range (or NaN) is undefined behaviour, so only
  // values in [-2^31, 2^31) are truncated; both bounds are exact in single precision.
  if (!(value >= -2147483648.0f && value < 2147483648.0f)) {
    return kUndefinedRawPosition;
  }
  const int32_t truncated = static_cast<int32_t>(value);
  // Conversion to an unsigned type keeps the low 16 bits, so negative values wrap.
  const uint16_t raw = static_cast<uint16_t>(truncated);
  // Low bits of an integer beyond 16 bits that land in the goal range would be a goal the
  // servo accepts and drives to, for an angle thousands of degrees off; such an angle
  // gets the raw value that the servo refuses, as an angle without an integer does.
  const bool beyond_sixteen_bits = truncated < 0 || truncated > 0xFFFF;
  if (beyond_sixteen_bits && raw <= kHighestServoGoal) {
    return kUndefinedRawPosition;
  }
  return raw;
}

double degreesToRadians(float degrees)
{
  return static_cast<double>(degrees) * (3.14159265358979323846 / 180.0);
}

float rawPositionToAngle(
  float raw, float min_raw, float max_raw, float min_angle, float max_angle)
{
  const float slope = (max_angle - min_angle) / (max_raw - min_raw);
  const float offset = min_angle - min_raw * slope;
  return slope * raw + offset;
}

}  // namespace veltra_ros2
