#ifndef SIGNAL_HANDLER_HPP_
#define SIGNAL_HANDLER_HPP_

#include <memory>

#include "rclcpp/context.hpp"
#include "rclcpp/utilities.hpp"

namespace rclcpp
{
namespace detail
{

/// The shutdown reason of a context that SIGINT or SIGTERM shut down.
constexpr const char * signal_shutdown_reason = "signal handler";

/// True when the context was shut down by SIGINT or SIGTERM rather than by a call.
/// Entities created on such a context are inert instead of failing: a signal is
/// asynchronous, so a program cannot avoid creating entities just after one, while a
/// program that shuts down and then creates entities made a mistake that deserves an error.
bool shut_down_by_signal(const Context & context);

/// Contexts that SIGINT / SIGTERM and process exit shut down.
void register_context(const std::shared_ptr<Context> & context);

bool install_signal_handlers(SignalHandlerOptions options);
bool uninstall_signal_handlers();
bool signal_handlers_installed();
SignalHandlerOptions current_signal_handler_options();

/// Makes the process shut every registered context down when it exits normally. Called
/// again after the middleware's own singletons exist, so that the cleanup runs before they
/// are destroyed (exit handlers run in reverse order of registration).
void register_exit_cleanup();

}  // namespace detail
}  // namespace rclcpp

#endif  // SIGNAL_HANDLER_HPP_
