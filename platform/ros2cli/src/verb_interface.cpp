// `ros2 interface`: the interface types of the installed packages and their definitions.

#include <iostream>
#include <string>
#include <vector>

#include "ros2cli/commands.hpp"
#include "ros2cli/package_index.hpp"

namespace ros2cli
{

namespace
{

int interface_list(const std::string & prog, const Arguments & arguments)
{
  ArgumentParser parser(prog, "List all interface types available");
  parser.add_flag({"-m", "--only-msgs"}, "Print out only the message types");
  parser.add_flag({"-s", "--only-srvs"}, "Print out only the service types");
  parser.add_flag({"-a", "--only-actions"}, "Print out only the action types");
  int status = 0;
  if (!parser.parse(arguments, status)) {
    return status;
  }
  const bool any = parser.flag("only_msgs") || parser.flag("only_srvs") ||
    parser.flag("only_actions");
  std::vector<InterfaceName> all;
  for (const auto & package : interface_packages()) {
    const auto names = package_interfaces(package);
    all.insert(all.end(), names.begin(), names.end());
  }
  const std::vector<std::pair<std::string, std::string>> sections{
    {"msg", "Messages"}, {"srv", "Services"}, {"action", "Actions"}};
  for (const auto & [kind, title] : sections) {
    const std::string key = kind == "msg" ? "only_msgs" : kind == "srv" ? "only_srvs" :
      "only_actions";
    if (any && !parser.flag(key)) {
      continue;
    }
    std::cout << title << ":\n";
    for (const auto & name : all) {
      if (name.kind == kind) {
        std::cout << "    " << name.full() << "\n";
      }
    }
  }
  return 0;
}

int interface_packages_verb(const std::string & prog, const Arguments & arguments)
{
  ArgumentParser parser(prog, "Output a list of packages that provide interfaces");
  parser.add_flag({"-m", "--only-msgs"}, "Print out only packages that provide message types");
  parser.add_flag({"-s", "--only-srvs"}, "Print out only packages that provide service types");
  parser.add_flag({"-a", "--only-actions"}, "Print out only packages that provide action types");
  int status = 0;
  if (!parser.parse(arguments, status)) {
    return status;
  }
  for (const auto & package : interface_packages()) {
    bool shown = !parser.flag("only_msgs") && !parser.flag("only_srvs") &&
      !parser.flag("only_actions");
    for (const auto & name : package_interfaces(package)) {
      shown = shown || (parser.flag("only_msgs") && name.kind == "msg") ||
        (parser.flag("only_srvs") && name.kind == "srv") ||
        (parser.flag("only_actions") && name.kind == "action");
    }
    if (shown) {
      std::cout << package << "\n";
    }
  }
  return 0;
}

int interface_package(const std::string & prog, const Arguments & arguments)
{
  ArgumentParser parser(prog, "Output a list of available interface types within one package");
  parser.add_positional("package_name", "Name of the ROS package");
  int status = 0;
  if (!parser.parse(arguments, status)) {
    return status;
  }
  const std::string package = *parser.value("package_name");
  if (!package_prefix(package)) {
    std::cerr << "Unknown package '" << package << "'" << std::endl;
    return 1;
  }
  // A package without interfaces lists none, as Humble's does.
  const auto names = package_interfaces(package);
  for (const auto & name : names) {
    std::cout << name.full() << "\n";
  }
  return 0;
}

int interface_show(const std::string & prog, const Arguments & arguments)
{
  ArgumentParser parser(prog, "Output the interface definition");
  parser.add_positional("type",
    "Show an interface definition (e.g. \"example_interfaces/msg/String\")");
  int status = 0;
  if (!parser.parse(arguments, status)) {
    return status;
  }
  const std::string text = *parser.value("type");
  if (text.find('/') == std::string::npos) {
    std::cerr << "Invalid name '" << text << "'. Expected at least two parts separated by '/'" <<
      std::endl;
    return 1;
  }
  const auto name = parse_interface_name(text, "msg");
  const std::string package = text.substr(0, text.find('/'));
  const auto prefix = package_prefix(package);
  if (!prefix) {
    std::cerr << "Unknown package '" << package << "'" << std::endl;
    return 1;
  }
  const auto definition = name ? expanded_interface_definition(*name) : std::nullopt;
  if (!definition) {
    // Where Humble last looked: the name under share/, as an .idl file.
    std::cerr << "Could not find the interface '" << *prefix << "/share/" << text << ".idl'" <<
      std::endl;
    return 1;
  }
  std::cout << *definition;
  return 0;
}

}  // namespace

int interface_command(const std::string & prog, const Arguments & arguments)
{
  static const std::vector<Verb> verbs{
    {"list", "List all interface types available", interface_list},
    {"package", "Output a list of available interface types within one package",
      interface_package},
    {"packages", "Output a list of packages that provide interfaces", interface_packages_verb},
    {"show", "Output the interface definition", interface_show},
  };
  return run_verb(prog, "Show information about ROS interfaces", verbs, arguments);
}

}  // namespace ros2cli
