#include "rclcpp/utilities.hpp"

#include <string>
#include <vector>

#include "rclcpp/detail/arguments.hpp"
#include "signal_handler.hpp"

namespace rclcpp
{

namespace
{

Context::SharedPtr or_default(Context::SharedPtr context)
{
  return context ? context : contexts::get_global_default_context();
}

}  // namespace

void init(
  int argc, char const * const * argv, const InitOptions & init_options,
  SignalHandlerOptions signal_handler_options)
{
  contexts::get_global_default_context()->init(argc, argv, init_options);
  install_signal_handlers(signal_handler_options);
}

std::vector<std::string> init_and_remove_ros_arguments(
  int argc, char const * const * argv, const InitOptions & init_options)
{
  init(argc, argv, init_options);
  return remove_ros_arguments(argc, argv);
}

bool install_signal_handlers(SignalHandlerOptions signal_handler_options)
{
  return detail::install_signal_handlers(signal_handler_options);
}

bool signal_handlers_installed()
{
  return detail::signal_handlers_installed();
}

SignalHandlerOptions get_current_signal_handler_options()
{
  return detail::current_signal_handler_options();
}

bool uninstall_signal_handlers()
{
  return detail::uninstall_signal_handlers();
}

std::vector<std::string> remove_ros_arguments(int argc, char const * const * argv)
{
  std::vector<std::string> arguments;
  for (int i = 0; i < argc && argv != nullptr; ++i) {
    arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
  }
  return detail::parse_arguments(arguments).non_ros_arguments;
}

bool ok(Context::SharedPtr context)
{
  return or_default(std::move(context))->is_valid();
}

bool shutdown(Context::SharedPtr context, const std::string & reason)
{
  const auto default_context = contexts::get_global_default_context();
  context = context ? context : default_context;
  const bool was_running = context->shutdown(reason);
  if (context == default_context) {
    uninstall_signal_handlers();
  }
  return was_running;
}

void on_shutdown(std::function<void()> callback, Context::SharedPtr context)
{
  or_default(std::move(context))->on_shutdown(std::move(callback));
}

bool sleep_for(const std::chrono::nanoseconds & nanoseconds, Context::SharedPtr context)
{
  return or_default(std::move(context))->sleep_for(nanoseconds);
}

}  // namespace rclcpp
