#ifndef ROS2CLI__COMMANDS_HPP_
#define ROS2CLI__COMMANDS_HPP_

// The command table of `ros2`. A command group (topic, node, ...) lives in its own source,
// declares its entry point here and adds one row to the table in command_table.cpp.

#include <string>
#include <vector>

#include "ros2cli/argument_parser.hpp"

namespace ros2cli
{

/// prog is the name to print in usage and errors ("ros2 topic"); arguments follow it.
using Entry = int (*)(const std::string & prog, const Arguments & arguments);

struct Command
{
  const char * name;
  const char * description;
  Entry run;
};

/// A verb of a command group ("list" of "topic").
struct Verb
{
  const char * name;
  const char * description;
  Entry run;
};

/// Every command, in the order `ros2 --help` lists them.
const std::vector<Command> & command_table();

/// Runs the verb named by the first argument; with none, prints the group's help.
int run_verb(
  const std::string & prog, const std::string & description, const std::vector<Verb> & verbs,
  const Arguments & arguments);

int action_command(const std::string & prog, const Arguments & arguments);
int interface_command(const std::string & prog, const Arguments & arguments);
int launch_command(const std::string & prog, const Arguments & arguments);
int node_command(const std::string & prog, const Arguments & arguments);
int param_command(const std::string & prog, const Arguments & arguments);
int pkg_command(const std::string & prog, const Arguments & arguments);
int run_command(const std::string & prog, const Arguments & arguments);
int service_command(const std::string & prog, const Arguments & arguments);
int topic_command(const std::string & prog, const Arguments & arguments);

}  // namespace ros2cli

#endif  // ROS2CLI__COMMANDS_HPP_
