#include "ros2cli/qos_options.hpp"

#include <string>
#include <vector>

namespace ros2cli
{

namespace
{

const std::vector<std::string> reliability_choices{"system_default", "reliable", "best_effort"};
const std::vector<std::string> durability_choices{"system_default", "transient_local", "volatile"};
const std::vector<std::string> history_choices{"system_default", "keep_last", "keep_all"};

std::string listed(const std::vector<std::string> & choices)
{
  std::string out;
  for (const auto & choice : choices) {
    out += (out.empty() ? "'" : ", '") + choice + "'";
  }
  return out;
}

bool pick(const ArgumentParser & parser, const std::string & key,
  const std::vector<std::string> & choices, std::optional<std::string> & out, int & status)
{
  const auto value = parser.value(key);
  if (!value) {
    return true;
  }
  for (const auto & choice : choices) {
    if (*value == choice) {
      out = choice;
      return true;
    }
  }
  std::string option = "--" + key;
  for (char & c : option) {
    c = c == '_' ? '-' : c;
  }
  status = parser.error("argument " + option + ": invalid choice: '" + *value +
      "' (choose from " + listed(choices) + ")");
  return false;
}

}  // namespace

void add_qos_options(ArgumentParser & parser)
{
  parser.add_option({"--qos-depth"}, "N", "Queue size setting to subscribe with");
  parser.add_option({"--qos-history"}, "{" + std::string("system_default,keep_last,keep_all}"),
    "History of samples setting to subscribe with");
  parser.add_option({"--qos-reliability"}, "{system_default,reliable,best_effort}",
    "Quality of service reliability setting to subscribe with");
  parser.add_option({"--qos-durability"}, "{system_default,transient_local,volatile}",
    "Quality of service durability setting to subscribe with");
}

bool qos_choice_of(const ArgumentParser & parser, QosChoice & choice, int & status)
{
  if (!pick(parser, "qos_reliability", reliability_choices, choice.reliability, status) ||
    !pick(parser, "qos_durability", durability_choices, choice.durability, status) ||
    !pick(parser, "qos_history", history_choices, choice.history, status))
  {
    return false;
  }
  if (const auto depth = parser.value("qos_depth")) {
    const auto number = parse_long(*depth);
    if (!number || *number < 0) {
      status = parser.error("argument --qos-depth: invalid int value: '" + *depth + "'");
      return false;
    }
    choice.depth = static_cast<size_t>(*number);
  }
  return true;
}

rclcpp::QoS apply_qos_choice(rclcpp::QoS base, const QosChoice & choice)
{
  if (choice.reliability == std::string("reliable")) {
    base.reliable();
  } else if (choice.reliability == std::string("best_effort")) {
    base.best_effort();
  } else if (choice.reliability) {
    base.reliability(RMW_QOS_POLICY_RELIABILITY_SYSTEM_DEFAULT);
  }
  if (choice.durability == std::string("transient_local")) {
    base.transient_local();
  } else if (choice.durability == std::string("volatile")) {
    base.durability_volatile();
  } else if (choice.durability) {
    base.durability(RMW_QOS_POLICY_DURABILITY_SYSTEM_DEFAULT);
  }
  if (choice.history == std::string("keep_all")) {
    base.keep_all();
  } else if (choice.history == std::string("system_default")) {
    base.history(RMW_QOS_POLICY_HISTORY_SYSTEM_DEFAULT);
  }
  if (choice.depth && choice.history != std::string("keep_all")) {
    base.keep_last(*choice.depth);
  }
  return base;
}

}  // namespace ros2cli
