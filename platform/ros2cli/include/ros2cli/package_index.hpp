#ifndef ROS2CLI__PACKAGE_INDEX_HPP_
#define ROS2CLI__PACKAGE_INDEX_HPP_

// Installed packages, their executables and interfaces, as the ament index lists them.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ros2cli/interface_types.hpp"

namespace ros2cli
{

/// Package name to install prefix; the first prefix on AMENT_PREFIX_PATH wins.
std::map<std::string, std::string> installed_packages();

std::optional<std::string> package_prefix(const std::string & package);

/// Names of the executable files in <prefix>/lib/<package>/, sorted.
std::vector<std::string> package_executables(const std::string & prefix, const std::string & package);

/// The package's interfaces, sorted, from its rosidl_interfaces resource; nothing for a
/// package that has none.
std::vector<InterfaceName> package_interfaces(const std::string & package);

/// Names of the packages that register interfaces, sorted.
std::vector<std::string> interface_packages();

/// The text of the interface's definition file (.msg, .srv, .action), or nothing.
std::optional<std::string> interface_definition(const InterfaceName & type);

/// `ros2 interface show` text: the definition as written, and every field of a message type
/// followed by that type's fields, indented by one tab per level, without comments.
std::optional<std::string> expanded_interface_definition(const InterfaceName & type);

}  // namespace ros2cli

#endif  // ROS2CLI__PACKAGE_INDEX_HPP_
