#ifndef TOPIC_VERBS_HPP_
#define TOPIC_VERBS_HPP_

// The verbs of `ros2 topic`, spread over a few sources by what they do.

#include <optional>
#include <string>
#include <vector>

#include "ros2cli/argument_parser.hpp"
#include "ros2cli/cli_node.hpp"

namespace ros2cli
{

int topic_echo(const std::string & prog, const Arguments & arguments);
int topic_hz(const std::string & prog, const Arguments & arguments);
int topic_bw(const std::string & prog, const Arguments & arguments);
int topic_pub(const std::string & prog, const Arguments & arguments);

/// The topic's name made absolute; nothing, with the reason printed, for an invalid name.
std::optional<std::string> checked_topic_name(const std::string & name);

/// The types the graph shows for topic within the spin time (empty if it never shows up).
std::vector<std::string> discover_topic_types(CliNode & cli, const std::string & topic);

}  // namespace ros2cli

#endif  // TOPIC_VERBS_HPP_
