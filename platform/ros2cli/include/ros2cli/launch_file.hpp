#ifndef ROS2CLI__LAUNCH_FILE_HPP_
#define ROS2CLI__LAUNCH_FILE_HPP_

// XML launch files as `ros2 launch` reads them: the substitution language of attribute
// values, the actions of a file, and what they resolve to before anything is started.

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ros2cli
{
namespace launch
{

/// Anything wrong in a launch file or its arguments; what() is one line for the user.
class LaunchError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

struct Substitution;
using Parts = std::vector<Substitution>;

/// Literal text (name empty), or `$(name arg...)` whose arguments are themselves parts.
struct Substitution
{
  std::string text;
  std::string name;
  std::vector<Parts> arguments;
};

/// Splits an attribute value into text and substitutions; throws LaunchError on a
/// substitution that is not closed.
Parts parse_substitutions(const std::string & value);

/// What `ros2 launch --show-args` prints for a default value: 'text' + LaunchConfig('x') ...
std::string describe(const Parts & parts);

/// The one-line error for a package the index does not list.
std::string package_not_found(const std::string & package);

/// The state that actions change and substitutions read while a file is visited.
struct Context
{
  std::map<std::string, std::string> configurations;
  std::map<std::string, std::string> environment;
  std::string ros_namespace;
  std::vector<std::pair<std::string, std::string>> remaps;
  std::string file;  // the launch file being read, for $(dirname) and relative includes
  std::map<std::string, std::string> anonymous_names;
};

/// The context of a launch: this process's environment, nothing else.
Context initial_context();

/// Performs every substitution; throws LaunchError when one fails.
std::string perform(const Parts & parts, Context & context);

/// `$(eval ...)`: a Python expression of literals (numbers, strings, True, False, None),
/// comparisons (== != < <= > >= in, not in), and / or / not, + - * / // % and parentheses,
/// printed as Python's str() prints its value. Names, calls and attributes are refused:
/// nothing in the text can run code.
std::string evaluate_expression(const std::string & expression);

/// An if/unless value: true/false/1/0 in any case; anything else is a LaunchError.
bool evaluate_condition(const std::string & value);

/// POSIX shell word splitting, quotes and backslashes included, as Python's shlex.split.
std::vector<std::string> split_shell_words(const std::string & text);

/// The value of a <param value=...> as launch_ros types it, rendered as a YAML value: an
/// integer, float, bool or a list of them stays one, anything else is a string.
std::string yaml_parameter_value(const std::string & value);

/// The output modes of a process, as Humble names them.
bool valid_output(const std::string & output);
constexpr const char * kOutputChoices = "'screen', 'log', 'both', 'own_log' or 'full'";

/// One process to start, all substitutions done.
struct ProcessDescription
{
  std::string label;  // "arm_core": the prefix of its lines is [label-N]
  std::vector<std::string> command;
  std::map<std::string, std::string> environment;
  std::string working_directory;
  std::string output = "log";  // screen, log, both, own_log or full
  bool respawn = false;
  double respawn_delay = 0.0;
  double sigterm_timeout = 5.0;
  double sigkill_timeout = 5.0;
};

/// What the file's actions resolved to: the processes, the parameter files written for
/// them (to be removed at the end), and the lines of <log> actions.
struct LaunchPlan
{
  std::vector<ProcessDescription> processes;
  std::vector<std::string> temporary_files;
  std::vector<std::string> messages;
};

/// `name:=value` arguments of the command line, the last of a name winning.
std::vector<std::pair<std::string, std::string>> parse_launch_arguments(
  const std::vector<std::string> & arguments);

/// Visits the file's actions in order with the given arguments; throws LaunchError.
/// Parameter files written before an error are removed.
LaunchPlan load_launch_file(
  const std::string & path, const std::vector<std::pair<std::string, std::string>> & arguments);

struct ArgumentDeclaration
{
  std::string name;
  std::string description;
  std::optional<std::string> default_value;  // described, not performed
  bool conditional = false;  // declared under if/unless
};

/// The <arg> declarations of the file and of the files it includes, in order.
std::vector<ArgumentDeclaration> launch_arguments(const std::string & path);

}  // namespace launch
}  // namespace ros2cli

#endif  // ROS2CLI__LAUNCH_FILE_HPP_
