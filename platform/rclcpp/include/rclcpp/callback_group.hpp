#ifndef RCLCPP__CALLBACK_GROUP_HPP_
#define RCLCPP__CALLBACK_GROUP_HPP_

#include "rclcpp/macros.hpp"

namespace rclcpp
{

enum class CallbackGroupType
{
  MutuallyExclusive,
  Reentrant,
};

/// Groups callbacks for executors that run several at once. This library's executor runs
/// every callback on its spinning thread one at a time, so a group changes nothing about
/// when a callback runs; groups are kept so that code written for several groups builds.
class CallbackGroup
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS(CallbackGroup)

  explicit CallbackGroup(
    CallbackGroupType group_type, bool automatically_add_to_executor_with_node = true)
  : type_(group_type), automatically_add_to_executor_with_node_(
      automatically_add_to_executor_with_node) {}

  CallbackGroupType type() const {return type_;}
  bool automatically_add_to_executor_with_node() const
  {
    return automatically_add_to_executor_with_node_;
  }

private:
  CallbackGroupType type_;
  bool automatically_add_to_executor_with_node_;
};

}  // namespace rclcpp

#endif  // RCLCPP__CALLBACK_GROUP_HPP_
