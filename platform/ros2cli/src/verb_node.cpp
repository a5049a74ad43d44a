// `ros2 node`: the nodes of the graph, as they announce themselves on ros_discovery_info.

#include <algorithm>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "ros2cli/cli_node.hpp"
#include "ros2cli/commands.hpp"

namespace ros2cli
{

namespace
{

int node_list(const std::string & prog, const Arguments & arguments)
{
  ArgumentParser parser(prog, "Output a list of available nodes");
  add_spin_time_option(parser);
  parser.add_flag({"-a", "--all"}, "Display all nodes even hidden ones");
  parser.add_flag({"-c", "--count-nodes"}, "Only display the number of nodes discovered");
  int status = 0;
  std::chrono::nanoseconds spin_time;
  if (!parser.parse(arguments, status) || !spin_time_of(parser, spin_time, status)) {
    return status;
  }
  CliNode cli(spin_time);
  cli.wait_for_discovery();
  std::vector<std::string> names;
  for (const auto & name : cli.node().get_node_names()) {
    if (name == cli.node().get_fully_qualified_name()) {
      continue;
    }
    if (parser.flag("all") || !is_hidden_name(name)) {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  if (parser.flag("count_nodes")) {
    std::cout << names.size() << std::endl;
    return 0;
  }
  if (std::adjacent_find(names.begin(), names.end()) != names.end()) {
    std::cerr << "WARNING: Be aware that are nodes in the graph that share an exact name, this "
      "can have unintended side effects." << std::endl;
  }
  for (const auto & name : names) {
    std::cout << name << "\n";
  }
  std::cout.flush();
  return 0;
}

void print_section(
  const std::string & title, const std::map<std::string, std::vector<std::string>> & entries,
  bool include_hidden)
{
  std::cout << "  " << title << ":\n";
  bool any = false;
  for (const auto & [name, types] : entries) {
    if (include_hidden || !is_hidden_name(name)) {
      std::cout << "    " << name << ": " << joined(types) << "\n";
      any = true;
    }
  }
  if (!any) {
    std::cout << "\n";
  }
}

int node_info(const std::string & prog, const Arguments & arguments)
{
  ArgumentParser parser(prog, "Output information about a node");
  add_spin_time_option(parser);
  parser.add_positional("node_name", "Fully qualified node name to request information with");
  parser.add_flag({"--include-hidden"}, "Display hidden topics, services, and actions as well");
  int status = 0;
  std::chrono::nanoseconds spin_time;
  if (!parser.parse(arguments, status) || !spin_time_of(parser, spin_time, status)) {
    return status;
  }
  std::string wanted = *parser.value("node_name");
  if (wanted.empty() || wanted[0] != '/') {
    wanted = "/" + wanted;
  }
  CliNode cli(spin_time);
  cli.wait_for_discovery();
  std::string name;
  std::string space;
  for (const auto & [node_name, node_namespace] : cli.node().get_node_names_and_namespaces()) {
    const std::string full = node_namespace == "/" ? "/" + node_name :
      node_namespace + "/" + node_name;
    if (full == wanted) {
      name = node_name;
      space = node_namespace;
    }
  }
  if (name.empty()) {
    std::cerr << "Unable to find node '" << *parser.value("node_name") << "'" << std::endl;
    return 1;
  }
  const bool hidden = parser.flag("include_hidden");
  auto & node = cli.node();
  std::cout << wanted << "\n";
  print_section("Subscribers", node.get_subscriber_names_and_types_by_node(name, space), hidden);
  print_section("Publishers", node.get_publisher_names_and_types_by_node(name, space), hidden);
  print_section("Service Servers", node.get_service_names_and_types_by_node(name, space), hidden);
  print_section("Service Clients", node.get_client_names_and_types_by_node(name, space), hidden);
  print_section("Action Servers", {}, hidden);
  print_section("Action Clients", {}, hidden);
  std::cout.flush();
  return 0;
}

}  // namespace

int node_command(const std::string & prog, const Arguments & arguments)
{
  static const std::vector<Verb> verbs{
    {"info", "Output information about a node", node_info},
    {"list", "Output a list of available nodes", node_list},
  };
  return run_verb(prog, "Various node related sub-commands", verbs, arguments);
}

}  // namespace ros2cli
