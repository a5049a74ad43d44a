#ifndef VELTRA_ROS2__HELP_REQUEST_HPP_
#define VELTRA_ROS2__HELP_REQUEST_HPP_

#include <string>

namespace veltra_ros2
{

/// Whether the program's own arguments ask for help (--help or -h). What follows --ros-args
/// belongs to ROS 2 and is not looked at, so a ROS argument never turns into a help request.
inline bool helpRequested(int argc, char ** argv)
{
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--ros-args") {
      return false;
    }
    if (arg == "--help" || arg == "-h") {
      return true;
    }
  }
  return false;
}

}  // namespace veltra_ros2

#endif  // VELTRA_ROS2__HELP_REQUEST_HPP_
