#ifndef SIGNAL_HANDLER_HPP_
#define SIGNAL_HANDLER_HPP_

#include <memory>

#include "rclcpp/context.hpp"
#include "rclcpp/utilities.hpp"

namespace rclcpp
{
namespace detail
{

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
