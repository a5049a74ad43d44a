#ifndef RCLCPP__UTILITIES_HPP_
#define RCLCPP__UTILITIES_HPP_

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "rclcpp/context.hpp"
#include "rclcpp/init_options.hpp"

namespace rclcpp
{

/// Which signals rclcpp::init takes over.
enum class SignalHandlerOptions
{
  All,
  SigInt,
  SigTerm,
  None,
};

/// Initialises the default context from the command line and installs the signal handlers
/// (SIGINT and SIGTERM then shut the context down).
void init(
  int argc, char const * const * argv, const InitOptions & init_options = InitOptions(),
  SignalHandlerOptions signal_handler_options = SignalHandlerOptions::All);

/// Like init, and returns the arguments that are not ROS arguments.
std::vector<std::string> init_and_remove_ros_arguments(
  int argc, char const * const * argv, const InitOptions & init_options = InitOptions());

bool install_signal_handlers(SignalHandlerOptions signal_handler_options = SignalHandlerOptions::All);
bool signal_handlers_installed();
SignalHandlerOptions get_current_signal_handler_options();
bool uninstall_signal_handlers();

/// The arguments outside the --ros-args blocks, program name included.
std::vector<std::string> remove_ros_arguments(int argc, char const * const * argv);

/// Whether the context (default: the global one) is initialised and not shut down.
bool ok(Context::SharedPtr context = nullptr);

/// Shuts the context down; for the default context the signal handlers are removed too.
/// Returns false when the context was not running.
bool shutdown(
  Context::SharedPtr context = nullptr,
  const std::string & reason = "user called rclcpp::shutdown()");

void on_shutdown(std::function<void()> callback, Context::SharedPtr context = nullptr);

/// Sleeps, cut short by shutdown. Returns false when the context is (or became) shut down.
bool sleep_for(
  const std::chrono::nanoseconds & nanoseconds, Context::SharedPtr context = nullptr);

}  // namespace rclcpp

#endif  // RCLCPP__UTILITIES_HPP_
