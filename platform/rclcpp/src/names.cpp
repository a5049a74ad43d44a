#include "rclcpp/detail/names.hpp"

#include <cctype>
#include <string>

#include "rclcpp/exceptions.hpp"
#include "rclcpp/expand_topic_or_service_name.hpp"

namespace rclcpp
{
namespace detail
{

namespace
{

bool is_alnum_or_underscore(char c)
{
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

bool is_digit(char c)
{
  return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// Shared by namespaces and fully qualified topic names: absolute, '/'-separated tokens of
// alphanumerics and '_', none starting with a digit.
std::optional<NameProblem> validate_absolute_name(
  const std::string & name, const std::string & kind, size_t max_length)
{
  if (name.empty()) {
    return NameProblem{kind + " must not be empty", 0};
  }
  if (name[0] != '/') {
    return NameProblem{kind + " must be absolute, it must lead with a '/'", 0};
  }
  if (name.size() > 1 && name.back() == '/') {
    const std::string what = kind == "namespace" ?
      "namespace must not end with a '/', unless only a '/'" :
      kind + " must not end with a forward slash";
    return NameProblem{what, name.size() - 1};
  }
  for (size_t i = 0; i < name.size(); ++i) {
    if (!is_alnum_or_underscore(name[i]) && name[i] != '/') {
      return NameProblem{
        kind + " must not contain characters other than alphanumerics, '_', or '/'", i};
    }
  }
  for (size_t i = 1; i < name.size(); ++i) {
    if (name[i] == '/' && name[i - 1] == '/') {
      return NameProblem{kind + " must not contain repeated '/'", i};
    }
    if (name[i - 1] == '/' && is_digit(name[i])) {
      return NameProblem{kind + " must not have a token that starts with a number", i};
    }
  }
  if (name.size() > max_length) {
    return NameProblem{
      kind + " should not exceed '" + std::to_string(max_length) + "'", max_length - 1};
  }
  return std::nullopt;
}

}  // namespace

std::optional<NameProblem> validate_node_name(const std::string & node_name)
{
  if (node_name.empty()) {
    return NameProblem{"node name must not be empty", 0};
  }
  for (size_t i = 0; i < node_name.size(); ++i) {
    if (!is_alnum_or_underscore(node_name[i])) {
      return NameProblem{
        "node name must not contain characters other than alphanumerics or '_'", i};
    }
  }
  if (is_digit(node_name[0])) {
    return NameProblem{"node name must not start with a number", 0};
  }
  if (node_name.size() > node_name_max_length) {
    return NameProblem{
      "node name length should not exceed '" + std::to_string(node_name_max_length) + "'",
      node_name_max_length - 1};
  }
  return std::nullopt;
}

std::optional<NameProblem> validate_namespace(const std::string & namespace_)
{
  if (namespace_ == "/") {
    return std::nullopt;
  }
  return validate_absolute_name(namespace_, "namespace", namespace_max_length);
}

std::optional<NameProblem> validate_full_topic_name(const std::string & topic_name)
{
  if (topic_name == "/") {
    return NameProblem{"topic name must not end with a forward slash", 0};
  }
  return validate_absolute_name(topic_name, "topic name", topic_name_max_length);
}

std::optional<NameProblem> validate_topic_name(const std::string & topic_name)
{
  if (topic_name.empty()) {
    return NameProblem{"topic name must not be empty", 0};
  }
  if (topic_name.back() == '/') {
    return NameProblem{"topic name must not end with a forward slash", topic_name.size() - 1};
  }
  bool in_substitution = false;
  size_t substitution_start = 0;
  for (size_t i = 0; i < topic_name.size(); ++i) {
    const char c = topic_name[i];
    if (in_substitution) {
      if (c == '}') {
        if (i == substitution_start + 1) {
          return NameProblem{"topic name must not contain an empty substitution", i};
        }
        in_substitution = false;
      } else if (!is_alnum_or_underscore(c)) {
        return NameProblem{
          "topic name substitution must contain only alphanumerics or '_'", i};
      }
      continue;
    }
    if (c == '{') {
      in_substitution = true;
      substitution_start = i;
    } else if (c == '}') {
      return NameProblem{"topic name contains an unmatched '}'", i};
    } else if (c == '~') {
      if (i != 0) {
        return NameProblem{"'~' may only be the first character of a topic name", i};
      }
      if (topic_name.size() > 1 && topic_name[1] != '/') {
        return NameProblem{"'~' must be followed by '/' if it is followed by anything", 1};
      }
    } else if (!is_alnum_or_underscore(c) && c != '/') {
      return NameProblem{
        "topic name must not contain characters other than alphanumerics, '_', '~', '{', "
        "or '}'", i};
    }
  }
  if (in_substitution) {
    return NameProblem{"topic name contains an unmatched '{'", substitution_start};
  }
  if (is_digit(topic_name[0])) {
    return NameProblem{"topic name must not start with a number", 0};
  }
  for (size_t i = 1; i < topic_name.size(); ++i) {
    if (topic_name[i] == '/' && topic_name[i - 1] == '/') {
      return NameProblem{"topic name must not contain repeated '/'", i};
    }
    if (topic_name[i - 1] == '/' && is_digit(topic_name[i])) {
      return NameProblem{"topic name must not have a token that starts with a number", i};
    }
  }
  return std::nullopt;
}

std::string normalize_namespace(const std::string & namespace_)
{
  if (namespace_.empty()) {
    return "/";
  }
  if (namespace_[0] != '/') {
    return "/" + namespace_;
  }
  return namespace_;
}

std::string fully_qualified_node_name(const std::string & node_name, const std::string & namespace_)
{
  if (namespace_ == "/" || namespace_.empty()) {
    return "/" + node_name;
  }
  return namespace_ + "/" + node_name;
}

std::string node_logger_name(const std::string & node_name, const std::string & namespace_)
{
  if (namespace_.empty() || namespace_ == "/") {
    return node_name;
  }
  std::string prefix = namespace_.substr(1);
  for (char & c : prefix) {
    if (c == '/') {
      c = '.';
    }
  }
  return prefix + "." + node_name;
}

std::optional<std::string> expand_name(
  const std::string & name, const std::string & node_name, const std::string & namespace_,
  NameProblem * problem)
{
  const bool root_namespace = namespace_.empty() || namespace_ == "/";
  std::string input = name;
  std::string result;
  size_t start = 0;
  if (!input.empty() && input[0] == '~') {
    result = fully_qualified_node_name(node_name, namespace_);
    start = 1;
  }
  for (size_t i = start; i < input.size(); ++i) {
    if (input[i] != '{') {
      result += input[i];
      continue;
    }
    const size_t close = input.find('}', i);
    if (close == std::string::npos) {
      if (problem) {
        *problem = NameProblem{"topic name contains an unmatched '{'", i};
      }
      return std::nullopt;
    }
    const std::string key = input.substr(i + 1, close - i - 1);
    if (key == "node") {
      result += node_name;
    } else if (key == "ns" || key == "namespace") {
      // The root namespace followed by more of the name contributes only its slash.
      if (!root_namespace) {
        result += namespace_;
      } else if (close + 1 >= input.size() || input[close + 1] != '/') {
        result += "/";
      }
    } else {
      if (problem) {
        *problem = NameProblem{"unknown substitution: {" + key + "}", i};
      }
      return std::nullopt;
    }
    i = close;
  }
  if (result.empty() || result[0] != '/') {
    result = (root_namespace ? std::string("/") : namespace_ + "/") + result;
  }
  return result;
}

}  // namespace detail

std::string expand_topic_or_service_name(
  const std::string & name, const std::string & node_name, const std::string & namespace_,
  bool is_service)
{
  auto raise = [&](const std::string & bad_name, const detail::NameProblem & problem) {
      std::string reason = problem.reason;
      if (is_service) {
        const std::string topic = "topic name";
        for (size_t at = reason.find(topic); at != std::string::npos; at = reason.find(topic)) {
          reason.replace(at, topic.size(), "service name");
        }
        throw exceptions::InvalidServiceNameError(
                bad_name.c_str(), reason.c_str(), problem.invalid_index);
      }
      throw exceptions::InvalidTopicNameError(
              bad_name.c_str(), reason.c_str(), problem.invalid_index);
    };
  if (auto problem = detail::validate_node_name(node_name)) {
    throw exceptions::InvalidNodeNameError(
            node_name.c_str(), problem->reason.c_str(), problem->invalid_index);
  }
  if (auto problem = detail::validate_namespace(namespace_)) {
    throw exceptions::InvalidNamespaceError(
            namespace_.c_str(), problem->reason.c_str(), problem->invalid_index);
  }
  if (auto problem = detail::validate_topic_name(name)) {
    raise(name, *problem);
  }
  detail::NameProblem expansion_problem;
  auto expanded = detail::expand_name(name, node_name, namespace_, &expansion_problem);
  if (!expanded) {
    raise(name, expansion_problem);
  }
  if (auto problem = detail::validate_full_topic_name(*expanded)) {
    raise(*expanded, *problem);
  }
  return *expanded;
}

}  // namespace rclcpp
