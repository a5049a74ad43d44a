// servo_setup: finds, checks and configures the arm's XL-320 servos. See --help.
#include <iostream>
#include <string>
#include <vector>

#include "veltra_ros2/servo_setup/command_line.hpp"
#include "veltra_ros2/servo_setup/setup_tool.hpp"

int main(int argc, char ** argv)
{
  const std::vector<std::string> args(argv + 1, argv + argc);
  const servo_setup::ParseResult parsed = servo_setup::parseCommandLine(args);
  if (!parsed.command) {
    std::cerr << "servo_setup: " << parsed.error << "\n" << servo_setup::usageLine() << std::endl;
    return servo_setup::kExitUsage;
  }
  servo_setup::SetupTool tool(*parsed.command, std::cin, std::cout, std::cerr);
  return tool.run();
}
