#ifndef ROS2CLI__LAUNCH_RUNNER_HPP_
#define ROS2CLI__LAUNCH_RUNNER_HPP_

// Starts the processes of a launch, shows their output line by line under [label-N], and
// ends them: SIGINT on Ctrl-C (or SIGTERM), SIGTERM after the process's sigterm_timeout,
// SIGKILL after its sigkill_timeout.

#include <map>
#include <string>
#include <vector>

#include "ros2cli/launch_file.hpp"

namespace ros2cli
{
namespace launch
{

/// The launch's own lines and its processes' output: on the screen (standard output, as
/// Humble's launch prints everything there) and in launch.log of the launch's log folder.
class LaunchLog
{
public:
  /// Creates the launch's log folder under ROS_LOG_DIR, ROS_HOME/log or ~/.ros/log.
  LaunchLog();
  ~LaunchLog();
  LaunchLog(const LaunchLog &) = delete;
  LaunchLog & operator=(const LaunchLog &) = delete;

  void info(const std::string & who, const std::string & message);
  void warning(const std::string & who, const std::string & message);
  void error(const std::string & who, const std::string & message);
  /// A line of a process's output ("[label-N] text"), sent where its output mode says:
  /// screen, log or both, or own_log / full (files label-N-stdout.log, label-N-stderr.log
  /// and label-N.log of their own).
  void process_line(const std::string & label, const std::string & output,
    const std::string & line, bool standard_error);

  const std::string & directory() const {return directory_;}

private:
  void write(const std::string & level, const std::string & who, const std::string & message);
  void to_file(const std::string & line);
  void to_own_file(const std::string & name, const std::string & line);

  std::string directory_;
  int file_ = -1;
  std::map<std::string, int> own_files_;
};

/// Runs the processes until each has ended, or until a signal ended them; 0 as Humble's
/// launch, whatever the processes' own statuses (they are reported one line each).
int run_processes(const std::vector<ProcessDescription> & processes, LaunchLog & log);

}  // namespace launch
}  // namespace ros2cli

#endif  // ROS2CLI__LAUNCH_RUNNER_HPP_
