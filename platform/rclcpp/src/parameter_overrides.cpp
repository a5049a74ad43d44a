#include "rclcpp/detail/parameter_overrides.hpp"

#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace rclcpp
{
namespace detail
{

namespace
{

const char * const kParametersKey = "ros__parameters";

std::optional<bool> parse_bool_word(const std::string & text)
{
  static const char * const true_words[] = {
    "y", "Y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"};
  static const char * const false_words[] = {
    "n", "N", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"};
  for (const char * word : true_words) {
    if (text == word) {
      return true;
    }
  }
  for (const char * word : false_words) {
    if (text == word) {
      return false;
    }
  }
  return std::nullopt;
}

std::optional<int64_t> parse_canonical_integer(const std::string & text)
{
  size_t first = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (first == text.size()) {
    return std::nullopt;
  }
  for (size_t i = first; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') {
      return std::nullopt;
    }
  }
  errno = 0;
  const long long value = std::strtoll(text.c_str(), nullptr, 10);  // NOLINT(runtime/int)
  if (errno == ERANGE) {
    return std::nullopt;
  }
  return static_cast<int64_t>(value);
}

std::optional<double> parse_canonical_float(const std::string & text)
{
  static const std::pair<const char *, double> special[] = {
    {".nan", std::numeric_limits<double>::quiet_NaN()},
    {".NaN", std::numeric_limits<double>::quiet_NaN()},
    {".NAN", std::numeric_limits<double>::quiet_NaN()},
    {".inf", std::numeric_limits<double>::infinity()},
    {".Inf", std::numeric_limits<double>::infinity()},
    {".INF", std::numeric_limits<double>::infinity()},
    {"+.inf", std::numeric_limits<double>::infinity()},
    {"+.Inf", std::numeric_limits<double>::infinity()},
    {"+.INF", std::numeric_limits<double>::infinity()},
    {"-.inf", -std::numeric_limits<double>::infinity()},
    {"-.Inf", -std::numeric_limits<double>::infinity()},
    {"-.INF", -std::numeric_limits<double>::infinity()},
  };
  for (const auto & entry : special) {
    if (text == entry.first) {
      return entry.second;
    }
  }
  // strtod also reads hexadecimal floats and words like "inf", which YAML calls strings.
  bool has_digit = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      has_digit = true;
    } else if (c != '+' && c != '-' && c != '.' && c != 'e' && c != 'E') {
      return std::nullopt;
    }
  }
  if (!has_digit) {
    return std::nullopt;
  }
  char * end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0') {
    return std::nullopt;
  }
  return value;
}

bool is_string_tag(const std::string & tag)
{
  // Quoted scalars carry the non-specific tag "!"; plain ones "?".
  return tag == "!" || tag == "tag:yaml.org,2002:str" || tag == "!!str";
}

ParameterValue scalar_value(const YAML::Node & node)
{
  const std::string & text = node.Scalar();
  if (is_string_tag(node.Tag())) {
    return ParameterValue(text);
  }
  if (auto flag = parse_bool_word(text)) {
    return ParameterValue(*flag);
  }
  if (!text.empty()) {
    if (auto integer = parse_canonical_integer(text)) {
      return ParameterValue(*integer);
    }
    if (auto real = parse_canonical_float(text)) {
      return ParameterValue(*real);
    }
  }
  return ParameterValue(text);
}

template<typename T>
std::vector<T> collect(const std::vector<ParameterValue> & values)
{
  std::vector<T> result;
  result.reserve(values.size());
  for (const ParameterValue & value : values) {
    result.push_back(value.get<T>());
  }
  return result;
}

ParameterValue value_of_node(const YAML::Node & node)
{
  if (node.IsScalar()) {
    return scalar_value(node);
  }
  if (node.IsSequence()) {
    if (node.size() == 0) {
      throw std::invalid_argument("an empty sequence has no element type to take");
    }
    std::vector<ParameterValue> elements;
    for (const YAML::Node & element : node) {
      if (!element.IsScalar()) {
        throw std::invalid_argument("sequence elements must be single values");
      }
      elements.push_back(scalar_value(element));
      if (elements.back().get_type() != elements.front().get_type()) {
        throw std::invalid_argument(
                "sequence elements must all be of one type, but '" + element.Scalar() +
                "' is " + to_string(elements.back().get_type()) + " after " +
                to_string(elements.front().get_type()));
      }
    }
    switch (elements.front().get_type()) {
      case PARAMETER_BOOL: return ParameterValue(collect<bool>(elements));
      case PARAMETER_INTEGER: return ParameterValue(collect<int64_t>(elements));
      case PARAMETER_DOUBLE: return ParameterValue(collect<double>(elements));
      default: return ParameterValue(collect<std::string>(elements));
    }
  }
  if (node.IsMap()) {
    throw std::invalid_argument("a map is not a parameter value");
  }
  throw std::invalid_argument("no value given");
}

std::vector<std::string> split_tokens(const std::string & name)
{
  std::vector<std::string> tokens;
  std::string token;
  std::istringstream stream(name);
  while (std::getline(stream, token, '/')) {
    if (!token.empty()) {
      tokens.push_back(token);
    }
  }
  return tokens;
}

bool tokens_match(
  const std::vector<std::string> & pattern, size_t p, const std::vector<std::string> & name,
  size_t n)
{
  if (p == pattern.size()) {
    return n == name.size();
  }
  if (pattern[p] == "**") {
    for (size_t skip = n; skip <= name.size(); ++skip) {
      if (tokens_match(pattern, p + 1, name, skip)) {
        return true;
      }
    }
    return false;
  }
  if (n == name.size()) {
    return false;
  }
  return (pattern[p] == "*" || pattern[p] == name[n]) && tokens_match(pattern, p + 1, name, n + 1);
}

std::string key_text(const YAML::Node & key)
{
  if (!key.IsScalar() || key.Scalar().empty()) {
    throw std::invalid_argument("keys must be non-empty names");
  }
  return key.Scalar();
}

void flatten_parameters(
  const YAML::Node & map, const std::string & prefix,
  std::vector<std::pair<std::string, ParameterValue>> & parameters)
{
  for (const auto & entry : map) {
    const std::string name = prefix + key_text(entry.first);
    if (entry.second.IsMap()) {
      flatten_parameters(entry.second, name + ".", parameters);
      continue;
    }
    try {
      parameters.emplace_back(name, value_of_node(entry.second));
    } catch (const std::invalid_argument & error) {
      throw std::invalid_argument("parameter '" + name + "': " + error.what());
    }
  }
}

void collect_blocks(
  const YAML::Node & map, const std::string & node_path, std::vector<NodeParameterBlock> & blocks)
{
  for (const auto & entry : map) {
    const std::string key = key_text(entry.first);
    if (key == kParametersKey) {
      if (node_path.empty()) {
        throw std::invalid_argument(
                std::string("'") + kParametersKey + "' must be under a node name");
      }
      if (!entry.second.IsMap()) {
        throw std::invalid_argument(
                "'" + node_path + "': '" + kParametersKey + "' must hold a map of parameters");
      }
      NodeParameterBlock block;
      block.node_pattern = node_path;
      flatten_parameters(entry.second, "", block.parameters);
      blocks.push_back(std::move(block));
      continue;
    }
    std::string path = node_path;
    for (const std::string & token : split_tokens(key)) {
      path += "/" + token;
    }
    if (path == node_path) {
      throw std::invalid_argument("'" + key + "' is no node or namespace name");
    }
    if (!entry.second.IsMap()) {
      throw std::invalid_argument(
              "'" + path + "' must hold '" + kParametersKey + "' or further names");
    }
    collect_blocks(entry.second, path, blocks);
  }
}

}  // namespace

ParameterValue parse_parameter_value(const std::string & text)
{
  YAML::Node node;
  try {
    node = YAML::Load(text);
  } catch (const YAML::Exception & error) {
    throw std::invalid_argument(std::string("malformed YAML: ") + error.msg);
  }
  return value_of_node(node);
}

std::vector<NodeParameterBlock> parse_parameter_yaml(
  const std::string & text, const std::string & origin)
{
  std::vector<NodeParameterBlock> blocks;
  try {
    const YAML::Node root = YAML::Load(text);
    if (root.IsNull()) {
      return blocks;
    }
    if (!root.IsMap()) {
      throw std::invalid_argument("the top level must be a map of node names");
    }
    collect_blocks(root, "", blocks);
  } catch (const YAML::Exception & error) {
    throw std::invalid_argument(origin + ": malformed YAML: " + error.what());
  } catch (const std::invalid_argument & error) {
    throw std::invalid_argument(origin + ": " + error.what());
  }
  return blocks;
}

std::vector<NodeParameterBlock> parse_parameter_file(const std::string & path)
{
  std::ifstream file(path);
  if (!file) {
    throw std::invalid_argument("cannot open parameters file '" + path + "'");
  }
  std::stringstream text;
  text << file.rdbuf();
  if (file.bad()) {
    throw std::invalid_argument("cannot read parameters file '" + path + "'");
  }
  return parse_parameter_yaml(text.str(), "parameters file '" + path + "'");
}

bool node_pattern_matches(const std::string & pattern, const std::string & node_fqn)
{
  return tokens_match(split_tokens(pattern), 0, split_tokens(node_fqn), 0);
}

void collect_parameter_overrides(
  const std::vector<NodeParameterBlock> & blocks, const std::string & node_fqn,
  std::map<std::string, ParameterValue> & overrides)
{
  for (const NodeParameterBlock & block : blocks) {
    if (!node_pattern_matches(block.node_pattern, node_fqn)) {
      continue;
    }
    for (const auto & parameter : block.parameters) {
      overrides[parameter.first] = parameter.second;
    }
  }
}

}  // namespace detail
}  // namespace rclcpp
