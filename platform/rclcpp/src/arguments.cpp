#include "rclcpp/detail/arguments.hpp"

#include <cerrno>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "rclcpp/detail/names.hpp"
#include "rclcpp/exceptions.hpp"
#include "rcutils/allocator.h"
#include "rcutils/logging.h"

namespace rclcpp
{
namespace detail
{

namespace
{

[[noreturn]] void invalid_ros_args(const std::string & message)
{
  throw exceptions::RCLInvalidROSArgsError(
          exceptions::RCLErrorBase(
            static_cast<int>(exceptions::RetCode::invalid_ros_args), message, __FILE__, __LINE__),
          "failed to parse ROS arguments");
}

bool starts_with(const std::string & text, const std::string & prefix)
{
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool is_parameter_name(const std::string & name)
{
  if (name.empty() || name.front() == '.' || name.back() == '.') {
    return false;
  }
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '.') {
      if (name[i - 1] == '.') {
        return false;
      }
    } else if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '_') {
      return false;
    }
  }
  return true;
}

// Splits "[node:]rest" where rest may itself begin with "rostopic://" or "rosservice://".
void split_node_prefix(
  const std::string & left, const std::string & flag_text, std::string & node_name,
  std::string & rest)
{
  rest = left;
  node_name.clear();
  if (starts_with(left, "rostopic://") || starts_with(left, "rosservice://")) {
    return;
  }
  const size_t colon = left.find(':');
  if (colon == std::string::npos) {
    return;
  }
  node_name = left.substr(0, colon);
  rest = left.substr(colon + 1);
  if (validate_node_name(node_name)) {
    invalid_ros_args("Couldn't parse " + flag_text + ": invalid node name '" + node_name + "'");
  }
}

RemapRule parse_remap_rule(const std::string & flag, const std::string & text)
{
  const std::string quoted = "remap rule: '" + flag + " " + text + "'";
  const size_t separator = text.find(":=");
  if (separator == std::string::npos || separator == 0 || separator + 2 >= text.size()) {
    invalid_ros_args("Couldn't parse " + quoted);
  }
  RemapRule rule;
  std::string match;
  split_node_prefix(text.substr(0, separator), quoted, rule.node_name, match);
  rule.replacement = text.substr(separator + 2);

  if (starts_with(match, "rostopic://")) {
    rule.kind = RemapKind::topic;
    match = match.substr(std::string("rostopic://").size());
  } else if (starts_with(match, "rosservice://")) {
    rule.kind = RemapKind::service;
    match = match.substr(std::string("rosservice://").size());
  }

  if (match == "__node" || match == "__name") {
    if (rule.kind != RemapKind::topic_or_service || validate_node_name(rule.replacement)) {
      invalid_ros_args("Couldn't parse " + quoted + ": invalid node name replacement");
    }
    rule.kind = RemapKind::node_name;
  } else if (match == "__ns") {
    if (rule.kind != RemapKind::topic_or_service || validate_namespace(rule.replacement)) {
      invalid_ros_args(
        "Couldn't parse " + quoted + ": the namespace must be fully qualified, like '/arm'");
    }
    rule.kind = RemapKind::node_namespace;
  } else {
    if (validate_topic_name(match)) {
      invalid_ros_args("Couldn't parse " + quoted + ": invalid name to match");
    }
    if (validate_topic_name(rule.replacement)) {
      invalid_ros_args("Couldn't parse " + quoted + ": invalid replacement name");
    }
  }
  rule.match = match;
  return rule;
}

ParameterOverride parse_parameter_rule(const std::string & flag, const std::string & text)
{
  const std::string quoted = "parameter override rule: '" + flag + " " + text + "'";
  const size_t separator = text.find(":=");
  if (separator == std::string::npos) {
    invalid_ros_args("Couldn't parse " + quoted);
  }
  ParameterOverride parameter;
  split_node_prefix(text.substr(0, separator), quoted, parameter.node_name, parameter.name);
  parameter.value = text.substr(separator + 2);
  if (!is_parameter_name(parameter.name)) {
    invalid_ros_args("Couldn't parse " + quoted + ": invalid parameter name");
  }
  try {
    parameter.parsed_value = parse_parameter_value(parameter.value);
  } catch (const std::invalid_argument & error) {
    invalid_ros_args("Couldn't parse " + quoted + ": " + error.what());
  }
  return parameter;
}

LoggerLevel parse_log_level(const std::string & text)
{
  LoggerLevel level;
  std::string level_text = text;
  const size_t separator = text.find(":=");
  if (separator != std::string::npos) {
    level.logger = text.substr(0, separator);
    level_text = text.substr(separator + 2);
    if (level.logger.empty()) {
      invalid_ros_args("Couldn't parse log level rule: '" + text + "': empty logger name");
    }
  }
  int severity = 0;
  if (level_text.empty() ||
    rcutils_logging_severity_level_from_string(
      level_text.c_str(), rcutils_get_default_allocator(), &severity) != RCUTILS_RET_OK)
  {
    invalid_ros_args(
      "Argument following --log-level flag is not a valid log level: '" + text + "'");
  }
  level.severity = severity;
  return level;
}

bool is_flag_with_value(const std::string & token)
{
  return token == "-r" || token == "--remap" || token == "-p" || token == "--param" ||
         token == "--params-file" || token == "--log-level" || token == "--log-config-file" ||
         token == "-e" || token == "--enclave";
}

const RemapRule * find_rule(
  const ParsedArguments * local, const ParsedArguments * global,
  bool (* matches)(const RemapRule &, const void *), const void * context)
{
  for (const ParsedArguments * arguments : {local, global}) {
    if (!arguments) {
      continue;
    }
    for (const RemapRule & rule : arguments->remap_rules) {
      if (matches(rule, context)) {
        return &rule;
      }
    }
  }
  return nullptr;
}

struct NameRuleQuery
{
  RemapKind kind;
  const std::string * node_name;
};

bool matches_node_rule(const RemapRule & rule, const void * context)
{
  const auto * query = static_cast<const NameRuleQuery *>(context);
  return rule.kind == query->kind &&
         (rule.node_name.empty() || rule.node_name == *query->node_name);
}

}  // namespace

ParsedArguments parse_arguments(const std::vector<std::string> & arguments)
{
  ParsedArguments parsed;
  bool in_ros_arguments = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string & token = arguments[i];
    if (token == "--ros-args") {
      in_ros_arguments = true;
      continue;
    }
    if (!in_ros_arguments) {
      parsed.non_ros_arguments.push_back(token);
      continue;
    }
    if (token == "--") {
      in_ros_arguments = false;
      continue;
    }
    if (is_flag_with_value(token)) {
      if (i + 1 >= arguments.size()) {
        invalid_ros_args("Couldn't parse trailing '" + token + "' flag: no value follows");
      }
      const std::string & value = arguments[++i];
      if (token == "-r" || token == "--remap") {
        parsed.remap_rules.push_back(parse_remap_rule(token, value));
      } else if (token == "-p" || token == "--param") {
        parsed.parameter_overrides.push_back(parse_parameter_rule(token, value));
        const ParameterOverride & rule = parsed.parameter_overrides.back();
        NodeParameterBlock block;
        block.node_pattern = rule.node_name.empty() ? "/**" : "/" + rule.node_name;
        block.parameters.emplace_back(rule.name, rule.parsed_value);
        parsed.parameter_blocks.push_back(std::move(block));
      } else if (token == "--params-file") {
        if (!std::ifstream(value).good()) {
          invalid_ros_args("Couldn't open parameter file: '" + value + "'");
        }
        std::vector<NodeParameterBlock> blocks;
        try {
          blocks = parse_parameter_file(value);
        } catch (const std::invalid_argument & error) {
          invalid_ros_args("Couldn't parse parameter file: " + std::string(error.what()));
        }
        parsed.parameter_files.push_back(value);
        for (NodeParameterBlock & block : blocks) {
          parsed.parameter_blocks.push_back(std::move(block));
        }
      } else if (token == "--log-level") {
        parsed.log_levels.push_back(parse_log_level(value));
      } else if (token == "--log-config-file") {
        parsed.log_config_file = value;
      } else {
        if (validate_namespace(value)) {
          invalid_ros_args("Couldn't parse enclave name: '" + value + "'");
        }
        parsed.enclave = value;
      }
      continue;
    }
    if (token == "--enable-stdout-logs" || token == "--disable-stdout-logs") {
      parsed.stdout_logs = token == "--enable-stdout-logs";
    } else if (token == "--enable-rosout-logs" || token == "--disable-rosout-logs") {
      parsed.rosout_logs = token == "--enable-rosout-logs";
    } else if (token == "--enable-external-lib-logs" || token == "--disable-external-lib-logs") {
      parsed.external_lib_logs = token == "--enable-external-lib-logs";
    } else {
      parsed.unparsed_ros_arguments.push_back(token);
    }
  }
  return parsed;
}

void refuse_unknown_ros_arguments(const ParsedArguments & arguments)
{
  if (!arguments.unparsed_ros_arguments.empty()) {
    std::vector<std::string> unknown = arguments.unparsed_ros_arguments;
    throw exceptions::UnknownROSArgsError(std::move(unknown));
  }
}

std::optional<std::string> remapped_node_name(
  const ParsedArguments * local, const ParsedArguments * global, const std::string & node_name)
{
  NameRuleQuery query{RemapKind::node_name, &node_name};
  if (const RemapRule * rule = find_rule(local, global, &matches_node_rule, &query)) {
    return rule->replacement;
  }
  return std::nullopt;
}

std::optional<std::string> remapped_namespace(
  const ParsedArguments * local, const ParsedArguments * global, const std::string & node_name)
{
  NameRuleQuery query{RemapKind::node_namespace, &node_name};
  if (const RemapRule * rule = find_rule(local, global, &matches_node_rule, &query)) {
    return rule->replacement;
  }
  return std::nullopt;
}

std::string remap_name(
  const ParsedArguments * local, const ParsedArguments * global,
  const std::string & expanded_name, bool is_service,
  const std::string & node_name, const std::string & namespace_)
{
  for (const ParsedArguments * arguments : {local, global}) {
    if (!arguments) {
      continue;
    }
    for (const RemapRule & rule : arguments->remap_rules) {
      const bool kind_applies = rule.kind == RemapKind::topic_or_service ||
        (rule.kind == RemapKind::topic && !is_service) ||
        (rule.kind == RemapKind::service && is_service);
      if (!kind_applies || (!rule.node_name.empty() && rule.node_name != node_name)) {
        continue;
      }
      NameProblem problem;
      auto match = expand_name(rule.match, node_name, namespace_, &problem);
      if (!match) {
        throw exceptions::InvalidTopicNameError(
                rule.match.c_str(), problem.reason.c_str(), problem.invalid_index);
      }
      if (*match != expanded_name) {
        continue;
      }
      auto replacement = expand_name(rule.replacement, node_name, namespace_, &problem);
      if (!replacement) {
        throw exceptions::InvalidTopicNameError(
                rule.replacement.c_str(), problem.reason.c_str(), problem.invalid_index);
      }
      return *replacement;
    }
  }
  return expanded_name;
}

std::optional<size_t> parse_domain_id(const char * text)
{
  if (text == nullptr || *text == '\0') {
    return std::nullopt;
  }
  const char * first = text;
  while (std::isspace(static_cast<unsigned char>(*first)) != 0) {
    ++first;
  }
  if (*first == '-') {
    throw std::invalid_argument(
            std::string("ROS_DOMAIN_ID must not be negative: '") + text + "'");
  }
  errno = 0;
  char * end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 0);  // NOLINT(runtime/int)
  if (errno == ERANGE) {
    throw std::invalid_argument(std::string("ROS_DOMAIN_ID is out of range: '") + text + "'");
  }
  if (value == 0 && *end != '\0') {
    throw std::invalid_argument(
            std::string("ROS_DOMAIN_ID is not an integral number: '") + text + "'");
  }
  return static_cast<size_t>(value);
}

}  // namespace detail
}  // namespace rclcpp
