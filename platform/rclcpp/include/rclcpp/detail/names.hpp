#ifndef RCLCPP__DETAIL__NAMES_HPP_
#define RCLCPP__DETAIL__NAMES_HPP_

#include <cstddef>
#include <optional>
#include <string>

namespace rclcpp
{
namespace detail
{

/// Why a name is invalid and at which character.
struct NameProblem
{
  std::string reason;
  size_t invalid_index;
};

constexpr size_t node_name_max_length = 255;
constexpr size_t namespace_max_length = 245;
constexpr size_t topic_name_max_length = 247;

std::optional<NameProblem> validate_node_name(const std::string & node_name);
/// Validates an absolute namespace ("/" or "/a/b").
std::optional<NameProblem> validate_namespace(const std::string & namespace_);
/// Validates a name before expansion (relative, "~" and "{...}" forms allowed).
std::optional<NameProblem> validate_topic_name(const std::string & topic_name);
/// Validates an expanded, fully qualified name.
std::optional<NameProblem> validate_full_topic_name(const std::string & topic_name);

/// "" becomes "/", a relative namespace gets a leading "/".
std::string normalize_namespace(const std::string & namespace_);

std::string fully_qualified_node_name(const std::string & node_name, const std::string & namespace_);

/// The logger name of a node: the namespace with "." for "/", then the node name.
std::string node_logger_name(const std::string & node_name, const std::string & namespace_);

/// Expands "~", "{node}", "{ns}"/"{namespace}" and relative names against the node. Does
/// not validate the result. Returns nullopt (and sets `problem`) for an unknown or
/// unterminated substitution.
std::optional<std::string> expand_name(
  const std::string & name, const std::string & node_name, const std::string & namespace_,
  NameProblem * problem = nullptr);

}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP__DETAIL__NAMES_HPP_
