#include "rclcpp/context.hpp"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "rclcpp/detail/arguments.hpp"
#include "rclcpp/detail/middleware.hpp"
#include "rclcpp/detail/node_core.hpp"
#include "rclcpp/detail/rosout.hpp"
#include "rclcpp/detail/wait_signal.hpp"
#include "rclcpp/exceptions.hpp"
#include "rcutils/error_handling.h"
#include "rcutils/logging.h"
#include "signal_handler.hpp"

namespace rclcpp
{

namespace
{

// The last domain whose ports stay within 16 bits.
constexpr size_t kHighestDomainId = 232;

void configure_logging(const detail::ParsedArguments & arguments)
{
  if (rcutils_logging_initialize() != RCUTILS_RET_OK) {
    std::string message = rcutils_get_error_string().str;
    rcutils_reset_error();
    detail::throw_rcl_error("failed to initialize logging", message);
  }
  for (const detail::LoggerLevel & level : arguments.log_levels) {
    if (level.logger.empty()) {
      rcutils_logging_set_default_logger_level(level.severity);
    } else if (
      rcutils_logging_set_logger_level(level.logger.c_str(), level.severity) != RCUTILS_RET_OK)
    {
      std::string message = rcutils_get_error_string().str;
      rcutils_reset_error();
      detail::throw_rcl_error("failed to set the level of logger '" + level.logger + "'", message);
    }
  }
  detail::install_log_output_handler(
    arguments.stdout_logs.value_or(true), arguments.rosout_logs.value_or(true));
}

}  // namespace

Context::Context() = default;

Context::~Context()
{
  if (is_valid()) {
    shutdown("context destructor was called while still not shutdown");
  }
}

void Context::init(int argc, char const * const * argv, const InitOptions & init_options)
{
  std::lock_guard<std::mutex> lock(mutex_);
  if (initialized_.load() && !shut_down_.load()) {
    throw ContextAlreadyInitialized();
  }
  std::vector<std::string> arguments;
  for (int i = 0; i < argc && argv != nullptr; ++i) {
    arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
  }
  auto parsed = std::make_unique<detail::ParsedArguments>(detail::parse_arguments(arguments));
  detail::refuse_unknown_ros_arguments(*parsed);

  size_t domain_id = init_options.get_domain_id();
  if (domain_id == InitOptions::default_domain_id) {
    try {
      domain_id = detail::parse_domain_id(std::getenv("ROS_DOMAIN_ID")).value_or(0);
    } catch (const std::invalid_argument & error) {
      detail::throw_rcl_error("failed to initialize rcl", error.what());
    }
  }
  const char * localhost_only = std::getenv("ROS_LOCALHOST_ONLY");

  if (init_options.auto_initialize_logging()) {
    configure_logging(*parsed);
  }

  domain_id_ = domain_id;
  localhost_only_ = localhost_only != nullptr && std::strcmp(localhost_only, "1") == 0;
  global_arguments_ = std::move(parsed);
  init_options_ = init_options;
  shutdown_reason_.clear();
  shut_down_.store(false);
  initialized_.store(true);

  static bool exit_cleanup_registered = false;
  if (!exit_cleanup_registered) {
    exit_cleanup_registered = true;
    detail::register_exit_cleanup();
  }
  // Contexts not owned by a shared pointer cannot be reached by signals.
  if (auto self = weak_from_this().lock()) {
    detail::register_context(self);
  }
}

bool Context::is_valid() const
{
  return initialized_.load() && !shut_down_.load();
}

bool Context::is_shutdown() const
{
  return initialized_.load() && shut_down_.load();
}

const InitOptions & Context::get_init_options() const
{
  return init_options_;
}

InitOptions Context::get_init_options()
{
  std::lock_guard<std::mutex> lock(mutex_);
  return init_options_;
}

size_t Context::get_domain_id() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return domain_id_;
}

std::string Context::shutdown_reason() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return shutdown_reason_;
}

bool Context::shutdown(const std::string & reason)
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!initialized_.load() || shut_down_.load()) {
      return false;
    }
    shutdown_reason_ = reason;
    shut_down_.store(true);
  }

  std::vector<std::shared_ptr<OnShutdownCallback>> callbacks;
  {
    std::lock_guard<std::mutex> lock(callbacks_mutex_);
    callbacks = on_shutdown_callbacks_;
  }
  for (const auto & callback : callbacks) {
    (*callback)();
  }

  {
    // Exclusive: waits for middleware calls in progress on other threads to finish.
    std::unique_lock<std::shared_mutex> lock(middleware_mutex_);
    if (participant_) {
      participant_->shutdown();
      participant_.reset();
    }
  }

  wake_waiters();
  interrupt_all_sleep_for();
  return true;
}

Context::OnShutdownCallback Context::on_shutdown(OnShutdownCallback callback)
{
  add_on_shutdown_callback(callback);
  return callback;
}

OnShutdownCallbackHandle Context::add_on_shutdown_callback(OnShutdownCallback callback)
{
  auto stored = std::make_shared<OnShutdownCallback>(std::move(callback));
  OnShutdownCallbackHandle handle;
  handle.callback = stored;
  std::lock_guard<std::mutex> lock(callbacks_mutex_);
  on_shutdown_callbacks_.push_back(std::move(stored));
  return handle;
}

bool Context::remove_on_shutdown_callback(const OnShutdownCallbackHandle & callback_handle)
{
  auto target = callback_handle.callback.lock();
  if (!target) {
    return false;
  }
  std::lock_guard<std::mutex> lock(callbacks_mutex_);
  for (auto it = on_shutdown_callbacks_.begin(); it != on_shutdown_callbacks_.end(); ++it) {
    if (*it == target) {
      on_shutdown_callbacks_.erase(it);
      return true;
    }
  }
  return false;
}

bool Context::sleep_for(const std::chrono::nanoseconds & nanoseconds)
{
  if (is_shutdown()) {
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + nanoseconds;
  std::unique_lock<std::mutex> lock(sleep_mutex_);
  const uint64_t seen = sleep_interrupts_;
  sleep_condition_.wait_until(
    lock, deadline, [this, seen] {return sleep_interrupts_ != seen || is_shutdown();});
  return is_valid();
}

void Context::interrupt_all_sleep_for()
{
  {
    std::lock_guard<std::mutex> lock(sleep_mutex_);
    ++sleep_interrupts_;
  }
  sleep_condition_.notify_all();
}

const detail::ParsedArguments & Context::get_global_arguments() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  if (!global_arguments_) {
    static const detail::ParsedArguments none;
    return none;
  }
  return *global_arguments_;
}

std::shared_ptr<middleware::Participant> Context::get_participant()
{
  std::unique_lock<std::shared_mutex> lock(middleware_mutex_);
  if (!is_valid()) {
    detail::throw_rcl_error(
      "failed to create the middleware participant",
      "the context is not valid: rclcpp::init() was not called or the context was shut down");
  }
  if (!participant_) {
    middleware::ParticipantOptions options;
    {
      std::lock_guard<std::mutex> state_lock(mutex_);
      // Fast-DDS ends the whole process (exit 1) when a domain's ports would lie beyond
      // 65535 (7400 + 250 per domain): such a domain is refused here, as an error.
      if (domain_id_ > kHighestDomainId) {
        detail::throw_rcl_error(
          "failed to create the middleware participant",
          "ROS_DOMAIN_ID " + std::to_string(domain_id_) + " is out of range: at most " +
          std::to_string(kHighestDomainId) + ", as the domain's ports must fit in 16 bits");
      }
      options.domain_id = domain_id_;
      options.localhost_only = localhost_only_;
      if (global_arguments_ && global_arguments_->enclave) {
        options.enclave = *global_arguments_->enclave;
      }
    }
    participant_ = middleware::create_participant(options);
    std::weak_ptr<Context> weak_self = weak_from_this();
    participant_->set_graph_notifier(
      [weak_self] {
        if (auto self = weak_self.lock()) {
          self->wake_waiters();
        }
      });
    static bool exit_cleanup_registered = false;
    if (!exit_cleanup_registered) {
      // Registered after the middleware's singletons exist, so it runs before they go.
      exit_cleanup_registered = true;
      detail::register_exit_cleanup();
    }
  }
  return participant_;
}

std::shared_lock<std::shared_mutex> Context::lock_middleware() const
{
  return std::shared_lock<std::shared_mutex>(middleware_mutex_);
}

void Context::register_wait_signal(const std::shared_ptr<detail::WaitSignal> & signal)
{
  std::lock_guard<std::mutex> lock(signals_mutex_);
  for (auto it = wait_signals_.begin(); it != wait_signals_.end(); ) {
    if (it->expired()) {
      it = wait_signals_.erase(it);
    } else {
      ++it;
    }
  }
  wait_signals_.push_back(signal);
}

void Context::wake_waiters()
{
  std::vector<std::shared_ptr<detail::WaitSignal>> signals;
  {
    std::lock_guard<std::mutex> lock(signals_mutex_);
    for (const auto & weak : wait_signals_) {
      if (auto signal = weak.lock()) {
        signals.push_back(std::move(signal));
      }
    }
  }
  for (const auto & signal : signals) {
    signal->notify();
  }
}

namespace contexts
{

Context::SharedPtr get_global_default_context()
{
  // Never destroyed: exit handlers and the signal thread may still use it during exit.
  static auto * context = new Context::SharedPtr(std::make_shared<Context>());
  return *context;
}

}  // namespace contexts

}  // namespace rclcpp
