#ifndef RCLCPP__DETAIL__WAIT_SIGNAL_HPP_
#define RCLCPP__DETAIL__WAIT_SIGNAL_HPP_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace rclcpp
{
namespace detail
{

/// A counter that waiters watch: a waiter reads the generation, checks its own state,
/// then waits for the generation to move. Any notify() after the read ends the wait, so no
/// wake-up is lost between the check and the wait. notify() is cheap and may be called
/// from any thread (DDS listener threads included).
class WaitSignal
{
public:
  void notify();

  uint64_t generation() const;

  /// Waits until the generation differs from `seen` or the deadline passes. Returns true
  /// when the generation moved.
  bool wait_until(uint64_t seen, std::chrono::steady_clock::time_point deadline);

  /// Waits without a deadline.
  void wait(uint64_t seen);

private:
  // notify() only bumps the counter while nobody waits: it runs for every sample on DDS
  // threads, and a lock there would make them contend with the executor's thread.
  std::mutex mutex_;
  std::condition_variable condition_;
  std::atomic<uint64_t> generation_{0};
  std::atomic<uint32_t> waiters_{0};
};

/// The events of one node: middleware activity, entity changes and shutdown. They wake the
/// node's own waiters (wait_for_service) and the executor the node is attached to.
class NodeEvents
{
public:
  void notify();

  WaitSignal & own() {return own_;}
  const std::shared_ptr<WaitSignal> & own_shared() {return own_shared_;}

  /// Returns false when another executor's signal is attached already.
  bool attach(const std::shared_ptr<WaitSignal> & executor_signal);
  void detach(const std::shared_ptr<WaitSignal> & executor_signal);

  NodeEvents();

private:
  std::shared_ptr<WaitSignal> own_shared_;
  WaitSignal & own_;
  std::mutex mutex_;
  std::weak_ptr<WaitSignal> executor_signal_;
  bool attached_ = false;
};

}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP__DETAIL__WAIT_SIGNAL_HPP_
