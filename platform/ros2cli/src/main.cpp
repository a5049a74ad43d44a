// `ros2`: the first argument names the command, the rest goes to it.

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "ros2cli/commands.hpp"

namespace
{

void print_help(std::ostream & out)
{
  out << "usage: ros2 [-h] Call `ros2 <command> -h` for more detailed usage. ...\n\n"
      << "ros2 is an extensible command-line tool for ROS 2.\n\n"
      << "options:\n  -h, --help            show this help message and exit\n\nCommands:\n";
  for (const auto & command : ros2cli::command_table()) {
    const std::string name = command.name;
    out << "  " << name << std::string(name.size() < 11 ? 11 - name.size() : 1, ' ')
        << command.description << "\n";
  }
  out << "\n  Call `ros2 <command> -h` for more detailed usage.\n";
}

}  // namespace

int main(int argc, char ** argv)
{
  const ros2cli::Arguments arguments(argv + 1, argv + argc);
  if (arguments.empty() || arguments[0] == "-h" || arguments[0] == "--help") {
    print_help(std::cout);
    return 0;
  }
  std::string choices;
  for (const auto & command : ros2cli::command_table()) {
    if (arguments[0] == command.name) {
      try {
        return command.run(std::string("ros2 ") + command.name,
                 ros2cli::Arguments(arguments.begin() + 1, arguments.end()));
      } catch (const std::exception & error) {
        std::cerr << error.what() << std::endl;
        return 1;
      }
    }
    choices += (choices.empty() ? "" : ", ") + std::string("'") + command.name + "'";
  }
  std::cerr << "usage: ros2 [-h] Call `ros2 <command> -h` for more detailed usage. ...\n"
            << "ros2: error: argument Call `ros2 <command> -h` for more detailed usage.: invalid "
            << "choice: '" << arguments[0] << "' (choose from " << choices << ")" << std::endl;
  return 2;
}
