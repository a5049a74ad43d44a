// `ros2 pkg`: installed packages and their executables.

#include <filesystem>
#include <iostream>
#include <string>

#include "ros2cli/commands.hpp"
#include "ros2cli/package_index.hpp"

namespace ros2cli
{

namespace
{

int pkg_list(const std::string & prog, const Arguments & arguments)
{
  ArgumentParser parser(prog, "Output a list of available packages");
  int status = 0;
  if (!parser.parse(arguments, status)) {
    return status;
  }
  for (const auto & [name, prefix] : installed_packages()) {
    (void)prefix;
    std::cout << name << "\n";
  }
  return 0;
}

int pkg_prefix(const std::string & prog, const Arguments & arguments)
{
  ArgumentParser parser(prog, "Output the prefix path of a package");
  parser.add_positional("package_name", "The package name");
  parser.add_flag({"--share"}, "Show share directory for the package");
  int status = 0;
  if (!parser.parse(arguments, status)) {
    return status;
  }
  const std::string package = *parser.value("package_name");
  const auto prefix = package_prefix(package);
  if (!prefix) {
    std::cerr << "Package not found" << std::endl;
    return 1;
  }
  if (parser.flag("share")) {
    std::cout << (std::filesystem::path(*prefix) / "share" / package).string() << "\n";
  } else {
    std::cout << *prefix << "\n";
  }
  return 0;
}

int pkg_executables(const std::string & prog, const Arguments & arguments)
{
  ArgumentParser parser(prog, "Output a list of package specific executables");
  parser.add_positional("package_name", "The package name", false);
  parser.add_flag({"--full-path"}, "Show the full path of each executable");
  int status = 0;
  if (!parser.parse(arguments, status)) {
    return status;
  }
  auto print = [&](const std::string & package, const std::string & prefix) {
      for (const auto & name : package_executables(prefix, package)) {
        if (parser.flag("full_path")) {
          std::cout << (std::filesystem::path(prefix) / "lib" / package / name).string() << "\n";
        } else {
          std::cout << package << " " << name << "\n";
        }
      }
    };
  const auto package = parser.value("package_name");
  if (package) {
    const auto prefix = package_prefix(*package);
    if (!prefix) {
      std::cerr << "Package not found" << std::endl;
      return 1;
    }
    print(*package, *prefix);
    return 0;
  }
  for (const auto & [name, prefix] : installed_packages()) {
    print(name, prefix);
  }
  return 0;
}

}  // namespace

int pkg_command(const std::string & prog, const Arguments & arguments)
{
  static const std::vector<Verb> verbs{
    {"executables", "Output a list of package specific executables", pkg_executables},
    {"list", "Output a list of available packages", pkg_list},
    {"prefix", "Output the prefix path of a package", pkg_prefix},
  };
  return run_verb(prog, "Various package related sub-commands", verbs, arguments);
}

}  // namespace ros2cli
