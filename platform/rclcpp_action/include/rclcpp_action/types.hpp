#ifndef RCLCPP_ACTION__TYPES_HPP_
#define RCLCPP_ACTION__TYPES_HPP_

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "action_msgs/msg/goal_info.hpp"
#include "action_msgs/msg/goal_status.hpp"
#include "rcl_action/types.h"
#include "rclcpp_action/visibility_control.hpp"

namespace rclcpp_action
{

/// The 16 bytes that name a goal.
using GoalUUID = std::array<uint8_t, UUID_SIZE>;
using GoalStatus = action_msgs::msg::GoalStatus;
using GoalInfo = action_msgs::msg::GoalInfo;

/// The id as 16 hexadecimal pairs, without separators.
RCLCPP_ACTION_PUBLIC
std::string to_string(const GoalUUID & goal_id);

/// Copies the id into the goal info's goal_id.
RCLCPP_ACTION_PUBLIC
void convert(const GoalUUID & goal_id, GoalInfo * info);

/// Copies the goal info's goal_id into the id.
RCLCPP_ACTION_PUBLIC
void convert(const GoalInfo & info, GoalUUID * goal_id);

}  // namespace rclcpp_action

namespace std
{
template<>
struct less<rclcpp_action::GoalUUID>
{
  bool operator()(const rclcpp_action::GoalUUID & lhs, const rclcpp_action::GoalUUID & rhs) const
  {
    return lhs < rhs;
  }
};

/// Hashes the first eight bytes (random in version 4 UUIDs).
template<>
struct hash<rclcpp_action::GoalUUID>
{
  size_t operator()(const rclcpp_action::GoalUUID & uuid) const noexcept
  {
    size_t result = 0;
    for (size_t i = 0; i < sizeof(size_t) && i < uuid.size(); ++i) {
      result = (result << CHAR_BIT) | uuid[i];
    }
    return result;
  }
};
}  // namespace std

#endif  // RCLCPP_ACTION__TYPES_HPP_
