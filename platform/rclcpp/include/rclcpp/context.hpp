#ifndef RCLCPP__CONTEXT_HPP_
#define RCLCPP__CONTEXT_HPP_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "rclcpp/init_options.hpp"
#include "rclcpp/macros.hpp"

namespace rclcpp
{

namespace middleware
{
class Participant;
}  // namespace middleware

namespace detail
{
struct ParsedArguments;
class WaitSignal;
}  // namespace detail

class ContextAlreadyInitialized : public std::runtime_error
{
public:
  ContextAlreadyInitialized()
  : std::runtime_error("context is already initialized") {}
};

/// Handle returned by add_on_shutdown_callback, to remove the callback again.
class OnShutdownCallbackHandle
{
  friend class Context;

public:
  using OnShutdownCallbackType = std::function<void ()>;

private:
  std::weak_ptr<OnShutdownCallbackType> callback;
};

/// The state shared by every node of one ROS "session": the parsed global arguments, the
/// domain, the middleware participant, and whether the session is still running.
///
/// Thread-safe: shutdown may come from the signal thread while an executor spins.
class Context : public std::enable_shared_from_this<Context>
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS(Context)

  using OnShutdownCallback = OnShutdownCallbackHandle::OnShutdownCallbackType;

  Context();
  virtual ~Context();

  Context(const Context &) = delete;
  Context & operator=(const Context &) = delete;

  /// Parses the ROS arguments of argv, resolves the domain and configures logging.
  /// Throws ContextAlreadyInitialized when the context is running, and the argument
  /// errors of rclcpp::exceptions for bad command lines (the context then stays invalid).
  virtual void init(
    int argc, char const * const * argv, const InitOptions & init_options = InitOptions());

  /// Initialised and not shut down.
  bool is_valid() const;

  const InitOptions & get_init_options() const;
  InitOptions get_init_options();

  /// The resolved DDS domain (ROS_DOMAIN_ID, an explicit option, or 0).
  size_t get_domain_id() const;

  std::string shutdown_reason() const;

  /// Ends the session: runs the on-shutdown callbacks, deletes the middleware entities so
  /// the process leaves the graph, and wakes every sleep and executor wait. Returns false
  /// when the context was not running.
  virtual bool shutdown(const std::string & reason);

  OnShutdownCallback on_shutdown(OnShutdownCallback callback);
  OnShutdownCallbackHandle add_on_shutdown_callback(OnShutdownCallback callback);
  bool remove_on_shutdown_callback(const OnShutdownCallbackHandle & callback_handle);

  /// Sleeps for the given time or until shutdown; returns whether the context is valid.
  bool sleep_for(const std::chrono::nanoseconds & nanoseconds);

  /// Wakes every sleep_for in progress without shutting down.
  void interrupt_all_sleep_for();

  /// The arguments given to init (the command line), parsed.
  const detail::ParsedArguments & get_global_arguments() const;

  /// The middleware participant of this context, created on first use. Throws
  /// std::runtime_error when the context is not valid or the middleware refuses.
  std::shared_ptr<middleware::Participant> get_participant();

  /// Taken (shared) around every call into the middleware, so that a shutdown from another
  /// thread never deletes entities under a running call.
  std::shared_lock<std::shared_mutex> lock_middleware() const;

  /// Signals that shutdown must wake (executors, nodes waiting for services).
  void register_wait_signal(const std::shared_ptr<detail::WaitSignal> & signal);

  /// True once shutdown has run (false for a context that was never initialised).
  bool is_shutdown() const;

  /// Wakes every registered signal (graph changes, shutdown).
  void wake_waiters();

private:
  mutable std::mutex mutex_;
  std::atomic<bool> initialized_{false};
  std::atomic<bool> shut_down_{false};
  std::string shutdown_reason_;
  InitOptions init_options_;
  size_t domain_id_ = 0;
  bool localhost_only_ = false;
  std::unique_ptr<detail::ParsedArguments> global_arguments_;

  mutable std::shared_mutex middleware_mutex_;
  std::shared_ptr<middleware::Participant> participant_;

  std::mutex callbacks_mutex_;
  std::vector<std::shared_ptr<OnShutdownCallback>> on_shutdown_callbacks_;

  std::mutex signals_mutex_;
  std::vector<std::weak_ptr<detail::WaitSignal>> wait_signals_;

  std::mutex sleep_mutex_;
  std::condition_variable sleep_condition_;
  uint64_t sleep_interrupts_ = 0;
};

namespace contexts
{

using DefaultContext = Context;

/// The process-wide context behind rclcpp::init, ok and shutdown.
Context::SharedPtr get_global_default_context();

}  // namespace contexts

}  // namespace rclcpp

#endif  // RCLCPP__CONTEXT_HPP_
