// `ros2 param`: a node's parameters through its parameter services, printed as Humble's
// tools print them.

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "rcl_interfaces/msg/parameter_type.hpp"
#include "rcl_interfaces/srv/describe_parameters.hpp"
#include "rcl_interfaces/srv/get_parameter_types.hpp"
#include "rcl_interfaces/srv/get_parameters.hpp"
#include "rcl_interfaces/srv/list_parameters.hpp"
#include "rcl_interfaces/srv/set_parameters.hpp"
#include "rclcpp/detail/parameter_overrides.hpp"
#include "rclcpp/parameter.hpp"
#include "ros2cli/cli_node.hpp"
#include "ros2cli/commands.hpp"
#include "ros2cli/scalar_format.hpp"

namespace ros2cli
{

namespace
{

using rcl_interfaces::msg::ParameterType;
using rcl_interfaces::msg::ParameterValue;

// How long a parameter service may take to appear, and then to answer.
constexpr std::chrono::seconds kServiceWait{5};
constexpr std::chrono::seconds kAnswerWait{10};

std::string type_name(uint8_t type)
{
  switch (type) {
    case ParameterType::PARAMETER_BOOL: return "boolean";
    case ParameterType::PARAMETER_INTEGER: return "integer";
    case ParameterType::PARAMETER_DOUBLE: return "double";
    case ParameterType::PARAMETER_STRING: return "string";
    case ParameterType::PARAMETER_BYTE_ARRAY: return "byte array";
    case ParameterType::PARAMETER_BOOL_ARRAY: return "boolean array";
    case ParameterType::PARAMETER_INTEGER_ARRAY: return "integer array";
    case ParameterType::PARAMETER_DOUBLE_ARRAY: return "double array";
    case ParameterType::PARAMETER_STRING_ARRAY: return "string array";
    case ParameterType::PARAMETER_NOT_SET: return "not set";
  }
  return "unknown type " + std::to_string(type);
}

std::string python_bool(bool value) {return value ? "True" : "False";}

std::string python_bytes_repr(uint8_t byte)
{
  switch (byte) {
    case '\\': return "b'\\\\'";
    case '\'': return "b\"'\"";
    case '\t': return "b'\\t'";
    case '\n': return "b'\\n'";
    case '\r': return "b'\\r'";
  }
  if (byte >= 32 && byte < 127) {
    return std::string("b'") + static_cast<char>(byte) + "'";
  }
  char text[8];
  std::snprintf(text, sizeof(text), "b'\\x%02x'", byte);
  return text;
}

template<typename T, typename Format>
std::string python_list(const std::vector<T> & values, Format format)
{
  std::string text = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    text += (i == 0 ? "" : ", ") + format(values[i]);
  }
  return text + "]";
}

// The message arrays of the Python tools are array.array objects for numbers.
template<typename T, typename Format>
std::string python_array(char code, const std::vector<T> & values, Format format)
{
  if (values.empty()) {
    return std::string("array('") + code + "')";
  }
  return std::string("array('") + code + "', " + python_list(values, format) + ")";
}

// "Integer value is:" and the value as Python prints it; nullopt for an unknown type.
std::optional<std::pair<std::string, std::string>> labelled_value(const ParameterValue & value)
{
  auto integer = [](int64_t v) {return std::to_string(v);};
  switch (value.type) {
    case ParameterType::PARAMETER_BOOL:
      return std::make_pair("Boolean value is:", python_bool(value.bool_value));
    case ParameterType::PARAMETER_INTEGER:
      return std::make_pair("Integer value is:", std::to_string(value.integer_value));
    case ParameterType::PARAMETER_DOUBLE:
      return std::make_pair("Double value is:", python_float_repr(value.double_value));
    case ParameterType::PARAMETER_STRING:
      return std::make_pair("String value is:", value.string_value);
    case ParameterType::PARAMETER_BYTE_ARRAY:
      return std::make_pair(
        "Byte values are:", python_list(value.byte_array_value, python_bytes_repr));
    case ParameterType::PARAMETER_BOOL_ARRAY:
      return std::make_pair(
        "Boolean values are:",
        python_list(value.bool_array_value, [](bool v) {return python_bool(v);}));
    case ParameterType::PARAMETER_INTEGER_ARRAY:
      return std::make_pair(
        "Integer values are:", python_array('q', value.integer_array_value, integer));
    case ParameterType::PARAMETER_DOUBLE_ARRAY:
      return std::make_pair(
        "Double values are:", python_array('d', value.double_array_value, python_float_repr));
    case ParameterType::PARAMETER_STRING_ARRAY:
      return std::make_pair(
        "String values are:", python_list(value.string_array_value, python_string_repr));
    case ParameterType::PARAMETER_NOT_SET:
      return std::make_pair("Parameter not set.", std::string());
  }
  return std::nullopt;
}

// The parameter services of one node, reached from the command line's node.
class ParameterClient
{
public:
  ParameterClient(CliNode & cli, std::string node_name)
  : cli_(cli), node_name_(std::move(node_name)) {}

  const std::string & node_name() const {return node_name_;}

  /// Nullopt (with the reason on standard error) when the service is missing or silent.
  template<typename ServiceT>
  std::optional<typename ServiceT::Response> call(
    const char * service, const typename ServiceT::Request & request)
  {
    auto client = cli_.node().create_client<ServiceT>(node_name_ + "/" + service);
    if (!cli_.wait_until([&client] {return client->service_is_ready();}, kServiceWait)) {
      std::cerr << "Wait for service timed out waiting for parameter services for node "
                << node_name_ << std::endl;
      return std::nullopt;
    }
    auto future = client->async_send_request(
      std::make_shared<typename ServiceT::Request>(request)).future.share();
    if (!cli_.wait_until(
        [&future] {return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;},
        kAnswerWait))
    {
      std::cerr << "Exception while calling service of node '" << node_name_
                << "': no answer from " << node_name_ << "/" << service << std::endl;
      return std::nullopt;
    }
    return *future.get();
  }

  std::optional<std::vector<std::string>> list(
    const std::vector<std::string> & prefixes = {})
  {
    rcl_interfaces::srv::ListParameters::Request request;
    request.prefixes = prefixes;
    auto response = call<rcl_interfaces::srv::ListParameters>("list_parameters", request);
    if (!response) {
      return std::nullopt;
    }
    std::vector<std::string> names = response->result.names;
    std::sort(names.begin(), names.end());
    return names;
  }

  std::optional<std::vector<ParameterValue>> get(const std::vector<std::string> & names)
  {
    rcl_interfaces::srv::GetParameters::Request request;
    request.names = names;
    auto response = call<rcl_interfaces::srv::GetParameters>("get_parameters", request);
    if (!response) {
      return std::nullopt;
    }
    return response->values;
  }

private:
  CliNode & cli_;
  std::string node_name_;
};

// Every verb's start: options parsed, the node found in the graph.
struct Session
{
  ArgumentParser parser;
  std::chrono::nanoseconds spin_time{};
  std::unique_ptr<CliNode> cli;

  Session(const std::string & prog, const std::string & description)
  : parser(prog, description) {}

  bool start(const Arguments & arguments, int & status)
  {
    if (!parser.parse(arguments, status) || !spin_time_of(parser, spin_time, status)) {
      return false;
    }
    cli = std::make_unique<CliNode>(spin_time);
    return true;
  }

  /// Every node discovered within the whole spin time: there is no telling when a listing
  /// of all of them is complete.
  std::vector<std::string> node_names(bool include_hidden)
  {
    cli->wait_for_discovery();
    return known_node_names(include_hidden);
  }

  std::vector<std::string> known_node_names(bool include_hidden)
  {
    std::vector<std::string> names;
    for (const auto & name : cli->node().get_node_names()) {
      if (name != cli->node().get_fully_qualified_name() &&
        (include_hidden || !is_hidden_name(name)))
      {
        names.push_back(name);
      }
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
  }

  /// The node's absolute name, or nullopt with "Node not found" reported.
  std::optional<std::string> find_node(const std::string & given, bool include_hidden)
  {
    const std::string wanted = given.empty() || given[0] != '/' ? "/" + given : given;
    // One node is asked for: the answers come from its parameter services, so there is no
    // need to wait out the spin time once it is in the graph.
    const bool found = cli->wait_until([&] {
          const auto names = known_node_names(include_hidden || is_hidden_name(wanted));
          return std::find(names.begin(), names.end(), wanted) != names.end();
        }, spin_time);
    if (!found) {
      std::cerr << "Node not found" << std::endl;
      return std::nullopt;
    }
    return wanted;
  }
};

void add_node_options(ArgumentParser & parser)
{
  add_spin_time_option(parser);
  parser.add_flag({"-s", "--no-daemon"}, "Do not spawn nor use an already running daemon");
  parser.add_flag({"--include-hidden-nodes"}, "Consider hidden nodes as well");
}

int param_list(const std::string & prog, const Arguments & arguments)
{
  Session session(prog, "Output a list of available parameters");
  add_node_options(session.parser);
  session.parser.add_positional("node_name", "Name of the ROS node", false);
  session.parser.add_option({"--param-prefixes"}, "PARAM_PREFIXES",
    "Only list parameters with the provided prefixes");
  session.parser.add_flag({"--param-type"}, "Print parameter types with parameter names");
  int status = 0;
  if (!session.start(arguments, status)) {
    return status;
  }
  const bool hidden = session.parser.flag("include_hidden_nodes");
  const auto given = session.parser.value("node_name");
  std::vector<std::string> nodes;
  if (given) {
    const auto node = session.find_node(*given, hidden);
    if (!node) {
      return 1;
    }
    nodes.push_back(*node);
  } else {
    nodes = session.node_names(hidden);
  }
  std::vector<std::string> prefixes;
  if (const auto text = session.parser.value("param_prefixes")) {
    prefixes.push_back(*text);
  }
  int result = 0;
  for (const std::string & node : nodes) {
    ParameterClient client(*session.cli, node);
    const auto names = client.list(prefixes);
    if (!names) {
      result = 1;
      continue;
    }
    std::vector<uint8_t> types;
    if (session.parser.flag("param_type")) {
      rcl_interfaces::srv::GetParameterTypes::Request request;
      request.names = *names;
      const auto response = client.call<rcl_interfaces::srv::GetParameterTypes>(
        "get_parameter_types", request);
      if (!response || response->types.size() != names->size()) {
        result = 1;
        continue;
      }
      types = response->types;
    }
    if (!given) {
      std::cout << node << ":\n";
    }
    for (size_t i = 0; i < names->size(); ++i) {
      std::cout << "  " << (*names)[i];
      if (!types.empty()) {
        std::cout << " (type: " << type_name(types[i]) << ")";
      }
      std::cout << "\n";
    }
  }
  std::cout.flush();
  return result;
}

int param_get(const std::string & prog, const Arguments & arguments)
{
  Session session(prog, "Get parameter");
  add_node_options(session.parser);
  session.parser.add_positional("node_name", "Name of the ROS node");
  session.parser.add_positional("parameter_name", "Name of the parameter");
  session.parser.add_flag({"--hide-type"}, "Hide the type information");
  int status = 0;
  if (!session.start(arguments, status)) {
    return status;
  }
  const auto node = session.find_node(
    *session.parser.value("node_name"), session.parser.flag("include_hidden_nodes"));
  if (!node) {
    return 1;
  }
  ParameterClient client(*session.cli, *node);
  const auto values = client.get({*session.parser.value("parameter_name")});
  if (!values) {
    return 1;
  }
  if (values->empty()) {
    std::cerr << "Parameter not set" << std::endl;
    return 1;
  }
  const auto shown = labelled_value(values->front());
  if (!shown) {
    std::cerr << "Unknown parameter type '" << static_cast<int>(values->front().type) << "'"
              << std::endl;
    return 1;
  }
  if (values->front().type == ParameterType::PARAMETER_NOT_SET) {
    std::cout << (session.parser.flag("hide_type") ? "None" : shown->first) << std::endl;
  } else if (session.parser.flag("hide_type")) {
    std::cout << shown->second << std::endl;
  } else {
    std::cout << shown->first << " " << shown->second << std::endl;
  }
  return 0;
}

// A value typed from its text as the parameter tools type it; text that is no parameter
// value (a map, a list of mixed kinds) is taken as the string it is.
ParameterValue value_from_text(const std::string & text)
{
  try {
    return rclcpp::detail::parse_parameter_value(text).to_value_msg();
  } catch (const std::invalid_argument &) {
    return rclcpp::ParameterValue(text).to_value_msg();
  }
}

int report_set_results(
  const std::vector<std::string> & names,
  const std::vector<rcl_interfaces::msg::SetParametersResult> & results, bool name_each)
{
  int status = 0;
  for (size_t i = 0; i < results.size() && i < names.size(); ++i) {
    const auto & result = results[i];
    std::string message = name_each ? "Set parameter " + names[i] + " " : "";
    if (result.successful) {
      message += name_each ? "successful" : "Set parameter successful";
    } else {
      message += name_each ? "failed" : "Setting parameter failed";
      status = 1;
    }
    if (!result.reason.empty()) {
      message += ": " + result.reason;
    }
    (result.successful ? std::cout : std::cerr) << message << std::endl;
  }
  if (results.size() != names.size()) {
    std::cerr << "The node answered " << results.size() << " results for " << names.size()
              << " parameters" << std::endl;
    status = 1;
  }
  return status;
}

int param_set(const std::string & prog, const Arguments & arguments)
{
  Session session(prog, "Set parameter");
  add_node_options(session.parser);
  session.parser.add_positional("node_name", "Name of the ROS node");
  session.parser.add_positional("parameter_name", "Name of the parameter");
  session.parser.add_positional("value", "Value of the parameter");
  int status = 0;
  if (!session.start(arguments, status)) {
    return status;
  }
  const auto node = session.find_node(
    *session.parser.value("node_name"), session.parser.flag("include_hidden_nodes"));
  if (!node) {
    return 1;
  }
  rcl_interfaces::srv::SetParameters::Request request;
  request.parameters.resize(1);
  request.parameters[0].name = *session.parser.value("parameter_name");
  request.parameters[0].value = value_from_text(*session.parser.value("value"));
  ParameterClient client(*session.cli, *node);
  const auto response = client.call<rcl_interfaces::srv::SetParameters>("set_parameters", request);
  if (!response) {
    return 1;
  }
  return report_set_results({request.parameters[0].name}, response->results, false);
}

int param_describe(const std::string & prog, const Arguments & arguments)
{
  Session session(prog, "Show descriptive information about declared parameters");
  add_node_options(session.parser);
  session.parser.add_positional("node_name", "Name of the ROS node");
  session.parser.add_positional("parameter_names", "Names of the parameters", false);
  // Several names may follow the node, with options anywhere: the names beyond the first
  // are taken out before the options are parsed.
  Arguments options;
  std::vector<std::string> names;
  size_t positionals = 0;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string & token = arguments[i];
    if (token == "--spin-time" && i + 1 < arguments.size()) {
      options.push_back(token);
      options.push_back(arguments[++i]);
    } else if (!token.empty() && token[0] == '-') {
      options.push_back(token);
    } else if (positionals++ < 2) {
      options.push_back(token);
      if (positionals == 2) {
        names.push_back(token);
      }
    } else {
      names.push_back(token);
    }
  }
  int status = 0;
  if (!session.start(options, status)) {
    return status;
  }
  if (names.empty()) {
    return session.parser.error("the following arguments are required: parameter_names");
  }
  const auto node = session.find_node(
    *session.parser.value("node_name"), session.parser.flag("include_hidden_nodes"));
  if (!node) {
    return 1;
  }
  rcl_interfaces::srv::DescribeParameters::Request request;
  request.names = names;
  ParameterClient client(*session.cli, *node);
  const auto response = client.call<rcl_interfaces::srv::DescribeParameters>(
    "describe_parameters", request);
  if (!response) {
    return 1;
  }
  if (response->descriptors.size() != names.size()) {
    std::cerr << "Parameter not found" << std::endl;
    return 1;
  }
  for (const auto & descriptor : response->descriptors) {
    std::cout << "Parameter name: " << descriptor.name << "\n";
    std::cout << "  Type: " << type_name(descriptor.type) << "\n";
    if (!descriptor.description.empty()) {
      std::cout << "  Description: " << descriptor.description << "\n";
    }
    if (descriptor.read_only || !descriptor.additional_constraints.empty() ||
      !descriptor.floating_point_range.empty() || !descriptor.integer_range.empty())
    {
      std::cout << "  Constraints:\n";
      if (descriptor.read_only) {
        std::cout << "    Read only: true\n";
      }
      for (const auto & range : descriptor.floating_point_range) {
        std::cout << "    Min value: " << python_float_repr(range.from_value) << "\n";
        std::cout << "    Max value: " << python_float_repr(range.to_value) << "\n";
        if (range.step != 0.0) {
          std::cout << "    Step: " << python_float_repr(range.step) << "\n";
        }
      }
      for (const auto & range : descriptor.integer_range) {
        std::cout << "    Min value: " << range.from_value << "\n";
        std::cout << "    Max value: " << range.to_value << "\n";
        if (range.step != 0) {
          std::cout << "    Step: " << range.step << "\n";
        }
      }
      if (!descriptor.additional_constraints.empty()) {
        std::cout << "    Additional constraints: " << descriptor.additional_constraints << "\n";
      }
    }
  }
  std::cout.flush();
  return 0;
}

// A tree of parameter names split at their dots, written as PyYAML's block style writes
// it: keys sorted, lists one item per line at the key's indentation.
struct DumpTree
{
  std::map<std::string, DumpTree> children;
  std::optional<std::string> scalar;
  std::vector<std::string> items;
  bool is_list = false;

  void insert(const std::string & name, const ParameterValue & value)
  {
    const size_t dot = name.find('.');
    if (dot != std::string::npos) {
      children[name.substr(0, dot)].insert(name.substr(dot + 1), value);
      return;
    }
    DumpTree & leaf = children[name];
    auto yaml_int = [](int64_t v) {return std::to_string(v);};
    auto yaml_bool = [](bool v) {return std::string(v ? "true" : "false");};
    switch (value.type) {
      case ParameterType::PARAMETER_BOOL: leaf.scalar = yaml_bool(value.bool_value); break;
      case ParameterType::PARAMETER_INTEGER: leaf.scalar = yaml_int(value.integer_value); break;
      case ParameterType::PARAMETER_DOUBLE: leaf.scalar = yaml_float(value.double_value); break;
      case ParameterType::PARAMETER_STRING: leaf.scalar = yaml_string(value.string_value); break;
      case ParameterType::PARAMETER_BYTE_ARRAY:
        leaf.set_items(value.byte_array_value, [](uint8_t v) {return std::to_string(v);});
        break;
      case ParameterType::PARAMETER_BOOL_ARRAY: leaf.set_items(value.bool_array_value, yaml_bool);
        break;
      case ParameterType::PARAMETER_INTEGER_ARRAY:
        leaf.set_items(value.integer_array_value, yaml_int);
        break;
      case ParameterType::PARAMETER_DOUBLE_ARRAY:
        leaf.set_items(value.double_array_value, yaml_float);
        break;
      case ParameterType::PARAMETER_STRING_ARRAY:
        leaf.set_items(value.string_array_value, yaml_string);
        break;
      default: leaf.scalar = yaml_string("# Parameter not set"); break;
    }
  }

  template<typename T, typename Format>
  void set_items(const std::vector<T> & values, Format format)
  {
    is_list = true;
    for (const T & v : values) {
      items.push_back(format(v));
    }
  }

  void write(std::ostream & out, const std::string & indent) const
  {
    for (const auto & [key, child] : children) {
      out << indent << yaml_string(key) << ":";
      if (child.scalar) {
        out << " " << *child.scalar << "\n";
      } else if (child.is_list) {
        if (child.items.empty()) {
          out << " []\n";
        } else {
          out << "\n";
          for (const auto & item : child.items) {
            out << indent << "- " << item << "\n";
          }
        }
      } else if (child.children.empty()) {
        out << " {}\n";
      } else {
        out << "\n";
        child.write(out, indent + "  ");
      }
    }
  }
};

int param_dump(const std::string & prog, const Arguments & arguments)
{
  Session session(prog, "Show all of the parameters of a node in a YAML file format");
  add_node_options(session.parser);
  session.parser.add_positional("node_name", "Name of the ROS node");
  session.parser.add_option({"--output-dir"}, "OUTPUT_DIR",
    "DEPRECATED: The absolute path where to save the generated file", ".");
  session.parser.add_flag({"--print"}, "DEPRECATED: Does nothing.");
  int status = 0;
  if (!session.start(arguments, status)) {
    return status;
  }
  const auto node = session.find_node(
    *session.parser.value("node_name"), session.parser.flag("include_hidden_nodes"));
  if (!node) {
    return 1;
  }
  ParameterClient client(*session.cli, *node);
  const auto names = client.list();
  if (!names) {
    return 1;
  }
  const auto values = client.get(*names);
  if (!values) {
    return 1;
  }
  DumpTree parameters;
  for (size_t i = 0; i < names->size(); ++i) {
    ParameterValue not_set;
    parameters.insert((*names)[i], i < values->size() ? (*values)[i] : not_set);
  }
  std::ostringstream yaml;
  yaml << yaml_string(*node) << ":\n  ros__parameters:";
  if (parameters.children.empty()) {
    yaml << " {}\n";
  } else {
    yaml << "\n";
    parameters.write(yaml, "    ");
  }

  if (session.parser.flag("print")) {
    std::cerr << "WARNING: '--print' is deprecated; this utility prints to stdout by default"
              << std::endl;
  }
  const std::string output_dir = session.parser.value("output_dir").value_or(".");
  if (output_dir == ".") {
    std::cout << yaml.str() << std::endl;
    return 0;
  }
  std::cerr << "WARNING: '--output-dir' is deprecated; use redirection to save to a file"
            << std::endl;
  std::string file_name = node->substr(1);
  for (size_t at = file_name.find('/'); at != std::string::npos; at = file_name.find('/')) {
    file_name.replace(at, 1, "__");
  }
  const std::string path = output_dir + "/" + file_name + ".yaml";
  std::cout << "Saving to:  " << path << std::endl;
  std::ofstream file(path);
  file << yaml.str();
  file.close();
  if (!file) {
    std::cerr << "Cannot write '" << path << "'" << std::endl;
    return 1;
  }
  return 0;
}

int param_load(const std::string & prog, const Arguments & arguments)
{
  Session session(prog, "Load parameter file for a node");
  add_node_options(session.parser);
  session.parser.add_positional("node_name", "Name of the ROS node");
  session.parser.add_positional("parameter_file", "Parameter file");
  session.parser.add_flag({"--no-use-wildcard"},
    "Do not load parameters in the '/**' namespace into the node");
  int status = 0;
  if (!session.start(arguments, status)) {
    return status;
  }
  const std::string file = *session.parser.value("parameter_file");
  std::vector<rclcpp::detail::NodeParameterBlock> blocks;
  try {
    blocks = rclcpp::detail::parse_parameter_file(file);
  } catch (const std::invalid_argument & error) {
    std::cerr << error.what() << std::endl;
    return 1;
  }
  const auto node = session.find_node(
    *session.parser.value("node_name"), session.parser.flag("include_hidden_nodes"));
  if (!node) {
    return 1;
  }
  rcl_interfaces::srv::SetParameters::Request request;
  std::vector<std::string> names;
  std::vector<std::string> nodes_in_file;
  bool found = false;
  for (const auto & block : blocks) {
    nodes_in_file.push_back(block.node_pattern);
    const bool wildcard = block.node_pattern == "/**" &&
      !session.parser.flag("no_use_wildcard");
    if (!wildcard && block.node_pattern != *node) {
      continue;
    }
    found = true;
    for (const auto & [name, value] : block.parameters) {
      rcl_interfaces::msg::Parameter parameter;
      parameter.name = name;
      parameter.value = value.to_value_msg();
      request.parameters.push_back(parameter);
      names.push_back(name);
    }
  }
  if (!found) {
    std::string listed;
    for (const auto & name : nodes_in_file) {
      listed += (listed.empty() ? "" : ", ") + name;
    }
    std::cerr << "Param file does not contain parameters for " << *node << ", only for nodes: "
              << listed << std::endl;
    return 1;
  }
  ParameterClient client(*session.cli, *node);
  const auto response = client.call<rcl_interfaces::srv::SetParameters>("set_parameters", request);
  if (!response) {
    return 1;
  }
  return report_set_results(names, response->results, true);
}

}  // namespace

int param_command(const std::string & prog, const Arguments & arguments)
{
  static const std::vector<Verb> verbs{
    {"describe", "Show descriptive information about declared parameters", param_describe},
    {"dump", "Show all of the parameters of a node in a YAML file format", param_dump},
    {"get", "Get parameter", param_get},
    {"list", "Output a list of available parameters", param_list},
    {"load", "Load parameter file for a node", param_load},
    {"set", "Set parameter", param_set},
  };
  return run_verb(prog, "Various param related sub-commands", verbs, arguments);
}

}  // namespace ros2cli
