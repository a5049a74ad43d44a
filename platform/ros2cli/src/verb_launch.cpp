// `ros2 launch PACKAGE FILE [name:=value...]` and `ros2 launch PATH [name:=value...]`, for
// XML launch files.

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "ros2cli/commands.hpp"
#include "ros2cli/launch_file.hpp"
#include "ros2cli/launch_runner.hpp"
#include "ros2cli/package_index.hpp"

namespace ros2cli
{

namespace fs = std::filesystem;

namespace
{

// The file of that name anywhere below the package's share folder, as Humble looks for it.
std::string file_in_package(const std::string & package, const std::string & name)
{
  const auto prefix = package_prefix(package);
  if (!prefix) {
    throw launch::LaunchError("Package '" + package + "' not found: \"" +
            launch::package_not_found(package) + "\"");
  }
  const fs::path share = fs::path(*prefix) / "share" / package;
  std::vector<std::string> found;
  std::error_code error;
  for (fs::recursive_directory_iterator it(share, error), end; !error && it != end;
    it.increment(error))
  {
    if (it->path().filename() == name && it->is_regular_file(error)) {
      found.push_back(it->path().string());
    }
  }
  if (found.empty()) {
    throw launch::LaunchError("file '" + name + "' was not found in the share directory of " +
            "package '" + package + "' which is at '" + share.string() + "'");
  }
  if (found.size() > 1) {
    std::string list;
    for (const auto & path : found) {
      list += (list.empty() ? "'" : ", '") + path + "'";
    }
    throw launch::LaunchError("file '" + name + "' was found more than once in the share " +
            "directory of package '" + package + "': [" + list + "]");
  }
  return found.front();
}

void print_arguments(const std::vector<launch::ArgumentDeclaration> & arguments)
{
  std::cout << "Arguments (pass arguments as '<name>:=<value>'):\n";
  bool any_conditional = false;
  for (const auto & argument : arguments) {
    std::cout << "\n    '" << argument.name << "':" << (argument.conditional ? "*" : "")
              << "\n        " << argument.description;
    if (argument.default_value) {
      std::cout << "\n        (default: " << *argument.default_value << ")";
    }
    std::cout << "\n";
    any_conditional = any_conditional || argument.conditional;
  }
  if (arguments.empty()) {
    std::cout << "\n  No arguments.\n";
  } else if (any_conditional) {
    std::cout << "\n* argument(s) which are only used if specific conditions occur\n";
  }
  std::cout.flush();
}

}  // namespace

int launch_command(const std::string & prog, const Arguments & arguments)
{
  ArgumentParser parser(prog, "Run a launch file");
  parser.add_flag({"-s", "--show-args", "--show-arguments"},
    "Show arguments that may be given to the launch file.");
  parser.add_flag({"-a", "--show-all-subprocesses-output"},
    "Show all launched subprocesses' output by overriding their output configuration using "
    "the OVERRIDE_LAUNCH_PROCESS_OUTPUT envvar.");
  parser.add_positional("package_name",
    "Name of the ROS package which contains the launch file, or the launch file's path");
  parser.add_remainder("launch_arguments",
    "Name of the launch file, then the arguments to the launch file: '<name>:=<value>' (for "
    "duplicates, last one wins)");
  parser.set_epilog(
    "Reads XML launch files (.launch.xml): node, executable, param, arg, let, include, group,\n"
    "push-ros-namespace, remap, set_env, env, log, if/unless; the substitutions var, env,\n"
    "optenv, find-pkg-share, find-pkg-prefix, find-exec, command, eval, anon, dirname,\n"
    "filename. $(eval) takes literals, comparisons, and/or/not and arithmetic only.\n"
    "Ctrl-C sends SIGINT to every process, then SIGTERM and SIGKILL after the launch\n"
    "arguments sigterm_timeout and sigkill_timeout (5 s each).");
  int status = 0;
  // The flags may come anywhere, as with argparse; everything else is positional.
  Arguments rest;
  bool show_arguments = false;
  bool show_all_output = false;
  for (const auto & argument : arguments) {
    if (argument == "-s" || argument == "--show-args" || argument == "--show-arguments") {
      show_arguments = true;
    } else if (argument == "-a" || argument == "--show-all-subprocesses-output") {
      show_all_output = true;
    } else {
      rest.push_back(argument);
    }
  }
  if (!parser.parse(rest, status)) {
    return status;
  }
  try {
    const std::string first = *parser.value("package_name");
    Arguments launch_arguments = parser.remainder();
    std::string path;
    const bool is_package = package_prefix(first).has_value();
    if (launch_arguments.empty() || (!is_package && fs::exists(first))) {
      // One file path, maybe followed by arguments.
      if (!fs::exists(first)) {
        std::cerr << "No launch file supplied" << std::endl;
        return 1;
      }
      path = first;
    } else {
      path = file_in_package(first, launch_arguments.front());
      launch_arguments.erase(launch_arguments.begin());
    }
    if (show_arguments) {
      print_arguments(launch::launch_arguments(path));
      return 0;
    }
    const auto parsed = launch::parse_launch_arguments(launch_arguments);
    launch::LaunchLog log;
    launch::LaunchPlan plan;
    try {
      plan = launch::load_launch_file(path, parsed);
    } catch (const launch::LaunchError & error) {
      log.error("launch", std::string("Caught exception in launch (see debug for traceback): ") +
        error.what());
      return 1;
    }
    if (show_all_output) {
      setenv("OVERRIDE_LAUNCH_PROCESS_OUTPUT", "both", 1);
    }
    const char * override_output = std::getenv("OVERRIDE_LAUNCH_PROCESS_OUTPUT");
    if (override_output != nullptr && *override_output != '\0') {
      const std::string output = override_output;
      if (!launch::valid_output(output)) {
        log.error("launch", std::string("OVERRIDE_LAUNCH_PROCESS_OUTPUT must be ") +
          launch::kOutputChoices + ", not '" + output + "'");
        for (const auto & file : plan.temporary_files) {
          std::remove(file.c_str());
        }
        return 1;
      }
      for (auto & process : plan.processes) {
        process.output = output;
      }
    }
    for (const auto & message : plan.messages) {
      log.info("launch.user", message);
    }
    const int code = launch::run_processes(plan.processes, log);
    for (const auto & file : plan.temporary_files) {
      std::remove(file.c_str());
    }
    return code;
  } catch (const launch::LaunchError & error) {
    std::cerr << error.what() << std::endl;
    return 1;
  }
}

}  // namespace ros2cli
