#ifndef ROS2CLI__QOS_OPTIONS_HPP_
#define ROS2CLI__QOS_OPTIONS_HPP_

// The --qos-* options of the topic verbs.

#include <optional>
#include <string>

#include "rclcpp/qos.hpp"
#include "ros2cli/argument_parser.hpp"

namespace ros2cli
{

struct QosChoice
{
  std::optional<std::string> reliability;  ///< "reliable", "best_effort", "system_default"
  std::optional<std::string> durability;  ///< "volatile", "transient_local", "system_default"
  std::optional<std::string> history;  ///< "keep_last", "keep_all", "system_default"
  std::optional<size_t> depth;
};

void add_qos_options(ArgumentParser & parser);

/// False (with the error reported, status set) for a value outside the choices.
bool qos_choice_of(const ArgumentParser & parser, QosChoice & choice, int & status);

/// base with every choice that was given applied.
rclcpp::QoS apply_qos_choice(rclcpp::QoS base, const QosChoice & choice);

}  // namespace ros2cli

#endif  // ROS2CLI__QOS_OPTIONS_HPP_
