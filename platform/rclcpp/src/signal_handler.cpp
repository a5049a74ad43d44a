#include "signal_handler.hpp"

#include <semaphore.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "rclcpp/logging.hpp"

namespace rclcpp
{
namespace detail
{

namespace
{

// Never destroyed: signal handlers and exit handlers may run while static objects are
// being torn down.
struct SignalState
{
  std::mutex mutex;
  bool installed = false;
  SignalHandlerOptions options = SignalHandlerOptions::None;
  struct sigaction previous_sigint {};
  struct sigaction previous_sigterm {};
  bool sigint_taken = false;
  bool sigterm_taken = false;
  sem_t semaphore;
  std::thread thread;
  std::atomic<bool> stop{false};
  std::atomic<int> pending_sigint{0};
  std::atomic<int> pending_sigterm{0};

  std::mutex contexts_mutex;
  std::vector<std::weak_ptr<Context>> contexts;

  SignalState()
  {
    sem_init(&semaphore, 0, 0);
  }
};

SignalState & state()
{
  static SignalState * instance = new SignalState();
  return *instance;
}

SignalState * g_state = nullptr;

void forward_to_previous(const struct sigaction & previous, int signum, siginfo_t * info, void * ctx)
{
  if ((previous.sa_flags & SA_SIGINFO) != 0) {
    if (previous.sa_sigaction != nullptr) {
      previous.sa_sigaction(signum, info, ctx);
    }
  } else if (
    previous.sa_handler != nullptr && previous.sa_handler != SIG_DFL &&
    previous.sa_handler != SIG_IGN)
  {
    previous.sa_handler(signum);
  }
}

// Runs in signal context: only lock-free atomics and sem_post.
void on_signal(int signum, siginfo_t * info, void * ctx)
{
  SignalState * s = g_state;
  if (s == nullptr) {
    return;
  }
  if (signum == SIGINT) {
    forward_to_previous(s->previous_sigint, signum, info, ctx);
    s->pending_sigint.fetch_add(1);
  } else {
    forward_to_previous(s->previous_sigterm, signum, info, ctx);
    s->pending_sigterm.fetch_add(1);
  }
  sem_post(&s->semaphore);
}

void shutdown_registered_contexts(const char * reason, bool only_those_shut_by_signals)
{
  std::vector<std::shared_ptr<Context>> contexts;
  {
    SignalState & s = state();
    std::lock_guard<std::mutex> lock(s.contexts_mutex);
    for (const auto & weak : s.contexts) {
      if (auto context = weak.lock()) {
        contexts.push_back(context);
      }
    }
  }
  for (const auto & context : contexts) {
    if (!only_those_shut_by_signals || context->get_init_options().shutdown_on_signal) {
      context->shutdown(reason);
    }
  }
}

// The deferred half of the handler: logging and shutdown are not async-signal-safe.
void deferred_signal_loop(SignalState * s)
{
  while (true) {
    while (sem_wait(&s->semaphore) == -1 && errno == EINTR) {
    }
    if (s->stop.load()) {
      return;
    }
    for (int signum : {SIGINT, SIGTERM}) {
      std::atomic<int> & pending = signum == SIGINT ? s->pending_sigint : s->pending_sigterm;
      while (pending.load() > 0) {
        pending.fetch_sub(1);
        RCLCPP_INFO(rclcpp::get_logger("rclcpp"), "signal_handler(signum=%d)", signum);
        shutdown_registered_contexts(signal_shutdown_reason, true);
      }
    }
  }
}

void cleanup_at_exit()
{
  shutdown_registered_contexts("process is exiting", false);
  uninstall_signal_handlers();
}

}  // namespace

bool shut_down_by_signal(const Context & context)
{
  return context.is_shutdown() && context.shutdown_reason() == signal_shutdown_reason;
}

void register_context(const std::shared_ptr<Context> & context)
{
  SignalState & s = state();
  std::lock_guard<std::mutex> lock(s.contexts_mutex);
  for (auto it = s.contexts.begin(); it != s.contexts.end(); ) {
    auto existing = it->lock();
    if (!existing) {
      it = s.contexts.erase(it);
    } else if (existing == context) {
      return;
    } else {
      ++it;
    }
  }
  s.contexts.push_back(context);
}

bool install_signal_handlers(SignalHandlerOptions options)
{
  SignalState & s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.installed || options == SignalHandlerOptions::None) {
    return false;
  }
  g_state = &s;
  s.stop.store(false);
  s.thread = std::thread(deferred_signal_loop, &s);

  struct sigaction action {};
  action.sa_sigaction = on_signal;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  s.sigint_taken = options == SignalHandlerOptions::All || options == SignalHandlerOptions::SigInt;
  s.sigterm_taken = options == SignalHandlerOptions::All ||
    options == SignalHandlerOptions::SigTerm;
  if (s.sigint_taken) {
    sigaction(SIGINT, &action, &s.previous_sigint);
  }
  if (s.sigterm_taken) {
    sigaction(SIGTERM, &action, &s.previous_sigterm);
  }
  s.installed = true;
  s.options = options;
  return true;
}

bool uninstall_signal_handlers()
{
  SignalState & s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.installed) {
    return false;
  }
  if (s.sigint_taken) {
    sigaction(SIGINT, &s.previous_sigint, nullptr);
  }
  if (s.sigterm_taken) {
    sigaction(SIGTERM, &s.previous_sigterm, nullptr);
  }
  s.installed = false;
  s.options = SignalHandlerOptions::None;
  s.stop.store(true);
  sem_post(&s.semaphore);
  if (s.thread.joinable()) {
    if (s.thread.get_id() == std::this_thread::get_id()) {
      // Uninstalled from a shutdown callback that the signal thread is running.
      s.thread.detach();
    } else {
      s.thread.join();
    }
  }
  // Signals that arrived after the thread stopped must not wake the next one.
  while (sem_trywait(&s.semaphore) == 0) {
  }
  s.pending_sigint.store(0);
  s.pending_sigterm.store(0);
  return true;
}

bool signal_handlers_installed()
{
  SignalState & s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.installed;
}

SignalHandlerOptions current_signal_handler_options()
{
  SignalState & s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.options;
}

void register_exit_cleanup()
{
  std::atexit(cleanup_at_exit);
}

}  // namespace detail
}  // namespace rclcpp
