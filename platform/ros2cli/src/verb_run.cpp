// `ros2 run PKG EXECUTABLE [args...]`: replaces this process with the executable, so its
// exit status and signals are the caller's directly.

#include <unistd.h>
#include <wordexp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "ros2cli/commands.hpp"
#include "ros2cli/package_index.hpp"

namespace ros2cli
{

int run_command(const std::string & prog, const Arguments & arguments)
{
  ArgumentParser parser(prog, "Run a package specific executable");
  parser.add_option({"--prefix"}, "PREFIX",
    "Prefix command, which should go before the executable. Command must be wrapped in "
    "quotes if it contains spaces (e.g. --prefix 'gdb -ex run --args').");
  parser.add_positional("package_name", "Name of the ROS package");
  parser.add_positional("executable_name", "Name of the executable");
  parser.add_remainder("argv", "Pass arbitrary arguments to the executable");
  int status = 0;
  if (!parser.parse(arguments, status)) {
    return status;
  }
  const std::string package = *parser.value("package_name");
  const std::string executable = *parser.value("executable_name");
  const auto prefix = package_prefix(package);
  if (!prefix) {
    std::cerr << "Package '" << package << "' not found" << std::endl;
    return 1;
  }
  const auto names = package_executables(*prefix, package);
  if (executable.find('/') != std::string::npos ||
    std::find(names.begin(), names.end(), executable) == names.end())
  {
    std::cerr << "No executable found" << std::endl;
    return 1;
  }
  const std::string path =
    (std::filesystem::path(*prefix) / "lib" / package / executable).string();

  std::vector<std::string> command;
  if (const auto prefix_command = parser.value("prefix")) {
    // Split like a shell would, but never run command substitutions from the text.
    wordexp_t words{};
    const int result = wordexp(prefix_command->c_str(), &words, WRDE_NOCMD | WRDE_UNDEF);
    if (result != 0) {
      if (result == 0 || result == WRDE_NOSPACE) {
        wordfree(&words);
      }
      return parser.error("argument --prefix: cannot split '" + *prefix_command + "'");
    }
    for (size_t i = 0; i < words.we_wordc; ++i) {
      command.emplace_back(words.we_wordv[i]);
    }
    wordfree(&words);
  }
  command.push_back(path);
  command.insert(command.end(), parser.remainder().begin(), parser.remainder().end());

  std::vector<char *> argv;
  for (auto & word : command) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  std::cout.flush();
  ::execvp(argv[0], argv.data());
  std::cerr << "Failed to run '" << command.front() << "': " << std::strerror(errno) << std::endl;
  return 1;
}

}  // namespace ros2cli
