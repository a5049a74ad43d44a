#ifndef RCLCPP__EXECUTOR_HPP_
#define RCLCPP__EXECUTOR_HPP_

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "rclcpp/context.hpp"
#include "rclcpp/detail/duration.hpp"
#include "rclcpp/detail/node_core.hpp"
#include "rclcpp/detail/wait_signal.hpp"
#include "rclcpp/executor_options.hpp"
#include "rclcpp/future_return_code.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/node.hpp"
#include "rclcpp/utilities.hpp"

namespace rclcpp
{

/// Runs the callbacks of its nodes on the thread that spins it, one at a time.
///
/// Work is done in rounds: all ready timers first, then each subscription once (one
/// message), then each service (one request), then each client (one reply). Rounds repeat
/// while they find work; when one finds none the executor waits for a middleware event,
/// the next timer deadline, cancel() or shutdown. A flood of messages therefore cannot keep
/// a due timer waiting for more than one round.
class Executor
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS_NOT_COPYABLE(Executor)

  explicit Executor(const rclcpp::ExecutorOptions & options = rclcpp::ExecutorOptions());
  virtual ~Executor();

  Executor(const Executor &) = delete;
  Executor & operator=(const Executor &) = delete;

  /// Spins until shutdown or cancel(). Throws std::runtime_error when already spinning.
  virtual void spin() = 0;

  /// Throws std::runtime_error when the node is attached to an executor already.
  virtual void add_node(std::shared_ptr<rclcpp::Node> node_ptr, bool notify = true);
  virtual void remove_node(std::shared_ptr<rclcpp::Node> node_ptr, bool notify = true);

  /// Runs one round of whatever is ready now, without waiting. A positive max_duration
  /// stops early once it is used up.
  virtual void spin_some(std::chrono::nanoseconds max_duration = std::chrono::nanoseconds(0));

  /// Runs rounds until one finds nothing ready, or max_duration is used up.
  virtual void spin_all(std::chrono::nanoseconds max_duration);

  /// Runs one ready callback, waiting up to `timeout` for one (negative: no limit).
  virtual void spin_once(std::chrono::nanoseconds timeout = std::chrono::nanoseconds(-1));

  template<typename RepT = int64_t, typename T = std::milli>
  void spin_node_once(
    std::shared_ptr<rclcpp::Node> node,
    std::chrono::duration<RepT, T> timeout = std::chrono::duration<RepT, T>(-1))
  {
    add_node(node, false);
    spin_once(detail::saturated_nanoseconds(timeout));
    remove_node(node, false);
  }

  void spin_node_some(std::shared_ptr<rclcpp::Node> node);

  /// Spins until the future is ready (SUCCESS), the timeout passed (TIMEOUT; a negative
  /// timeout never passes) or the context was shut down (INTERRUPTED). A future that is
  /// ready already returns SUCCESS without spinning.
  template<typename FutureT, typename TimeRepT = int64_t, typename TimeT = std::milli>
  FutureReturnCode spin_until_future_complete(
    const FutureT & future,
    std::chrono::duration<TimeRepT, TimeT> timeout = std::chrono::duration<TimeRepT, TimeT>(-1))
  {
    if (future.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
      return FutureReturnCode::SUCCESS;
    }
    const auto timeout_ns = detail::saturated_nanoseconds(timeout);
    const auto end_time = detail::deadline_after(std::chrono::steady_clock::now(), timeout_ns);
    std::chrono::nanoseconds timeout_left = timeout_ns;

    SpinningGuard guard(*this, "spin_until_future_complete() called while already spinning");
    while (rclcpp::ok(context_) && spinning_.load()) {
      spin_once_impl(timeout_left);
      if (future.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        return FutureReturnCode::SUCCESS;
      }
      if (timeout_ns < std::chrono::nanoseconds::zero()) {
        continue;
      }
      const auto now = std::chrono::steady_clock::now();
      if (now >= end_time) {
        return FutureReturnCode::TIMEOUT;
      }
      timeout_left = end_time - now;
    }
    return FutureReturnCode::INTERRUPTED;
  }

  /// Makes a spin in progress return soon (from any thread).
  void cancel();

  bool is_spinning() const {return spinning_.load();}

protected:
  /// Marks the executor as spinning for a scope; throws if it is spinning already.
  class SpinningGuard
  {
public:
    SpinningGuard(Executor & executor, const char * error_text);
    ~SpinningGuard();
    SpinningGuard(const SpinningGuard &) = delete;
    SpinningGuard & operator=(const SpinningGuard &) = delete;

private:
    Executor & executor_;
  };

  /// Runs one ready callback, waiting up to `timeout` when none is ready.
  void spin_once_impl(std::chrono::nanoseconds timeout);

  /// Runs the next ready entity of the current round. Returns false when a whole round
  /// found nothing ready.
  bool execute_next_ready();

  /// Waits for the signal to move past `seen`, for the next timer deadline, or `timeout`.
  void wait_for_work(uint64_t seen, std::chrono::nanoseconds timeout);

  rclcpp::Context::SharedPtr context_;
  std::shared_ptr<detail::WaitSignal> signal_;
  std::atomic<bool> spinning_{false};

private:
  struct AttachedNode
  {
    std::weak_ptr<rclcpp::Node> node;
    std::weak_ptr<detail::NodeCore> core;
  };

  void start_round();
  void end_round();
  /// Fills round_lists_ with the entities of the live nodes, dropping nodes that are gone.
  void collect_round_entities();

  std::mutex nodes_mutex_;
  std::vector<AttachedNode> nodes_;

  // The round in progress: entities in execution order, and the position reached.
  std::vector<std::weak_ptr<detail::ExecutableEntity>> round_;
  detail::EntityList round_lists_[detail::entity_kind_count];
  std::vector<std::shared_ptr<detail::NodeCore>> round_cores_;
  size_t round_position_ = 0;
  bool round_found_work_ = false;
};

namespace executors
{

/// The executor of rclcpp::spin: everything on the calling thread.
class SingleThreadedExecutor : public rclcpp::Executor
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS(SingleThreadedExecutor)

  explicit SingleThreadedExecutor(
    const rclcpp::ExecutorOptions & options = rclcpp::ExecutorOptions());
  ~SingleThreadedExecutor() override;

  void spin() override;
};

/// Adds the node, spins until the future completes, removes the node again.
template<typename FutureT, typename TimeRepT = int64_t, typename TimeT = std::milli>
rclcpp::FutureReturnCode spin_node_until_future_complete(
  rclcpp::Executor & executor, std::shared_ptr<rclcpp::Node> node_ptr, const FutureT & future,
  std::chrono::duration<TimeRepT, TimeT> timeout = std::chrono::duration<TimeRepT, TimeT>(-1))
{
  executor.add_node(node_ptr);
  struct Remover
  {
    rclcpp::Executor & executor;
    std::shared_ptr<rclcpp::Node> node;
    ~Remover() {executor.remove_node(node);}
  } remover{executor, node_ptr};
  return executor.spin_until_future_complete(future, timeout);
}

}  // namespace executors

}  // namespace rclcpp

#endif  // RCLCPP__EXECUTOR_HPP_
