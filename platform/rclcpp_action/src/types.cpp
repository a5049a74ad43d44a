/*
 * Turns goal ids into hexadecimal text and copies them to and from the goal info message.
 */
#include "rclcpp_action/types.hpp"

#include <algorithm>

namespace rclcpp_action
{

std::string to_string(const GoalUUID & goal_id)
{
  static const char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(goal_id.size() * 2);
  for (uint8_t byte : goal_id) {
    // The high half comes first and zeros are kept, so byte 0x0a gives "0a".
    text += digits[byte >> 4];
    text += digits[byte & 0x0F];
  }
  return text;
}

void convert(const GoalUUID & goal_id, GoalInfo * info)
{
  std::copy(goal_id.begin(), goal_id.end(), info->goal_id.uuid.begin());
}

void convert(const GoalInfo & info, GoalUUID * goal_id)
{
  std::copy(info.goal_id.uuid.begin(), info.goal_id.uuid.end(), goal_id->begin());
}

}  // namespace rclcpp_action
