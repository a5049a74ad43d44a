#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "ros2cli/commands.hpp"

namespace ros2cli
{

const std::vector<Command> & command_table()
{
  static const std::vector<Command> table{
    {"action", "Various action related sub-commands", action_command},
    {"interface", "Show information about ROS interfaces", interface_command},
    {"launch", "Run a launch file", launch_command},
    {"node", "Various node related sub-commands", node_command},
    {"param", "Various param related sub-commands", param_command},
    {"pkg", "Various package related sub-commands", pkg_command},
    {"run", "Run a package specific executable", run_command},
    {"service", "Various service related sub-commands", service_command},
    {"topic", "Various topic related sub-commands", topic_command},
  };
  return table;
}

int run_verb(
  const std::string & prog, const std::string & description, const std::vector<Verb> & verbs,
  const Arguments & arguments)
{
  std::string choices;
  for (const auto & verb : verbs) {
    choices += (choices.empty() ? "" : ", ") + std::string("'") + verb.name + "'";
  }
  auto help = [&](std::ostream & out) {
      out << "usage: " << prog << " [-h]\n"
          << "                 Call `" << prog << " <command> -h` for more detailed usage. ...\n\n"
          << description << "\n\noptions:\n  -h, --help            show this help message and exit\n\n"
          << "Commands:\n";
      size_t width = 0;
      for (const auto & verb : verbs) {
        width = std::max(width, std::string(verb.name).size());
      }
      for (const auto & verb : verbs) {
        const std::string name = verb.name;
        out << "  " << name << std::string(width + 2 - name.size(), ' ') << verb.description
            << "\n";
      }
      out << "\n  Call `" << prog << " <command> -h` for more detailed usage.\n";
    };
  if (arguments.empty() || arguments[0] == "-h" || arguments[0] == "--help") {
    help(std::cout);
    return 0;
  }
  for (const auto & verb : verbs) {
    if (arguments[0] == verb.name) {
      return verb.run(prog + " " + verb.name, Arguments(arguments.begin() + 1, arguments.end()));
    }
  }
  std::cerr << "usage: " << prog << " [-h] Call `" << prog << " <command> -h` for more detailed usage. ...\n"
            << prog << ": error: argument Call `" << prog << " <command> -h` for more detailed usage.: "
            << "invalid choice: '" << arguments[0] << "' (choose from " << choices << ")" << std::endl;
  return 2;
}

}  // namespace ros2cli
