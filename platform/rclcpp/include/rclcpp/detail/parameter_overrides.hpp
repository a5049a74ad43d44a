#ifndef RCLCPP__DETAIL__PARAMETER_OVERRIDES_HPP_
#define RCLCPP__DETAIL__PARAMETER_OVERRIDES_HPP_

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "rclcpp/parameter_value.hpp"

namespace rclcpp
{
namespace detail
{

/// Parameters given for the nodes whose fully qualified names match a pattern: a node
/// name with namespace, where a "*" token stands for one name token and "**" for any
/// number of them ("/**" is every node).
struct NodeParameterBlock
{
  std::string node_pattern;
  std::vector<std::pair<std::string, ParameterValue>> parameters;
};

/// One value in YAML syntax, typed as the command line types it: unquoted true/false
/// (and the other YAML 1.1 words) are bools, canonical integers integers, canonical
/// floats (and .inf, .nan) doubles, a flow sequence of one of those kinds an array,
/// anything else (or anything quoted) a string. Throws std::invalid_argument with the
/// reason for a value that is no parameter value (a map, a mixed or empty sequence,
/// malformed YAML).
ParameterValue parse_parameter_value(const std::string & text);

/// A parameters file:
///   <node or namespace keys, "/**" and "*" allowed>:
///     ros__parameters:
///       name: value
///       group: {name: value}      # declares "group.name"
/// Blocks come in file order. Throws std::invalid_argument naming the file and the
/// problem when the file cannot be read or is not of this form.
std::vector<NodeParameterBlock> parse_parameter_file(const std::string & path);

/// The same for YAML text; `origin` names it in errors.
std::vector<NodeParameterBlock> parse_parameter_yaml(
  const std::string & text, const std::string & origin);

/// Whether a block's pattern selects the node. Patterns without a leading "/" are taken
/// from the root ("talker" is "/talker").
bool node_pattern_matches(const std::string & pattern, const std::string & node_fqn);

/// Merges the blocks that match the node, later ones overriding earlier ones.
void collect_parameter_overrides(
  const std::vector<NodeParameterBlock> & blocks, const std::string & node_fqn,
  std::map<std::string, ParameterValue> & overrides);

}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP__DETAIL__PARAMETER_OVERRIDES_HPP_
