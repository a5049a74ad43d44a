#ifndef RCLCPP__DETAIL__ARGUMENTS_HPP_
#define RCLCPP__DETAIL__ARGUMENTS_HPP_

#include <optional>
#include <string>
#include <vector>

#include "rclcpp/detail/parameter_overrides.hpp"
#include "rclcpp/parameter_value.hpp"

namespace rclcpp
{
namespace detail
{

enum class RemapKind
{
  topic_or_service,
  topic,
  service,
  node_name,
  node_namespace,
};

/// One "-r [node:]from:=to" rule, as written (expansion happens when it is applied).
struct RemapRule
{
  std::string node_name;  // empty: applies to every node
  RemapKind kind = RemapKind::topic_or_service;
  std::string match;
  std::string replacement;
};

struct ParameterOverride
{
  std::string node_name;
  std::string name;
  std::string value;
  ParameterValue parsed_value;
};

struct LoggerLevel
{
  std::string logger;  // empty: the default level
  int severity = 0;
};

/// A command line split into what ROS understands and everything else.
struct ParsedArguments
{
  std::vector<RemapRule> remap_rules;
  std::vector<ParameterOverride> parameter_overrides;
  std::vector<std::string> parameter_files;
  /// Every -p rule and every parameters file, in command-line order, so that a later one
  /// overrides an earlier one. A -p rule without a node name applies to "/**".
  std::vector<NodeParameterBlock> parameter_blocks;
  std::vector<LoggerLevel> log_levels;
  std::optional<std::string> log_config_file;
  std::optional<std::string> enclave;
  std::optional<bool> stdout_logs;
  std::optional<bool> rosout_logs;
  std::optional<bool> external_lib_logs;
  /// Tokens inside --ros-args that no rule understands.
  std::vector<std::string> unparsed_ros_arguments;
  /// Everything outside the --ros-args blocks, in order (program name included).
  std::vector<std::string> non_ros_arguments;
};

/// Parses a command line. Throws rclcpp::exceptions::RCLInvalidROSArgsError for a
/// malformed ROS argument; unknown ones are collected, not refused.
ParsedArguments parse_arguments(const std::vector<std::string> & arguments);

/// Throws rclcpp::exceptions::UnknownROSArgsError when the arguments held unknown ROS
/// arguments.
void refuse_unknown_ros_arguments(const ParsedArguments & arguments);

/// The first node-name rule for `node_name` (rules of `local` before those of `global`).
std::optional<std::string> remapped_node_name(
  const ParsedArguments * local, const ParsedArguments * global, const std::string & node_name);

/// The first namespace rule for `node_name`.
std::optional<std::string> remapped_namespace(
  const ParsedArguments * local, const ParsedArguments * global, const std::string & node_name);

/// Applies the first matching topic (or service) rule to an expanded name; both sides of a
/// rule are expanded against the node first. Returns the name unchanged when nothing
/// matches. Throws the name errors of rclcpp::exceptions for a rule that cannot expand.
std::string remap_name(
  const ParsedArguments * local, const ParsedArguments * global,
  const std::string & expanded_name, bool is_service,
  const std::string & node_name, const std::string & namespace_);

/// ROS_DOMAIN_ID as the ROS layer reads it: unset or empty gives nullopt; otherwise a
/// number in any C base prefix ("0x10" is 16) with trailing junk ignored. Throws
/// std::invalid_argument for text that starts with no number, a negative number, or one
/// that overflows.
std::optional<size_t> parse_domain_id(const char * text);

}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP__DETAIL__ARGUMENTS_HPP_
